/*
 * Tests KxDecodeRegister, which reads a sensor config export as 4-byte register records and
 * decodes the values into a rapidjson document through a RegisterIndex built from a series'
 * groups. sim::SensorConfigFile builds the exports: a 35-byte head that the helpers skip, then the
 * records, with header bytes based at 0 for QLI and 0x4000 for the MCU series. The tests cover
 * extraction by start bit and width, mode maps, fixed-point readings in tenths, and header fields.
 * They also cover the fixed members that close the document, missing registers and their warnings,
 * and unusual index entries. Finally they cover record reading and the series lookup from a
 * product name through the configuration file.
 */
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "KestroSDK.h"
#include "core/KxReadConfig.h"
#include "profiles/KxDecodeRegister.h"
#include "sim/LogCapture.h"
#include "sim/ScopedConfig.h"
#include "sim/SensorConfigFile.h"

namespace {

using sim::SensorConfigFile;
using Values = SensorConfigFile::RegisterValues;
using Expected = std::variant<int64_t, std::string>;

// The records start right after these bytes: an MCU export of 310 records is 35 + 310 * 4 = 1275
// bytes.
constexpr std::size_t kHead = 35;

// A fresh decoder is built on each call with product name Camera, which becomes the root
// ProductName, and it decodes only the records after the head.
rapidjson::Document DecodeRecords(const KxDecodeRegister::RegisterIndex& index,
                                  const SensorConfigFile& file) {
    KxDecodeRegister decoder;
    decoder.SetProductName("Camera");
    std::istringstream in(file.Bytes().substr(kHead));
    rapidjson::Document doc;
    decoder.DecodeToJson(doc, in, index);
    return doc;
}

rapidjson::Document DecodeAs(const std::string& series, const SensorConfigFile& file) {
    KxDecodeRegister::RegisterIndex index;
    // The index covers only the groups that GroupsForSeries gives for the series, so the empty
    // series decodes no register group at all.
    KxDecodeRegister::BuildRegisterIndex(index, KxDecodeRegister::GroupsForSeries(series));
    return DecodeRecords(index, file);
}

// What a camera of the series exports when its registers hold `values`.
SensorConfigFile Export(const std::string& series, const Values& values) {
    // Any series other than QLI, including the empty string, gets the MCU export.
    return series == "QLI" ? SensorConfigFile::QliExport("QLI-Camera", values)
                           : SensorConfigFile::McuExport("QLS-Camera", values);
}

// The names come back in document order, so tests can check both which members exist and their
// order.
std::vector<std::string> MemberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString(), member.name.GetStringLength());
    }
    return names;
}

::testing::AssertionResult HasValue(const rapidjson::Value& object, const std::string& name,
                                    const Expected& expected) {
    // Returning an AssertionResult lets EXPECT_TRUE print the member name and the value found; a
    // number must be readable as int64, and a text must match exactly.
    auto found = object.FindMember(name.c_str());
    if (found == object.MemberEnd()) {
        return ::testing::AssertionFailure() << name << " is missing";
    }
    const rapidjson::Value& value = found->value;
    if (const auto* text = std::get_if<std::string>(&expected)) {
        if (!value.IsString() || value.GetString() != *text) {
            return ::testing::AssertionFailure()
                   << name << " is not the text \"" << *text << "\""
                   << (value.IsString() ? std::string(" but \"") + value.GetString() + "\"" : "");
        }
    } else {
        const int64_t number = std::get<int64_t>(expected);
        if (!value.IsInt64() || value.GetInt64() != number) {
            return ::testing::AssertionFailure()
                   << name << " is not " << number
                   << (value.IsInt64() ? " but " + std::to_string(value.GetInt64()) : "");
        }
    }
    return ::testing::AssertionSuccess();
}

// Only the characters are copied; no terminating NUL is added, which the product name and lens id
// cases rely on.
std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One field check: the series picks the export and the decoder index, values maps register
// addresses to words, and expected is either a number or a text.
struct FieldCase {
    const char* name;
    std::string series;
    Values values;
    std::string group;
    std::string property;
    Expected expected;
};

// Header bytes placed at the header's base: 0 for the AP1302 header EEPROM, 0x4000 in the MCU
// register map.
Values Header(const std::string& series, std::size_t offset, const std::vector<uint8_t>& bytes) {
    // The bytes are placed at consecutive byte addresses starting from the series' base plus
    // offset.
    Values values;
    SensorConfigFile::SetBytes(
        values, static_cast<uint16_t>((series == "QLI" ? 0 : 0x4000) + offset), bytes);
    return values;
}

}  // namespace

