/*
 * Runs the camera discovery and device-query API against a simulated system. The fixture builds
 * two UVC cameras, one capture node that is not UVC, and fake USB devices on the same ports, then
 * calls the public Kx functions that scan them. The shared camera manager is reset before and
 * after each test, so the first API call in a test rebuilds it from that test's world. When a test
 * installs a series configuration with ScopedConfig, it decides which cameras are maker products
 * and get a serial suffix; without one, every camera is generic. The last tests check refused
 * arguments on hand-built records and run discovery on the real machine.
 */
#include <glob.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxGenericCamera.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/ScopedConfig.h"
#include "sim/SimBoard.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// Two series sections, each mapping a name prefix; going by the tests below, a card name starting
// with QLS- makes QLS-CAM-A a maker product.
const char* const kSeriesConfig = "[QLS]\nproducts = QLS-\n\n[QLI]\nproducts = QLI-\n";

// Each test starts with no camera manager, so the first call builds one from its world.
class DeviceApi : public ::testing::Test {
protected:
    // Resetting in both the constructor and the destructor keeps a manager built from one test's
    // simulated world from reaching the next test.
    DeviceApi() { sim::ResetCameraManager(); }
    ~DeviceApi() override { sim::ResetCameraManager(); }

    // A webcam, a maker camera (a QLS series name and a serial) and a receiver node that is
    // not UVC.
    void BuildWorld() {
        // Node 1 is the webcam's metadata node and is not listed, so discovery reports nodes 0, 3
        // and 4.
        sim::AddUvcCamera(system, sim::UvcCamera()
                                      .Card("HD Webcam")
                                      .Serial("0123456789")
                                      .Port("1-1")
                                      .Nodes({0})
                                      .MetadataNodes({1}));
        // This has the same serial as the webcam. A maker camera's display name appends the
        // serial's last five characters, so 0123456789 gives the -56789 suffix.
        sim::AddUvcCamera(system, sim::UvcCamera()
                                      .Card("QLS-CAM-A")
                                      .Serial("0123456789")
                                      .Ids(0x2b03, 0xf780)
                                      .Port("1-10")
                                      .Nodes({3}));
        // This node has no USB parent, so discovery lists it as a MIPI camera, first in the list
        // and with an empty location.
        sim::AddCaptureNode(system, 4, "unicam", "platform:fe801000.csi");
        sim::WriteKernelRelease(system, "6.1.0-13-amd64");  // read by the MIPI enumeration
        // These USB devices sit on the same ports as the cameras so that the speed and hardware-id
        // lookups can find them; port 1-10 reports super speed.
        usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
        usb.AddDevice("1-10", 0x2b03, 0xf780, LIBUSB_SPEED_SUPER);
    }

    sim::SimSystem system;
    // This uses the same system, so it must be declared after system, because members are built in
    // declaration order.
    sim::FakeUdevadm udevadm{system};
    sim::FakeUsb usb;
};

// A camera class outside the generic family.
class OtherCamera : public KxCamera {
public:
    // Because this is not a KxGenericCamera, the USB-only functions refuse it with a Cannot
    // Support message.
    explicit OtherCamera(const cameraInfo& info) : KxCamera(info) {}
};

}  // namespace

