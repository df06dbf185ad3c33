// The control, timestamp, IMU, register and sensor functions of the interface: each checks the
// camera it is given and passes the call on unchanged.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxKestroUVCCamera.h"
#include "cameras/KxQLSCamera.h"
#include "core/KxGenericCamera.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"

namespace {

using Camera = std::shared_ptr<KxCamera>;

// A maker camera whose every forwarded operation records its arguments and answers a marker
// of its own, so the tests see which operation a function reached and with what.
class MarkerCamera : public KxKestroUVCCamera {
public:
    // Records every overridden call in calls; the 0x48 passed here reappears as the address in the
    // text the KxGetSensorFormat row expects.
    explicit MarkerCamera(cameraInfo info) : KxKestroUVCCamera(std::move(info), 0x48, 0x48, 0) {}

    // Each overridden operation appends one text, in call order; the forwarding test reads only
    // the first entry, so a function that makes several calls is judged by its first.
    std::vector<std::string> calls;

    // Appends the text and returns the marker unchanged, so each override below records and
    // answers in one expression.
    int Mark(std::string call, int marker) {
        calls.push_back(std::move(call));
        return marker;
    }

    // Also writes 101 into the caller's gain before returning it, which lets the last check of the
    // forwarding test see the output reach the caller.
    int GetCurrentGain(uint8_t& gain) override { return Mark("GetCurrentGain", gain = 101); }
    int GetCurrentExposure(uint32_t&) override { return Mark("GetCurrentExposure", 102); }
    int GetMaxFPS(uint8_t&) override { return Mark("GetMaxFPS", 103); }
    // Setters format their arguments into the text, so a row such as KxSetMaxFPS(c, 30) only
    // matches when the value arrives as "SetMaxFPS 30".
    int SetMaxFPS(uint8_t fps) override { return Mark(fmt::format("SetMaxFPS {}", fps), 104); }
    int GetThroughPut(uint16_t&) override { return Mark("GetThroughPut", 105); }
    int SetThroughPut(uint16_t value) override {
        return Mark(fmt::format("SetThroughPut {}", value), 106);
    }
    int GetTimestamp(float&) override { return Mark("GetTimestamp", 107); }
    int ResetTimestamp() override { return Mark("ResetTimestamp", 108); }
    int GetFrameCount(uint8_t&) override { return Mark("GetFrameCount", 109); }
    int ResetFrameCount() override { return Mark("ResetFrameCount", 110); }
    int EnableIMUMode(KX_IMU_MODE mode) override {
        // The mode is recorded as its integer value, so the rows spell enum values as numbers:
        // SELF_TEST is expected as 2 and ISPU as 1.
        return Mark(fmt::format("EnableIMUMode {}", static_cast<int>(mode)), 111);
    }
    int RebootIMUMode(KX_IMU_MODE mode) override {
        return Mark(fmt::format("RebootIMUMode {}", static_cast<int>(mode)), 112);
    }
    int GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) override {
        // Records the vector's size rather than its contents; the fixture's samples holds two
        // floats, so POSITIVE is expected as "GetIMUAccData 2 1".
        return Mark(fmt::format("GetIMUAccData {} {}", data.size(), static_cast<int>(mode)), 113);
    }
    int GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) override {
        return Mark(fmt::format("GetIMUGyrData {} {}", data.size(), static_cast<int>(mode)), 114);
    }
    int GetISPUData(KxImuIspu&) override { return Mark("GetISPUData", 115); }
    int GetIMUTemperature(float&) override { return Mark("GetIMUTemperature", 116); }
    int GetIMUSensorTime(float&) override { return Mark("GetIMUSensorTime", 117); }
    int EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode) override {
        return Mark(fmt::format("EnableIMUSelfTestMode {}", static_cast<int>(mode)), 118);
    }
    int GetIMUSelfTestData(IMUSelfTest&) override { return Mark("GetIMUSelfTestData", 119); }
    int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* data) override {
        // {:#x} prints lower-case hex with a 0x prefix and no padding, so 0x6A and 0x0F read back
        // as 0x6a and 0xf; the data pointer is printed as void* so it matches the fixture's
        // bufferText.
        return Mark(fmt::format("GenericI2CRead {:#x} {} {:#x} {} {}", address, registerLength, reg,
                                length, static_cast<void*>(data)),
                    120);
    }
    int GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                        uint8_t* data) override {
        return Mark(fmt::format("GenericI2CWrite {:#x} {} {:#x} {} {}", address, registerLength,
                                reg, length, static_cast<void*>(data)),
                    121);
    }
    // Only the register is recorded; the output reference is left as the caller passed it.
    int AP1302I2CRead(uint16_t reg, uint16_t&) override {
        return Mark(fmt::format("AP1302I2CRead {:#x}", reg), 122);
    }
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override {
        return Mark(fmt::format("AP1302I2CWrite {:#x} {:#x}", reg, value), 123);
    }
    int AP1302SensorRegisterRead(uint16_t sid, uint16_t reg, uint16_t&) override {
        return Mark(fmt::format("AP1302SensorRegisterRead {:#x} {:#x}", sid, reg), 124);
    }
    int AP1302SensorRegisterWrite(uint16_t sid, uint16_t reg, uint16_t value) override {
        return Mark(fmt::format("AP1302SensorRegisterWrite {:#x} {:#x} {:#x}", sid, reg, value),
                    125);
    }
    int GetSensorUniqueID(std::string&) override { return Mark("GetSensorUniqueID", 126); }
    int ExportSensorConfig(std::string path) override {
        return Mark("ExportSensorConfig " + path, 127);
    }
    int GetSensorWorkMode(KX_SENSOR_MODE&) override { return Mark("GetSensorWorkMode", 128); }
    int WriteIntrinsicsFromBinary(std::string path) override {
        return Mark("WriteIntrinsicsFromBinary " + path, 129);
    }
    int WriteIntrinsics(KxIntrinsics intrinsics) override {
        // Records only the width and height of the intrinsics, so 640 by 480 reads
        // "WriteIntrinsics 640x480".
        return Mark(fmt::format("WriteIntrinsics {}x{}", intrinsics.w, intrinsics.h), 130);
    }
    int GetIntrinsics(KxIntrinsics&) override { return Mark("GetIntrinsics", 131); }
};

