/*
 * Tests KxDecodeSensorConfig, which reads a binary sensor configuration file and writes it out as
 * indented JSON, returning 0 or -1. The input binaries come from sim::SensorConfigFile, in MCU or
 * QLI layout, holding register/value records. The series, and so which groups get written, follows
 * from the product name's prefix, matched against the product list that the fixture installs with
 * ScopedConfig. The tests cover the groups per series, the exact output text, product-name and
 * UTF-8 handling, input and output errors that must leave an existing JSON file untouched, a
 * truncated final record, writing over the input, and concurrent decodes.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "sim/LogCapture.h"
#include "sim/ScopedConfig.h"
#include "sim/ScopedEnv.h"
#include "sim/SensorConfigFile.h"
#include "sim/TempDir.h"

namespace {

using sim::SensorConfigFile;

// Each section maps a series to a product-name prefix; a product name starting with none of the
// prefixes belongs to no series.
const char* const kConfig =
    "[QLI]\nproducts = QLI-\n[QLS]\nproducts = QLS-\n[QLM]\nproducts = QLM-\n"
    "[RECOVERY]\nproducts = KX-Recovery\n[ZEPS]\nproducts = ZEPS-\n[ZEPM]\nproducts = ZEPM-\n";

// The file is read as raw bytes; if the file is missing, the result is an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A parse error is a non-fatal failure that prints the offending text; the document is returned
// either way.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// "[KxDecodeSensorConfig][<line>] <text>"
bool LoggedFromDecode(const sim::LogCapture& log, const std::string& text) {
    for (const std::string& message : log.Messages()) {
        const std::string prefix = "[KxDecodeSensorConfig][";
        const std::string suffix = "] " + text;
        // The size check keeps the suffix comparison inside the message, and it also requires at
        // least one character before the suffix.
        if (message.rfind(prefix, 0) == 0 && message.size() > suffix.size() &&
            message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

class SensorApi : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }

    sim::TempDir dir_;
    // Declared after dir_, so the configuration is installed after the temporary directory is
    // created and removed before it.
    sim::ScopedConfig config_{kConfig};
};

}  // namespace

// MCU-layout series get all four groups, while QLI gets no CameraInfo; every series gets MIPIFreq
// and a top-level ProductName.
TEST_F(SensorApi, DecodesEachSeriesIntoItsGroups) {
    struct Case {
        std::string productName;
        std::vector<std::string> groups;
        bool qliLayout;
    };
    const std::vector<std::string> mcu = {"CameraInfo", "CameraProfile", "ISPProfiles",
                                          "ISPHeader"};
    const std::vector<Case> cases = {
        {"QLS-AR0234-C", mcu, false},
        {"QLM-AR0234-C", mcu, false},
        {"ZEPS-AR0821", mcu, false},
        {"ZEPM-AR0234", mcu, false},
        {"QLI-AR0521", {"CameraProfile", "ISPProfiles", "ISPHeader"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productName);
        // The checks below read these records back: the MCU layout yields CameraInfo Year 24 and
        // the QLI layout CameraProfile Width 640.
        const SensorConfigFile::RegisterValues values = {{0x3000, 0x1805}, {0x2000, 640}};
        const std::string bin = (c.qliLayout ? SensorConfigFile::QliExport(c.productName, values)
                                             : SensorConfigFile::McuExport(c.productName, values))
                                    .WriteTo(Path("sensor.bin"));
        ASSERT_EQ(KxDecodeSensorConfig(bin, Path("sensor.json")), 0);
        rapidjson::Document doc = Parse(ReadFile(Path("sensor.json")));
        // Every MCU group name is checked both ways: present when listed for the case, absent
        // otherwise.
        for (const std::string& group : mcu) {
            const bool expected =
                std::find(c.groups.begin(), c.groups.end(), group) != c.groups.end();
            EXPECT_EQ(doc.HasMember(group.c_str()), expected) << group;
        }
        EXPECT_TRUE(doc.HasMember("MIPIFreq"));
        EXPECT_EQ(std::string(doc["ProductName"].GetString()), c.productName);
        if (c.qliLayout) {
            EXPECT_EQ(doc["CameraProfile"]["Width"].GetInt(), 640);
        } else {
            EXPECT_EQ(doc["CameraInfo"]["Year"].GetInt(), 24);
        }
    }
}

TEST_F(SensorApi, WritesFourSpaceIndentedJsonWithoutFinalNewline) {
    // A name from no series gives only the generic members: UVCProfiles with zeros and five header
    // strings. The expected text fixes four-space indentation, member order and the missing final
    // newline.
    SensorConfigFile("KX-Unknown 1").WriteTo(Path("unknown.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("unknown.bin"), Path("unknown.json")), 0);
    EXPECT_EQ(ReadFile(Path("unknown.json")),
              "{\n"
              "    \"UVCProfiles\": {\n"
              "        \"ExposureTime\": 0,\n"
              "        \"ExposureGain\": 0,\n"
              "        \"ExposureMode\": 0,\n"
              "        \"WhiteBalanceMode\": 0,\n"
              "        \"WhiteBalanceTemperature\": 0,\n"
              "        \"Brightness\": 0,\n"
              "        \"Contrast\": 0,\n"
              "        \"Hue\": 0,\n"
              "        \"Gamma\": 0,\n"
              "        \"Saturation\": 0,\n"
              "        \"Sharpness\": 0,\n"
              "        \"Zoom\": 0,\n"
              "        \"Pan\": 0,\n"
              "        \"Tilt\": 0,\n"
              "        \"BacklightCompensation\": 0\n"
              "    },\n"
              "    \"ProfileName\": \"SensorConfig\",\n"
              "    \"ProductName\": \"KX-Unknown 1\",\n"
              "    \"GenerateDate\": \"\",\n"
              "    \"ControlMode\": \"ISP\",\n"
              "    \"ProfileVersion\": \"\"\n"
              "}");

    // Group members one level deeper, empty groups as "{}", negative numbers and texts.
    SensorConfigFile::RegisterValues values = {{0x313E, 0x0800}};
    // These bytes reach the nested ProductName, as the check below shows; the quote and the
    // backslash must come out escaped.
    SensorConfigFile::SetBytes(values, 0x4000 + 21, {'"', 'Q', '\\'});
    SensorConfigFile::McuExport("QLS-1", values).WriteTo(Path("qls.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("qls.bin"), Path("qls.json")), 0);
    const std::string text = ReadFile(Path("qls.json"));
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n    \"ISPProfiles\": {\n"), std::string::npos);
    // The register record set above appears as a negative Brightness, written with a minus sign.
    EXPECT_NE(text.find("\n        \"Brightness\": -5"), std::string::npos);
    EXPECT_NE(text.find("\n        \"ProductName\": \"\\\"Q\\\\\""), std::string::npos);
    EXPECT_NE(text.find("\n    \"MIPIFreq\": 0"), std::string::npos);

    SensorConfigFile("QLS-1").WriteTo(Path("empty.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("empty.bin"), Path("empty.json")), 0);
    // A file without records still lists the series' groups, each written as an empty "{}" object.
    EXPECT_NE(ReadFile(Path("empty.json")).find("\n    \"CameraInfo\": {},\n"), std::string::npos);
}

TEST_F(SensorApi, ProductNameField) {
    struct Case {
        const char* name;
        std::string field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"up to the first NUL", std::string("QLS-A\0QLI-B", 11), "QLS-A"},
        {"twenty bytes without NUL", "QLS-ABCDEFGHIJKLMNOP", "QLS-ABCDEFGHIJKLMNOP"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument fills the 15-byte field after the 20-byte name; together these are
        // the 35 fixed bytes that the input-error test refers to.
        SensorConfigFile(c.field, std::string(15, 'V'))
            .Record(0x3000, 0x1805)
            .WriteTo(Path("n.bin"));
        ASSERT_EQ(KxDecodeSensorConfig(Path("n.bin"), Path("n.json")), 0);
        rapidjson::Document doc = Parse(ReadFile(Path("n.json")));
        EXPECT_EQ(std::string(doc["ProductName"].GetString()), c.expected);
        // The series comes from the name alone.
        EXPECT_EQ(doc.HasMember("CameraInfo"), c.expected.rfind("QLS-", 0) == 0);
    }
}

// Texts come from the file's bytes; an erased header (0xFF) must still give a file that strict
// JSON readers accept. Bytes outside valid UTF-8 become \u00XX (the byte as Latin-1).
TEST_F(SensorApi, TextsAreAlwaysValidUtf8) {
    struct Case {
        const char* what;
        std::string productName;  // the 20-byte field
        std::vector<uint8_t> headerName;
        std::string writtenProductName;  // both as they appear in the file
        std::string writtenHeaderName;
    };
    std::string erased;
    for (int i = 0; i < 64; ++i) {
        erased += "\\u00ff";
    }
    const std::vector<Case> cases = {
        {"erased header", "QLS-1", std::vector<uint8_t>(64, 0xFF), "QLS-1", erased},
        {"valid UTF-8 passes unchanged",
         "QLS-K\xC3\xA4mera \xE2\x82\xAC",
         {'Q', 0xC3, 0xA4, 0xF0, 0x9F, 0x93, 0xB7, 0},
         "QLS-K\xC3\xA4mera \xE2\x82\xAC",
         "Q\xC3\xA4\xF0\x9F\x93\xB7"},
        {"stray, cut, overlong, surrogate and too-high sequences",
         "QLS-\xC3(",
         {0x80, 'a', 0xC3, 'b', 0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80, 0},
         "QLS-\\u00c3(",
         "\\u0080a\\u00c3b\\u00c0\\u00af\\u00ed\\u00a0\\u0080\\u00f4\\u0090\\u0080\\u0080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorConfigFile::RegisterValues values;
        SensorConfigFile::SetBytes(values, 0x4000 + 21, c.headerName);
        SensorConfigFile::McuExport(c.productName, values).WriteTo(Path("t.bin"));
        ASSERT_EQ(KxDecodeSensorConfig(Path("t.bin"), Path("t.json")), 0);
        const std::string text = ReadFile(Path("t.json"));
        rapidjson::Document doc;
        // This flag makes rapidjson reject invalid UTF-8, so the written file must be strictly
        // valid, not merely parseable.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
        EXPECT_FALSE(doc.HasParseError()) << text;
        EXPECT_NE(text.find("\n    \"ProductName\": \"" + c.writtenProductName + "\""),
                  std::string::npos);
        EXPECT_NE(text.find("\n        \"ProductName\": \"" + c.writtenHeaderName + "\""),
                  std::string::npos)
            << text;
    }
}

TEST_F(SensorApi, UnknownSeriesAndMissingConfigurationStillSucceed) {
    SensorConfigFile::McuExport("KX-Recovery", {{0x3000, 0x1805}}).WriteTo(Path("r.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("r.bin"), Path("r.json")), 0);
    // Six members remain, all generic: UVCProfiles, ProfileName, ProductName, GenerateDate,
    // ControlMode and ProfileVersion.
    EXPECT_EQ(Parse(ReadFile(Path("r.json"))).MemberCount(), 6u);

    // With the configuration path pointing at a missing file, "QLS-1" matches no series; the
    // decode still succeeds with the six generic members and logs that the configuration was not
    // found.
    sim::ScopedEnv elsewhere("KESTROSDK_CONFIG_PATH", dir_ / "none");
    sim::LogCapture log;
    SensorConfigFile::McuExport("QLS-1", {{0x3000, 0x1805}}).WriteTo(Path("q.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("q.bin"), Path("q.json")), 0);
    EXPECT_EQ(Parse(ReadFile(Path("q.json"))).MemberCount(), 6u);
    EXPECT_TRUE(log.Contains("Config file not found at: "));
}

// A failed decode never creates or empties the JSON file.
TEST_F(SensorApi, InputErrorsLeaveTheJsonFileAlone) {
    struct Case {
        const char* name;
        std::string input;  // file contents; null path when empty name below
        bool exists;
        std::string message;
    };
    // The missing-input message is matched exactly as a decode log line, and the others only as
    // substrings.
    const std::string missing =
        "Fail to read the sensor binary config file. Please ensure the config path is correct.";
    const std::vector<Case> cases = {
        {"missing input", "", false, missing},
        {"empty file", "", true,
         "holds 0 bytes; its product name and version fields alone take 35."},
        {"one byte", "Q", true, "holds 1 bytes;"},
        {"one byte short of the fixed fields", std::string(34, 'Q'), true, "holds 34 bytes;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Path("input.bin");
        // Removing the input first makes the "missing input" case truly missing, whatever the
        // previous case wrote.
        std::filesystem::remove(input);
        if (c.exists) {
            std::ofstream(input, std::ios::binary) << c.input;
        }
        // Each case runs with and without an earlier JSON file; after the failure the file must
        // still be absent, or must still hold exactly its old content.
        for (bool earlier : {false, true}) {
            const std::string json = Path("out.json");
            std::filesystem::remove(json);
            if (earlier) {
                std::ofstream(json) << "{\"kept\": 1}";
            }
            sim::LogCapture log;
            EXPECT_EQ(KxDecodeSensorConfig(input, json), -1);
            if (c.message == missing) {
                EXPECT_TRUE(LoggedFromDecode(log, missing));
            } else {
                EXPECT_TRUE(log.Contains(c.message));
            }
            EXPECT_EQ(std::filesystem::exists(json), earlier);
            if (earlier) {
                EXPECT_EQ(ReadFile(json), "{\"kept\": 1}");
            }
        }
    }
}

TEST_F(SensorApi, OutputErrors) {
    // A valid input without records, so only the output path can fail.
    SensorConfigFile::McuExport("QLS-1", {}).WriteTo(Path("in.bin"));
    struct Case {
        const char* name;
        std::string output;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing folder", dir_ / "no/such/folder/out.json",
         "Fail to write the json file. Please ensure the json file path is correct."},
        {"output is a folder", dir_.Path(),
         "Fail to write the json file. Please ensure the json file path is correct."},
        {"device without space", "/dev/full", "Fail to write json file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::LogCapture log;
        EXPECT_EQ(KxDecodeSensorConfig(Path("in.bin"), c.output), -1);
        EXPECT_TRUE(LoggedFromDecode(log, c.message));
    }
}

TEST_F(SensorApi, RecordCutShortIsIgnored) {
    for (int extra : {1, 2, 3}) {
        SCOPED_TRACE(extra);
        SensorConfigFile file("QLS-1");
        // One to three trailing bytes, too few for another record, follow a complete one. The
        // decode logs their count and drops them, keeping Year from the complete record and
        // writing no Revision.
        file.Record(0x3000, 0x1805).Append(std::string("\x02\x30\x01", extra));
        file.WriteTo(Path("cut.bin"));
        sim::LogCapture log;
        ASSERT_EQ(KxDecodeSensorConfig(Path("cut.bin"), Path("cut.json")), 0);
        EXPECT_TRUE(log.Contains("Ignored the last " + std::to_string(extra) + " bytes"));
        rapidjson::Document doc = Parse(ReadFile(Path("cut.json")));
        EXPECT_EQ(doc["CameraInfo"]["Year"].GetInt(), 24);
        EXPECT_FALSE(doc["CameraInfo"].HasMember("Revision"));
    }
}

// The decoded file may replace its own input: the input is read completely first.
TEST_F(SensorApi, OutputMayReplaceTheInput) {
    // The same path serves as both input and output.
    const std::string path =
        SensorConfigFile::McuExport("QLS-1", {{0x3000, 0x1805}}).WriteTo(Path("same"));
    ASSERT_EQ(KxDecodeSensorConfig(path, path), 0);
    EXPECT_EQ(Parse(ReadFile(path))["CameraInfo"]["Year"].GetInt(), 24);
}

TEST_F(SensorApi, ConcurrentDecodesAreIndependent) {
    // The reference outputs are produced one at a time first; the threads must reproduce them byte
    // for byte.
    SensorConfigFile::McuExport("QLS-1", {{0x3000, 0x1805}}).WriteTo(Path("a.bin"));
    SensorConfigFile::QliExport("QLI-1", {{0x2000, 640}}).WriteTo(Path("b.bin"));
    ASSERT_EQ(KxDecodeSensorConfig(Path("a.bin"), Path("a.json")), 0);
    ASSERT_EQ(KxDecodeSensorConfig(Path("b.bin"), Path("b.json")), 0);
    const std::string expectedA = ReadFile(Path("a.json"));
    const std::string expectedB = ReadFile(Path("b.json"));

    std::vector<std::thread> threads;
    // Starting each slot at -2 makes a thread that never stored its result fail the check against
    // 0.
    std::vector<int> results(8, -2);
    for (int i = 0; i < 8; ++i) {
        // Threads alternate between the two inputs and each writes its own output file and results
        // slot, so only the decoder itself is shared.
        threads.emplace_back([&, i] {
            const std::string in = Path(i % 2 == 0 ? "a.bin" : "b.bin");
            results[i] = KxDecodeSensorConfig(in, Path("out" + std::to_string(i) + ".json"));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(ReadFile(Path("out" + std::to_string(i) + ".json")),
                  i % 2 == 0 ? expectedA : expectedB);
    }
}
