/*
 * Tests how a camera looks up its exposure range in the YAML file KxExposure.yaml, and how that
 * lookup changes the exposure-time defaults. The lookup keys on the device name, the sensor, the
 * current format and the frame size. Each test writes the file through the fixture's ScopedConfig
 * and sets the simulated sensor registers on a RecordingCamera. It then checks the {result, max,
 * min} triple from GetISPExposureRange and the defaults that GetISPImageProcessingRange reports.
 * Those defaults follow a matched range and otherwise fall back to 16666 and 66666.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/ScopedConfig.h"
#include "sim/SimSystem.h"
#include "TestCameras.h"

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;

// A camera named `name` whose sensor runs 1920x1080 UYVY.
class ExposureRange : public ::testing::Test {
protected:
    // Registers 0x3100 and 0x3102 hold the frame width and height the camera reads back, so
    // rewriting them changes which range entry matches. Code 0x0050 in 0x3104 selects the UYVY
    // list.
    explicit ExposureRange(std::string name = "QLS-AR0234-C") : camera(Record(std::move(name))) {
        camera.registers = {{0x3100, 1920}, {0x3102, 1080}, {0x3104, 0x0050}};
    }

    static cameraInfo Record(std::string name) {
        cameraInfo info;
        info.devicePath = "/dev/video0";
        info.deviceName = std::move(name);
        return info;
    }

    // The range for the camera's own name: {result, max, min}.
    std::vector<int> Query() {
        // -7 is a sentinel, so a failed query that leaves the outputs alone shows up as {-1, -7,
        // -7}.
        int max = -7, min = -7;
        int result = camera.GetISPExposureRange(camera.GetInfo().deviceName, max, min);
        return {result, max, min};
    }

    // Reads the default of the minimum and then the maximum exposure-time property, while checking
    // that both keep the fixed 1..1000000 bounds. After a match the defaults are the matched min
    // and max, for example {10, 20}.
    std::vector<int> Defaults() {
        std::vector<int> defaults;
        for (P property : {P::ISP_IMAGE_EXPOSURE_MIN_TIME, P::ISP_IMAGE_EXPOSURE_MAX_TIME}) {
            int min = 0, max = 0, step = 0, defaultValue = 0;
            EXPECT_EQ(camera.GetISPImageProcessingRange(property, min, max, step, defaultValue), 0);
            EXPECT_EQ(min, 1);
            EXPECT_EQ(max, 1000000);
            defaults.push_back(defaultValue);
        }
        return defaults;
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::ScopedConfig config{""};
    test::RecordingCamera camera;
};

// Nests the format key and its ranges list at the indentation a sensor entry expects, so a test
// only writes the sensor key above it.
std::string Ranges(const std::string& format, const std::string& ranges) {
    return "      formats:\n        " + format + ":\n          ranges:\n" + ranges;
}

}  // namespace

TEST_F(ExposureRange, FirstMatchingKeysInDocumentOrder) {
    // "QLS" and "QLS-AR" both occur in the name: the first in the file wins although the other
    // is longer; the same for the sensors "AR02" and "AR0234".
    config.WriteFile(
        "KxExposure.yaml",
        "ZEPS-:\n  sensors:\n    AR0234:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 1, max: 1}\n") +
            "QLS:\n  sensors:\n    AR02:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 10, max: 20}\n") +
            "    AR0234:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 30, max: 40}\n") +
            "QLS-AR:\n  sensors:\n    AR0234:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 50, max: 60}\n"));
    // "ZEPS-" is not part of "QLS-AR0234-C", so "QLS" is the first product key that matches, and
    // under it "AR02" is the first sensor key that matches. That gives min 10 and max 20.
    EXPECT_EQ(Query(), (std::vector<int>{0, 20, 10}));
    EXPECT_EQ(Defaults(), (std::vector<int>{10, 20}));
}

TEST_F(ExposureRange, FirstMatchingFrameSizeOfTheCurrentFormat) {
    config.WriteFile("KxExposure.yaml",
                     "QLS-:\n"
                     "  sensors:\n"
                     "    AR0234:\n"
                     "      formats:\n"
                     "        MJPG:\n"
                     "          ranges:\n"
                     "            - {width: 1920, height: 1080, min: 1, max: 2}\n"
                     "        UYVY:\n"
                     "          ranges:\n"
                     "            - {height: 1080, min: 3, max: 4}\n"
                     "            - {width: 1280, height: 720, min: 5, max: 6}\n"
                     "            - {width: 1920, height: 1080, min: 7, max: 8}\n"
                     "            - {width: 1920, height: 1080, min: 9, max: 10}\n");
    // The entry without a width never matches, and neither does 1280x720. The first 1920x1080
    // entry gives 7..8, and the later duplicate 9..10 is never reached.
    EXPECT_EQ(Query(), (std::vector<int>{0, 8, 7}));
    camera.registers[0x3104] = 0x0001;  // MJPG
    EXPECT_EQ(Query(), (std::vector<int>{0, 2, 1}));
    // A format code with no list under the sensor gives -1 and leaves both outputs untouched.
    camera.registers[0x3104] = 0x0007;  // "Unknown": no entry
    EXPECT_EQ(Query(), (std::vector<int>{-1, -7, -7}));
}

TEST_F(ExposureRange, MissingEntriesGiveNoRangeAndTheTableDefaults) {
    struct Case {
        const char* what;
        std::string yaml;
    };
    const std::string good = "            - {width: 1920, height: 1080, min: 7, max: 8}\n";
    const Case cases[] = {
        {"empty file", ""},
        {"no product", "ZEPS-:\n  sensors:\n    AR0234:\n" + Ranges("UYVY", good)},
        {"no sensors key", "QLS-:\n  lenses: {}\n"},
        {"no sensor", "QLS-:\n  sensors:\n    AR0822:\n" + Ranges("UYVY", good)},
        {"no formats", "QLS-:\n  sensors:\n    AR0234:\n      other: 1\n"},
        {"no such format", "QLS-:\n  sensors:\n    AR0234:\n" + Ranges("MJPG", good)},
        {"ranges not a sequence",
         "QLS-:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges: 5\n"},
        {"no such size",
         "QLS-:\n  sensors:\n    AR0234:\n" +
             Ranges("UYVY", "            - {width: 1280, height: 720, min: 7, max: 8}\n")},
    };
    // The file is rewritten before each query, so every query reads it again rather than keeping
    // an earlier result.
    for (const Case& c : cases) {
        config.WriteFile("KxExposure.yaml", c.yaml);
        EXPECT_EQ(Query(), (std::vector<int>{-1, -7, -7})) << c.what;
        // With no match, both defaults fall back to the table values, whatever the file held.
        EXPECT_EQ(Defaults(), (std::vector<int>{16666, 66666})) << c.what;
    }
}

// This test has no ScopedConfig, so no file exists and the lookup fails with a log entry.
TEST(ExposureRangeFile, MissingFileGivesTheTableDefaults) {
    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    cameraInfo info;
    info.deviceName = "QLS-AR0234";
    test::RecordingCamera camera(info);
    camera.registers = {{0x3100, 1920}, {0x3102, 1080}, {0x3104, 0x0050}};
    sim::LogCapture log;
    int max = -7, min = -7;
    EXPECT_EQ(camera.GetISPExposureRange("QLS-AR0234", max, min), -1);
    EXPECT_EQ(max, -7);
    EXPECT_TRUE(log.Contains("Config file not found at: "));
    int low = 0, high = 0, step = 0, defaultValue = 0;
    EXPECT_EQ(camera.GetISPImageProcessingRange(P::ISP_IMAGE_EXPOSURE_MAX_TIME, low, high, step,
                                                defaultValue),
              0);
    EXPECT_EQ(defaultValue, 66666);
    // The file is looked for before any register is read, so a missing file costs no device
    // access.
    EXPECT_TRUE(camera.registerReads.empty());  // no file, no device access
}

TEST_F(ExposureRange, UnreadableSensorFormatIsReported) {
    config.WriteFile(
        "KxExposure.yaml",
        "QLS-:\n  sensors:\n    AR0234:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 7, max: 8}\n"));
    // Without the height register the sensor format cannot be read. The query fails and logs that
    // text as its only message.
    camera.registers.erase(0x3102);
    sim::LogCapture log;
    EXPECT_EQ(Query(), (std::vector<int>{-1, -7, -7}));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"GetCurrentSensorFormat failed"});
}

// The YAML reader's own errors are not turned into results: they leave the query as the
// reader's exceptions.
TEST_F(ExposureRange, ReaderErrorsLeaveAsExceptions) {
    const std::string cases[] = {
        "QLS-: [unclosed\n",
        "QLS-:\n  sensors:\n    AR0234:\n" +
            Ranges("UYVY", "            - {width: wide, height: 1080, min: 7, max: 8}\n"),
        "QLS-:\n  sensors:\n    AR0234:\n" +
            Ranges("UYVY", "            - {width: 1920, height: 1080, min: 7}\n"),
        "QLS-: just text\n",
    };
    for (const std::string& yaml : cases) {
        config.WriteFile("KxExposure.yaml", yaml);
        int max = 0, min = 0;
        // Malformed YAML, a non-numeric width, a missing max and a scalar product value all throw
        // YAML::Exception out of the query itself.
        EXPECT_THROW(camera.GetISPExposureRange("QLS-AR0234-C", max, min), YAML::Exception) << yaml;
    }
}

TEST_F(ExposureRange, KeysAsText) {
    // Map keys come back as text in document order, so the numeric key 3 becomes "3". A sequence,
    // a scalar or a null node gives an empty list.
    EXPECT_EQ(camera.GetYamlRootName(YAML::Load("b: 1\na: 2\n3: x\n")),
              (std::vector<std::string>{"b", "a", "3"}));
    EXPECT_TRUE(camera.GetYamlRootName(YAML::Load("[a, b]")).empty());
    EXPECT_TRUE(camera.GetYamlRootName(YAML::Load("text")).empty());
    EXPECT_TRUE(camera.GetYamlRootName(YAML::Node()).empty());
}

// The file the library installs is in the format the reader expects.
TEST_F(ExposureRange, ShippedFileAnswersItsOwnCameras) {
    std::ifstream shipped(std::string(KX_SOURCE_DIR) + "/config/KxExposure.yaml");
    ASSERT_TRUE(shipped.good());
    std::stringstream text;
    text << shipped.rdbuf();
    config.WriteFile("KxExposure.yaml", text.str());
    // With the installed file, 1920x1080 UYVY resolves to 1..16666 and 1280x720 to 1..8333.
    EXPECT_EQ(Query(), (std::vector<int>{0, 16666, 1}));
    camera.registers = {{0x3100, 1280}, {0x3102, 720}, {0x3104, 0x0050}};
    EXPECT_EQ(Query(), (std::vector<int>{0, 8333, 1}));
}