// For word and mask extraction, 0x1805 at 0x3000 gives Year 0x18 = 24 from the high byte and Month
// 5 from the low byte. A 32-bit field takes its first word as the high half, so 0x0001 and 0x0002
// give 65538. A field starting at bit 16 reads word >> 9, so 0xFFFF gives 127 and 0x0200 gives 1.
// Ten bits from the top give 0xFFC0 >> 6 = 1023.
TEST(DecodeRegister, FieldValues) {
    // Mode maps turn a raw code into a small number and pass unknown codes through, as exposure
    // mode 5 shows; the QLI exposure mode reads the low nibble, so 0xFFFC becomes 12 and then 1.
    // Fixed-point results are in tenths: 0x1000 is 1.0, which the AP1302 reports as 10 and the MCU
    // as 0, and a signed 0xF000 is -1.0, giving -10. In 8.8 words, 0x0180 = 1.5 gives 15, and
    // 0xFFFF gives 2560 after rounding 2559.96.
    const std::vector<FieldCase> cases = {
        // Word and mask extraction.
        {"high and low byte share a word", "QLS", {{0x3000, 0x1805}}, "CameraInfo", "Year", 24},
        {"low byte of the shared word", "QLS", {{0x3000, 0x1805}}, "CameraInfo", "Month", 5},
        {"whole word", "QLS", {{0x3008, 0x0A56}}, "CameraInfo", "Sensor_Chip_ID", 0x0A56},
        {"32 bits over two words",
         "QLS",
         {{0x3118, 0x0001}, {0x311A, 0x0002}},
         "ISPProfiles",
         "ExposureTime",
         65538},
        {"32 bits, highest value",
         "QLI",
         {{0x2028, 0xFFFF}, {0x202A, 0xFFFF}},
         "ISPProfiles",
         "ExposureMaxTime",
         0xFFFFFFFF},
        {"7-bit field, no mode code", "QLS", {{0x317C, 0x00FF}}, "ISPProfiles", "FlickMode", 127},
        {"start bit 16 reads word >> 9",
         "QLI",
         {{0x5006, 0xFFFF}},
         "ISPProfiles",
         "ExposureGain",
         127},
        {"start bit 16, lowest step", "QLI", {{0x5006, 0x0200}}, "ISPProfiles", "ExposureGain", 1},
        {"10 bits from the top", "QLI", {{0x6132, 0xFFC0}}, "CameraProfile", "Throughput", 1023},
        {"high byte only", "QLI", {{0x2020, 0x1EFF}}, "CameraProfile", "Framerate", 30},
        {"3 low bits", "QLI", {{0x100C, 0xFFFF}}, "ISPProfiles", "FlipMode", 7},
        {"low byte", "QLI", {{0x1018, 0xAB5A}}, "ISPProfiles", "JpegQual", 0x5A},
        // Mode maps.
        {"exposure mode 12", "QLS", {{0x3116, 0x000C}}, "ISPProfiles", "ExposureMode", 1},
        {"exposure mode 9", "QLS", {{0x3116, 0x0009}}, "ISPProfiles", "ExposureMode", 2},
        {"unknown exposure mode", "QLS", {{0x3116, 0x0005}}, "ISPProfiles", "ExposureMode", 5},
        {"exposure mode nibble", "QLI", {{0x5002, 0xFFFC}}, "ISPProfiles", "ExposureMode", 1},
        {"white balance 7", "QLS", {{0x3136, 0x0007}}, "ISPProfiles", "WhiteBalanceMode", 0},
        {"white balance 15", "QLI", {{0x5100, 0x000F}}, "ISPProfiles", "WhiteBalanceMode", 1},
        {"special effect 6", "QLS", {{0x3164, 0x0006}}, "ISPProfiles", "SpecialEffectMode", 2},
        {"special effect 15", "QLI", {{0x1016, 0x000F}}, "ISPProfiles", "SpecialEffectMode", 4},
        {"flicker 0x3201", "QLI", {{0x5440, 0x3201}}, "ISPProfiles", "FlickMode", 1},
        {"flicker 0x3C01", "QLI", {{0x5440, 0x3C01}}, "ISPProfiles", "FlickMode", 2},
        {"flicker 14", "QLS", {{0x317C, 0x000E}}, "ISPProfiles", "FlickMode", 3},
        {"pixel format 80", "QLS", {{0x3104, 0xFF50}}, "CameraProfile", "PixelFormat", "UYVY"},
        {"pixel format 1", "QLI", {{0x2012, 0x0001}}, "CameraProfile", "PixelFormat", "MJPG"},
        {"pixel format other", "QLS", {{0x3104, 0x0002}}, "CameraProfile", "PixelFormat", "NONE"},
        // Fixed-point readings, in tenths.
        {"MCU brightness 1.0", "QLS", {{0x313E, 0x1000}}, "ISPProfiles", "Brightness", 0},
        {"MCU brightness 0.5", "QLS", {{0x313E, 0x0800}}, "ISPProfiles", "Brightness", -5},
        {"AP1302 brightness 1.0", "QLI", {{0x7000, 0x1000}}, "ISPProfiles", "Brightness", 10},
        {"MCU contrast 0", "QLS", {{0x3144, 0x0000}}, "ISPProfiles", "Contrast", -50},
        {"AP1302 contrast 1.0", "QLI", {{0x7002, 0x1000}}, "ISPProfiles", "Contrast", 10},
        {"MCU denoise 0", "QLS", {{0x3156, 0x0000}}, "ISPProfiles", "Denoise", -20},
        {"AP1302 denoise 0", "QLI", {{0x700C, 0x0000}}, "ISPProfiles", "Denoise", 0},
        {"MCU sharpness 3.0", "QLS", {{0x315C, 0x3000}}, "ISPProfiles", "Sharpness", 10},
        {"AP1302 sharpness 3.0", "QLI", {{0x7010, 0x3000}}, "ISPProfiles", "Sharpness", 30},
        {"gamma rounds to 2.2", "QLS", {{0x3150, 0x2333}}, "ISPProfiles", "Gamma", 22},
        {"saturation is signed", "QLI", {{0x7006, 0xF000}}, "ISPProfiles", "Saturation", -10},
        {"rounding reaches the next tenth downwards",
         "QLS",
         {{0x314A, 0xFE70}},
         "ISPProfiles",
         "Saturation",
         -1},
        {"zoom 8.8", "QLS", {{0x3168, 0x0180}}, "ISPProfiles", "Zoom", 15},
        {"rounding reaches the next tenth", "QLI", {{0x1010, 0x0019}}, "ISPProfiles", "Zoom", 1},
        {"pan 8.8", "QLI", {{0x118C, 0x0080}}, "ISPProfiles", "Pan", 5},
        {"tilt 8.8 top", "QLS", {{0x3170, 0xFFFF}}, "ISPProfiles", "Tilt", 2560},
        {"MCU backlight 15.5",
         "QLS",
         {{0x3130, 0x0F80}},
         "ISPProfiles",
         "BacklightCompensation",
         5},
        {"MCU backlight 0x80 counts +128",
         "QLS",
         {{0x3130, 0x8000}},
         "ISPProfiles",
         "BacklightCompensation",
         1130},
        {"MCU backlight above 0x80 is negative",
         "QLS",
         {{0x3130, 0x8100}},
         "ISPProfiles",
         "BacklightCompensation",
         -1420},
        {"AP1302 backlight",
         "QLI",
         {{0x501A, 0x0012}},
         "ISPProfiles",
         "BacklightCompensation",
         46080},
        {"AP1302 backlight ignores the high byte",
         "QLI",
         {{0x501A, 0xFF01}},
         "ISPProfiles",
         "BacklightCompensation",
         2560},
        // Header fields, both header bases.
        {"build date", "QLS", Header("QLS", 109, {24, 5, 13, 9, 7, 3}), "ISPHeader", "BuildDate",
         "24-05-13 09:07:03"},
        {"build date, wide numbers", "QLI", Header("QLI", 109, {124, 12, 31, 23, 59, 255}),
         "ISPHeader", "BuildDate", "124-12-31 23:59:255"},
        {"fix checksum", "QLS", Header("QLS", 101, {0x34, 0x12}), "ISPHeader", "FixChecksum",
         "0x1234"},
        {"content checksum padded", "QLI", Header("QLI", 121, {0x0A, 0x00}), "ISPHeader",
         "ContentChecksum", "0x000a"},
        {"total checksum", "QLI", Header("QLI", 123, {0xCD, 0xAB}), "ISPHeader", "TotalChecksum",
         "0xabcd"},
        {"content offset", "QLS", Header("QLS", 1, {0x7D, 0x00}), "ISPHeader", "ContentOffset",
         125},
        {"header version", "QLS", Header("QLS", 0, {3, 0x7D}), "ISPHeader", "HeaderVersion", 3},
        {"sensor type", "QLI", Header("QLI", 3, {0x56, 0x0A}), "ISPHeader", "SensorType", 0x0A56},
        {"vendor version", "QLS", Header("QLS", 105, {0xFF, 0xFF}), "ISPHeader", "VendorFWVersion",
         0xFFFF},
        {"custom number", "QLI", Header("QLI", 107, {0x01, 0x02}), "ISPHeader", "CustomNumber",
         0x0201},
        {"MIPI data rate", "QLS", Header("QLS", 115, {0xDC, 0x05}), "ISPHeader", "MIPIDataRate",
         1500},
        {"firmware version", "QLS", Header("QLS", 103, {1, 2}), "ISPHeader", "KDFWVersion", "1.2"},
        {"firmware version, no padding", "QLI", Header("QLI", 103, {24, 255}), "ISPHeader",
         "KDFWVersion", "24.255"},
        {"content length", "QLI", Header("QLI", 117, {0x78, 0x56, 0x34, 0x12}), "ISPHeader",
         "ContentLength", 0x12345678},
        {"content length, top byte", "QLS", Header("QLS", 117, {0, 0, 0, 0xFF}), "ISPHeader",
         "ContentLength", 0xFF000000},
        {"fuse id", "QLS",
         Header("QLS", 5,
                {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0xAD,
                 0xBE, 0xEF}),
         "ISPHeader", "SensorFuseID", "000102030405060708090a0b0cadbeef"},
        {"product name up to NUL", "QLI",
         Header("QLI", 21, Text(std::string("QLI-AR0234\0XY", 13))), "ISPHeader", "ProductName",
         "QLI-AR0234"},
        {"product name filling all 64 bytes", "QLS", Header("QLS", 21, Text(std::string(64, 'P'))),
         "ISPHeader", "ProductName", std::string(64, 'P')},
        {"lens id without NUL", "QLS", Header("QLS", 85, Text("ABCDEFGHIJKLMNOPQ")), "ISPHeader",
         "LensID", "ABCDEFGHIJKLMNOP"},
        {"MCU profile flag at 0x4100",
         "QLS",
         {{0x4100, 0x02FF}},
         "ISPHeader",
         "ProfileCheck",
         "0x02"},
        {"AP1302 profile flag is header byte 124", "QLI", Header("QLI", 124, {0xA5, 0x01}),
         "ISPHeader", "ProfileCheck", "0xa5"},
    };
    // Header pairs are read low byte first, so 0xDC 0x05 gives MIPIDataRate 1500. Checksums print
    // as four lowercase hex digits. The build date prints two-digit fields that widen for larger
    // bytes. Text fields stop at a NUL or at their size, so the 17-letter lens id keeps 16. The
    // MCU profile flag is the high byte of register 0x4100, while the AP1302 one is header byte
    // 124.
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For backlight, the AP1302 uses only the low byte, so 0x12 gives 18 * 2560 = 46080. The
        // MCU cases expect 0x0F80 (15.5) as 5, 0x8000 as 1130 and 0x8100 as -1420.
        rapidjson::Document doc = DecodeAs(c.series, Export(c.series, c.values));
        ASSERT_TRUE(doc.HasMember(c.group.c_str()));
        EXPECT_TRUE(HasValue(doc[c.group.c_str()], c.property, c.expected));
    }
}

