/*
 * Checks how SensorProfileToJson turns a raw stored sensor-profile record into compact JSON text,
 * for the MCU and AP1302 sources. Each test builds a record with sim::StoredProfileRecord's
 * chained Byte, Word and Long setters, which take byte offsets. Record copies those bytes into a
 * KxSensorProfile. The test then matches the text directly, or parses it with Json and checks
 * member order with Keys and values with ExpectValues. The tests cover the checksum layout, member
 * sets and order per source, per-family value conversion, mode and pixel-format codes, and that
 * the produced texts load through ProfileConfig without log output.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "profiles/KxSensorProfile.h"
#include "profiles/ProfileConfig.h"
#include "sim/LogCapture.h"
#include "sim/StoredProfileRecord.h"

namespace {

using sim::StoredProfileRecord;
using Source = KxSensorProfileSource;

// Copies the builder's bytes into the front of the record's byte array. The length is taken from
// the builder, so the builder must not yield more bytes than the array holds.
KxSensorProfile Record(const StoredProfileRecord& stored) {
    KxSensorProfile record;
    const std::vector<uint8_t> bytes = stored.Bytes();
    std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
    return record;
}

// Renders the record for the given source and parses it back. A parse error is recorded as a test
// failure, but the document is still returned, so callers go on to look members up. yuy2 tells the
// converter that the camera's format list includes YUY2, which only changes how YUV code 80 is
// named.
rapidjson::Document Json(const StoredProfileRecord& stored, Source source, bool yuy2 = false) {
    rapidjson::Document document;
    document.Parse(SensorProfileToJson(Record(stored), source, yuy2).c_str());
    EXPECT_FALSE(document.HasParseError());
    return document;
}

// Collects member names in the order the parsed document holds them. Comparing the result with a
// vector therefore checks both the member set and its order.
std::vector<std::string> Keys(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.GetObject()) {
        keys.emplace_back(member.name.GetString());
    }
    return keys;
}

// One expected integer, looked up as document[group][key].
struct Expect {
    const char* group;
    const char* key;
    int64_t value;
};

// Checks each expectation in list order. A missing key hits ASSERT_TRUE, which returns from this
// helper, so later entries go unchecked. A wrong value only records a failure and the loop goes
// on. Both messages name the group and key.
void ExpectValues(const rapidjson::Document& document, const std::vector<Expect>& expected) {
    for (const Expect& e : expected) {
        const rapidjson::Value& group = document[e.group];
        ASSERT_TRUE(group.HasMember(e.key)) << e.group << "/" << e.key;
        EXPECT_EQ(group[e.key].GetInt64(), e.value) << e.group << "/" << e.key;
    }
}

// The checksum sits little-endian in bytes 78 and 79 and is the plain sum of bytes 0 to 77. With
// those 78 bytes at 0xFF the sum is 78 * 255 = 19890 = 0x4DB2, which matches the stored 0xB2,
// 0x4D. Long(12) shows a four-byte field read as unsigned 0xFFFFFFFF, not as -1.
TEST(SensorProfile, ChecksumIsTheSumOfTheBytesBeforeIt) {
    KxSensorProfile record;
    record.bytes.fill(0xFF);
    record.bytes[78] = 0xB2;
    record.bytes[79] = 0x4D;
    EXPECT_EQ(record.ComputeChecksum(), 78 * 0xFF);
    EXPECT_EQ(record.StoredChecksum(), 0x4DB2);
    EXPECT_EQ(record.ComputeChecksum(), record.StoredChecksum());
    EXPECT_EQ(record.Long(12), 0xFFFFFFFFu);
}

// An all-zero record gives the fixed header members with an empty product name and date, zero
// sizes and pixel format NONE. rfind at position 0 only tests that the text starts with this
// prefix. The second check finds no space, newline or tab anywhere, so the writer emits compact
// text.
TEST(SensorProfile, TextIsCompactWithTheFixedMembersFirst) {
    const std::string text = SensorProfileToJson(Record(StoredProfileRecord()), Source::MCU, false);
    EXPECT_EQ(text.rfind(R"({"ProfileName":"OSPProfile","ProductName":"","GenerateDate":"",)"
                         R"("ControlMode":"ISP","ProfileVersion":"2","CameraProfile":{"Width":0,)"
                         R"("Height":0,"Framerate":0,"PixelFormat":"NONE","Throughput":0},)"
                         R"("UVCProfiles":{"ExposureTime":0,)",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
}

// Both sources share the top-level, CameraProfile and UVCProfiles lists and differ only in
// ISPProfiles. MCU puts backlight, brightness, contrast, denoise and sharpness after JpegQual and
// adds TriggerMode. AP1302 lists these controls among the first, after WhiteBalanceTemperature,
// and has no TriggerMode.
TEST(SensorProfile, MembersComeInEachFamilysOrder) {
    const std::vector<std::string> uvc = {"ExposureTime",
                                          "ExposureGain",
                                          "ExposureMode",
                                          "WhiteBalanceMode",
                                          "WhiteBalanceTemperature",
                                          "BacklightCompensation",
                                          "Brightness",
                                          "Contrast",
                                          "Saturation",
                                          "Gamma",
                                          "Sharpness",
                                          "Zoom",
                                          "Pan",
                                          "Tilt"};
    const std::vector<std::string> mcuIsp = {"ExposureTime",
                                             "ExposureMinTime",
                                             "ExposureMaxTime",
                                             "ExposureGain",
                                             "ExposureMode",
                                             "WhiteBalanceMode",
                                             "WhiteBalanceTemperature",
                                             "Saturation",
                                             "Gamma",
                                             "FlipMode",
                                             "SpecialEffectMode",
                                             "Zoom",
                                             "Pan",
                                             "Tilt",
                                             "FlickMode",
                                             "JpegQual",
                                             "BacklightCompensation",
                                             "Brightness",
                                             "Contrast",
                                             "Denoise",
                                             "Sharpness",
                                             "TriggerMode",
                                             "eHDRMode",
                                             "eHDRRatioMin",
                                             "eHDRRatioMax",
                                             "eHDRAtmWeight",
                                             "eHDRAtmMax",
                                             "eHDRExposureMinNumber",
                                             "eHDRExposureMaxNumber"};
    const std::vector<std::string> ap1302Isp = {"ExposureTime",
                                                "ExposureMinTime",
                                                "ExposureMaxTime",
                                                "ExposureGain",
                                                "ExposureMode",
                                                "WhiteBalanceMode",
                                                "WhiteBalanceTemperature",
                                                "BacklightCompensation",
                                                "Brightness",
                                                "Contrast",
                                                "Saturation",
                                                "Gamma",
                                                "Denoise",
                                                "Sharpness",
                                                "FlipMode",
                                                "SpecialEffectMode",
                                                "Zoom",
                                                "Pan",
                                                "Tilt",
                                                "FlickMode",
                                                "JpegQual",
                                                "eHDRMode",
                                                "eHDRRatioMin",
                                                "eHDRRatioMax",
                                                "eHDRAtmWeight",
                                                "eHDRAtmMax",
                                                "eHDRExposureMinNumber",
                                                "eHDRExposureMaxNumber"};
    // Each pair copies its vector into the structured binding, and the same all-zero record is
    // rendered once per source.
    for (auto [source, isp] :
         {std::pair{Source::MCU, mcuIsp}, std::pair{Source::AP1302, ap1302Isp}}) {
        const rapidjson::Document document = Json(StoredProfileRecord(), source);
        EXPECT_EQ(Keys(document),
                  (std::vector<std::string>{"ProfileName", "ProductName", "GenerateDate",
                                            "ControlMode", "ProfileVersion", "CameraProfile",
                                            "UVCProfiles", "ISPProfiles"}));
        EXPECT_EQ(Keys(document["CameraProfile"]),
                  (std::vector<std::string>{"Width", "Height", "Framerate", "PixelFormat",
                                            "Throughput"}));
        EXPECT_EQ(Keys(document["UVCProfiles"]), uvc);
        EXPECT_EQ(Keys(document["ISPProfiles"]), isp);
    }
}

// Zero bytes do not mean zero values, since several UVC fields carry an offset. With the tilt
// formula used in FieldsAreConvertedPerFamily, a zero word gives (0 - 180) * 3600 + 0.5 =
// -647999.5, which truncates to the -647999 expected here for Pan and Tilt. The five ISP controls
// listed per source differ: MCU reads the zero words as negative values, AP1302 reads them as 0.
TEST(SensorProfile, AllZeroRecordReadsAsTheCamerasToolsShowIt) {
    const std::vector<Expect> shared = {
        {"UVCProfiles", "ExposureMode", 0}, {"UVCProfiles", "BacklightCompensation", 240},
        {"UVCProfiles", "Brightness", 16},  {"UVCProfiles", "Contrast", 5},
        {"UVCProfiles", "Sharpness", 32},   {"UVCProfiles", "Gamma", -3},
        {"UVCProfiles", "Pan", -647999},    {"UVCProfiles", "Tilt", -647999},
        {"ISPProfiles", "ExposureMode", 0},
    };
    const rapidjson::Document mcu = Json(StoredProfileRecord(), Source::MCU);
    EXPECT_STREQ(mcu["CameraProfile"]["PixelFormat"].GetString(), "NONE");
    ExpectValues(mcu, shared);
    ExpectValues(mcu, {{"ISPProfiles", "BacklightCompensation", -150},
                       {"ISPProfiles", "Brightness", -10},
                       {"ISPProfiles", "Contrast", -50},
                       {"ISPProfiles", "Denoise", -20},
                       {"ISPProfiles", "Sharpness", -20}});
    const rapidjson::Document ap1302 = Json(StoredProfileRecord(), Source::AP1302);
    ExpectValues(ap1302, shared);
    ExpectValues(ap1302, {{"ISPProfiles", "BacklightCompensation", 0},
                          {"ISPProfiles", "Brightness", 0},
                          {"ISPProfiles", "Contrast", 0},
                          {"ISPProfiles", "Denoise", 0},
                          {"ISPProfiles", "Sharpness", 0}});
}

// A record with every converted field set, used by FieldsAreConvertedPerFamily. Offsets are byte
// positions in the record. The notes on the words give the fixed-point value each one is taken as
// and, where it differs, the UVC-side arithmetic that the expectations repeat.
StoredProfileRecord SampleRecord() {
    return StoredProfileRecord()
        .Byte(0, 2)
        .Word(3, 1920)
        .Word(5, 1080)
        .Byte(7, 80)
        .Word(9, 1000)
        .Byte(11, 60)
        .Long(12, 70000)
        .Long(16, 4000000000u)
        .Byte(22, 9)
        .Long(23, 123456)
        .Byte(27, 200)
        .Word(28, 0x0F80)  // backlight: biased 0x0080 = 0.5; UVC 0xF8 = 248 -> 248 - 3856
        .Byte(30, 15)
        .Word(31, 6500)
        .Word(33, 0x1800)  // brightness: biased 0x0800 = 0.5; UVC byte 0x18 = 24 -> -216
        .Word(35, 0x4800)  // contrast: biased 0xF800 = -0.5; UVC 4 -> 9
        .Word(37, 0xF800)  // saturation: -0.5; UVC byte 0xF8
        .Word(39, 0x2400)  // gamma: 2.25; UVC (2000 + 250 - 399) / 100
        .Word(41, 0x1000)  // denoise: biased 0xF000 = -1
        .Word(43, 0x2400)  // sharpness: biased 0x0400 = 0.25; UVC byte 0x24 = 36 -> -188
        .Byte(45, 0xFE)
        .Byte(46, 0x13)
        .Word(49, 0x0180)  // zoom: 1.5
        .Word(51, 0x0081)  // pan: 129 * 360 / 256 - 180 = 1.40625 degrees
        .Word(53, 0xFF80)  // tilt: -0.5
        .Word(55, 0x0383)
        .Word(57, 0x3C01)
        .Byte(59, 85)
        .Word(60, 0x7FFF)
        .Word(62, 0x002B)   // 0b101011: minimum 3, maximum 5
        .Word(64, 0x0380)   // 3.5
        .Word(66, 0xFE80)   // -1.5
        .Word(68, 0x0C00)   // 0.75
        .Word(70, 0x1800);  // 1.5
}

// The shared list holds for both sources, while the per-source lists show the same word mapped
// differently: the backlight word 0x0F80 reads 5 for MCU and 155 for AP1302. Pan 0x0081 is 129 *
// 360 / 256 - 180 = 1.40625 degrees; times 3600 plus 0.5 it gives 5063 on the UVC side, and 1290 /
// 256 gives 5 on the ISP side. Zoom 1.5 gives 150 and 15. The eHDR ratios 3.5 and -1.5 come out as
// 3 and -1. The UVC tilt expectation puts 0xFF80 through the pan formula unsigned.
TEST(SensorProfile, FieldsAreConvertedPerFamily) {
    const std::vector<Expect> shared = {
        {"CameraProfile", "Width", 1920},
        {"CameraProfile", "Height", 1080},
        {"CameraProfile", "Framerate", 60},
        {"CameraProfile", "Throughput", 1000},
        {"UVCProfiles", "ExposureTime", 123456},
        {"UVCProfiles", "ExposureGain", 200},
        {"UVCProfiles", "ExposureMode", 0},
        {"UVCProfiles", "WhiteBalanceMode", 1},
        {"UVCProfiles", "WhiteBalanceTemperature", 6500},
        {"UVCProfiles", "BacklightCompensation", 248 - 3856},
        {"UVCProfiles", "Brightness", 24 - 240},
        {"UVCProfiles", "Contrast", 9},
        {"UVCProfiles", "Saturation", 0xF8},
        {"UVCProfiles", "Gamma", 18},
        {"UVCProfiles", "Sharpness", 36 - 224},
        {"UVCProfiles", "Zoom", 150},
        {"UVCProfiles", "Pan", 5063},
        {"UVCProfiles", "Tilt", static_cast<int64_t>((0xFF80 * 360.0 / 256 - 180) * 3600 + 0.5)},
        {"ISPProfiles", "ExposureTime", 123456},
        {"ISPProfiles", "ExposureMinTime", 70000},
        {"ISPProfiles", "ExposureMaxTime", 4000000000},
        {"ISPProfiles", "ExposureGain", 200},
        {"ISPProfiles", "ExposureMode", 2},
        {"ISPProfiles", "WhiteBalanceMode", 1},
        {"ISPProfiles", "Saturation", -5},
        {"ISPProfiles", "Gamma", 22},
        {"ISPProfiles", "FlipMode", 2},
        {"ISPProfiles", "SpecialEffectMode", 1},
        {"ISPProfiles", "Zoom", 15},
        {"ISPProfiles", "Pan", 0x0081 * 10 / 256},
        {"ISPProfiles", "Tilt", -5},
        {"ISPProfiles", "FlickMode", 2},
        {"ISPProfiles", "JpegQual", 85},
        {"ISPProfiles", "eHDRMode", 1},
        {"ISPProfiles", "eHDRRatioMin", 3},
        {"ISPProfiles", "eHDRRatioMax", -1},
        {"ISPProfiles", "eHDRAtmWeight", 18},
        {"ISPProfiles", "eHDRAtmMax", 15},
        {"ISPProfiles", "eHDRExposureMinNumber", 3},
        {"ISPProfiles", "eHDRExposureMaxNumber", 5},
    };
    const rapidjson::Document mcu = Json(SampleRecord(), Source::MCU);
    ExpectValues(mcu, shared);
    ExpectValues(mcu, {{"ISPProfiles", "BacklightCompensation", 5},
                       {"ISPProfiles", "Brightness", 5},
                       {"ISPProfiles", "Contrast", -5},
                       {"ISPProfiles", "Denoise", -10},
                       {"ISPProfiles", "Sharpness", 2},
                       {"ISPProfiles", "TriggerMode", 3}});
    // The AP1302 rendering of the same record keeps every shared value. Only the five ISP image
    // controls change, and TriggerMode is absent.
    const rapidjson::Document ap1302 = Json(SampleRecord(), Source::AP1302);
    ExpectValues(ap1302, shared);
    ExpectValues(ap1302, {{"ISPProfiles", "BacklightCompensation", 155},
                          {"ISPProfiles", "Brightness", 15},
                          {"ISPProfiles", "Contrast", 45},
                          {"ISPProfiles", "Denoise", 10},
                          {"ISPProfiles", "Sharpness", 22}});
    EXPECT_FALSE(ap1302["ISPProfiles"].HasMember("TriggerMode"));
}

// A mode code missing from its table reads as 0, as WhiteBalanceMode, SpecialEffectMode,
// TriggerMode and eHDRMode do here. The exposure and flicker codes chosen here are listed and read
// as 1. AP1302 has its own lookup, checked on its own below.
TEST(SensorProfile, ModeCodesOutsideTheirTablesReadAsZero) {
    const rapidjson::Document document = Json(StoredProfileRecord()
                                                  .Byte(22, 12)
                                                  .Byte(30, 7)
                                                  .Byte(46, 0x05)
                                                  .Word(55, 0x0384)
                                                  .Word(57, 0x3201)
                                                  .Word(60, 0x7FFE),
                                              Source::MCU);
    ExpectValues(document, {{"UVCProfiles", "ExposureMode", 1},
                            {"ISPProfiles", "ExposureMode", 1},
                            {"ISPProfiles", "WhiteBalanceMode", 0},
                            {"ISPProfiles", "SpecialEffectMode", 0},
                            {"ISPProfiles", "TriggerMode", 0},
                            {"ISPProfiles", "FlickMode", 1},
                            {"ISPProfiles", "eHDRMode", 0}});
    ExpectValues(Json(StoredProfileRecord().Word(57, 14), Source::AP1302),
                 {{"ISPProfiles", "FlickMode", 3}});
}

// Code 80 is named YUY2 only when YUY2 is listed, and UYVY otherwise. Code 1 is MJPG either way,
// and code 2 stays NONE even with YUY2 listed, so the listing affects only code 80.
TEST(SensorProfile, YuvCodeIsNamedAfterTheCamerasFormatList) {
    struct Case {
        uint8_t code;
        bool yuy2Listed;
        const char* name;
    };
    for (const Case& c : {Case{80, false, "UYVY"}, Case{80, true, "YUY2"}, Case{1, true, "MJPG"},
                          Case{1, false, "MJPG"}, Case{2, true, "NONE"}}) {
        const rapidjson::Document document =
            Json(StoredProfileRecord().Byte(7, c.code), Source::MCU, c.yuy2Listed);
        EXPECT_STREQ(document["CameraProfile"]["PixelFormat"].GetString(), c.name)
            << int{c.code} << " " << c.yuy2Listed;
    }
}

// Setting every byte before the checksum to 0xFF drives each field to its extreme. Bytes 78 and 79
// are not touched by this loop.
TEST(SensorProfile, TextLoadsBackAsACameraProfile) {
    StoredProfileRecord extreme;
    for (std::size_t offset = 0; offset < 78; ++offset) {
        extreme.Byte(offset, 0xFF);
    }
    // Each record, in both sources and with YUY2 listed, must load with result 0 and leave no log
    // entry. This keeps the converter's output inside what the loader accepts.
    for (const StoredProfileRecord& stored : {StoredProfileRecord(), SampleRecord(), extreme}) {
        for (Source source : {Source::MCU, Source::AP1302}) {
            sim::LogCapture log;
            ProfileConfig profile(nullptr);
            EXPECT_EQ(profile.LoadProfileConfig(SensorProfileToJson(Record(stored), source, true)),
                      0);
            EXPECT_TRUE(log.Empty());
        }
    }
}

}  // namespace
