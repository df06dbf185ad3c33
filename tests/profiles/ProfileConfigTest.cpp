/*
 * Checks how ProfileConfig::LoadProfileConfig judges profile texts and how profile control names
 * map to ISP and UVC properties. A text is accepted when the load returns 0 and nothing is logged.
 * It is refused when the load returns -1 and the captured log holds exactly the validator's five
 * error lines. Each case builds a fresh ProfileConfig inside its own LogCapture, so one case's
 * lines never reach another case's log. The nesting test runs the loader on a thread with a small
 * stack, so a parser that recursed per nesting level would crash the test instead of passing it.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "profiles/ProfileConfig.h"
#include "sim/CameraProfileJson.h"
#include "sim/LogCapture.h"

namespace {

using sim::CameraProfileJson;

// One refusal case: a label for the trace, the text to load, and the three findings the validator
// must report: the schema location, the failing keyword and the document location.
struct RefusedProfile {
    const char* name;
    std::string text;
    std::string schemaPointer;
    std::string keyword;
    std::string documentPointer;
};

// Builds the exact log expected for a refusal, with the document pointer appearing twice. For
// "missing Width" the lines are the header, "Invalid schema: #/properties/CameraProfile", "Invalid
// keyword: required", "Invalid document: #/CameraProfile" and "Error at: #/CameraProfile".
std::vector<std::string> RefusalLines(const RefusedProfile& refused) {
    return {"Validation of schema failed, here is why: ",
            "Invalid schema: " + refused.schemaPointer, "Invalid keyword: " + refused.keyword,
            "Invalid document: " + refused.documentPointer, "Error at: " + refused.documentPointer};
}

TEST(ProfileConfigLoad, AcceptsACompleteProfileAndUndeclaredKeys) {
    // Whitespace after the object is accepted, and anything after a NUL byte is never looked at.
    // Values the schema only types are accepted, such as the lowest 64-bit signed integer.
    const std::vector<std::string> accepted = {
        CameraProfileJson().Text(),
        CameraProfileJson()
            .Set("/SerialNumber", R"("SN1")")
            .Set("/UID", R"("U1")")
            .Set("/CameraProfile/Throughput", "0")
            .Text(),
        // The schema declares no enumerations, ranges or closed member lists.
        CameraProfileJson()
            .Set("/CameraProfile/PixelFormat", R"("NOT-A-FORMAT")")
            .Set("/ControlMode", R"("neither")")
            .Set("/ISPProfiles/Brightness", "-9223372036854775808")
            .Set("/ISPProfiles/TriggerMode", R"("a text")")
            .Set("/UVCProfiles/Hue", "[1, 2]")
            .Set("/Extra", R"({"deep": [[[]]]})")
            .Text(),
        CameraProfileJson().Text() + " \n\t ",
        // The text ends at its first NUL.
        CameraProfileJson().Text() + std::string(1, '\0') + "anything",
    };
    // Acceptance means both a 0 result and an empty log, so a success that still logs a warning
    // fails here.
    for (const std::string& text : accepted) {
        sim::LogCapture log;
        ProfileConfig profile(nullptr);
        EXPECT_EQ(profile.LoadProfileConfig(text), 0) << text;
        EXPECT_TRUE(log.Empty()) << text;
    }
}

// Texts that do not parse, and roots that are not objects, are all reported the same way: keyword
// "type" at "#". A syntax error therefore cannot be told apart from a wrong root type by the log.
TEST(ProfileConfigLoad, RefusesInvalidProfilesWithTheValidatorsFindings) {
    const std::string valid = CameraProfileJson().Text();
    // Integer members must be plain integer literals. "640.0", "1e3" and a value just past the
    // unsigned 64-bit range each fail with "type" at that member.
    const std::vector<RefusedProfile> cases = {
        {"empty text", "", "#", "type", "#"},
        {"not JSON at all", "Width=640", "#", "type", "#"},
        {"cut short", valid.substr(0, valid.size() - 1), "#", "type", "#"},
        {"more text after the object", valid + " {}", "#", "type", "#"},
        {"an array", "[" + valid + "]", "#", "type", "#"},
        {"a JSON string", R"("profile")", "#", "type", "#"},
        {"missing UVCProfiles", CameraProfileJson().Remove("/UVCProfiles").Text(), "#", "required",
         "#"},
        {"missing Width", CameraProfileJson().Remove("/CameraProfile/Width").Text(),
         "#/properties/CameraProfile", "required", "#/CameraProfile"},
        {"missing required ISP control", CameraProfileJson().Remove("/ISPProfiles/Tilt").Text(),
         "#/properties/ISPProfiles", "required", "#/ISPProfiles"},
        {"fractional width", CameraProfileJson().Set("/CameraProfile/Width", "640.0").Text(),
         "#/properties/CameraProfile/properties/Width", "type", "#/CameraProfile/Width"},
        {"exponent", CameraProfileJson().Set("/UVCProfiles/Gamma", "1e3").Text(),
         "#/properties/UVCProfiles/properties/Gamma", "type", "#/UVCProfiles/Gamma"},
        {"beyond 64 bits",
         CameraProfileJson().Set("/ISPProfiles/Zoom", "18446744073709551616").Text(),
         "#/properties/ISPProfiles/properties/Zoom", "type", "#/ISPProfiles/Zoom"},
        {"version as a number", CameraProfileJson().Set("/ProfileVersion", "2").Text(),
         "#/properties/ProfileVersion", "type", "#/ProfileVersion"},
        {"control mode as a number", CameraProfileJson().Set("/ControlMode", "1").Text(),
         "#/properties/ControlMode", "type", "#/ControlMode"},
        {"pixel format as a number",
         CameraProfileJson().Set("/CameraProfile/PixelFormat", "1").Text(),
         "#/properties/CameraProfile/properties/PixelFormat", "type",
         "#/CameraProfile/PixelFormat"},
        {"declared optional member of the wrong type",
         CameraProfileJson().Set("/ISPProfiles/MaxFPS", R"("30")").Text(),
         "#/properties/ISPProfiles/properties/MaxFPS", "type", "#/ISPProfiles/MaxFPS"},
        {"group as an array", CameraProfileJson().Set("/ISPProfiles", "[]").Text(),
         "#/properties/ISPProfiles", "type", "#/ISPProfiles"},
    };
    for (const RefusedProfile& refused : cases) {
        SCOPED_TRACE(refused.name);
        sim::LogCapture log;
        ProfileConfig profile(nullptr);
        EXPECT_EQ(profile.LoadProfileConfig(refused.text), -1);
        // The whole message list is compared, so an extra, missing or reordered line fails the
        // case.
        EXPECT_EQ(log.Messages(), RefusalLines(refused));
        // Every line of a refusal is logged at error level, not only the first.
        for (const sim::LogCapture::Entry& entry : log.Entries()) {
            EXPECT_EQ(entry.level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
        }
    }
}

// Runs `body` on a thread with a small stack, where parsing or validating by recursion over the
// nesting depth would overflow.
void RunOnSmallStack(const std::function<void()>& body) {
    // The ASSERTs here return from this helper only, so on failure the body never runs and the
    // test's later expectations report the failure.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 256 KiB is small enough that recursing once per level over 10,000 nested arrays is expected
    // to overflow.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs. The std::function arrives through the void* argument.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // pthread_create takes a non-const void*. The body is only ever called through the const
    // pointer cast back inside run.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
              0);
    // Joining before returning keeps `body`, and everything it captures by reference, alive until
    // the thread is done.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// As an undeclared member the deep array is accepted, because the schema leaves extra keys open.
// The same nesting as the whole text is refused because its root is an array.
TEST(ProfileConfigLoad, DeeplyNestedTextIsJudgedWithoutRecursion) {
    const std::size_t depth = 10'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    std::string deepMember = CameraProfileJson().Text();
    // Inserting at index 1 places "Deep" right after the opening brace. This relies on Text()
    // starting with '{'.
    deepMember.insert(1, "\"Deep\": " + nested + ",");
    int deepMemberResult = 0;
    int deepRootResult = 0;
    sim::LogCapture log;
    // The results are written through references and read only after RunOnSmallStack has joined
    // the thread.
    RunOnSmallStack([&] {
        ProfileConfig profile(nullptr);
        deepMemberResult = profile.LoadProfileConfig(deepMember);
        deepRootResult = profile.LoadProfileConfig(nested);
    });
    EXPECT_EQ(deepMemberResult, 0);
    EXPECT_EQ(deepRootResult, -1);
}

TEST(ProfileNames, KeysMapExactlyAndCaseSensitively) {
    EXPECT_EQ(ProfileNameToISPProperty("Brightness"),
              KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_BRIGHTNESS);
    EXPECT_EQ(ProfileNameToISPProperty("JpegQual"),
              KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_JPEG_QUALITY);
    EXPECT_EQ(ProfileNameToISPProperty("eHDRAtmMax"), KX_ISP_IMAGE_PROPERTIES::ISP_EHDR_ATM_MAX);
    EXPECT_EQ(ProfileNameToISPProperty("TriggerMode"),
              KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_TRIGGER_MODE);
    // Names are matched exactly. Case changes, a trailing space, the empty name, and names from
    // other groups ("MaxFPS", the UVC "Hue") all yield ISP_IMAGE_PROP_MAX.
    for (const char* unknown : {"brightness", "MaxFPS", "Hue", "", "Brightness "}) {
        EXPECT_EQ(ProfileNameToISPProperty(unknown), KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_PROP_MAX)
            << unknown;
    }
    EXPECT_EQ(ProfileNameToUVCProperty("Hue"), KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_HUE);
    EXPECT_EQ(ProfileNameToUVCProperty("WhiteBalanceTemperature"),
              KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_WHITEBALANCE);
    EXPECT_EQ(ProfileNameToUVCProperty("ExposureTime"),
              KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_EXPOSURE);
    EXPECT_EQ(ProfileNameToUVCProperty("ExposureGain"), KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_GAIN);
    // "WhiteBalanceMode", "ExposureMode" and "Denoise" are names from the ISP control tables, yet
    // they have no UVC property. "zoom" fails on case. All of them yield UVC_IMAGE_PROP_MAX.
    for (const char* unknown : {"WhiteBalanceMode", "ExposureMode", "Denoise", "zoom"}) {
        EXPECT_EQ(ProfileNameToUVCProperty(unknown), KX_UVC_IMAGE_PROPERTIES::UVC_IMAGE_PROP_MAX)
            << unknown;
    }
}

}  // namespace
