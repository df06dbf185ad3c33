/*
 * Exercises KxZEPSCamera against a simulated MIPI camera: image settings as V4L2 controls, MCU
 * registers at the camera's own I2C address, AP1302 access through the MCU with a 200 ms pause
 * after each success, a firmware-gated stored-profile flag, and a closed camera. The fixture
 * builds the simulated world, constructs the camera from its record, installs the world's control
 * and clears setup writes. Tests call the public Kx functions through the base pointer or the
 * camera's own methods, then inspect control writes, MCU and AP1302 accesses, bus messages, clock
 * sleeps and log text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cameras/KxZEPSCamera.h"
#include "sim/LogCapture.h"
#include "sim/MakerMipiCamera.h"
#include "sim/SensorConfigFile.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

using namespace std::chrono_literals;

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;
using Write = sim::SimSensorControls::Write;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A ZEPS camera on the simulated MIPI camera, given its control as the direct I2C upgrade gives
// one (it is not opened through a streamer).
class ZEPSCamera : public ::testing::Test {
protected:
    // Initialization follows declaration order: system precedes world, which is built inside it,
    // and world precedes zeps, which is built from world.record. The default address 0x42 is the
    // one the bus checks expect.
    explicit ZEPSCamera(sim::MakerMipiCamera layout = sim::MakerMipiCamera().Address(0x42))
        : world(sim::AddMakerMipiCamera(system, layout)),
          zeps(std::make_shared<KxZEPSCamera>(world.record)),
          camera(zeps) {
        zeps->InstallControl(world.MakeControl());
        // Every Writes() check then sees only the test's own control writes.
        world.controls->ClearWrites();
    }

    // The data of the MCU writes that began at `reg`.
    std::vector<std::vector<uint8_t>> McuWritesAt(uint32_t reg) const {
        return world.mcu->WritesAt(reg);
    }

    // The AP1302 settle pauses among the sleeps (the I2C transfers may add their own).
    long Pauses200ms() const {
        // Only sleeps of exactly 200 ms count, so other sleeps the transfers take are ignored.
        const auto sleeps = clock.Sleeps();
        return std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(200));
    }

    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::MakerMipiCameraWorld world;
    std::shared_ptr<KxZEPSCamera> zeps;
    std::shared_ptr<KxCamera> camera;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Image controls
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPSCamera, EachPropertyIsItsControl) {
    struct Case {
        P property;
        uint32_t id;
        int value;  // at the interface: real properties times their scale
        // The raw value the driver must receive; modes, times, gain and temperature pass
        // unchanged, while the scaled real properties arrive re-encoded.
        int32_t stored;
    };
    const Case cases[] = {
        {P::ISP_IMAGE_BRIGHTNESS, V4L2_CID_BRIGHTNESS, -10, 0x0000},
        {P::ISP_IMAGE_BRIGHTNESS, V4L2_CID_BRIGHTNESS, 5, 0x1800},
        {P::ISP_IMAGE_CONTRAST, V4L2_CID_CONTRAST, -50, 0x0000},
        {P::ISP_IMAGE_CONTRAST, V4L2_CID_CONTRAST, 50, 0xA000},
        {P::ISP_IMAGE_SATURATION, V4L2_CID_SATURATION, 25, 0x2800},
        {P::ISP_IMAGE_WHITEBALANCE_MODE, V4L2_CID_AUTO_WHITE_BALANCE, 0, 0},
        {P::ISP_IMAGE_GAMMA, V4L2_CID_GAMMA, 22, 0x2333},
        {P::ISP_IMAGE_EXPOSURE_TIME, V4L2_CID_EXPOSURE, 20000, 20000},
        {P::ISP_IMAGE_EXPOSURE_GAIN, V4L2_CID_GAIN, 16, 16},
        {P::ISP_IMAGE_FLICK_MODE, V4L2_CID_POWER_LINE_FREQUENCY, 2, 2},
        {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 6500, 6500},
        {P::ISP_IMAGE_SHARPNESS, V4L2_CID_SHARPNESS, 20, 0x4000},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, V4L2_CID_BACKLIGHT_COMPENSATION, -150, 0x0000},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, V4L2_CID_BACKLIGHT_COMPENSATION, 150, 0x1E00},
        {P::ISP_IMAGE_SPECIAL_EFFECT_MODE, V4L2_CID_COLORFX, 3, 3},
        {P::ISP_IMAGE_EXPOSURE_MODE, V4L2_CID_EXPOSURE_AUTO, 2, 2},
        {P::ISP_IMAGE_PAN, V4L2_CID_PAN_ABSOLUTE, 5, 0x0080},
        {P::ISP_IMAGE_TILT, V4L2_CID_TILT_ABSOLUTE, 10, 0x0100},
        {P::ISP_IMAGE_ZOOM, V4L2_CID_ZOOM_ABSOLUTE, 15, 0x0180},
        {P::ISP_IMAGE_DENOISE, KxZEPSCamera::kControlDenoise, -10, 0x1000},
        {P::ISP_IMAGE_EXPOSURE_MIN_TIME, KxZEPSCamera::kControlExposureMinimum, 100, 100},
        {P::ISP_IMAGE_EXPOSURE_MAX_TIME, KxZEPSCamera::kControlExposureMaximum, 30000, 30000},
        {P::ISP_IMAGE_TRIGGER_MODE, KxZEPSCamera::kControlTriggerMode, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << int(c.property) << " value " << c.value);
        // Cleared per row so ElementsAre sees exactly the one write this set made.
        world.controls->ClearWrites();
        ASSERT_EQ(KxSetISPImageProcessing(camera, c.property, c.value), 0);
        EXPECT_THAT(world.controls->Writes(), testing::ElementsAre(Write{c.id, c.stored}));
        int value = -99999;
        int flag = -1;
        // Reading back must undo the encoding exactly: contrast 50 goes out as 0xA000 and must
        // come back as 50.
        ASSERT_EQ(KxGetISPImageProcessing(camera, c.property, value, flag), 0);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ZEPSCamera, FixedPointReadsTakeTheLow16Bits) {
    // The upper bits are set; only the low 16 bits, 0xA000, decode, giving the 5.0 that contrast
    // 50 stores in the table above.
    world.controls->SetValue(V4L2_CID_CONTRAST, 0x7FFFA000);
    double contrast = 0;
    int flag = -1;
    ASSERT_EQ(zeps->GetContrast(contrast, flag), 0);
    EXPECT_EQ(contrast, 5.0);
    EXPECT_EQ(flag, 0);
}

TEST_F(ZEPSCamera, PrivateControlsAreEightBitValues) {
    ASSERT_EQ(KxSetMaxFPS(camera, 30), 0);
    ASSERT_EQ(zeps->SetBSLMode(1), 0);
    EXPECT_THAT(world.controls->Writes(),
                testing::ElementsAre(Write{KxZEPSCamera::kControlMaxFPS, 30},
                                     Write{KxZEPSCamera::kControlBSLMode, 1}));
    // 0x13C has a bit above the low byte; only the low eight bits are kept, so the rate reads
    // 0x3C.
    world.controls->SetValue(KxZEPSCamera::kControlMaxFPS, 0x13C);
    uint8_t fps = 0;
    ASSERT_EQ(KxGetMaxFPS(camera, fps), 0);
    EXPECT_EQ(fps, 0x3C);
    uint8_t mode = 0;
    ASSERT_EQ(zeps->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST_F(ZEPSCamera, FlagsFollowTheCamerasOwnModes) {
    struct Case {
        int exposureMode;
        int whiteBalanceMode;
        int exposureFlag, boundFlag, gainFlag, temperatureFlag;
    };
    // Mode 1 sets the exposure and gain flags and clears the bound flags; mode 2 sets gain and
    // bounds; mode 0 sets only the bounds. The temperature flag follows the white-balance mode
    // alone.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0},
        {1, 1, 1, 0, 1, 1},
        {2, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureMode);
        world.controls->SetValue(V4L2_CID_EXPOSURE_AUTO, c.exposureMode);
        world.controls->SetValue(V4L2_CID_AUTO_WHITE_BALANCE, c.whiteBalanceMode);
        int value = 0;
        int flag = -1;
        ASSERT_EQ(zeps->GetExposure(value, flag), 0);
        EXPECT_EQ(flag, c.exposureFlag);
        ASSERT_EQ(zeps->GetExposureMinimum(value, flag), 0);
        EXPECT_EQ(flag, c.boundFlag);
        ASSERT_EQ(zeps->GetExposureMaximum(value, flag), 0);
        EXPECT_EQ(flag, c.boundFlag);
        ASSERT_EQ(zeps->GetGain(value, flag), 0);
        EXPECT_EQ(flag, c.gainFlag);
        ASSERT_EQ(zeps->GetWhiteBalanceTemperature(value, flag), 0);
        EXPECT_EQ(flag, c.temperatureFlag);
    }
}

TEST_F(ZEPSCamera, UnreadableModes) {
    world.controls->RefuseGet(V4L2_CID_EXPOSURE_AUTO, EIO);
    world.controls->RefuseGet(V4L2_CID_AUTO_WHITE_BALANCE, EIO);
    world.controls->SetValue(V4L2_CID_GAIN, 9);
    world.controls->SetValue(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600);
    int value = 0;
    int flag = -1;
    // An exposure-derived flag fails its getter after the value was stored.
    EXPECT_EQ(zeps->GetGain(value, flag), -1);
    EXPECT_EQ(value, 9);
    // The temperature stands alone: status 0, flag 0.
    flag = -1;
    EXPECT_EQ(zeps->GetWhiteBalanceTemperature(value, flag), 0);
    EXPECT_EQ(value, 4600);
    EXPECT_EQ(flag, 0);
}

TEST_F(ZEPSCamera, FlipIsTwoControls) {
    struct Case {
        int flip;
        int result;
        std::vector<Write> writes;
    };
    // Bit 0 drives the horizontal mirror and bit 1 the vertical, horizontal written first in each
    // row; values outside 0 to 3 return -1 with no write and no log.
    const Case cases[] = {
        {0, 0, {{V4L2_CID_HFLIP, 0}, {V4L2_CID_VFLIP, 0}}},
        {1, 0, {{V4L2_CID_HFLIP, 1}, {V4L2_CID_VFLIP, 0}}},
        {2, 0, {{V4L2_CID_HFLIP, 0}, {V4L2_CID_VFLIP, 1}}},
        {3, 0, {{V4L2_CID_HFLIP, 1}, {V4L2_CID_VFLIP, 1}}},
        {4, -1, {}},
        {-1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        world.controls->ClearWrites();
        sim::LogCapture log;
        EXPECT_EQ(zeps->SetFlip(c.flip), c.result);
        EXPECT_EQ(world.controls->Writes(), c.writes);
        EXPECT_TRUE(log.Empty());
        if (c.result == 0) {
            int value = -1;
            int flag = -1;
            ASSERT_EQ(zeps->GetFlip(value, flag), 0);
            EXPECT_EQ(value, c.flip);
        }
    }
    // A refused vertical mirror fails the setter and leaves the horizontal one set.
    zeps->SetFlip(0);
    world.controls->ClearWrites();
    world.controls->RefuseSet(V4L2_CID_VFLIP, EIO);
    EXPECT_LT(zeps->SetFlip(3), 0);
    // Writes() lists only accepted writes, so the refused vertical one is absent.
    EXPECT_THAT(world.controls->Writes(), testing::ElementsAre(Write{V4L2_CID_HFLIP, 1}));
    // A refused horizontal one stops before the vertical.
    world.controls->ClearWrites();
    // The vertical refusal is still armed here.
    world.controls->RefuseSet(V4L2_CID_HFLIP, EIO);
    EXPECT_LT(zeps->SetFlip(2), 0);
    EXPECT_TRUE(world.controls->Writes().empty());
}

TEST_F(ZEPSCamera, Refusals) {
    struct Case {
        std::function<int()> set;
        std::string message;
    };
    // Each setter checks its range before touching the driver and logs one line with the rejected
    // value and limits, real values printed in the setter's own units, such as 1.5 for brightness.
    const Case ranged[] = {
        {[&] { return zeps->SetGain(0); }, "Gain out of range: 0 (valid range: 1 ~ 255)"},
        {[&] { return zeps->SetWhiteBalanceTemperature(2299); },
         "White Balance Temperature out of range: 2299 (valid range: 2300 ~ 15000)"},
        {[&] { return zeps->SetExposure(0); },
         "Exposure Time out of range: 0 (valid range: 1 ~ 1000000)"},
        {[&] { return zeps->SetBrightness(1.5); },
         "Brightness out of range: 1.5 (valid range: -1 ~ 1)"},
        {[&] { return zeps->SetGamma(0.3); }, "Gamma out of range: 0.3 (valid range: 0.4 ~ 7.9)"},
        {[&] { return zeps->SetDigitalZoom(0.5); },
         "Digital Zoom out of range: 0.5 (valid range: 1 ~ 8)"},
    };
    for (const Case& c : ranged) {
        SCOPED_TRACE(c.message);
        sim::LogCapture log;
        EXPECT_EQ(c.set(), -1);
        EXPECT_THAT(log.Texts(), testing::ElementsAre(c.message));
    }
    // The fixture cleared the writes, so this shows no rejected value reached the driver.
    EXPECT_TRUE(world.controls->Writes().empty());

    // Modes go to the driver unchecked; its answer decides.
    world.controls->RefuseSet(V4L2_CID_EXPOSURE_AUTO, EINVAL);
    EXPECT_LT(zeps->SetExposureMode(7), 0);
    // An id the driver does not hold is refused by it.
    int value = 0;
    int flag = 0;
    // The simulated driver holds no JPEG quality control, so both directions fail with -1.
    EXPECT_EQ(KxGetISPImageProcessing(camera, P::ISP_IMAGE_JPEG_QUALITY, value, flag), -1);
    EXPECT_EQ(zeps->SetJPEGQuality(50), -1);

    world.controls->RefuseGet(KxZEPSCamera::kControlExposureMinimum, EIO);
    {
        sim::LogCapture log;
        EXPECT_EQ(zeps->GetExposureMinimum(value, flag), -1);
        EXPECT_THAT(log.Texts(), testing::ElementsAre("GetV4L2Control failed with code: -1"));
    }
    world.controls->RefuseGet(KxZEPSCamera::kControlExposureMaximum, EIO);
    {
        sim::LogCapture log;
        EXPECT_EQ(zeps->GetExposureMaximum(value, flag), -1);
        // Unlike the minimum, the maximum fails silently.
        EXPECT_TRUE(log.Empty());
    }
}

TEST_F(ZEPSCamera, ControlWithoutV4L2OperationsFailsEveryControl) {
    // A plain CameraControl has no V4L2 operations, so every control request fails with -1 before
    // reaching the simulation.
    zeps->InstallControl(std::make_shared<CameraControl>(world.record));
    int value = 0;
    int flag = 0;
    double real = 0;
    EXPECT_EQ(zeps->SetGain(10), -1);
    EXPECT_EQ(zeps->GetGain(value, flag), -1);
    EXPECT_EQ(zeps->GetContrast(real, flag), -1);
    EXPECT_EQ(zeps->SetFlip(1), -1);
    uint16_t word = 0;
    EXPECT_EQ(zeps->GetThroughPut(word), -1);  // nor I2C
}

// ---------------------------------------------------------------------------------------------
// MCU registers at the camera's own address
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPSCamera, McuRegistersAreReachedAtTheCamerasAddress) {
    // The exposure is a high word at 0x312A and a low word at 0x312C: 0x0001 and 0x86A0 combine to
    // 0x186A0, which is 100000.
    world.mcu->SetWord(0x3108, 0x1234);
    world.mcu->SetWord(0x312E, 0x0000);
    world.mcu->SetWord(0x312A, 0x0001);
    world.mcu->SetWord(0x312C, 0x86A0);
    // Three whole seconds plus 0x80000000, expected to read back as 3.5 s.
    world.mcu->SetTimestamp(3, 0x80000000);
    uint16_t throughput = 0;
    uint8_t gain = 0;
    uint32_t exposure = 0;
    float seconds = 0;
    ASSERT_EQ(KxGetThroughPut(camera, throughput), 0);
    ASSERT_EQ(KxGetCurrentGain(camera, gain), 0);
    ASSERT_EQ(KxGetCurrentExposure(camera, exposure), 0);
    ASSERT_EQ(KxGetTimestamp(camera, seconds), 0);
    EXPECT_EQ(throughput, 0x1234);
    EXPECT_EQ(gain, 1);  // no gain reads as the smallest
    EXPECT_EQ(exposure, 100000u);
    EXPECT_EQ(seconds, 3.5f);
    // Every bus message, reads included, must go to the camera's address.
    for (const auto& message : world.bus->Messages()) {
        EXPECT_EQ(message.address, 0x42);
    }
}

TEST_F(ZEPSCamera, FrameCountResetRewritesTheCounterRegister) {
    world.mcu->SetFrameCount(9);
    // The reset must set bit 0x02 of the first byte and keep the rest, turning 0x09, 0x40 into
    // 0x0B, 0x40, without touching the timestamp register at 0x3184.
    world.mcu->SetBytes(0x318E, {0x09, 0x40});
    world.mcu->ClearAccesses();
    ASSERT_EQ(KxResetFrameCount(camera), 0);
    EXPECT_THAT(McuWritesAt(0x318E), testing::ElementsAre(std::vector<uint8_t>{0x0B, 0x40}));
    EXPECT_TRUE(McuWritesAt(0x3184).empty());

    world.mcu->ClearAccesses();
    ASSERT_EQ(KxResetTimestamp(camera), 0);
    ASSERT_EQ(McuWritesAt(0x3184).size(), 1u);
    // Only bit 0 of the written byte is pinned.
    EXPECT_EQ(McuWritesAt(0x3184)[0][0] & 0x01, 0x01);

    world.mcu->SetWorkMode(false);
    world.mcu->ClearAccesses();
    sim::LogCapture log;
    EXPECT_EQ(KxResetFrameCount(camera), -1);
    EXPECT_THAT(log.Texts(),
                testing::ElementsAre("Fail to reset the Frame Count. Camera is in standby mode."));
    EXPECT_TRUE(McuWritesAt(0x318E).empty());
}

TEST_F(ZEPSCamera, ExportIsTheMcuMemory) {
    sim::SensorConfigFile::RegisterValues values;
    // word * 5 + 11, wrapped to 16 bits, gives each register a different word, so one exported out
    // of place changes the bytes.
    uint16_t word = 0x0203;
    for (uint16_t reg : sim::SensorConfigFile::McuExportRegisters()) {
        values[reg] = word;
        world.mcu->SetWord(reg, word);
        word = static_cast<uint16_t>(word * 5 + 11);
    }
    sim::TempDir dir;
    const std::string path = dir.Path() + "/zeps.bin";
    // Compared byte for byte with the file the helper builds from the same values, and exactly
    // 1275 bytes long.
    ASSERT_EQ(KxExportSensorConfig(camera, path), 0);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), 1275u);
    EXPECT_EQ(bytes, sim::SensorConfigFile::McuExport("zeps_ar0234", values).Bytes());
}

// ---------------------------------------------------------------------------------------------
// AP1302 behind the MCU
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPSCamera, EachSuccessfulAP1302AccessPauses200ms) {
    world.ap1302->SetWord(0x0010, 0xBEEF);
    uint16_t value = 0;
    ASSERT_EQ(KxAP1302I2CRead(camera, 0x0010, value), 0);
    EXPECT_EQ(value, 0xBEEF);
    ASSERT_EQ(KxAP1302I2CWrite(camera, 0x0012, 0x0102), 0);
    EXPECT_EQ(world.ap1302->Word(0x0012), 0x0102);
    // A read is a write of 0xF0, 0x00 and the register high byte first, then a two-byte read of
    // the value; a write appends its two value bytes to the same header.
    EXPECT_THAT(world.bus->Messages(),
                testing::ElementsAre(
                    sim::I2cBus::Message{0x42, false, {0xF0, 0x00, 0x00, 0x10}, true},
                    sim::I2cBus::Message{0x42, true, {0xBE, 0xEF}, true},
                    sim::I2cBus::Message{0x42, false, {0xF0, 0x00, 0x00, 0x12, 0x01, 0x02}, true}));
    EXPECT_EQ(Pauses200ms(), 2);

    clock.ClearSleeps();
    // With the camera not acknowledging, both calls fail and neither pauses, so the pause follows
    // only a successful access.
    world.bus->SetNack(0x42, true);
    EXPECT_EQ(KxAP1302I2CRead(camera, 0x0010, value), -1);
    EXPECT_EQ(KxAP1302I2CWrite(camera, 0x0012, 1), -1);
    EXPECT_EQ(Pauses200ms(), 0);
}

TEST_F(ZEPSCamera, SensorUniqueIdThroughTheMcu) {
    // A version 3 header with fuse bytes 0x10 to 0x1F and checksum 0x1234 is accepted, and the ID
    // is those bytes in order as uppercase hex; checksum 0xFFFF below is not.
    KxHeaderV3 header{};
    header.headerVersion = 3;
    for (uint8_t i = 0; i < 16; ++i) {
        header.sensorFuseId[i] = static_cast<uint8_t>(0x10 + i);
    }
    header.fixChecksum = 0x1234;
    world.mcu->SetRecord(0x4000, header);
    std::string uid;
    ASSERT_EQ(KxGetSensorUniqueID(camera, uid), 0);
    EXPECT_EQ(uid, "101112131415161718191A1B1C1D1E1F");

    // Without a valid header the fuse words come from the sensor, each AP1302 access paced.
    header.fixChecksum = 0xFFFF;
    world.mcu->SetRecord(0x4000, header);
    auto sensor = world.ap1302->AddSensor(0x20, 0x0356);
    // Fuse words 0x1111 to 0x8888 from 0x3800 upward; the ID lists them from the highest register
    // down, so 0x3800 ends it as 1111.
    for (uint16_t i = 0; i < 8; ++i) {
        sensor->SetWord(0x3800 + 2 * i, static_cast<uint16_t>(0x1111 * (i + 1)));
    }
    world.ap1302->ClearAccesses();
    clock.ClearSleeps();
    ASSERT_EQ(KxGetSensorUniqueID(camera, uid), 0);
    EXPECT_EQ(uid, "88887777666655554444333322221111");
    EXPECT_GT(Pauses200ms(), 0);
    // One pause per AP1302 access, both counts cleared just before the call.
    EXPECT_EQ(Pauses200ms(), static_cast<long>(world.ap1302->Accesses().size()));
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile gate, firmware forwarding, closed camera
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPSCamera, StoredProfileFlagBehindTheFirmwareGate) {
    // 0x3178 starts as 0x00, 0x5A; the enable must set the first byte to 1 and keep the second.
    world.mcu->SetBytes(0x4000, {3});
    world.mcu->SetBytes(0x3178, {0x00, 0x5A});
    struct Case {
        std::array<uint8_t, 4> firmware;
        bool unreadable;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {{24, 7, 0, 9},
         false,
         -1,
         "OSP profile only support ZEPS firmware version higher than 24.07.01.00."},
        {{24, 7, 1, 0}, true, -1, "Get ZEPS firmware version failed."},
        {{24, 7, 1, 0}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        world.mcu->SetFirmwareVersion(c.firmware);
        // Set or cleared per row, so the unreadable row leaves nothing armed for the next.
        world.mcu->FailReadsAt(0x3000, c.unreadable);
        world.mcu->ClearAccesses();
        sim::LogCapture log;
        EXPECT_EQ(KxSetOSPProfileFlag(camera, KX_OSP_PROFILE_FLAG::ENABLED), c.result);
        if (c.result != 0) {
            // After the control's own report of an unreadable MCU, when it is one.
            EXPECT_EQ(log.Texts().back(), c.message);
            EXPECT_TRUE(McuWritesAt(0x3178).empty());
        }
    }
    // Only the accepted row wrote: 0x01 replaced 0x00 and 0x5A stayed.
    EXPECT_EQ(world.mcu->Bytes(0x3178, 2), (std::vector<uint8_t>{0x01, 0x5A}));
    KX_OSP_PROFILE_FLAG flag = KX_OSP_PROFILE_FLAG::DISABLED;
    world.mcu->SetBytes(0x4100, {0x01});
    ASSERT_EQ(KxGetOSPProfileFlag(camera, flag), 0);
    EXPECT_EQ(flag, KX_OSP_PROFILE_FLAG::ENABLED);
}

TEST_F(ZEPSCamera, FirmwareServicesComeFromTheMcu) {
    std::string version;
    // The simulated MCU's default version reads as 24.07.01.01.
    ASSERT_EQ(KxGetZEPSFirmwareVersion(camera, version), 0);
    EXPECT_EQ(version, "24.07.01.01");
    world.mcu->SetMcuType(1);
    KX_MCU_TYPE type = KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
    ASSERT_EQ(KxGetMCUType(camera, type), 0);
    EXPECT_EQ(type, KX_MCU_TYPE::KX_MCU_TYPE_NXP);
}

TEST_F(ZEPSCamera, ClosedCameraSendsNothing) {
    // The bus is cleared after closing, so traffic from the close itself does not count.
    KxClose(camera);
    world.bus->ClearMessages();
    int value = 0;
    int flag = 0;
    uint16_t word = 0;
    std::string version = "untouched";
    EXPECT_EQ(zeps->GetGain(value, flag), -1);
    EXPECT_EQ(zeps->SetContrast(1.0), -1);
    EXPECT_EQ(zeps->GetThroughPut(word), -1);
    EXPECT_EQ(zeps->AP1302I2CRead(0x10, word), -1);
    EXPECT_EQ(zeps->GetZEPSFirmwareVersion(version), -1);
    // A failed getter leaves its string output unchanged.
    EXPECT_EQ(version, "untouched");
    EXPECT_TRUE(world.bus->Messages().empty());
    EXPECT_TRUE(world.controls->Writes().empty());
}