TEST(DecodeRegister, CompleteMcuExportDecodesEveryField) {
    // These values set Year and Month, the profile width and height, pixel format 0x50 (UYVY) and
    // the framerate, plus 0x0320 = 800 for MIPIFreq at 0x317E.
    Values values = {{0x3000, 0x1805}, {0x3100, 1920}, {0x3102, 1080},
                     {0x3104, 0x0050}, {0x310A, 30},   {0x317E, 0x0320}};
    SensorConfigFile::SetBytes(values, 0x4000 + 21, Text("QLS-AR0234-C"));
    SensorConfigFile::SetBytes(values, 0x4000 + 109, {24, 5, 13, 9, 7, 3});
    const SensorConfigFile file = SensorConfigFile::McuExport("QLS-AR0234-C", values);
    // 1275 = 35 + 310 * 4, so the export holds its head and the records and nothing else.
    ASSERT_EQ(file.RecordCount(), 310u);
    ASSERT_EQ(file.Bytes().size(), 1275u);

    sim::LogCapture log;
    rapidjson::Document doc = DecodeAs("QLS", file);
    // No warning means every register the QLS index needs is present in the export.
    EXPECT_EQ(log.Count("is not in the sensor binary config file"), 0);

    // There are eleven root members: the four groups, MIPIFreq and the six fixed members; MIPIFreq
    // sits at the root, not in ISPProfiles.
    EXPECT_EQ(MemberNames(doc).size(), 11u);
    EXPECT_EQ(MemberNames(doc["CameraInfo"]).size(), 9u);
    EXPECT_EQ(MemberNames(doc["CameraProfile"]).size(), 5u);
    EXPECT_EQ(MemberNames(doc["ISPProfiles"]).size(), 21u);
    EXPECT_EQ(MemberNames(doc["ISPHeader"]).size(), 16u);
    EXPECT_FALSE(doc["ISPProfiles"].HasMember("MIPIFreq"));
    EXPECT_TRUE(HasValue(doc, "MIPIFreq", 800));
    EXPECT_TRUE(HasValue(doc["CameraInfo"], "Year", 24));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "Width", 1920));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "Height", 1080));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "PixelFormat", "UYVY"));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "Framerate", 30));
    EXPECT_TRUE(HasValue(doc["ISPHeader"], "ProductName", "QLS-AR0234-C"));
    EXPECT_TRUE(HasValue(doc["ISPHeader"], "BuildDate", "24-05-13 09:07:03"));
    // 0x4100 is not among the values set, so the profile flag reads 0x00.
    EXPECT_TRUE(HasValue(doc["ISPHeader"], "ProfileCheck", "0x00"));
    // The root ProductName is the one handed to the decoder, separate from the ISPHeader one
    // decoded from header bytes.
    EXPECT_TRUE(HasValue(doc, "ProductName", "Camera"));
}