// Discovery replaces the caller's vector instead of appending to it, and returns how many cameras
// it found.
TEST_F(DeviceApi, DiscoveryListsDisplayNamesAndLocations) {
    sim::ScopedConfig config(kSeriesConfig);
    BuildWorld();
    // The receiver's node is a MIPI camera (listed first, without a location).
    const std::vector<std::string> expected = {"unicam (/dev/video4)", "HD Webcam (/dev/video0)",
                                               "QLS-CAM-A-56789 (/dev/video3)"};
    // The stale entry must disappear, which shows the output is cleared first.
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(KxDiscoverCameraDevices(names), 3);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(KxDiscoverCameraDevices(names), 3);  // nothing changed: the same names
    EXPECT_EQ(names, expected);

    // The vector starts with four slots, but the call shrinks it to the three cameras found.
    std::vector<std::pair<std::string, std::string>> devices(4);
    EXPECT_EQ(KxDiscoverCameraDevicesWithLocation(devices), 3);
    ASSERT_EQ(devices.size(), 3u);
    // A MIPI camera has no USB port, so its location is empty; the USB cameras get the sysfs path
    // of their port.
    EXPECT_EQ(devices[0], std::make_pair(expected[0], std::string()));
    EXPECT_EQ(
        devices[1],
        std::make_pair(expected[1], std::string("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1")));
    EXPECT_EQ(devices[2].second, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-10");
}

// Index 2 follows discovery order (MIPI, webcam, maker camera), so it picks the QLS camera on
// /dev/video3.
TEST_F(DeviceApi, InitialCameraDeviceBuildsTheCameraAtTheIndex) {
    sim::ScopedConfig config(kSeriesConfig);
    BuildWorld();
    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(2);
    ASSERT_NE(camera, nullptr);
    std::string path, name, id;
    KX_CAMERA_PRODUCT_TYPE productType{};
    KX_USB_DEVICE_SPEED speed{};
    EXPECT_EQ(KxGetDevicePath(camera, path), 0);
    EXPECT_EQ(KxGetDeviceName(camera, name), 0);
    EXPECT_EQ(KxGetDeviceProductType(camera, productType), 0);
    EXPECT_EQ(path, "/dev/video3");
    EXPECT_EQ(name, "QLS-CAM-A");
    EXPECT_EQ(productType, P::KXCAM_PRODUCT_TYPE_ZEPS);
    // A maker product type makes KxIsKestroCamera return 0; a generic camera gets -1.
    EXPECT_EQ(KxIsKestroCamera(camera), 0);
    EXPECT_EQ(KxGetUSBDeviceSpeed(camera, speed), 0);
    EXPECT_EQ(speed, KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_SUPER);
    EXPECT_EQ(KxGetHardwareID(camera, id), 0);
    // The id is built from the vendor and product ids of the fake USB device on port 1-10, in
    // lowercase hex.
    EXPECT_EQ(id, "vid_2b03&pid_f780");
    EXPECT_EQ(camera.use_count(), 1);  // the manager keeps no reference
}

// Valid indices run from 0 to count minus 1. Anything else returns an empty handle and logs the
// index with the count; for example, 1 << 30 is printed as 1073741824.
TEST_F(DeviceApi, InitialCameraDeviceOutOfRangeGivesAnEmptyHandle) {
    // With no ScopedConfig, the first call also logs that the configuration file is missing.
    BuildWorld();
    sim::LogCapture capture;
    EXPECT_EQ(KxInitialCameraDevice(-1), nullptr);
    EXPECT_EQ(KxInitialCameraDevice(3), nullptr);
    EXPECT_EQ(KxInitialCameraDevice(1 << 30), nullptr);
    EXPECT_NE(KxInitialCameraDevice(0), nullptr);
    std::vector<std::string> texts = capture.Texts();
    // The first call also reports the missing configuration file.
    std::erase_if(texts, [](const std::string& text) { return text.starts_with("Config file"); });
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Invalid camera index: -1, camera count: 3",
                         "Invalid camera index: 3, camera count: 3",
                         "Invalid camera index: 1073741824, camera count: 3",
                     }));
    // The three out-of-range calls carry this prefix and the valid call at index 0 adds none.
    EXPECT_EQ(capture.Count("[InitialCameraDevice]["), 3);
}

// With no series matching, the QLS camera keeps its plain card name, has no serial suffix, and its
// product type is GENERIC.
TEST_F(DeviceApi, WithoutConfigurationEveryCameraIsGeneric) {
    BuildWorld();
    std::vector<std::string> names;
    EXPECT_EQ(KxDiscoverCameraDevices(names), 3);
    // Generic cameras never carry the serial suffix.
    EXPECT_EQ(names, (std::vector<std::string>{"unicam (/dev/video4)", "HD Webcam (/dev/video0)",
                                               "QLS-CAM-A (/dev/video3)"}));
    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(2);
    KX_CAMERA_PRODUCT_TYPE productType{};
    EXPECT_EQ(KxGetDeviceProductType(camera, productType), 0);
    EXPECT_EQ(productType, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA);
    EXPECT_EQ(KxIsKestroCamera(camera), -1);
}

