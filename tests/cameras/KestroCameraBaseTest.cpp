/*
 * Checks what the base Kestro camera does for operations a camera type does not provide, using a
 * BareCamera. A table pairs each operation name with a lambda that seeds its outputs with sentinel
 * values, calls it and checks the sentinels survive. The main test runs every entry expecting -1
 * and an empty log even at trace level. Separate tests cover UpgradeSensorFW's enum result and the
 * two AP1302 sensor-register operations, which fail with logged messages when no AP1302 register
 * access is available.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "TestCameras.h"

namespace {

using K = KxKestroCamera;

// `name` labels failures; `call` runs one operation on the camera and returns its int result for
// the caller to check against -1.
struct Operation {
    const char* name;
    std::function<int(K&)> call;
};

// Calls a getter with an output that holds `sentinel` and checks the output kept it.
template <class T, class Call>
int Untouched(T sentinel, Call call) {
    T value = sentinel;
    int result = call(value);
    // EXPECT rather than ASSERT, so the result is still returned and the caller's -1 check still
    // runs.
    EXPECT_EQ(value, sentinel);
    return result;
}

// The Get and Set operations of one image control.
#define KX_CONTROL(Name, Type, sentinel)                        \
    Operation{"Get" #Name,                                      \
              [](K& c) {                                        \
                  Type value = sentinel;                        \
                  int flag = 7;                                 \
                  int result = c.Get##Name(value, flag);        \
                  EXPECT_EQ(value, sentinel);                   \
                  EXPECT_EQ(flag, 7);                           \
                  return result;                                \
              }},                                               \
        Operation {                                             \
        "Set" #Name, [](K& c) { return c.Set##Name(sentinel); } \
    }

// Built fresh on each call. Every KX_CONTROL use expands to two entries, Get and Set, where the
// getter also checks that the flag keeps its 7.
std::vector<Operation> DefaultOperations() {
    using Text = std::string;
    return {
        {"GetUSBFirmwareVersion",
         [](K& c) {
             return Untouched<Text>("keep", [&](Text& v) { return c.GetUSBFirmwareVersion(v); });
         }},
        {"GetZEPSFirmwareVersion",
         [](K& c) {
             return Untouched<Text>("keep", [&](Text& v) { return c.GetZEPSFirmwareVersion(v); });
         }},
        {"RawI2CRead",
         [](K& c) {
             // Both bytes are preset, and a first byte other than 5 would show that the read wrote
             // into the buffer.
             uint8_t data[2] = {5, 6};
             int result = c.RawI2CRead(0x48, 2, data);
             EXPECT_EQ(data[0], 5);
             return result;
         }},
        {"GenericI2CRead",
         [](K& c) {
             uint8_t data[2] = {5, 6};
             int result = c.GenericI2CRead(0x48, 2, 0x3000, 2, data);
             EXPECT_EQ(data[0], 5);
             return result;
         }},
        {"GenericI2CWrite",
         [](K& c) {
             uint8_t data[2] = {5, 6};
             // A write has no output, so only its result is checked.
             return c.GenericI2CWrite(0x48, 2, 0x3000, 2, data);
         }},
        {"GetHeaderVersion",
         [](K& c) {
             return Untouched<uint8_t>(9, [&](uint8_t& v) { return c.GetHeaderVersion(v); });
         }},
        {"GetBootdataHeaderV2",
         [](K& c) {
             // The header pointer must stay null; the default allocates nothing.
             std::unique_ptr<KxHeaderV2> header;
             int result = c.GetBootdataHeaderV2(header);
             EXPECT_FALSE(header);
             return result;
         }},
        {"GetBootdataHeaderV3",
         [](K& c) {
             std::unique_ptr<KxHeaderV3> header;
             int result = c.GetBootdataHeaderV3(header);
             EXPECT_FALSE(header);
             return result;
         }},
        {"UpgradeSensorFW",
         [](K& c) {
             bool called = false;
             // The progress callback must never fire.
             int result = c.UpgradeSensorFW("fw.bin", [&](int) { called = true; });
             EXPECT_FALSE(called);
             return result;
         }},
        {"WriteIntrinsicsFromBinary", [](K& c) { return c.WriteIntrinsicsFromBinary("a.bin"); }},
        {"FlashProductInfo", [](K& c) { return c.FlashProductInfo("a.bin"); }},
        {"FlashEraseAllUnsecure", [](K& c) { return c.FlashEraseAllUnsecure(); }},
        {"WriteIntrinsics", [](K& c) { return c.WriteIntrinsics(KxIntrinsics{}); }},
        {"GetIntrinsics",
         [](K& c) {
             KxIntrinsics intrinsics;
             // 11 marks the structure; any write to it by the default would change w.
             intrinsics.w = 11;
             int result = c.GetIntrinsics(intrinsics);
             EXPECT_EQ(intrinsics.w, 11);
             return result;
         }},
        {"CheckProduct",
         [](K& c) {
             Text name = "n";
             Text color = "c";
             int result = c.CheckProduct(name, color);
             // Comparing the concatenation checks both strings stayed unchanged in one
             // expectation.
             EXPECT_EQ(name + color, "nc");
             return result;
         }},
        {"GetBSLMode",
         [](K& c) { return Untouched<uint8_t>(9, [&](uint8_t& v) { return c.GetBSLMode(v); }); }},
        {"SetBSLMode", [](K& c) { return c.SetBSLMode(1); }},
        {"AP1302I2CRead",
         [](K& c) {
             return Untouched<uint16_t>(9, [&](uint16_t& v) { return c.AP1302I2CRead(0, v); });
         }},
        {"AP1302I2CWrite", [](K& c) { return c.AP1302I2CWrite(0x1000, 1); }},
        {"GetOSPProfileConfig",
         [](K& c) {
             return Untouched<Text>("{}", [&](Text& v) { return c.GetOSPProfileConfig(v); });
         }},
        {"GetOSPProfileFlag",
         [](K& c) {
             // The sentinel's enum type deduces T, so no explicit template argument is needed.
             return Untouched(KX_OSP_PROFILE_FLAG::ENABLED,
                              [&](KX_OSP_PROFILE_FLAG& v) { return c.GetOSPProfileFlag(v); });
         }},
        {"SetOSPProfileFlag",
         [](K& c) { return c.SetOSPProfileFlag(KX_OSP_PROFILE_FLAG::ENABLED); }},
        {"GetCurrentGain",
         [](K& c) {
             return Untouched<uint8_t>(9, [&](uint8_t& v) { return c.GetCurrentGain(v); });
         }},
        {"GetCurrentExposure",
         [](K& c) {
             return Untouched<uint32_t>(9, [&](uint32_t& v) { return c.GetCurrentExposure(v); });
         }},
        {"GetMaxFPS",
         [](K& c) { return Untouched<uint8_t>(9, [&](uint8_t& v) { return c.GetMaxFPS(v); }); }},
        {"SetMaxFPS", [](K& c) { return c.SetMaxFPS(30); }},
        {"GetThroughPut",
         [](K& c) {
             return Untouched<uint16_t>(9, [&](uint16_t& v) { return c.GetThroughPut(v); });
         }},
        {"SetThroughPut", [](K& c) { return c.SetThroughPut(100); }},
        KX_CONTROL(ExposureMode, int, 9),
        KX_CONTROL(Exposure, int, 9),
        KX_CONTROL(ExposureMinimum, int, 9),
        KX_CONTROL(ExposureMaximum, int, 9),
        KX_CONTROL(Gain, int, 9),
        KX_CONTROL(BacklightCompensation, double, 0.5),
        KX_CONTROL(WhiteBalanceMode, int, 9),
        KX_CONTROL(WhiteBalanceTemperature, int, 9),
        KX_CONTROL(Brightness, double, 0.5),
        KX_CONTROL(Gamma, double, 0.5),
        KX_CONTROL(Saturation, double, 0.5),
        KX_CONTROL(Contrast, double, 0.5),
        KX_CONTROL(Sharpness, double, 0.5),
        KX_CONTROL(Denoise, double, 0.5),
        KX_CONTROL(DigitalZoom, double, 0.5),
        KX_CONTROL(Pan, double, 0.5),
        KX_CONTROL(Tilt, double, 0.5),
        KX_CONTROL(SpecialEffects, int, 9),
        KX_CONTROL(Flip, int, 9),
        KX_CONTROL(JPEGQuality, int, 9),
        KX_CONTROL(FlickMode, int, 9),
        {"GetTimestamp",
         [](K& c) { return Untouched<float>(1.5f, [&](float& v) { return c.GetTimestamp(v); }); }},
        {"ResetTimestamp", [](K& c) { return c.ResetTimestamp(); }},
        {"GetFrameCount",
         [](K& c) {
             return Untouched<uint8_t>(9, [&](uint8_t& v) { return c.GetFrameCount(v); });
         }},
        {"ResetFrameCount", [](K& c) { return c.ResetFrameCount(); }},
        KX_CONTROL(TriggerMode, int, 9),
        KX_CONTROL(eHDRMode, int, 9),
        KX_CONTROL(eHDRMinimum, int, 9),
        KX_CONTROL(eHDRMaximum, int, 9),
        KX_CONTROL(eHDRRatioMin, int, 9),
        KX_CONTROL(eHDRRatioMax, int, 9),
        KX_CONTROL(eHDRAtmWeight, double, 0.5),
        KX_CONTROL(eHDRAtmMax, double, 0.5),
        {"ExportSensorConfig", [](K& c) { return c.ExportSensorConfig("out.bin"); }},
        {"GetMCUType",
         [](K& c) {
             return Untouched(KX_MCU_TYPE::KX_MCU_TYPE_NXP,
                              [&](KX_MCU_TYPE& v) { return c.GetMCUType(v); });
         }},
        {"GetSensorWorkMode",
         [](K& c) {
             return Untouched(KX_SENSOR_MODE::WORK,
                              [&](KX_SENSOR_MODE& v) { return c.GetSensorWorkMode(v); });
         }},
        {"EnableIMUMode", [](K& c) { return c.EnableIMUMode(KX_IMU_MODE::ISPU); }},
        {"RebootIMUMode", [](K& c) { return c.RebootIMUMode(KX_IMU_MODE::ISPU); }},
        {"GetIMUAccData",
         [](K& c) {
             // The vector must keep its single element; a clear or resize would fail this check.
             std::vector<float> data{1.0f};
             int result = c.GetIMUAccData(data, KX_IMU_SELF_TEST_MODE::NORMAL);
             EXPECT_EQ(data, std::vector<float>{1.0f});
             return result;
         }},
        {"GetIMUGyrData",
         [](K& c) {
             std::vector<float> data{1.0f};
             int result = c.GetIMUGyrData(data, KX_IMU_SELF_TEST_MODE::NORMAL);
             EXPECT_EQ(data, std::vector<float>{1.0f});
             return result;
         }},
        {"GetISPUData",
         [](K& c) {
             KxImuIspu data;
             // The roll field serves as the marker for the whole structure.
             data.roll = 2.0f;
             int result = c.GetISPUData(data);
             EXPECT_EQ(data.roll, 2.0f);
             return result;
         }},
        {"GetIMUTemperature",
         [](K& c) {
             return Untouched<float>(1.5f, [&](float& v) { return c.GetIMUTemperature(v); });
         }},
        {"GetIMUSensorTime",
         [](K& c) {
             return Untouched<float>(1.5f, [&](float& v) { return c.GetIMUSensorTime(v); });
         }},
        {"EnableIMUSelfTestMode",
         [](K& c) { return c.EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE::POSITIVE); }},
        {"GetIMUSelfTestData",
         [](K& c) {
             IMUSelfTest result;
             // gyrZ is the marker field for the whole self-test result.
             result.gyrZ = 2.0f;
             int status = c.GetIMUSelfTestData(result);
             EXPECT_EQ(result.gyrZ, 2.0f);
             return status;
         }},
    };
}

#undef KX_CONTROL

// The device name reappears as the prefix of the log lines checked in the AP1302 test.
cameraInfo UsbRecord() {
    cameraInfo info;
    info.devicePath = "/dev/video0";
    info.deviceName = "QLS-AR0234";
    info.vendorId = 0x2b03;
    info.productId = 0xf780;
    return info;
}

}  // namespace

// Every operation the base implements itself fails without a trace: no message, no output
// written, nothing called back. The three sensor-access operations forward instead, and the four
// register-address getters have no base implementation.
TEST(KestroCameraBase, EveryDefaultFailsSilently) {
    sim::EmptyPath noUdevadm;
    test::BareCamera camera(UsbRecord());
    std::vector<Operation> operations = DefaultOperations();
    // Capturing at trace level means even a trace line from a default would make the log
    // non-empty.
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    for (const Operation& operation : operations) {
        EXPECT_EQ(operation.call(camera), -1) << operation.name;
    }
    // The streamed message is built only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(log.Empty()) << log.Messages().front();
}

// The same call is expected to give -1 in the table above, so both tests pass only when this enum
// value equals -1.
TEST(KestroCameraBase, UpgradeDefaultIsTheOtherErrorResult) {
    sim::EmptyPath noUdevadm;
    test::BareCamera camera(UsbRecord());
    // A null progress callback is accepted by the default.
    EXPECT_EQ(camera.UpgradeSensorFW("fw.bin", nullptr),
              static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR));
}

// Without AP1302 register access the forwarded sensor operations fail, and never report
// success: the write, which checks no chip identifier, gives up on a status it cannot read.
TEST(KestroCameraBase, SensorAccessWithoutAnAP1302Fails) {
    sim::EmptyPath noUdevadm;
    test::BareCamera camera(UsbRecord());
    sim::LogCapture log;
    uint16_t value = 7;
    // The read checks the ISP id first; with no AP1302 it fails and leaves the output at 7.
    EXPECT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    EXPECT_EQ(value, 7);
    // The write checks no chip id and fails on the bus status check instead.
    EXPECT_EQ(camera.AP1302SensorRegisterWrite(0x20, 0x3000, 1), -1);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "QLS-AR0234: AP1302SensorRegisterRead Check ISP ID Fail!",
                               "QLS-AR0234: AP1302SensorRegisterWrite I2C BUS 1 Check Fail!"}));
}