TEST(DecodeRegister, CompleteQliExportDecodesEveryField) {
    // 0x6034 = 0x01F4 gives MIPIFreq 500; header bytes start at base 0 for this series.
    Values values = {{0x2000, 1280}, {0x2002, 720}, {0x6034, 0x01F4}};
    SensorConfigFile::SetBytes(values, 21, Text("QLI-AR0521"));
    const SensorConfigFile file = SensorConfigFile::QliExport("QLI-AR0521", values);
    ASSERT_EQ(file.RecordCount(), 134u);
    const std::vector<uint16_t> registers = SensorConfigFile::QliExportRegisters();
    // The QLI register list holds 0x2002 twice, yet the decode still yields one Height of 720 and
    // no warning.
    EXPECT_EQ(std::count(registers.begin(), registers.end(), 0x2002), 2);

    sim::LogCapture log;
    rapidjson::Document doc = DecodeAs("QLI", file);
    EXPECT_EQ(log.Count("is not in the sensor binary config file"), 0);

    // There are ten root members because the QLI series has no CameraInfo group.
    EXPECT_EQ(MemberNames(doc).size(), 10u);
    EXPECT_FALSE(doc.HasMember("CameraInfo"));
    EXPECT_EQ(MemberNames(doc["CameraProfile"]).size(), 5u);
    EXPECT_EQ(MemberNames(doc["ISPProfiles"]).size(), 21u);
    EXPECT_EQ(MemberNames(doc["ISPHeader"]).size(), 16u);
    EXPECT_TRUE(HasValue(doc, "MIPIFreq", 500));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "Width", 1280));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "Height", 720));
    EXPECT_TRUE(HasValue(doc["CameraProfile"], "PixelFormat", "NONE"));
    EXPECT_TRUE(HasValue(doc["ISPHeader"], "ProductName", "QLI-AR0521"));
}