// USB-only functions refuse MIPI cameras, classes outside the generic family, and null pointers;
// each refusal is logged and the outputs are left as they were.
TEST_F(DeviceApi, UsbOnlyFunctionsCheckTheCamera) {
    cameraInfo mipi;
    mipi.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    mipi.deviceName = "ZEPS-MIPI";
    // A MIPI record with an empty name shows the <unknown camera> fallback in the log.
    cameraInfo unnamed = mipi;
    unnamed.deviceName.clear();
    // Only the device path is set; no USB vendor or product ids are known.
    cameraInfo usbNoIds;
    usbNoIds.devicePath = "/dev/video0";
    auto mipiCamera = std::make_shared<KxGenericCamera>(mipi);
    auto unnamedCamera = std::make_shared<KxGenericCamera>(unnamed);
    auto otherCamera = std::make_shared<OtherCamera>(usbNoIds);
    auto usbCamera = std::make_shared<KxGenericCamera>(usbNoIds);

    sim::LogCapture capture;
    KX_USB_DEVICE_SPEED speed = KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_LOW;
    std::string id = "untouched";
    EXPECT_EQ(KxGetUSBDeviceSpeed(mipiCamera, speed), -1);
    EXPECT_EQ(KxGetUSBDeviceSpeed(unnamedCamera, speed), -1);
    EXPECT_EQ(KxGetHardwareID(otherCamera, id), -1);
    EXPECT_EQ(KxGetHardwareID(nullptr, id), -1);
    // The preset values prove that no refused call wrote its output.
    EXPECT_EQ(speed, KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_LOW);
    EXPECT_EQ(id, "untouched");
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{
                  "ZEPS-MIPI: Cannot Support this Function: KxGetUSBDeviceSpeed",
                  "<unknown camera>: Cannot Support this Function: KxGetUSBDeviceSpeed",
                  "<unknown camera>: Cannot Support this Function: KxGetHardwareID",
                  "KxGetHardwareID: Invalid Camera Pointer",
              }));

    // A generic camera passes the checks but has no ids or speed, so both calls return -1 without
    // logging; KxGetHardwareID still clears the id.
    capture.Clear();
    EXPECT_EQ(KxGetHardwareID(usbCamera, id), -1);  // no USB ids known
    EXPECT_EQ(id, "");
    EXPECT_EQ(KxGetUSBDeviceSpeed(usbCamera, speed), -1);  // speed unknown
    EXPECT_TRUE(capture.Empty());
}

// The image calls check their output pointers before reading and return -3, logging the function
// name.
TEST_F(DeviceApi, NullOutputPointersAreRefused) {
    cameraInfo info;
    info.deviceName = "CAM";
    auto camera = std::make_shared<KxGenericCamera>(info);
    uint8_t buffer[4];
    int size = 0;
    sim::LogCapture capture;
    EXPECT_EQ(KxGetImage(camera, nullptr, &size, 10), -3);
    EXPECT_EQ(KxGetImage(camera, buffer, nullptr, 10), -3);
    EXPECT_EQ(KxGetImageFd(camera, nullptr, 10), -3);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "KxGetImage: Invalid Output Pointer",
                                      "KxGetImage: Invalid Output Pointer",
                                      "KxGetImageFd: Invalid Output Pointer",
                                  }));
}

// On a machine without cameras (nothing simulated: the real /dev and /sys) discovery finds
// nothing and says nothing about it.
TEST(DeviceApiBareMachine, DiscoveryFindsNothingQuietly) {
    // glob returns 0 only when at least one node matches, so any real /dev/video node skips the
    // test, because discovery would then find it.
    glob_t nodes{};
    bool hasVideoNodes = ::glob("/dev/video*", 0, nullptr, &nodes) == 0;
    ::globfree(&nodes);
    if (hasVideoNodes) {
        GTEST_SKIP() << "this machine has video nodes";
    }
    sim::MachineRoot machine;
    // The reset comes after the machine is set up so that the manager is built from the real
    // machine and not from a world left by an earlier test.
    sim::ResetCameraManager();
    sim::ScopedConfig config(kSeriesConfig);
    // Capturing at debug level lets the loop check every message, not just the ones above the
    // default level.
    sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    std::vector<std::string> names = {"stale"};
    // One preset slot, which the empty discovery must clear.
    std::vector<std::pair<std::string, std::string>> devices(1);
    EXPECT_EQ(KxDiscoverCameraDevices(names), 0);
    EXPECT_EQ(KxDiscoverCameraDevicesWithLocation(devices), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(KxInitialCameraDevice(0), nullptr);
    // Each message apart from the expected index refusal must be below warning level.
    for (const sim::LogCapture::Entry& entry : capture.Entries()) {
        if (entry.message.find("Invalid camera index: 0, camera count: 0") != std::string::npos) {
            continue;  // asked for a camera that is not there
        }
        EXPECT_LT(entry.level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN) << entry.message;
    }
    // This reset stops the empty manager from reaching later tests.
    sim::ResetCameraManager();
}
