/*
 * Tests the layer that turns each ISP image property into one named camera control. Writes divide
 * real-valued controls by a per-property scale, and reads round to hundredths, multiply back and
 * truncate. Ranges come back in interface units without touching a control, and unknown property
 * numbers are refused with one log line per entry point. Later groups check the default writer,
 * which walks a fixed order of Set calls with per-camera skips, then eHDR support detection and
 * the sensor format read from three registers. RecordingCamera records each call by name and
 * value, answers reads from `values` and fails the calls named in `failing`.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "TestCameras.h"

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;
using I = KX_CAMERA_INTERFACE_TYPE;
using ::testing::ElementsAreArray;

// Only interface type, product id and name vary between tests, because eHDR support is decided by
// product id on USB and by name on other interfaces.
cameraInfo Record(I interfaceType, uint16_t productId, std::string deviceName = "CAM") {
    cameraInfo info;
    info.interfaceType = interfaceType;
    info.devicePath = "/dev/video0";
    info.deviceName = std::move(deviceName);
    info.vendorId = 0x2b03;
    info.productId = productId;
    return info;
}

// gtest builds a fresh fixture for every test, so recorded calls, stored values and the failing
// list never carry over from one test to the next.
class IspLayer : public ::testing::Test {
protected:
    sim::EmptyPath noUdevadm;
    test::RecordingCamera camera{Record(I::INTERFACE_USB, 0xf780)};
};

// Each property, the control it reaches and the scale of a real-valued control (0: integer).
struct Mapping {
    P property;
    const char* control;
    // Divisor on write and multiplier on read. For example, Brightness 50 is written as 5.0 and
    // eHDRAtmWeight 50 as 2.0, while a 0 passes the number through unchanged.
    int scale;
};

// Holds 29 entries; the unknown-property test probes 29 and 30, just past them. Gamma sits at
// position 10 and ExposureMode at position 5, the ids the default-writer failure log reports.
const Mapping kMappings[] = {
    {P::ISP_IMAGE_BRIGHTNESS, "Brightness", 10},
    {P::ISP_IMAGE_CONTRAST, "Contrast", 10},
    {P::ISP_IMAGE_SATURATION, "Saturation", 10},
    {P::ISP_IMAGE_WHITEBALANCE_MODE, "WhiteBalanceMode", 0},
    {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, "WhiteBalanceTemperature", 0},
    {P::ISP_IMAGE_EXPOSURE_MODE, "ExposureMode", 0},
    {P::ISP_IMAGE_EXPOSURE_TIME, "Exposure", 0},
    {P::ISP_IMAGE_EXPOSURE_MIN_TIME, "ExposureMinimum", 0},
    {P::ISP_IMAGE_EXPOSURE_MAX_TIME, "ExposureMaximum", 0},
    {P::ISP_IMAGE_EXPOSURE_GAIN, "Gain", 0},
    {P::ISP_IMAGE_GAMMA, "Gamma", 10},
    {P::ISP_IMAGE_SHARPNESS, "Sharpness", 10},
    {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, "BacklightCompensation", 10},
    {P::ISP_IMAGE_SPECIAL_EFFECT_MODE, "SpecialEffects", 0},
    {P::ISP_IMAGE_DENOISE, "Denoise", 10},
    {P::ISP_IMAGE_FLIP_MODE, "Flip", 0},
    {P::ISP_IMAGE_PAN, "Pan", 10},
    {P::ISP_IMAGE_TILT, "Tilt", 10},
    {P::ISP_IMAGE_ZOOM, "DigitalZoom", 10},
    {P::ISP_IMAGE_FLICK_MODE, "FlickMode", 0},
    {P::ISP_IMAGE_JPEG_QUALITY, "JPEGQuality", 0},
    {P::ISP_IMAGE_TRIGGER_MODE, "TriggerMode", 0},
    {P::ISP_IMAGE_EHDR_MODE, "eHDRMode", 0},
    {P::ISP_EHDR_EXPOSURE_MIN_NUMBER, "eHDRMinimum", 0},
    {P::ISP_EHDR_EXPOSURE_MAX_NUMBER, "eHDRMaximum", 0},
    {P::ISP_EHDR_RATIO_MIN, "eHDRRatioMin", 0},
    {P::ISP_EHDR_RATIO_MAX, "eHDRRatioMax", 0},
    {P::ISP_EHDR_ATM_WEIGHT, "eHDRAtmWeight", 25},
    {P::ISP_EHDR_ATM_MAX, "eHDRAtmMax", 10},
};

// Turns a list of C strings into the vector form that CallNames() is compared against.
std::vector<std::string> Names(std::initializer_list<const char*> names) {
    return {names.begin(), names.end()};
}

}  // namespace

// For every mapping, writing 50 must produce exactly one Set call carrying 50/scale, such as Gamma
// 5.0 or eHDRAtmWeight 2.0. A read must then return the stored value times the scale, with flag
// set to 1.
TEST_F(IspLayer, EachPropertyReachesItsControlScaledBothWays) {
    for (const Mapping& mapping : kMappings) {
        SCOPED_TRACE(mapping.control);
        // Cleared before each half so that calls[0] and CallNames() see only the operation just
        // made.
        camera.calls.clear();
        ASSERT_EQ(camera.SetISPImageProcessing(mapping.property, 50), 0);
        ASSERT_EQ(camera.calls.size(), 1u);
        EXPECT_EQ(camera.calls[0].name, std::string("Set") + mapping.control);
        EXPECT_DOUBLE_EQ(camera.calls[0].value, mapping.scale ? 50.0 / mapping.scale : 50.0);

        camera.calls.clear();
        camera.values[mapping.control] = mapping.scale ? 2.0 : 3.0;
        int value = 0;
        int flag = 0;
        ASSERT_EQ(camera.GetISPImageProcessing(mapping.property, value, flag), 0);
        EXPECT_EQ(camera.CallNames(), Names({("Get" + std::string(mapping.control)).c_str()}));
        EXPECT_EQ(value, mapping.scale ? 2 * mapping.scale : 3);
        EXPECT_EQ(flag, 1);
    }
}

TEST_F(IspLayer, RealValuesRoundToHundredthsThenTruncate) {
    struct Case {
        P property;
        const char* control;
        double read;
        int reported;
    };
    // Traced through round-then-scale-then-truncate: 0.25*10=2.5 gives 2, and -0.25 gives -2
    // because truncation goes toward zero. 0.999 rounds to 1.00 and gives 10. 2.19995 rounds to
    // 2.20 and gives 22, where plain truncation of 21.9995 would give 21. 0.013 rounds to 0.01,
    // and 0.01*25=0.25 gives 0.
    const Case cases[] = {
        {P::ISP_IMAGE_BRIGHTNESS, "Brightness", 0.25, 2},
        {P::ISP_IMAGE_BRIGHTNESS, "Brightness", -0.25, -2},
        {P::ISP_IMAGE_BRIGHTNESS, "Brightness", 0.999, 10},
        {P::ISP_IMAGE_GAMMA, "Gamma", 9011.0 / 4096.0, 22},  // 2.19995: 2.2 after rounding
        {P::ISP_IMAGE_GAMMA, "Gamma", 2.2, 22},
        {P::ISP_EHDR_ATM_WEIGHT, "eHDRAtmWeight", 1.0, 25},
        {P::ISP_EHDR_ATM_WEIGHT, "eHDRAtmWeight", 0.013, 0},
        {P::ISP_IMAGE_CONTRAST, "Contrast", -5.0, -50},
    };
    for (const Case& c : cases) {
        // The read answers from `values` under the control's name, so each case only needs to seed
        // that one entry.
        camera.values[c.control] = c.read;
        int value = 0;
        int flag = 0;
        EXPECT_EQ(camera.GetISPImageProcessing(c.property, value, flag), 0);
        EXPECT_EQ(value, c.reported) << c.control << " " << c.read;
    }
}

// Both reads return -1; the difference is what reaches the caller's output for a real-valued
// control versus an integer one.
TEST_F(IspLayer, FailedReadStillWritesTheValue) {
    camera.failing = {"GetGamma", "GetGain"};
    int value = 99;
    int flag = 5;
    EXPECT_EQ(camera.GetISPImageProcessing(P::ISP_IMAGE_GAMMA, value, flag), -1);
    EXPECT_EQ(value, 0);  // the real value never filled in, scaled
    // On failure the flag is not written, unlike success, where it becomes 1.
    EXPECT_EQ(flag, 5);
    value = 99;
    EXPECT_EQ(camera.GetISPImageProcessing(P::ISP_IMAGE_EXPOSURE_GAIN, value, flag), -1);
    EXPECT_EQ(value, 99);  // an integer control answers for itself
}

// The Set result is the control's own result passed through: -1 for the failing SetSharpness and 0
// for Denoise.
TEST_F(IspLayer, SetPassesTheControlsResultOn) {
    camera.failing = {"SetSharpness"};
    EXPECT_EQ(camera.SetISPImageProcessing(P::ISP_IMAGE_SHARPNESS, 5), -1);
    EXPECT_EQ(camera.SetISPImageProcessing(P::ISP_IMAGE_DENOISE, 5), 0);
}

// Scaled controls report limits multiplied by their scale. Gamma 4..79 with default 22 and
// BacklightCompensation default 10 match the values the default writer sends, 2.2 and 1.0.
TEST_F(IspLayer, RangesInInterfaceUnits) {
    struct Case {
        P property;
        int min, max, step, defaultValue;
    };
    const Case cases[] = {
        {P::ISP_IMAGE_GAMMA, 4, 79, 1, 22},
        {P::ISP_EHDR_ATM_WEIGHT, 0, 100, 0, 25},
        {P::ISP_IMAGE_BRIGHTNESS, -10, 10, 1, 0},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, -150, 150, 1, 10},
        {P::ISP_EHDR_ATM_MAX, 10, 80, 1, 50},
        {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, 2300, 15000, 1, 5000},
        {P::ISP_IMAGE_EXPOSURE_TIME, 1, 1000000, 1, 33333},
        {P::ISP_IMAGE_JPEG_QUALITY, 0, 255, 1, 233},
        {P::ISP_EHDR_RATIO_MAX, 1, 128, 1, 24},
        // Without "KxExposure.yaml" the exposure limits keep the table's defaults.
        {P::ISP_IMAGE_EXPOSURE_MIN_TIME, 1, 1000000, 1, 16666},
        {P::ISP_IMAGE_EXPOSURE_MAX_TIME, 1, 1000000, 1, 66666},
    };
    sim::SimSystem system;  // no configuration anywhere
    for (const Case& c : cases) {
        int min = 0, max = 0, step = 0, defaultValue = 0;
        EXPECT_EQ(camera.GetISPImageProcessingRange(c.property, min, max, step, defaultValue), 0);
        EXPECT_EQ((std::vector<int>{min, max, step, defaultValue}),
                  (std::vector<int>{c.min, c.max, c.step, c.defaultValue}))
            << static_cast<int>(c.property);
    }
    // Ranges are answered from the layer's own data; no control is called for any property.
    EXPECT_TRUE(camera.calls.empty());
}

// The flip range's default follows the mode cached at open. Before any open it is 0, and after
// SetCachedFlipMode(3) the range reads 0..3, step 1, default 3.
TEST_F(IspLayer, FlipDefaultIsTheModeReadAtOpen) {
    int min = 0, max = 0, step = 0, defaultValue = -1;
    EXPECT_EQ(
        camera.GetISPImageProcessingRange(P::ISP_IMAGE_FLIP_MODE, min, max, step, defaultValue), 0);
    EXPECT_EQ(defaultValue, 0);  // never opened
    camera.SetCachedFlipMode(3);
    EXPECT_EQ(
        camera.GetISPImageProcessingRange(P::ISP_IMAGE_FLIP_MODE, min, max, step, defaultValue), 0);
    EXPECT_EQ((std::vector<int>{min, max, step, defaultValue}), (std::vector<int>{0, 3, 1, 3}));
}

// Each unknown number, including negative and large ones, is refused by all three entry points
// with -1. The six outputs keep their sentinel 7, and exactly one log line is written per call.
TEST_F(IspLayer, UnknownPropertiesAreRefusedWithoutReachingAControl) {
    sim::LogCapture log;
    for (int number : {29, 30, -1, 1000}) {
        const P property = static_cast<P>(number);
        int value = 7, flag = 7, min = 7, max = 7, step = 7, defaultValue = 7;
        EXPECT_EQ(camera.SetISPImageProcessing(property, 1), -1);
        EXPECT_EQ(camera.GetISPImageProcessing(property, value, flag), -1);
        EXPECT_EQ(camera.GetISPImageProcessingRange(property, min, max, step, defaultValue), -1);
        EXPECT_EQ((std::vector<int>{value, flag, min, max, step, defaultValue}),
                  std::vector<int>(6, 7));
        const std::string id = std::to_string(number);
        EXPECT_THAT(log.Texts(),
                    ElementsAreArray({"SetISPImageProcessing failed: PropID: " + id,
                                      "GetISPImageProcessing failed: PropID: " + id,
                                      "GetISPImageProcessingRange failed: PropID: " + id}));
        // The raw message starts with a bracketed function name, unlike the default writer's
        // failure lines checked below.
        EXPECT_EQ(log.Messages()[0].rfind("[SetISPImageProcessing][", 0), 0u);
        // Cleared so that each number's three log lines are compared on their own.
        log.Clear();
    }
    // Refusal happens before any control is reached.
    EXPECT_TRUE(camera.calls.empty());
}

// ---------------------------------------------------------------------------------------------
// The default writer
// ---------------------------------------------------------------------------------------------

namespace {

// The fixed walk, every property written.
const std::vector<std::string> kAllDefaults = {
    "SeteHDRAtmMax",
    "SeteHDRAtmWeight",
    "SeteHDRRatioMax",
    "SeteHDRRatioMin",
    "SeteHDRMaximum",
    "SeteHDRMinimum",
    "SeteHDRMode",
    "SetTriggerMode",
    "SetFlip",
    "SetSpecialEffects",
    "SetGamma",
    "SetTilt",
    "SetPan",
    "SetDigitalZoom",
    "SetJPEGQuality",
    "SetFlickMode",
    "SetDenoise",
    "SetSharpness",
    "SetSaturation",
    "SetContrast",
    "SetBrightness",
    "SetBacklightCompensation",
    "SetWhiteBalanceTemperature",
    "SetWhiteBalanceMode",
    "SetGain",
    "SetExposureMaximum",
    "SetExposureMinimum",
    "SetExposure",
    "SetExposureMode",
};

// Returns a copy of `names` with every entry found in `skipped` removed, keeping the order;
// nesting two calls removes both sets.
std::vector<std::string> Without(std::vector<std::string> names,
                                 const std::vector<std::string>& skipped) {
    std::erase_if(names, [&](const std::string& name) {
        return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
    });
    return names;
}

// The seven eHDR writes, all dropped together when the camera does not support eHDR.
const std::vector<std::string> kEHDR = {"SeteHDRAtmMax",   "SeteHDRAtmWeight", "SeteHDRRatioMax",
                                        "SeteHDRRatioMin", "SeteHDRMaximum",   "SeteHDRMinimum",
                                        "SeteHDRMode"};

}  // namespace

// USB cameras skip SetTriggerMode and MIPI cameras skip SetJPEGQuality. eHDR writes stay only
// where supported, so on USB the name "QLI-0821" does not help product 0x1234.
TEST(IspDefaults, WalkTheFixedOrderWithTheSkipsOfEachCamera) {
    sim::EmptyPath noUdevadm;
    sim::SimSystem system;
    struct Case {
        const char* what;
        cameraInfo info;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"USB camera with eHDR", Record(I::INTERFACE_USB, 0x0821),
         Without(kAllDefaults, {"SetTriggerMode"})},
        {"USB camera without eHDR, named as one", Record(I::INTERFACE_USB, 0x1234, "QLI-0821"),
         Without(Without(kAllDefaults, {"SetTriggerMode"}), kEHDR)},
        {"MIPI camera with eHDR", Record(I::INTERFACE_MIPI_CSI2, 0, "ZEPS-AR0822"),
         Without(kAllDefaults, {"SetJPEGQuality"})},
        {"MIPI camera without eHDR", Record(I::INTERFACE_MIPI_CSI2, 0, "ZEPS-AR0234"),
         Without(Without(kAllDefaults, {"SetJPEGQuality"}), kEHDR)},
    };
    for (const Case& c : cases) {
        // A new camera per case keeps each case's recorded calls apart.
        test::RecordingCamera camera(c.info);
        EXPECT_EQ(camera.SetISPImageProcessingDefault(), 0);
        EXPECT_EQ(camera.CallNames(), c.expected) << c.what;
    }
}

TEST(IspDefaults, WriteEachDefaultInControlUnits) {
    sim::EmptyPath noUdevadm;
    sim::SimSystem system;
    test::RecordingCamera camera(Record(I::INTERFACE_USB, 0x0821));
    // The cached flip 2 becomes the eighth write, SetFlip, since SetTriggerMode is skipped on USB.
    camera.SetCachedFlipMode(2);
    camera.SetISPImageProcessingDefault();
    std::vector<double> values;
    for (const auto& call : camera.calls) {
        values.push_back(call.value);
    }
    // Each written value is the range default divided by the scale. For example, eHDRAtmMax
    // 50/10=5.0, eHDRAtmWeight 25/25=1.0, Gamma 22/10=2.2 and BacklightCompensation 10/10=1.0,
    // with the exposure limits 66666 and 16666 taken from the table.
    const std::vector<double> expected = {5.0, 1.0,  24,  12,  4,     1,     0,     2,   0,   2.2,
                                          0.5, 0.5,  1.0, 233, 0,     0.0,   0.0,   1.0, 0.0, 0.0,
                                          1.0, 5000, 1,   1,   66666, 16666, 33333, 1};
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], expected[i], 1e-9) << camera.calls[i].name;
    }
}

// Failed writes of gamma and exposure mode are each logged with their property id, while the walk
// still reaches its last call and returns 0.
TEST(IspDefaults, AFailedWriteIsLoggedAndTheWalkGoesOn) {
    sim::EmptyPath noUdevadm;
    sim::SimSystem system;
    // Product 0x1234 on USB has no eHDR support, so the walk is the shorter one.
    test::RecordingCamera camera(Record(I::INTERFACE_USB, 0x1234));
    camera.failing = {"SetGamma", "SetExposureMode"};
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(camera.SetISPImageProcessingDefault(), 0);
    EXPECT_EQ(camera.calls.back().name, "SetExposureMode");
    EXPECT_EQ(log.Count("SetISPImageProcessingDefault failed: PropID: "), 2);
    EXPECT_TRUE(log.Contains("SetISPImageProcessingDefault failed: PropID: 10"));
    EXPECT_TRUE(log.Contains("SetISPImageProcessingDefault failed: PropID: 5"));
    // The failure message stands alone, without the function and line.
    for (const std::string& message : log.Messages()) {
        if (message.find("failed: PropID") != std::string::npos) {
            // Only the failure lines are checked for the bare form; other trace lines may carry a
            // prefix.
            EXPECT_EQ(message.rfind("SetISPImageProcessingDefault failed", 0), 0u) << message;
        }
    }
    // Trace-level capture lets through an entry line naming the function, and it comes before any
    // failure.
    EXPECT_EQ(log.Texts().front(), "SetISPImageProcessingDefault");
}

// ---------------------------------------------------------------------------------------------
// eHDR support and the sensor format
// ---------------------------------------------------------------------------------------------

TEST(IspLayerSupport, EHDRByProductIdOnUsbAndByNameOtherwise) {
    sim::EmptyPath noUdevadm;
    struct Case {
        cameraInfo info;
        bool supported;
    };
    // On USB, only the product id counts: 0x0821, 0x55ed and 0x953b are supported whatever the
    // name. On MIPI, only the name counts, so "ZEPS-AR0234" fails even with product 0x0821.
    const Case cases[] = {
        {Record(I::INTERFACE_USB, 0x0821), true},
        {Record(I::INTERFACE_USB, 0x55ed), true},
        {Record(I::INTERFACE_USB, 0x953b), true},
        {Record(I::INTERFACE_USB, 0x1234, "QLI-0821"), false},
        {Record(I::INTERFACE_MIPI_CSI2, 0x0821, "ZEPS-AR0234"), false},
        {Record(I::INTERFACE_MIPI_CSI2, 0, "ZEPS-AR0822"), true},
        {Record(I::INTERFACE_MIPI_CSI2, 0, "ZEPS-0821-X"), true},
    };
    for (const Case& c : cases) {
        test::RecordingCamera camera(c.info);
        EXPECT_EQ(camera.IsEHDRSupported(), c.supported)
            << c.info.deviceName << " " << c.info.productId;
    }
    EXPECT_FALSE(IsProductIDSupportsEHDR("55ED"));  // the product id text is lower-case
}

// Width, height and format word are read from 0x3100, 0x3102 and 0x3104. Only the low byte of the
// format word decides: 0x50 gives UYVY, 0x01 gives MJPG and anything else gives Unknown, so
// 0xAB50, 0x5001 and 0x5000 behave like their low bytes.
TEST_F(IspLayer, SensorFormatFromItsThreeRegisters) {
    struct Case {
        uint16_t formatWord;
        const char* format;
    };
    const Case cases[] = {{0x0050, "UYVY"}, {0xAB50, "UYVY"},    {0x0001, "MJPG"},
                          {0x5001, "MJPG"}, {0x0000, "Unknown"}, {0x5000, "Unknown"}};
    for (const Case& c : cases) {
        camera.registers = {{0x3100, 1920}, {0x3102, 1080}, {0x3104, c.formatWord}};
        int width = 0, height = 0;
        std::string format = "old";
        EXPECT_EQ(camera.GetCurrentSensorFormat(width, height, format), 0);
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 1080);
        EXPECT_EQ(format, c.format) << std::hex << c.formatWord;
    }
    EXPECT_EQ(camera.registerReads.back(), 0x3104);
    // The three registers are read in width, height, format order.
    EXPECT_EQ(std::vector<uint16_t>(camera.registerReads.begin(), camera.registerReads.begin() + 3),
              (std::vector<uint16_t>{0x3100, 0x3102, 0x3104}));
}

// With the height register absent from the map the call returns -1. It writes none of its outputs,
// not even the width that could be read, and logs nothing.
TEST_F(IspLayer, SensorFormatFailsWholeWhenARegisterCannotBeRead) {
    camera.registers = {{0x3100, 1920}, {0x3104, 0x0050}};  // no height
    int width = 1, height = 2;
    std::string format = "old";
    sim::LogCapture log;
    EXPECT_EQ(camera.GetCurrentSensorFormat(width, height, format), -1);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(format, "old");
    EXPECT_TRUE(log.Empty());
}