// A maker camera of the MIPI kind: not a USB transport.
class MipiMakerCamera : public KxKestroCamera {
public:
    // Derives from the maker base rather than the UVC class; the tests use it only where
    // KxResetUVC must refuse a maker camera given a MIPI record.
    explicit MipiMakerCamera(cameraInfo info) : KxKestroCamera(std::move(info), 0x1A, 0x1A) {}
    uint8_t GetSensorFormatDeviceAddr() override { return sensorDeviceAddress; }
    uint16_t GetWidthRegisterAddr() const override { return 0; }
    uint16_t GetHeightRegisterAddr() const override { return 0; }
    uint16_t GetFormatRegisterAddr() const override { return 0; }
};

// Builds the smallest record the tests need: the name appears in refusal messages, and the
// interface type lets one class be tried on USB and on MIPI.
cameraInfo Record(const std::string& name, KX_CAMERA_INTERFACE_TYPE interfaceType) {
    cameraInfo info;
    info.deviceName = name;
    info.devicePath = "/dev/video9";
    info.interfaceType = interfaceType;
    return info;
}

// The precondition a function checks before forwarding; each test picks the camera that should be
// refused by this value.
enum class Check {
    Kestro,  // any maker camera
    Usb,     // any camera on USB
    // A maker camera of the UVC class; KxResetUVC is the only row with this check.
    UvcKestro,
};

// One function under test, wrapped so every test can call it with any camera, including nullptr.
struct Row {
    const char* name;
    Check check;
    // Calls the function with fixed arguments and fixture outputs and returns its result
    // unchanged.
    std::function<int(Camera)> call;
    int marker;        // the maker camera's answer (K rows)
    std::string seen;  // what the maker camera was asked (K rows)
};

