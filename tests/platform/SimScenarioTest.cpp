// The scenario loader of the test kit: a world stated in YAML reaches the library as stated, and a
// misspelt scenario is refused instead of building a different world.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "sim/CameraManagerReset.h"
#include "sim/SimScenario.h"

namespace {

// Resetting the camera manager on both sides of every test makes discovery start from the scenario
// that test builds, and keeps one test's cameras out of the next.
class SimScenarioTest : public ::testing::Test {
protected:
    SimScenarioTest() { sim::ResetCameraManager(); }
    ~SimScenarioTest() override { sim::ResetCameraManager(); }
};

TEST_F(SimScenarioTest, CamerasProductListsAndChipRegistersReachTheLibrary) {
    // The maker camera is second in the list, so it is device index 1 below, and its chip at 0x10
    // holds the two bytes 0x12, 0x34 at register 0x3000.
    auto world = sim::SimScenario::FromText(R"(
products: {QLS: [MY-]}
cameras:
  - {card: HD Webcam, node: 0, formats: [{fourcc: YUYV, sizes: [[640, 480, 30]]}]}
  - kind: maker_usb
    card: MY-CAM
    serial: "SN0098765"
    node: 4
    speed: super
    i2c_chips: [{address: 0x10, registers: {0x3000: [0x12, 0x34]}}]
)");
    std::vector<std::string> names;
    // Discovery returns the count and fills the names in scenario order, each ending in its node
    // path in parentheses; only the maker camera's name gains a suffix beyond its card.
    ASSERT_EQ(KxDiscoverCameraDevices(names), 2);
    EXPECT_EQ(names,
              (std::vector<std::string>{"HD Webcam (/dev/video0)", "MY-CAM-98765 (/dev/video4)"}));
    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(1);
    ASSERT_EQ(KxOpen(camera), 0);
    uint8_t bytes[2] = {};
    // Reads the two bytes the scenario placed at register 0x3000 of the chip at 0x10; status 0
    // means the read succeeded.
    EXPECT_EQ(KxGenericI2CRead(camera, 0x10, 2, 0x3000, 2, bytes), 0);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    // The record writes the chip address in decimal and the data as hex, so address 0x10 shows as
    // 16 and the bytes 0x12, 0x34 show as "1234".
    EXPECT_THAT(world->RecordJson(),
                ::testing::HasSubstr(R"("address":16,"read":true,"bytes":"1234")"));
}

// The MIPI camera is found by the library's own discovery, named and typed by its boot-data
// header, and its sensor's control writes show in the record.
TEST_F(SimScenarioTest, MipiCameraReachesTheLibrary) {
    // A MIPI camera is stated on its own; the mistakes test refuses it next to a cameras list with
    // "no other cameras".
    auto world = sim::SimScenario::FromText(R"(
mipi_camera:
  product_name: ZEPM-AR0234
  mcu_firmware: [24, 7, 1, 3]
  registers: {mcu: {0x501A: [0, 0, 0x0A, 0x80]}}
)");
    std::vector<std::string> names;
    ASSERT_EQ(KxDiscoverCameraDevices(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"ZEPM-AR0234-C (/dev/video0)"});
    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(0);
    ASSERT_EQ(KxOpen(camera), 0);
    KX_CAMERA_INTERFACE_TYPE connection{};
    KX_CAMERA_PRODUCT_TYPE product{};
    EXPECT_EQ(KxGetDeviceInterfaceType(camera, connection), 0);
    EXPECT_EQ(KxGetDeviceProductType(camera, product), 0);
    EXPECT_EQ(connection, KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2);
    EXPECT_EQ(product, KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPM);
    float temperature = 0;
    EXPECT_EQ(KxGetIMUTemperature(camera, temperature), 0);
    EXPECT_FLOAT_EQ(temperature, 35.5f);
    EXPECT_EQ(KxSetISPImageProcessing(camera, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_TRIGGER_MODE, 2),
              0);
    // The record must hold the control write that the trigger-mode call made, ending in its value
    // 2.
    EXPECT_THAT(world->RecordJson(), ::testing::HasSubstr("[9971973,2]"));
    EXPECT_EQ(KxClose(camera), 0);
}

// `controls` decides whether the camera's node answers the standard UVC controls, for generic and
// maker cameras alike.
TEST_F(SimScenarioTest, ControlsKeySetsTheStandardControls) {
    struct Case {
        const char* camera;
        int status;  // of reading the brightness range
    };
    // Leaving out `controls` behaves like true; false makes the brightness range query fail with
    // -1, for the maker kind as well.
    const std::vector<Case> cases = {
        {"{card: HD Webcam}", 0},
        {"{card: HD Webcam, controls: true}", 0},
        {"{card: HD Webcam, controls: false}", -1},
        {"{kind: maker_usb, card: QLS-AR0234, controls: false}", -1},
    };
    for (const Case& test : cases) {
        // Each case builds its own world, so the manager is reset before the new scenario's camera
        // takes index 0.
        sim::ResetCameraManager();
        auto world = sim::SimScenario::FromText(std::string("cameras: [") + test.camera + "]\n");
        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(0);
        ASSERT_EQ(KxOpen(camera), 0) << test.camera;
        long minimum = 0, maximum = 0, step = 0, defaultValue = 0;
        EXPECT_EQ(
            KxGetUVCImageProcessingRange(camera, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS,
                                         minimum, maximum, step, defaultValue),
            test.status)
            << test.camera;
        EXPECT_EQ(KxClose(camera), 0);
    }
}

TEST_F(SimScenarioTest, MistakesAreRefusedWithTheirLine) {
    // Each case pairs a bad scenario with a piece of the message it must raise; several pieces
    // carry a line number counted from 1 in the YAML text. The two node cases show that a camera
    // without `node` is not moved to a free node: B, second in the list, clashes with A's node 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cameras:\n  - card: A\n    fromats: []\n", "line 3: unknown key \"fromats\""},
        {"cameras:\n  - card: A\n    node: seven\n", "expected a number"},
        {"cameras:\n  - kind: maker_usb\n    usb_firmware: [1, 2]\n", "four numbers"},
        {"cameras:\n  - card: A\n    registers: {mcu: {0: [1]}}\n", "belong to maker_usb"},
        {"cameras:\n  - formats: [{fourcc: YUYV, sizes: [[640, 480, 300000000000]]}]\n",
         "out of range"},
        {"cameras: [unclosed\n", "not YAML"},
        {"cameras: [{card: A}]\nmipi_camera: {}\n", "no other cameras"},
        {"mipi_camera: {product_name: " + std::string(64, 'Z') + "}\n", "at most 63"},
        {"mipi_camera: {registers: {imu: {0: [1]}}}\n", "unknown key \"imu\""},
        // Two cameras on one node: the second one would replace the first.
        {"cameras:\n  - {card: A, node: 1}\n  - {card: B}\n",
         "line 3: node 1 belongs to an earlier camera"},
        {"cameras:\n  - card: A\n  - card: B\n    node: 0\n",
         "line 4: node 0 belongs to an earlier camera"},
        {"cameras:\n  - formats: [{fourcc: YUYV, sizes: [[640, 480, 15/0]]}]\n",
         "line 2: a frame rate is a number or a fraction such as 15/2, not \"15/0\""},
        {"cameras:\n  - formats: [{fourcc: YUYV, sizes: [[640, 480, 1/2/3]]}]\n", "not \"1/2/3\""},
        {"cameras:\n  - formats: [{fourcc: YUYV, sizes: [[640, 480, -15/2]]}]\n", "not \"-15/2\""},
    };
    // Only std::runtime_error is caught: an accepted scenario records a failure, and an exception
    // of any other type leaves the loop and fails the test.
    for (const auto& [yaml, message] : cases) {
        try {
            sim::SimScenario::FromText(yaml);
            ADD_FAILURE() << "accepted: " << yaml;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(message)) << yaml;
        }
    }
}

}  // namespace
