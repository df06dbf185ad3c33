/*
 * Tests the profile calls of the Kx interface against simulated maker USB cameras: loading a
 * profile, activating it for streaming or image processing, reading and writing the profile flag,
 * reading the stored profile and resetting it. ProfileFunctions wraps every call so one test can
 * check that each refuses a null or generic camera, logs the refusal and leaves its output
 * untouched. The ProfileApi fixture builds an MCU-family camera, and QlsProfile builds a
 * KxQLSCamera. Both put a header version of 3 at MCU address 0x4000 and a stored profile record at
 * 0x4100. Tests open the camera, make profile calls, and then check the simulated node's controls,
 * the extension unit's selector 7 writes and the MCU words.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxQLSCamera.h"
#include "core/KxGenericCamera.h"
#include "profiles/KxSensorProfile.h"
#include "profiles/ProfileTestCameras.h"
#include "sim/CameraProfileJson.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/ScopedConfig.h"
#include "sim/SensorConfigFile.h"
#include "sim/SimVideoSource.h"
#include "sim/StoredProfileRecord.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

namespace {

using ::testing::ElementsAre;
using Family = test::StoredProfileUsbCamera::Family;
using Flag = KX_OSP_PROFILE_FLAG;

// Pairs each call's name, used for the trace and the expected log text, with a call that takes
// only the camera.
struct ProfileFunction {
    const char* name;
    std::function<int(std::shared_ptr<KxCamera>)> call;
};

std::vector<ProfileFunction> ProfileFunctions() {
    return {
        {"KxLoadProfileConfig",
         [](std::shared_ptr<KxCamera> c) { return KxLoadProfileConfig(c, "{}"); }},
        {"KxActivateProfileStreaming",
         [](std::shared_ptr<KxCamera> c) { return KxActivateProfileStreaming(c); }},
        {"KxActivateProfileImageProcessing",
         [](std::shared_ptr<KxCamera> c) { return KxActivateProfileImageProcessing(c); }},
        {"KxGetOSPProfileConfig",
         [](std::shared_ptr<KxCamera> c) {
             // The "keep" value proves a refused call leaves the caller's string untouched.
             std::string json = "keep";
             const int result = KxGetOSPProfileConfig(c, json);
             EXPECT_EQ(json, "keep");
             return result;
         }},
        {"KxGetOSPProfileFlag",
         [](std::shared_ptr<KxCamera> c) {
             // A refused call must leave the flag as it was passed in, so it stays ENABLED.
             Flag flag = Flag::ENABLED;
             const int result = KxGetOSPProfileFlag(c, flag);
             EXPECT_EQ(flag, Flag::ENABLED);
             return result;
         }},
        {"KxSetOSPProfileFlag",
         [](std::shared_ptr<KxCamera> c) { return KxSetOSPProfileFlag(c, Flag::ENABLED); }},
        {"KxResetOSPProfileConfig",
         [](std::shared_ptr<KxCamera> c) { return KxResetOSPProfileConfig(c); }},
    };
}

TEST(ProfileApiFrame, EmptyOrNonMakerCamerasAreRefused) {
    // A generic camera built straight from a record is not a maker camera, so every profile call
    // refuses it.
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.deviceName = "Webcam";
    const std::shared_ptr<KxCamera> generic = std::make_shared<KxGenericCamera>(info);
    for (const ProfileFunction& function : ProfileFunctions()) {
        SCOPED_TRACE(function.name);
        sim::LogCapture log;
        // A null camera and the generic camera must both return -1, and each refusal logs its own
        // message.
        EXPECT_EQ(function.call(nullptr), -1);
        EXPECT_EQ(function.call(generic), -1);
        // The reset asks for the ISP defaults first, under that function's name.
        const std::string refusedName = std::string(function.name) == "KxResetOSPProfileConfig"
                                            ? "KxSetISPImageProcessingDefault"
                                            : function.name;
        // Exactly two messages, in this order: one for the null pointer and one naming the camera
        // and the refused function.
        EXPECT_THAT(log.Messages(),
                    ElementsAre(std::string(function.name) + ": Invalid Camera Pointer",
                                "Webcam: Cannot Support this Function: " + refusedName));
    }
}

// A maker USB camera of the MCU family in the simulated world, driven through the interface:
// it offers YUYV at 640x480 and 1280x720 and keeps a stored profile.
class ProfileApi : public ::testing::Test {
protected:
    // Both sizes run at interval 1/30, and 1280x720 is listed second.
    ProfileApi() : world(sim::AddMakerUsbCamera(system)) {
        sim::SimVideoSource::RegisterElements();
        sim::SimV4L2Device::Format yuyv;
        yuyv.sizes = {{640, 480, {{1, 30}}}, {1280, 720, {{1, 30}}}};
        world.node->AddFormat(yuyv);
        world.node->AddStandardUvcControls();
        // The record has width 1280 at offset 3, height 720 at offset 5 and 30 at offset 11, which
        // activation later logs as the 1280x720 profile.
        world.mcu->SetBytes(0x4000, {3});
        world.mcu->SetBytes(0x4100, sim::StoredProfileRecord()
                                        .Byte(0, 1)
                                        .Word(3, 1280)
                                        .Word(5, 720)
                                        .Byte(7, 80)
                                        .Byte(11, 30)
                                        .Bytes());
        camera = std::make_shared<test::StoredProfileUsbCamera>(world.record, Family::MCU);
    }

    // Selector 7 carries the profile flag: setting DISABLED writes 0, and a reset writes 2.
    std::vector<uint8_t> FlagWrites() const { return world.extensionUnit->Received(7); }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    std::shared_ptr<KxCamera> camera;
    sim::VirtualClock clock;
};

// Only the first match is replaced; a missing match fails the test and returns the text unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(ProfileApi, StoredProfileLoadsBackAndPicksItsFormat) {
    ASSERT_EQ(KxOpen(camera), 0);
    std::string json;
    ASSERT_EQ(KxGetOSPProfileConfig(camera, json), 0);
    // What the camera reports as its stored profile must load back as a profile.
    EXPECT_EQ(KxLoadProfileConfig(camera, json), 0);
    // The USB camera names its stored YUV format "UYVY", which this camera does not list.
    {
        sim::LogCapture log;
        EXPECT_EQ(KxActivateProfileStreaming(camera), -1);
        EXPECT_THAT(log.Messages(), ElementsAre("Format is not found"));
    }
    // With YUY2 the search matches 1280x720, the second listed format, so exactly two format lines
    // are logged.
    ASSERT_EQ(KxLoadProfileConfig(camera, Replace(json, R"("UYVY")", R"("YUY2")")), 0);
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(KxActivateProfileStreaming(camera), 0);
    EXPECT_TRUE(log.Contains("osp profile width: 1280, height: 720, format: YUY2"));
    EXPECT_EQ(log.Count("format width: "), 2);  // stopped at the second listed format
}

TEST_F(ProfileApi, UvcControlsReachTheCamera) {
    ASSERT_EQ(KxOpen(camera), 0);
    ASSERT_EQ(KxLoadProfileConfig(camera, sim::CameraProfileJson()
                                              .Set("/ControlMode", R"("UVC")")
                                              .Set("/UVCProfiles/Brightness", "9")
                                              .Set("/UVCProfiles/WhiteBalanceMode", "1")
                                              .Text()),
              0);
    world.node->ClearRecords();
    EXPECT_EQ(KxActivateProfileImageProcessing(camera), 0);
    // Brightness 9 and WhiteBalanceMode 1 from the profile must land on the matching V4L2
    // controls.
    EXPECT_EQ(world.node->ControlValue(V4L2_CID_BRIGHTNESS), 9);
    EXPECT_EQ(world.node->ControlValue(V4L2_CID_AUTO_WHITE_BALANCE), 1);
}

TEST_F(ProfileApi, FlagIsReadAndWrittenAndResetSavesIt) {
    ASSERT_EQ(KxOpen(camera), 0);
    Flag flag = Flag::DISABLED;
    EXPECT_EQ(KxGetOSPProfileFlag(camera, flag), 0);
    EXPECT_EQ(flag, Flag::ENABLED);
    EXPECT_EQ(KxSetOSPProfileFlag(camera, Flag::DISABLED), 0);
    EXPECT_THAT(FlagWrites(), ElementsAre(0));

    world.node->ClearRecords();
    EXPECT_EQ(KxResetOSPProfileConfig(camera), 0);
    // The extension unit keeps its own records, which the node's ClearRecords does not touch, so
    // the earlier 0 is still there before the reset's 2.
    EXPECT_THAT(FlagWrites(), ElementsAre(0, 2));
    // The flag comes after the defaults.
    const auto queries = world.node->ExtensionUnitQueries();
    // The flag write must be the reset's last extension unit query, so the defaults are written
    // before it.
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back().selector, 7);
    EXPECT_EQ(queries.back().data, std::vector<uint8_t>{2});
}

TEST_F(ProfileApi, ProfileOutlivesClosingTheCamera) {
    // The profile is loaded before the camera is opened. It must survive a close and a reopen and
    // still find 1280x720 when activated.
    ASSERT_EQ(KxLoadProfileConfig(camera, sim::CameraProfileJson()
                                              .Set("/CameraProfile/Width", "1280")
                                              .Set("/CameraProfile/Height", "720")
                                              .Text()),
              0);
    ASSERT_EQ(KxOpen(camera), 0);
    ASSERT_EQ(KxClose(camera), 0);
    ASSERT_EQ(KxOpen(camera), 0);
    EXPECT_EQ(KxActivateProfileStreaming(camera), 0);
}

// The decoder writes its JSON as a profile of the camera; what it writes for a whole export of
// either family must load as one.
TEST_F(ProfileApi, DecodedSensorConfigurationLoadsAsAProfile) {
    // Each export carries a product name at offset 21 (0x4000 + 21 for the MCU export) that
    // matches one of the configured product prefixes.
    sim::ScopedConfig config("[QLI]\nproducts = QLI-\n[QLS]\nproducts = QLS-\n");
    sim::TempDir dir;
    sim::SensorConfigFile::RegisterValues mcu = {{0x3100, 1280}, {0x3102, 720}, {0x310A, 30}};
    sim::SensorConfigFile::SetBytes(mcu, 0x4000 + 21, {'Q', 'L', 'S', '-', '1'});
    sim::SensorConfigFile::RegisterValues qli = {{0x2000, 1280}, {0x2002, 720}};
    sim::SensorConfigFile::SetBytes(qli, 21, {'Q', 'L', 'I', '-', '1'});
    const sim::SensorConfigFile exports[] = {sim::SensorConfigFile::McuExport("QLS-1", mcu),
                                             sim::SensorConfigFile::QliExport("QLI-1", qli)};
    for (const sim::SensorConfigFile& file : exports) {
        const std::string bin = file.WriteTo(dir.Path() + "/sensor.bin");
        const std::string jsonPath = dir.Path() + "/sensor.json";
        ASSERT_EQ(KxDecodeSensorConfig(bin, jsonPath), 0);
        std::ifstream json(jsonPath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(json)),
                               std::istreambuf_iterator<char>());
        SCOPED_TRACE(text);
        sim::LogCapture log;
        // The decoder's JSON must load with return 0 and without a single log message.
        EXPECT_EQ(KxLoadProfileConfig(camera, text), 0);
        EXPECT_THAT(log.Messages(), ElementsAre());
    }
}

// The QLS camera of the simulated world, built as the camera factory builds it, with its MCU
// holding a boot-data header of version 3 and a stored profile for 640x480 MJPG whose contrast
// raw word 0x7000 reads as 2.0.
class QlsProfile : public ::testing::Test {
protected:
    explicit QlsProfile(std::array<uint8_t, 4> mcuFirmware = {24, 7, 1, 0})
        : world(sim::AddMakerUsbCamera(system, sim::MakerUsbCamera().McuFirmware(mcuFirmware))) {
        sim::SimVideoSource::RegisterElements();
        sim::SimV4L2Device::Format mjpg;
        mjpg.pixelFormat = V4L2_PIX_FMT_MJPEG;
        mjpg.description = "Motion-JPEG";
        // 640x480 MJPG is listed after 1280x720, so finding it logs two format lines.
        mjpg.sizes = {{1280, 720, {{1, 30}}}, {640, 480, {{1, 30}}}};
        world.node->AddFormat(mjpg);
        world.node->AddStandardUvcControls();
        world.mcu->SetBytes(0x4000, {3});
        world.mcu->SetBytes(0x4100, Stored().Bytes());
        camera = std::make_shared<KxQLSCamera>(world.record);
    }

    // Word 35 holds the contrast raw value 0x7000, which activation must write back to MCU word
    // 0x3144.
    static sim::StoredProfileRecord Stored() {
        return sim::StoredProfileRecord()
            .Byte(0, 1)
            .Word(3, 640)
            .Word(5, 480)
            .Byte(7, 1)
            .Byte(11, 30)
            .Word(35, 0x7000);
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    std::shared_ptr<KxCamera> camera;
    sim::VirtualClock clock;
};

class QlsProfileOldFirmware : public QlsProfile {
protected:
    QlsProfileOldFirmware() : QlsProfile({24, 7, 0, 9}) {}
};

TEST_F(QlsProfile, StoredProfileComesBackAsTheCamerasOwnSettings) {
    ASSERT_EQ(KxOpen(camera), 0);
    Flag flag = Flag::DISABLED;
    EXPECT_EQ(KxGetOSPProfileFlag(camera, flag), 0);
    EXPECT_EQ(flag, Flag::ENABLED);

    std::string json;
    ASSERT_EQ(KxGetOSPProfileConfig(camera, json), 0);
    // The reported JSON must equal SensorProfileToJson applied to these same stored bytes with MCU
    // as the source.
    KxSensorProfile record;
    const std::vector<uint8_t> bytes = Stored().Bytes();
    std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
    EXPECT_EQ(json, SensorProfileToJson(record, KxSensorProfileSource::MCU, false));

    ASSERT_EQ(KxLoadProfileConfig(camera, json), 0);
    // Contrast is first moved to 0x5000, so reading 0x7000 afterwards shows that activation wrote
    // it.
    world.mcu->SetWord(0x3144, 0x5000);
    EXPECT_EQ(KxActivateProfileImageProcessing(camera), 0);
    EXPECT_EQ(world.mcu->Word(0x3144), 0x7000);  // contrast 2.0, as stored
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(KxActivateProfileStreaming(camera), 0);
    EXPECT_EQ(log.Count("format width: "), 2);  // 640x480 MJPG is the second listed format
}

TEST_F(QlsProfile, FlagGoesToTheUsbBridgeAndResetSavesTheDefaults) {
    ASSERT_EQ(KxOpen(camera), 0);
    // Earlier sleeps are cleared, so only the single 100 ms wait after the flag write is left to
    // check.
    clock.ClearSleeps();
    EXPECT_EQ(KxSetOSPProfileFlag(camera, Flag::ENABLED), 0);
    EXPECT_THAT(world.extensionUnit->Received(7), ElementsAre(1));
    EXPECT_THAT(clock.Sleeps(), ElementsAre(std::chrono::milliseconds(100)));

    // Reset must write contrast default 0x5000 and then flag 2 after the earlier 1.
    world.mcu->SetWord(0x3144, 0x7000);
    EXPECT_EQ(KxResetOSPProfileConfig(camera), 0);
    EXPECT_EQ(world.mcu->Word(0x3144), 0x5000);  // contrast back to 0
    EXPECT_THAT(world.extensionUnit->Received(7), ElementsAre(1, 2));
}

TEST_F(QlsProfile, HeaderBeforeVersion3HasNoStoredProfile) {
    ASSERT_EQ(KxOpen(camera), 0);
    // With the header version lowered to 2 after open, both calls refuse before reading the record
    // at 0x4100 and send nothing on selector 7, which gives two log messages.
    world.mcu->SetBytes(0x4000, {2});
    sim::LogCapture log;
    std::string json = "keep";
    EXPECT_EQ(KxGetOSPProfileConfig(camera, json), -1);
    EXPECT_EQ(KxSetOSPProfileFlag(camera, Flag::ENABLED), -1);
    EXPECT_EQ(json, "keep");
    EXPECT_EQ(log.Count("OSP profile only support header v3 or higher."), 2);
    EXPECT_EQ(world.mcu->ReadsAt(0x4100), 0);
    EXPECT_THAT(world.extensionUnit->Received(7), ::testing::IsEmpty());
}

TEST_F(QlsProfileOldFirmware, StoredProfileNeedsMcuFirmware240701) {
    // All three calls refuse on the firmware version before any MCU read, which gives three log
    // messages and no reads at 0x4000 or 0x4100.
    ASSERT_EQ(KxOpen(camera), 0);
    sim::LogCapture log;
    Flag flag = Flag::ENABLED;
    std::string json = "keep";
    EXPECT_EQ(KxGetOSPProfileFlag(camera, flag), -1);
    EXPECT_EQ(KxGetOSPProfileConfig(camera, json), -1);
    EXPECT_EQ(KxSetOSPProfileFlag(camera, Flag::DISABLED), -1);
    EXPECT_EQ(flag, Flag::ENABLED);
    EXPECT_EQ(json, "keep");
    EXPECT_EQ(log.Count("OSP profile only support ZEPS firmware version higher than 24.07.01.00."),
              3);
    EXPECT_EQ(world.mcu->ReadsAt(0x4000), 0);  // not even the header version is read
    EXPECT_EQ(world.mcu->ReadsAt(0x4100), 0);
    EXPECT_THAT(world.extensionUnit->Received(7), ::testing::IsEmpty());
}

}  // namespace