class CameraFunctions : public ::testing::Test {
protected:
    CameraFunctions() {
        // buffer is a local, so the I2C rows capture it by value with [=]; a reference to it would
        // dangle once the constructor returns.
        uint8_t* buffer = bytes;
        // Formatted once, so the I2C rows can expect exactly the address their lambdas pass.
        const std::string bufferText = fmt::format("{}", static_cast<void*>(buffer));
        using K = Check;
        rows = {
            {"KxGetUVCImageProcessingRange", K::Usb,
             [&](Camera c) {
                 // The UVC rows write into fixture outputs and have no expected text, so only
                 // their refusals are tested.
                 return KxGetUVCImageProcessingRange(
                     c, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS, min, max, step, def);
             },
             0, ""},
            {"KxGetUVCImageProcessing", K::Usb,
             [&](Camera c) {
                 return KxGetUVCImageProcessing(c, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS,
                                                value, flag);
             },
             0, ""},
            {"KxSetUVCImageProcessing", K::Usb,
             [&](Camera c) {
                 return KxSetUVCImageProcessing(c, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS, 5,
                                                0);
             },
             0, ""},
            {"KxGetISPImageProcessingRange", K::Kestro,
             [&](Camera c) {
                 return KxGetISPImageProcessingRange(c,
                                                     KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_BRIGHTNESS,
                                                     ispMin, ispMax, ispStep, ispDef);
             },
             0, ""},
            {"KxGetISPImageProcessing", K::Kestro,
             [&](Camera c) {
                 // A marker of -1 here is never compared: with an empty seen text the forwarding
                 // test skips the ISP rows.
                 return KxGetISPImageProcessing(c, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_CONTRAST,
                                                ispValue, ispFlag);
             },
             -1, ""},
            {"KxSetISPImageProcessing", K::Kestro,
             [&](Camera c) {
                 return KxSetISPImageProcessing(c, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_CONTRAST, 20);
             },
             -1, ""},
            {"KxSetISPImageProcessingDefault", K::Kestro,
             [&](Camera c) { return KxSetISPImageProcessingDefault(c); }, 0, ""},
            {"KxGetCurrentGain", K::Kestro, [&](Camera c) { return KxGetCurrentGain(c, gain); },
             101, "GetCurrentGain"},
            {"KxGetCurrentExposure", K::Kestro,
             [&](Camera c) { return KxGetCurrentExposure(c, exposure); }, 102,
             "GetCurrentExposure"},
            {"KxGetMaxFPS", K::Kestro, [&](Camera c) { return KxGetMaxFPS(c, fps); }, 103,
             "GetMaxFPS"},
            {"KxSetMaxFPS", K::Kestro, [&](Camera c) { return KxSetMaxFPS(c, 30); }, 104,
             "SetMaxFPS 30"},
            {"KxGetThroughPut", K::Kestro, [&](Camera c) { return KxGetThroughPut(c, word); }, 105,
             "GetThroughPut"},
            {"KxSetThroughPut", K::Kestro, [&](Camera c) { return KxSetThroughPut(c, 4000); }, 106,
             "SetThroughPut 4000"},
            {"KxGetTimestamp", K::Kestro, [&](Camera c) { return KxGetTimestamp(c, seconds); }, 107,
             "GetTimestamp"},
            {"KxResetTimestamp", K::Kestro, [&](Camera c) { return KxResetTimestamp(c); }, 108,
             "ResetTimestamp"},
            {"KxGetFrameCount", K::Kestro, [&](Camera c) { return KxGetFrameCount(c, count); }, 109,
             "GetFrameCount"},
            {"KxResetFrameCount", K::Kestro, [&](Camera c) { return KxResetFrameCount(c); }, 110,
             "ResetFrameCount"},
            {"KxResetUVC", K::UvcKestro, [&](Camera c) { return KxResetUVC(c); }, -1, ""},
            {"KxEnableIMUMode", K::Kestro,
             [&](Camera c) { return KxEnableIMUMode(c, KX_IMU_MODE::SELF_TEST); }, 111,
             "EnableIMUMode 2"},
            {"KxRebootIMUMode", K::Kestro,
             [&](Camera c) { return KxRebootIMUMode(c, KX_IMU_MODE::ISPU); }, 112,
             "RebootIMUMode 1"},
            {"KxGetIMUAccData", K::Kestro,
             [&](Camera c) { return KxGetIMUAccData(c, samples, KX_IMU_SELF_TEST_MODE::POSITIVE); },
             113, "GetIMUAccData 2 1"},
            {"KxGetIMUGyrData", K::Kestro,
             [&](Camera c) { return KxGetIMUGyrData(c, samples, KX_IMU_SELF_TEST_MODE::NEGATIVE); },
             114, "GetIMUGyrData 2 2"},
            {"KxGetISPUData", K::Kestro, [&](Camera c) { return KxGetISPUData(c, ispu); }, 115,
             "GetISPUData"},
            {"KxGetIMUTemperature", K::Kestro,
             [&](Camera c) { return KxGetIMUTemperature(c, seconds); }, 116, "GetIMUTemperature"},
            {"KxGetIMUSensorTime", K::Kestro,
             [&](Camera c) { return KxGetIMUSensorTime(c, seconds); }, 117, "GetIMUSensorTime"},
            {"KxEnableIMUSelfTestMode", K::Kestro,
             [&](Camera c) {
                 // NOT_ALLOWED is expected to be recorded as 3.
                 return KxEnableIMUSelfTestMode(c, KX_IMU_SELF_TEST_MODE::NOT_ALLOWED);
             },
             118, "EnableIMUSelfTestMode 3"},
            {"KxGetIMUSelfTestData", K::Kestro,
             [&](Camera c) { return KxGetIMUSelfTestData(c, selfTest); }, 119,
             "GetIMUSelfTestData"},
            {"KxGenericI2CRead", K::Kestro,
             [=](Camera c) { return KxGenericI2CRead(c, 0x54, 2, 0x4000, 144, buffer); }, 120,
             "GenericI2CRead 0x54 2 0x4000 144 " + bufferText},
            {"KxGenericI2CWrite", K::Kestro,
             [=](Camera c) { return KxGenericI2CWrite(c, 0x6A, 1, 0x0F, 1, buffer); }, 121,
             "GenericI2CWrite 0x6a 1 0xf 1 " + bufferText},
            {"KxAP1302I2CRead", K::Kestro,
             [&](Camera c) { return KxAP1302I2CRead(c, 0x601A, word); }, 122,
             "AP1302I2CRead 0x601a"},
            {"KxAP1302I2CWrite", K::Kestro,
             [&](Camera c) { return KxAP1302I2CWrite(c, 0x601A, 0x0380); }, 123,
             "AP1302I2CWrite 0x601a 0x380"},
            {"KxAP1302SensorRegisterRead", K::Kestro,
             [&](Camera c) { return KxAP1302SensorRegisterRead(c, 0x20, 0x3000, word); }, 124,
             "AP1302SensorRegisterRead 0x20 0x3000"},
            {"KxAP1302SensorRegisterWrite", K::Kestro,
             [&](Camera c) { return KxAP1302SensorRegisterWrite(c, 0x20, 0x301A, 0x10DC); }, 125,
             "AP1302SensorRegisterWrite 0x20 0x301a 0x10dc"},
            {"KxGetSensorUniqueID", K::Kestro,
             [&](Camera c) { return KxGetSensorUniqueID(c, text); }, 126, "GetSensorUniqueID"},
            {"KxExportSensorConfig", K::Kestro,
             [&](Camera c) { return KxExportSensorConfig(c, "out/cfg.bin"); }, 127,
             "ExportSensorConfig out/cfg.bin"},
            {"KxGetSensorFormat", K::Kestro,
             [&](Camera c) { return KxGetSensorFormat(c, width, height, text); }, -1,
             "GenericI2CRead 0x48 2 0x3100 2"},
            {"KxGetSensorWorkMode", K::Kestro,
             [&](Camera c) { return KxGetSensorWorkMode(c, workMode); }, 128, "GetSensorWorkMode"},
            {"KxWriteIntrinsicsFromBinary", K::Kestro,
             [&](Camera c) { return KxWriteIntrinsicsFromBinary(c, "fw.bin"); }, 129,
             "WriteIntrinsicsFromBinary fw.bin"},
            {"KxWriteIntrinsics", K::Kestro,
             [&](Camera c) {
                 // Built inside the lambda so each call passes a fresh value; only w and h are
                 // set, because only they are recorded.
                 KxIntrinsics intrinsics;
                 intrinsics.w = 640;
                 intrinsics.h = 480;
                 return KxWriteIntrinsics(c, intrinsics);
             },
             130, "WriteIntrinsics 640x480"},
            {"KxGetIntrinsics", K::Kestro, [&](Camera c) { return KxGetIntrinsics(c, intrinsics); },
             131, "GetIntrinsics"},
        };
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::FakeUsb usb;

    // Output targets shared by all rows; the forwarding test checks only gain, and the QLS test
    // checks value, the ISP outputs, width, height and text.
    long min = 0, max = 0, step = 0, def = 0, value = 0;
    int flag = 0, ispMin = 0, ispMax = 0, ispStep = 0, ispDef = 0, ispValue = 0, ispFlag = 0;
    int width = 0, height = 0;
    uint8_t gain = 0, fps = 0, count = 0;
    uint16_t word = 0;
    uint32_t exposure = 0;
    float seconds = 0;
    // Two elements, so the IMU data rows expect a recorded size of 2.
    std::vector<float> samples{1.0f, 2.0f};
    KxImuIspu ispu;
    IMUSelfTest selfTest;
    std::string text;
    KX_SENSOR_MODE workMode = KX_SENSOR_MODE::STANDBY;
    KxIntrinsics intrinsics;
    // The I2C rows pass this array; the largest length they give, 144, fits its 256 bytes.
    uint8_t bytes[256] = {};
    std::vector<Row> rows;
};

// Builds the exact message a function logs when it refuses a camera, prefixed with the camera's
// device name.
std::string Refusal(const std::string& camera, const std::string& function) {
    return camera + ": Cannot Support this Function: " + function;
}

}  // namespace

