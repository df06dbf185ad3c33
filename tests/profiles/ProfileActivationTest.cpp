/*
 * Tests how a camera's profile configuration, once loaded from JSON text, is applied by two
 * separate activations. Streaming activation picks a format from the camera's list and sets it.
 * Image-processing activation sends either ISP calls or UVC control writes, depending on the
 * control mode. Each test builds its own test::ProfileCamera, which records the formats set, the
 * ISP calls, the control writes and the MaxFPS values. It then loads a sim::CameraProfileJson
 * document edited by JSON path, activates it, and checks those records together with the messages
 * captured by sim::LogCapture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <utility>
#include <vector>

#include "ProfileTestCameras.h"
#include "sim/CameraProfileJson.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using F = KX_IMAGE_FORMAT;
using sim::CameraProfileJson;
using Writes = std::vector<std::pair<uint32_t, int32_t>>;

// Fills only width, height, framerate and format, which are the four fields that decide whether a
// listed format matches the profile in these tests.
KxFormat Format(uint16_t width, uint16_t height, uint16_t framerate, F format) {
    KxFormat f;
    f.width = width;
    f.height = height;
    f.framerate = framerate;
    f.format = format;
    return f;
}

// Only the interface type and the device name are set; the name defaults so that tests that don't
// care about identity can call Usb() bare.
cameraInfo Usb(std::string name = "QLS-AR0234") {
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    info.deviceName = std::move(name);
    return info;
}

// Reuses Usb for the name and then overrides only the interface type.
cameraInfo Mipi(std::string name) {
    cameraInfo info = Usb(std::move(name));
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    return info;
}

// The ISP controls the default test profile sets, in its document order.
const std::vector<std::string> kDefaultIspCalls = {"SetExposure",
                                                   "SetExposureMinimum",
                                                   "SetExposureMaximum",
                                                   "SetGain",
                                                   "SetExposureMode",
                                                   "SetWhiteBalanceMode",
                                                   "SetWhiteBalanceTemperature",
                                                   "SetSaturation",
                                                   "SetGamma",
                                                   "SetFlip",
                                                   "SetSpecialEffects",
                                                   "SetDigitalZoom",
                                                   "SetPan",
                                                   "SetTilt",
                                                   "SetFlickMode",
                                                   "SetJPEGQuality",
                                                   "SetBacklightCompensation",
                                                   "SetBrightness",
                                                   "SetContrast",
                                                   "SetDenoise",
                                                   "SetSharpness"};

// Takes both lists by value and returns the joined copy, so kDefaultIspCalls itself is never
// changed; used where extra ISP calls follow the default ones.
std::vector<std::string> Plus(std::vector<std::string> names, std::vector<std::string> more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Each test builds its own camera, so the only state shared across a test's body is this empty
// udevadm path, held for the test's lifetime.
class ProfileActivation : public ::testing::Test {
protected:
    sim::EmptyPath noUdevadm;  // USB identity probes find nothing
};

// With no profile loaded, each activation returns -1, logs one message and reaches the camera not
// at all.
TEST_F(ProfileActivation, NothingIsAppliedBeforeAProfileIsLoaded) {
    test::ProfileCamera camera(Usb());
    camera.formats = {Format(640, 480, 30, F::KX_IMAGE_FORMAT_YUY2)};
    sim::LogCapture log;
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), -1);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), -1);
    EXPECT_THAT(log.Messages(), ElementsAre("Document holder is not initialized",
                                            "Document holder is not initialized"));
    EXPECT_THAT(camera.formatsSet, IsEmpty());
    EXPECT_THAT(camera.calls, IsEmpty());
}

// The default profile asks for 640x480 YUY2 at 15 fps. The first entry fails on format and the
// second on height. The third matches and is set, so the fourth, at 30 fps, is never reached.
TEST_F(ProfileActivation, StreamingSetsTheFirstMatchingFormatOnce) {
    test::ProfileCamera camera(Usb());
    camera.formats = {Format(640, 480, 30, F::KX_IMAGE_FORMAT_UYVY),
                      Format(640, 360, 30, F::KX_IMAGE_FORMAT_YUY2),
                      Format(640, 480, 15, F::KX_IMAGE_FORMAT_YUY2),
                      Format(640, 480, 30, F::KX_IMAGE_FORMAT_YUY2)};
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(CameraProfileJson().Text()), 0);
    // The camera's refusal of the format is its own report, not the profile's.
    camera.setFormatResult = -1;
    // The activation still returns 0 even though the camera reports -1 from setting the format.
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), 0);
    ASSERT_EQ(camera.formatsSet.size(), 1u);
    EXPECT_EQ(camera.formatsSet[0].framerate, 15);
    EXPECT_EQ(camera.formatsSet[0].format, F::KX_IMAGE_FORMAT_YUY2);
}

// The profile's PixelFormat string is compared with each listed format by name, and case matters:
// "BGRx" matches BGRX, but "BGRX" and "yuy2" do not. "UYVY" also matches a listed NONE and the
// out-of-range value 42.
TEST_F(ProfileActivation, FormatsAreMatchedByTheirNames) {
    struct Case {
        const char* pixelFormat;
        F listed;
        bool matches;
    };
    const Case cases[] = {
        {"UYVY", F::KX_IMAGE_FORMAT_UYVY, true},   {"UYVY", F::KX_IMAGE_FORMAT_NONE, true},
        {"UYVY", static_cast<F>(42), true},        {"BGRx", F::KX_IMAGE_FORMAT_BGRX, true},
        {"BGRX", F::KX_IMAGE_FORMAT_BGRX, false},  {"yuy2", F::KX_IMAGE_FORMAT_YUY2, false},
        {"RGB16", F::KX_IMAGE_FORMAT_RGB16, true}, {"NV12", F::KX_IMAGE_FORMAT_NV12, true},
        {"MJPG", F::KX_IMAGE_FORMAT_YUY2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        test::ProfileCamera camera(Usb());
        camera.formats = {Format(640, 480, 30, c.listed)};
        ASSERT_EQ(
            camera.GetProfileConfig().LoadProfileConfig(
                CameraProfileJson()
                    .Set("/CameraProfile/PixelFormat", std::string("\"") + c.pixelFormat + "\"")
                    .Text()),
            0);
        sim::LogCapture log;
        // A miss returns -1, sets no format and logs "Format is not found"; a match returns 0 and
        // sets exactly one format.
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), c.matches ? 0 : -1);
        EXPECT_EQ(camera.formatsSet.size(), c.matches ? 1u : 0u);
        EXPECT_EQ(log.Contains("Format is not found"), !c.matches);
    }
}

// listFails makes the camera's format listing fail, so activation stops with -1 and that single
// log message.
TEST_F(ProfileActivation, StreamingFailsWithoutAFormatList) {
    test::ProfileCamera camera(Usb());
    camera.listFails = true;
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(CameraProfileJson().Text()), 0);
    sim::LogCapture log;
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), -1);
    EXPECT_THAT(log.Messages(), ElementsAre("Get format list failed"));
}

// The profile loaded first asks for width 640. Each later refused load returns -1 and must not
// disturb it.
TEST_F(ProfileActivation, ARefusedProfileLeavesTheHeldOneInForce) {
    test::ProfileCamera camera(Usb());
    camera.formats = {Format(1280, 720, 30, F::KX_IMAGE_FORMAT_YUY2),
                      Format(640, 480, 30, F::KX_IMAGE_FORMAT_YUY2)};
    ProfileConfig& profile = camera.GetProfileConfig();
    ASSERT_EQ(profile.LoadProfileConfig(CameraProfileJson().Text()), 0);
    // A width given as 1280.0 is not an integer, a document without ISPProfiles is incomplete, and
    // "{" does not parse; all three are refused.
    for (const std::string& refused :
         {CameraProfileJson().Set("/CameraProfile/Width", "1280.0").Text(),
          CameraProfileJson().Set("/CameraProfile/Width", "1280").Remove("/ISPProfiles").Text(),
          std::string("{")}) {
        EXPECT_EQ(profile.LoadProfileConfig(refused), -1);
    }
    EXPECT_EQ(profile.ActivateProfileStreaming(), 0);
    ASSERT_EQ(camera.formatsSet.size(), 1u);
    EXPECT_EQ(camera.formatsSet[0].width, 640);

    // A later valid profile replaces it.
    ASSERT_EQ(profile.LoadProfileConfig(CameraProfileJson()
                                            .Set("/CameraProfile/Width", "1280")
                                            .Set("/CameraProfile/Height", "720")
                                            .Text()),
              0);
    EXPECT_EQ(profile.ActivateProfileStreaming(), 0);
    // back() is checked because formatsSet accumulates across activations: after this second
    // activation it holds 640 and then 1280.
    EXPECT_EQ(camera.formatsSet.back().width, 1280);
}

// In the default control mode, all 21 ISP setters are called in the order their keys appear in the
// document, and no UVC control is written.
TEST_F(ProfileActivation, IspModeAppliesOnlyTheIspControlsInDocumentOrder) {
    test::ProfileCamera camera(Usb());
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(
                  CameraProfileJson().Set("/ISPProfiles/Brightness", "5").Text()),
              0);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    EXPECT_EQ(camera.CallNames(), kDefaultIspCalls);
    // Index 17 in kDefaultIspCalls is SetBrightness; a brightness of 5 reaching the camera as 0.5
    // means a scale of 10.
    EXPECT_DOUBLE_EQ(camera.calls[17].value, 0.5);  // the interface value over its scale
    EXPECT_THAT(camera.Control().writes, IsEmpty());
}

TEST_F(ProfileActivation, UvcModeAppliesOnlyTheUvcControlsWithTheirModeFlags) {
    struct Case {
        const char* mode;
        int whiteBalanceMode;
        int exposureMode;
        Writes writes;
    };
    // The 14 writes produced from the default UVC profile when both mode flags are 0, in the order
    // they are applied.
    const Writes manual = {
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
        {V4L2_CID_EXPOSURE_ABSOLUTE, 156},
        {V4L2_CID_GAIN, 4},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600},
        {V4L2_CID_BACKLIGHT_COMPENSATION, 1},
        {V4L2_CID_BRIGHTNESS, 2},
        {V4L2_CID_CONTRAST, 3},
        {V4L2_CID_SATURATION, 5},
        {V4L2_CID_GAMMA, 6},
        {V4L2_CID_SHARPNESS, 7},
        {V4L2_CID_ZOOM_ABSOLUTE, 100},
        {V4L2_CID_PAN_ABSOLUTE, 0},
        {V4L2_CID_TILT_ABSOLUTE, 0},
    };
    // Erasing index 4 before index 1 matters: removing the exposure time first would shift the
    // temperature to index 3. What remains is 12 writes, with exposure set to automatic and
    // automatic white balance switched on.
    Writes automatic = manual;
    automatic.erase(automatic.begin() + 4);  // the temperature is left to the camera
    automatic.erase(automatic.begin() + 1);  // and so is the exposure time
    automatic[0].second = V4L2_EXPOSURE_AUTO;
    automatic[2].second = 1;
    // Only "UVC and ISP" sets both flags to 1. "ISP over UVC" still writes UVC controls, and no
    // mode here makes any ISP call.
    const Case cases[] = {
        {"UVC", 0, 0, manual},
        {"UVC and ISP", 1, 1, automatic},
        {"ISP over UVC", 0, 0, manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        test::ProfileCamera camera(Usb());
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(
                      CameraProfileJson()
                          .Set("/ControlMode", std::string("\"") + c.mode + "\"")
                          .Set("/UVCProfiles/WhiteBalanceMode", std::to_string(c.whiteBalanceMode))
                          .Set("/UVCProfiles/ExposureMode", std::to_string(c.exposureMode))
                          .Text()),
                  0);
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        EXPECT_EQ(camera.Control().writes, c.writes);
        // In every UVC-bearing mode, the ISP setters stay untouched.
        EXPECT_THAT(camera.calls, IsEmpty());
    }
}

// Mode names are matched exactly, so lowercase or empty names load fine but select neither group,
// and activation still returns 0.
TEST_F(ProfileActivation, ModeNamingNeitherGroupAppliesNothing) {
    for (const char* mode : {"uvc", "isp", ""}) {
        test::ProfileCamera camera(Usb());
        ASSERT_EQ(
            camera.GetProfileConfig().LoadProfileConfig(
                CameraProfileJson().Set("/ControlMode", std::string("\"") + mode + "\"").Text()),
            0);
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0) << mode;
        EXPECT_THAT(camera.Control().writes, IsEmpty());
        EXPECT_THAT(camera.calls, IsEmpty());
    }
}

// Hue is not in the default UVC profile but is a known control, so it is written last. Focus is
// unknown, so it is logged and skipped.
TEST_F(ProfileActivation, UndeclaredUvcKeysAreAppliedWhenKnownAndSkippedOtherwise) {
    test::ProfileCamera camera(Usb());
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(
                  CameraProfileJson()
                      .Set("/ControlMode", R"("UVC")")
                      .Set("/UVCProfiles/Hue", "-3")
                      .Set("/UVCProfiles/Focus", "10")
                      .Set("/UVCProfiles/Brightness", "4294967298")  // the low 32 bits: 2
                      .Text()),
              0);
    sim::LogCapture log;
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    const Writes& writes = camera.Control().writes;
    EXPECT_EQ(writes.back(), std::make_pair(uint32_t{V4L2_CID_HUE}, int32_t{-3}));
    // Index 6 is Brightness's place in the default write order, which the oversized value does not
    // change.
    EXPECT_EQ(writes[6], std::make_pair(uint32_t{V4L2_CID_BRIGHTNESS}, int32_t{2}));
    EXPECT_THAT(log.Messages(), ElementsAre("UVC profile name is not found Focus"));
}

// A string "5", a fraction 2.5, null and an object all lack an integer. Each is logged once and
// skipped, and the remaining keys still apply.
TEST_F(ProfileActivation, UntypedMembersWithoutAnIntegerAreLoggedAndSkipped) {
    test::ProfileCamera uvcCamera(Usb());
    ASSERT_EQ(uvcCamera.GetProfileConfig().LoadProfileConfig(CameraProfileJson()
                                                                 .Set("/ControlMode", R"("UVC")")
                                                                 .Set("/UVCProfiles/Hue", R"("5")")
                                                                 .Text()),
              0);
    test::ProfileCamera ispCamera(Mipi("QLS-AR0821"));  // with eHDR
    ASSERT_EQ(ispCamera.GetProfileConfig().LoadProfileConfig(
                  CameraProfileJson()
                      .Set("/ISPProfiles/TriggerMode", "2.5")
                      .Set("/ISPProfiles/eHDRAtmWeight", "null")
                      .Set("/ISPProfiles/eHDRAtmMax", R"({"value": 3})")
                      .Set("/ISPProfiles/eHDRMode", "1")
                      .Text()),
              0);
    sim::LogCapture log;
    EXPECT_EQ(uvcCamera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    EXPECT_EQ(ispCamera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    // The uvcCamera still performs its 14 default writes; only Hue is dropped.
    EXPECT_EQ(uvcCamera.Control().writes.size(), 14u);
    EXPECT_EQ(ispCamera.CallNames(), Plus(kDefaultIspCalls, {"SeteHDRMode"}));
    // The messages come in activation order: uvcCamera first, then the ISP keys in document order.
    EXPECT_THAT(log.Messages(),
                ElementsAre("UVC profile Hue has no integer value, skipping",
                            "ISP profile TriggerMode has no integer value, skipping",
                            "ISP profile eHDRAtmWeight has no integer value, skipping",
                            "ISP profile eHDRAtmMax has no integer value, skipping"));
}

// The same document is applied to two MIPI cameras that differ only in name; whether eHDR is
// supported follows from the name.
TEST_F(ProfileActivation, EhdrKeysReachOnlyCamerasWithEhdr) {
    const std::string text = CameraProfileJson()
                                 .Set("/ISPProfiles/eHDRMode", "1")
                                 .Set("/ISPProfiles/TriggerMode", "1")
                                 .Set("/ISPProfiles/eHDRAtmWeight", "25")
                                 .Set("/ISPProfiles/Colour", "1")
                                 .Set("/ISPProfiles/eHDRRatioMax", "8")
                                 .Text();

    test::ProfileCamera with(Mipi("ZEPS-AR0822"));
    ASSERT_EQ(with.GetProfileConfig().LoadProfileConfig(text), 0);
    sim::LogCapture withLog;
    EXPECT_EQ(with.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    // The extra keys follow the defaults in document order. Colour is unknown, so it is logged
    // rather than called.
    EXPECT_EQ(with.CallNames(), Plus(kDefaultIspCalls, {"SeteHDRMode", "SetTriggerMode",
                                                        "SeteHDRAtmWeight", "SeteHDRRatioMax"}));
    // Index size + 2 is SeteHDRAtmWeight; 25 arriving as 1.0 means a scale of 25.
    EXPECT_DOUBLE_EQ(with.calls[kDefaultIspCalls.size() + 2].value, 1.0);  // 25 over its scale
    EXPECT_THAT(withLog.Messages(), ElementsAre("ISP profile name is not found Colour"));

    // On this camera TriggerMode is still applied, but each eHDR key is skipped.
    test::ProfileCamera without(Mipi("ZEPS-AR0234"));
    ASSERT_EQ(without.GetProfileConfig().LoadProfileConfig(text), 0);
    // This capture starts at trace level, where each eHDR skip message is counted exactly once.
    sim::LogCapture withoutLog(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(without.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    EXPECT_EQ(without.CallNames(), Plus(kDefaultIspCalls, {"SetTriggerMode"}));
    for (const char* key : {"eHDRMode", "eHDRAtmWeight", "eHDRRatioMax"}) {
        EXPECT_EQ(withoutLog.Count(std::string("Skipping EHDR profile ") + key +
                                   ": EHDR not supported on this device"),
                  1)
            << key;
    }
}

// MaxFPS is applied apart from the ISP setter list. Values from 1 to 255 are set once. Zero and
// negatives are dropped without a message, and values above 255 are logged.
TEST_F(ProfileActivation, MaxFpsIsSetOnlyInsideItsRange) {
    struct Case {
        const char* value;
        std::vector<int> set;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"30", {30}, {}},
        {"1", {1}, {}},
        {"255", {255}, {}},
        {"0", {}, {}},
        {"-4", {}, {}},
        {"256", {}, {"MaxFPS value 256 is out of valid range (1-255), skipping"}},
        {"4294967326", {30}, {}},  // the low 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        test::ProfileCamera camera(Mipi("ZEPS-AR0234"));
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(
                      CameraProfileJson().Set("/ISPProfiles/MaxFPS", c.value).Text()),
                  0);
        sim::LogCapture log;
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        EXPECT_EQ(camera.maxFpsSet, c.set);
        EXPECT_EQ(log.Messages(), c.errors);
        // MaxFPS never adds to or reorders the default ISP calls.
        EXPECT_EQ(camera.CallNames(), kDefaultIspCalls);
    }
}

// Activations don't consume the loaded profile, so two rounds give two format sets and 2 × 21 ISP
// calls.
TEST_F(ProfileActivation, ActivationsRepeatWithTheSameProfile) {
    test::ProfileCamera camera(Usb());
    camera.formats = {Format(640, 480, 30, F::KX_IMAGE_FORMAT_YUY2)};
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(CameraProfileJson().Text()), 0);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), 0);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), 0);
    EXPECT_EQ(camera.formatsSet.size(), 2u);
    EXPECT_EQ(camera.calls.size(), 2 * kDefaultIspCalls.size());
}

}  // namespace