TEST(DecodeRegister, FixedMembersCloseTheDocument) {
    // The empty series decodes no register group, as the last check shows: even with a record at
    // 0x3000, only the six fixed members remain.
    for (const char* series : {"QLS", "QLI", ""}) {
        SCOPED_TRACE(series);
        rapidjson::Document doc = DecodeAs(series, Export(series, {}));
        std::vector<std::string> names = MemberNames(doc);
        ASSERT_GE(names.size(), 6u);
        // The fixed members come last and in this order, whatever groups precede them.
        EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
                  (std::vector<std::string>{"UVCProfiles", "ProfileName", "ProductName",
                                            "GenerateDate", "ControlMode", "ProfileVersion"}));
        EXPECT_EQ(MemberNames(doc["UVCProfiles"]),
                  (std::vector<std::string>{
                      "ExposureTime", "ExposureGain", "ExposureMode", "WhiteBalanceMode",
                      "WhiteBalanceTemperature", "Brightness", "Contrast", "Hue", "Gamma",
                      "Saturation", "Sharpness", "Zoom", "Pan", "Tilt", "BacklightCompensation"}));
        for (const auto& member : doc["UVCProfiles"].GetObject()) {
            // Every UVCProfiles member is the integer 0 for all three series.
            EXPECT_TRUE(member.value.IsInt() && member.value.GetInt() == 0);
        }
        EXPECT_TRUE(HasValue(doc, "ProfileName", "SensorConfig"));
        EXPECT_TRUE(HasValue(doc, "ProductName", "Camera"));
        EXPECT_TRUE(HasValue(doc, "GenerateDate", ""));
        EXPECT_TRUE(HasValue(doc, "ControlMode", "ISP"));
        EXPECT_TRUE(HasValue(doc, "ProfileVersion", ""));
    }
    EXPECT_EQ(MemberNames(DecodeAs("", Export("", {{0x3000, 1}}))).size(), 6u);
}