// Every row, whatever its check, must return -1 for a null camera and log exactly one message
// naming the function.
TEST_F(CameraFunctions, MissingCamera) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so ElementsAre sees only this row's messages.
        sim::LogCapture log;
        EXPECT_EQ(row.call(nullptr), -1);
        EXPECT_THAT(log.Messages(),
                    testing::ElementsAre(std::string(row.name) + ": Invalid Camera Pointer"));
    }
}

// A generic USB webcam passes the Usb check, so only the maker rows are expected to refuse it.
TEST_F(CameraFunctions, GenericCameraIsRefusedByMakerFunctions) {
    const Camera generic = std::make_shared<KxGenericCamera>(
        Record("HD Webcam", KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB));
    for (const Row& row : rows) {
        if (row.check == Check::Usb) {
            continue;
        }
        SCOPED_TRACE(row.name);
        sim::LogCapture log;
        EXPECT_EQ(row.call(generic), -1);
        EXPECT_THAT(log.Messages(), testing::ElementsAre(Refusal("HD Webcam", row.name)));
    }
}

// Usb rows must refuse a camera on MIPI, and the UvcKestro row must refuse a maker camera on MIPI;
// Kestro rows are not run here.
TEST_F(CameraFunctions, WrongInterfaceOrTransportIsRefused) {
    const Camera mipiGeneric = std::make_shared<KxGenericCamera>(
        Record("imx-csi", KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2));
    const Camera mipiMaker = std::make_shared<MipiMakerCamera>(
        Record("ZEPS-AR0234", KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::LogCapture log;
        if (row.check == Check::Usb) {
            EXPECT_EQ(row.call(mipiGeneric), -1);
            EXPECT_THAT(log.Messages(), testing::ElementsAre(Refusal("imx-csi", row.name)));
        } else if (row.check == Check::UvcKestro) {
            EXPECT_EQ(row.call(mipiMaker), -1);
            EXPECT_THAT(log.Messages(), testing::ElementsAre(Refusal("ZEPS-AR0234", row.name)));
        }
    }
}

TEST_F(CameraFunctions, MakerFunctionsForwardArgumentsAndResults) {
    // On either interface: these functions look only at the camera's class.
    for (auto interfaceType :
         {KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB, KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2}) {
        for (const Row& row : rows) {
            // Skips the UVC, ISP and KxResetUVC rows, which have no expected text.
            if (row.check != Check::Kestro || row.seen.empty()) {
                continue;
            }
            SCOPED_TRACE(row.name);
            // A fresh camera for each row, so calls.front() is the first operation this row's
            // function reached.
            auto marker = std::make_shared<MarkerCamera>(Record("QLS-AR0234", interfaceType));
            sim::LogCapture log;
            // The result must be the marker itself; the KxGetSensorFormat row instead expects -1,
            // even though its first recorded operation answers 120.
            EXPECT_EQ(row.call(marker), row.marker);
            ASSERT_FALSE(marker->calls.empty());
            // StartsWith, because the KxGetSensorFormat row leaves out the data pointer that
            // follows in the recorded text.
            EXPECT_THAT(marker->calls.front(), testing::StartsWith(row.seen));
            // A forwarded call must log nothing, whatever the marker it gets back.
            EXPECT_TRUE(log.Empty());
        }
    }
    // The output reaches the caller, and vectors are handed over, not copied.
    auto marker = std::make_shared<MarkerCamera>(
        Record("QLS-AR0234", KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB));
    // The marker camera writes 101 into gain, so the equality below shows the reference reached
    // the override.
    EXPECT_EQ(KxGetCurrentGain(marker, gain), 101);
    EXPECT_EQ(gain, 101);
}

// Runs the functions against a simulated QLS board, so results come from simulated registers
// rather than markers.
TEST_F(CameraFunctions, ReachTheQLSCameraInTheSimulatedWorld) {
    sim::MakerUsbCameraWorld world = sim::AddMakerUsbCamera(system);
    auto qls = std::make_shared<KxQLSCamera>(world.record);
    // ASSERT, because every check below runs on the opened camera.
    ASSERT_EQ(KxOpen(qls), 0);

    // UVC controls through V4L2.
    EXPECT_EQ(KxSetUVCImageProcessing(qls, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS, 7, 0), 0);
    EXPECT_EQ(
        KxGetUVCImageProcessing(qls, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS, value, flag),
        0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(KxGetUVCImageProcessingRange(qls, KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_BRIGHTNESS, min,
                                           max, step, def),
              0);

    // ISP properties in interface units: contrast 2.0 travels as 20.
    EXPECT_EQ(KxSetISPImageProcessing(qls, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_CONTRAST, 20), 0);
    // Checks the raw word the MCU received, so the conversion from 20 to a register value is
    // tested, not only the round trip through get.
    EXPECT_EQ(world.mcu->Word(0x3144), 0x7000);
    EXPECT_EQ(KxGetISPImageProcessing(qls, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_CONTRAST, ispValue,
                                      ispFlag),
              0);
    EXPECT_EQ(ispValue, 20);
    EXPECT_EQ(KxGetISPImageProcessingRange(qls, KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_CONTRAST, ispMin,
                                           ispMax, ispStep, ispDef),
              0);
    // The range is reported in interface units as well.
    EXPECT_EQ(ispMin, -50);
    EXPECT_EQ(ispMax, 50);
    EXPECT_EQ(KxSetISPImageProcessingDefault(qls), 0);
    EXPECT_EQ(world.mcu->Word(0x3144), 0x5000);  // contrast 0

    // The sensor's current format from the MCU.
    world.mcu->SetWord(0x3100, 1920);
    world.mcu->SetWord(0x3102, 1080);
    world.mcu->SetWord(0x3104, 0x0050);
    EXPECT_EQ(KxGetSensorFormat(qls, width, height, text), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(text, "UYVY");

    // The USB reset goes out on its selector.
    EXPECT_EQ(KxResetUVC(qls), 0);
    // Exactly one transfer, carrying 1, must have arrived on selector 3.
    EXPECT_THAT(world.extensionUnit->Received(3), testing::ElementsAre(1));

    // A board without an IMU refuses the IMU functions before any transfer.
    world.node->ClearRecords();
    sim::LogCapture log;
    EXPECT_EQ(KxGetIMUTemperature(qls, seconds), -1);
    EXPECT_THAT(log.Texts(),
                testing::ElementsAre("Get IMU Temperature is not supported on this device."));
    // No extension unit query, so the refusal came before any transfer.
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
}