TEST(DecodeRegister, LaterRecordsReplaceEarlierOnes) {
    SensorConfigFile file("QLS-Camera");
    // 0x3000 is recorded twice and the later 0x1805 wins, giving Year 24 and Month 5.
    file.Record(0x3000, 0x0101).Record(0x3000, 0x1805).Record(0x3118, 1).Record(0x311A, 2);
    // 0x3118 and 0x311A are overwritten with 0 and 0x10, so ExposureTime becomes 0x00000010 = 16.
    file.Record(0x3118, 0).Record(0x311A, 0x10);
    rapidjson::Document doc = DecodeAs("QLS", file);
    EXPECT_TRUE(HasValue(doc["CameraInfo"], "Year", 24));
    EXPECT_TRUE(HasValue(doc["CameraInfo"], "Month", 5));
    EXPECT_TRUE(HasValue(doc["ISPProfiles"], "ExposureTime", 0x10));
}

TEST(DecodeRegister, ReadingRecords) {
    struct Case {
        const char* name;
        std::string tail;
        KxDecodeRegister::RegisterValues expected;
        int warnings;
    };
    // The address is stored low byte first and the value high byte first: 00 30 reads as 0x3000
    // and 18 05 as 0x1805.
    const std::string record("\x00\x30\x18\x05", 4);
    // One to three trailing bytes are dropped with a single warning, and the complete records
    // before them are kept.
    const std::vector<Case> cases = {
        {"no records", "", {}, 0},
        {"one record, value high byte first", record, {{0x3000, 0x1805}}, 0},
        {"one byte left over", record + "\x02", {{0x3000, 0x1805}}, 1},
        {"an address without value", record + std::string("\x02\x30", 2), {{0x3000, 0x1805}}, 1},
        {"three bytes left over", record + std::string("\x02\x30\x01", 3), {{0x3000, 0x1805}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::LogCapture log;
        KxDecodeRegister decoder;
        std::istringstream in(c.tail);
        EXPECT_EQ(decoder.DecodeConfig(in), c.expected);
        EXPECT_EQ(log.Count("a register record takes 4 bytes"), c.warnings);
    }

    // The values accumulate over several reads.
    KxDecodeRegister decoder;
    std::istringstream first(record + std::string("\x02\x30\x00\x07", 4));
    decoder.DecodeConfig(first);
    std::istringstream second(std::string("\x02\x30\x00\x09", 4));
    // The first read stores 0x3000 and 0x3002 = 7; the second read replaces 0x3002 with 9 and
    // returns all the values held, not just its own.
    EXPECT_EQ(decoder.DecodeConfig(second),
              (KxDecodeRegister::RegisterValues{{0x3000, 0x1805}, {0x3002, 9}}));
}

// A register the file lacks leaves the members that need it out, with a warning each;
// everything else decodes.
TEST(DecodeRegister, MissingRegistersLeaveTheirMembersOut) {
    struct Case {
        const char* name;
        std::string series;
        const char* dropped;
        std::string group;
        std::vector<std::string> lost;
    };
    // Each dropped register loses exactly the listed members. A header word holds two bytes, so
    // 0x4054 carries header bytes 84 and 85: the last byte of ProductName (21 + 64 - 1) and the
    // first of LensID. Likewise 0x4072 carries bytes 114 and 115, the end of BuildDate and the
    // start of MIPIDataRate.
    const std::vector<Case> cases = {
        {"single word", "QLS", "0x3000", "CameraInfo", {"Year", "Month"}},
        {"second word of a 32-bit field", "QLS", "0x311A", "ISPProfiles", {"ExposureTime"}},
        {"fixed-point word", "QLI", "0x7000", "ISPProfiles", {"Brightness"}},
        {"root member", "QLI", "0x6034", "", {"MIPIFreq"}},
        {"last word of a byte run", "QLS", "0x4054", "ISPHeader", {"ProductName", "LensID"}},
        {"second word of a two-byte header field",
         "QLI",
         "0x0066",
         "ISPHeader",
         {"FixChecksum", "KDFWVersion"}},
        {"word after the build date", "QLS", "0x4072", "ISPHeader", {"BuildDate", "MIPIDataRate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dropped = static_cast<uint16_t>(std::stoul(c.dropped, nullptr, 16));
        std::vector<uint16_t> registers = c.series == "QLI"
                                              ? SensorConfigFile::QliExportRegisters()
                                              : SensorConfigFile::McuExportRegisters();
        // The file is built from the export's register list minus one address, with an empty value
        // map.
        std::erase(registers, dropped);
        SensorConfigFile file("Camera");
        file.Records(registers, {});
        sim::LogCapture log;
        rapidjson::Document doc = DecodeAs(c.series, file);
        const rapidjson::Value& owner = c.group.empty() ? doc : doc[c.group.c_str()];
        for (const std::string& property : c.lost) {
            EXPECT_FALSE(owner.HasMember(property.c_str())) << property;
        }
        // One warning names the dropped register for each lost member, and no other register is
        // reported missing.
        EXPECT_EQ(log.Count(std::string("Register ") + c.dropped +
                            " is not in the sensor binary config file; "),
                  static_cast<int>(c.lost.size()));
        EXPECT_EQ(log.Count("is not in the sensor binary config file"),
                  static_cast<int>(c.lost.size()));
        // The member counts are CameraInfo 9, CameraProfile 5, ISPProfiles 21 plus MIPIFreq at the
        // root as 22, and ISPHeader 16; QLI has no CameraInfo, so it gives 43 against 52.
        const std::size_t all = c.series == "QLI" ? 5 + 22 + 16 : 9 + 5 + 22 + 16;
        std::size_t decoded = doc.HasMember("MIPIFreq") ? 1 : 0;
        for (const char* group : {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}) {
            if (doc.HasMember(group)) {
                decoded += doc[group].MemberCount();
            }
        }
        EXPECT_EQ(decoded, all - c.lost.size());
    }

    // A file without records still has every group, each empty.
    sim::LogCapture log;
    rapidjson::Document doc = DecodeAs("QLS", SensorConfigFile("QLS-Camera"));
    for (const char* group : {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}) {
        ASSERT_TRUE(doc.HasMember(group));
        EXPECT_EQ(doc[group].MemberCount(), 0u);
    }
    EXPECT_FALSE(doc.HasMember("MIPIFreq"));
    // With no records every member warns once: 9 + 5 + 22 + 16 = 52.
    EXPECT_EQ(log.Count("is not in the sensor binary config file"), 9 + 5 + 22 + 16);
}

// Index entries that no table holds must still be decoded without undefined shifts or reads
// outside the register values.
TEST(DecodeRegister, UnusualIndexEntriesStayDefined) {
    struct Case {
        const char* name;
        unsigned int address;
        // The cases set group, property, start bit and width in bits, in that order.
        KxDecodeRegister::KxRegisterMatch match;
        const char* expectedJson;  // null: left out
    };
    // The records hold 0x1111, 0x2222, 0x3333 and 0x4444 at 0x1000 to 0x1006. With these, start 15
    // and width 64 read 0x1111222233334444, and width 48 reads 0x111122223333 = 18765284782899.
    // Start 7 with width 24 reads 0x111122 = 1118498. A field that needs words past those held, or
    // past 0xFFFE, is left out.
    const std::vector<Case> cases = {
        {"64 bits over four words", 0x1000, {"G", "Wide", 15, 64}, "1229801703532086340"},
        {"48 bits over three words", 0x1000, {"G", "Three", 15, 48}, "18765284782899"},
        {"start 7, two words", 0x1000, {"G", "Odd", 7, 24}, "1118498"},
        {"wider than the words held", 0x1000, {"G", "Huge", 15, 1 << 30}, nullptr},
        {"zero width", 0x1000, {"G", "Empty", 15, 0}, "0"},
        {"negative width", 0x1000, {"G", "Negative", 15, -5}, "0"},
        {"start far above the word", 0x1000, {"G", "High", 255, 8}, "0"},
        {"past the last register", 0xFFFE, {"G", "Edge", 15, 32}, nullptr},
        {"address beyond 16 bits", 0x11000, {"G", "Folded", 15, 16}, nullptr},
        {"header run past the last register",
         0xFFFE,
         {"ISPHeader", "ProductName", 7, 512},
         nullptr},
        {"header run of no bytes", 0x1000, {"ISPHeader", "LensID", 7, 4}, "\"\""},
        {"header byte of an unknown field", 0x1000, {"ISPHeader", "Other", 7, 800}, "17"},
    };
    SensorConfigFile file("Camera");
    file.Record(0x1000, 0x1111).Record(0x1002, 0x2222).Record(0x1004, 0x3333);
    file.Record(0x1006, 0x4444).Record(0xFFFE, 0xFFFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own one-entry index, so only that member is decoded into its group.
        KxDecodeRegister::RegisterIndex index = {{c.address, {c.match}}};
        rapidjson::Document doc = DecodeRecords(index, file);
        const rapidjson::Value& group = doc[c.match.groupName.c_str()];
        auto found = group.FindMember(c.match.propertyName.c_str());
        // 0x11000 is not folded onto 0x1000: that entry is left out although 0x1000 holds a value,
        // while a zero or negative width or a start bit of 255 gives 0.
        if (c.expectedJson == nullptr) {
            EXPECT_EQ(found, group.MemberEnd());
            continue;
        }
        ASSERT_NE(found, group.MemberEnd());
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        // The value is written as JSON, so numbers and strings are compared in one form, strings
        // with their quotes.
        found->value.Accept(writer);
        EXPECT_STREQ(text.GetString(), c.expectedJson);
    }
}

TEST(DecodeRegister, SeriesFromProductName) {
    struct Case {
        const char* name;
        std::string config;
        std::string productName;
        std::string expected;
    };
    // Each section names a series, and its products key holds a comma-separated list. A product
    // name matches when it contains any item, case-sensitively. So an empty item matches every
    // name, and the section name is returned even for a series the decoder does not decode.
    const std::vector<Case> cases = {
        {"prefix match", "[QLS]\nproducts = QLS-\n[QLI]\nproducts = QLI-\n", "QLS-AR0234", "QLS"},
        {"match anywhere in the name", "[ZEPM]\nproducts = AR0821\n", "KX ZEPM AR0821 C", "ZEPM"},
        {"any item of the list", "[QLM]\nproducts = A,B,QLM-\n", "QLM-1", "QLM"},
        {"no match", "[QLS]\nproducts = QLS-\n", "QLI-AR0234", ""},
        {"case-sensitive", "[QLS]\nproducts = QLS-\n", "qls-ar0234", ""},
        {"only the products key", "[QLS]\nnames = QLS-\n", "QLS-AR0234", ""},
        {"an empty item matches every name", "[ZEPS]\nproducts = X,,Y\n", "anything", "ZEPS"},
        {"sections outside the decoder's series are answered too",
         "[RECOVERY]\nproducts = KX-Recovery\n", "KX-Recovery", "RECOVERY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ScopedConfig serves this text as the configuration file for as long as config lives,
        // which is one loop pass.
        sim::ScopedConfig config(c.config);
        EXPECT_EQ(KxDecodeRegister().GetSeriesFromProductName(c.productName), c.expected);
    }
}

// A match stays the answer while the remaining sections are walked, wherever the matching
// section falls in the walk.
TEST(DecodeRegister, MatchIsKeptThroughTheOtherSections) {
    const std::vector<std::string> sections = {"QLS", "QLI", "QLM", "ZEPS", "ZEPM", "RECOVERY"};
    for (const std::string& matching : sections) {
        SCOPED_TRACE(matching);
        std::string text;
        for (const std::string& section : sections) {
            // Only the matching section lists CAM, which CAM-1 contains; the others list X, which
            // it lacks, so a later section that fails must not clear an earlier match.
            text += "[" + section + "]\nproducts = " + (section == matching ? "CAM" : "X") + "\n";
        }
        sim::ScopedConfig config(text);
        EXPECT_EQ(KxDecodeRegister().GetSeriesFromProductName("CAM-1"), matching);
    }
}

TEST(DecodeRegister, NoConfigurationFileMeansNoSeries) {
    sim::LogCapture log;
    // Without a ScopedConfig no configuration file is found, so the lookup logs that and gives an
    // empty series.
    EXPECT_EQ(KxDecodeRegister().GetSeriesFromProductName("QLS-AR0234"), "");
    EXPECT_TRUE(log.Contains("Config file not found at: "));
}

TEST(DecodeRegister, ModeMapsPassOtherValues) {
    // A code found in a map is converted, 12 to 1 and 0x3C01 to 2; any other code, or a property
    // without a map such as FlipMode, comes back unchanged.
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("ExposureMode", 12), 1u);
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("ExposureMode", 13), 13u);
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("FlickMode", 0x3C01), 2u);
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("WhiteBalanceMode", 0), 0u);
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("SpecialEffectMode", 7), 3u);
    EXPECT_EQ(KxDecodeRegister::ConvertModeValue("FlipMode", 12), 12u);
}
