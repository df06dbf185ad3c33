/*
 * Decodes a sensor binary configuration file into a camera-profile JSON document. DecodeConfig
 * fills registerValues_ with 16-bit words keyed by register address. BuildRegisterIndex turns the
 * tables from GroupsForSeries into a map from each register to the fields that begin there.
 * DecodeToJson walks that map and lets ExtractRegisterValue route each field to bit extraction,
 * fixed-point scaling or header decoding, all of which read words through RegisterWord and
 * RegisterBytes. Text copies strings into the document's allocator, which is held only while
 * DecodeToJson runs, so any method that builds string values must be reached from there.
 * registerValues_ is never cleared, so a second decode merges with the first.
 */
#include "profiles/KxDecodeRegister.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "cameras/KxSensorConfigFile.h"
#include "core/KxLogger.h"
#include "core/KxReadConfig.h"
#include "profiles/KxZEPIRegister.h"
#include "profiles/KxZEPSRegister.h"

namespace {

// The highest address a 16-bit register can have; RegisterWord reports any computed address above
// it as missing rather than letting it wrap.
constexpr uint64_t kLastRegister = 0xFFFF;

// Shifts and masks stay defined for every width an index may carry.
uint64_t ShiftRight(uint64_t value, int64_t bits) {
    // A zero or negative shift leaves the value as it is, and 64 or more yields 0, because
    // shifting a uint64_t by 64 is undefined.
    if (bits <= 0) {
        return value;
    }
    return bits >= 64 ? 0 : value >> bits;
}

uint64_t LowBits(uint64_t value, int64_t bits) {
    // A width of 0 or less keeps no bits; a negative width can come from the int32_t cast of a
    // huge unsigned width. A width of 64 or more keeps every bit and so avoids the undefined 1 <<
    // 64.
    if (bits <= 0) {
        return 0;
    }
    return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

// Properties listed here are decoded by CalculateProperties before any group or bit-field
// handling, whatever group they come from.
bool IsFixedPoint(std::string_view property) {
    static constexpr std::string_view kFixedPoint[] = {"BacklightCompensation",
                                                       "Brightness",
                                                       "Contrast",
                                                       "Denoise",
                                                       "Gamma",
                                                       "Saturation",
                                                       "Sharpness",
                                                       "Zoom",
                                                       "Pan",
                                                       "Tilt"};
    for (std::string_view name : kFixedPoint) {
        if (property == name) {
            return true;
        }
    }
    return false;
}

// Fields whose extracted value is passed through ConvertModeValue.
bool IsModeProperty(std::string_view property) {
    return property == "ExposureMode" || property == "WhiteBalanceMode" ||
           property == "SpecialEffectMode" || property == "FlickMode";
}

// The signed 4.12 reading of a word.
double Signed4Dot12(uint16_t word) {
    // The word is read as two's complement and divided by 2^12: 0x1800 gives 1.5, and 0xF000 gives
    // -1.0.
    return static_cast<int16_t>(word) / 4096.0;
}

// The unsigned 8.8 reading of a word.
double Unsigned8Dot8(uint16_t word) {
    // The high byte is the integer part and the low byte counts 256ths: 0x0180 gives 1 + 128/256 =
    // 1.5.
    return (word >> 8) + (word & 0xFF) / 256.0;
}

// The number of bytes a byte-run header field covers.
uint64_t RunLength(int32_t width) {
    // Counts whole bytes only: width 64 gives 8 and width 12 gives 1. A width of 0 or less gives
    // 0, which makes ConvertHeaderArray read no bytes.
    return width > 0 ? static_cast<uint64_t>(width) / 8 : 0;
}

}  // namespace

KxDecodeRegister::RegisterValues KxDecodeRegister::DecodeConfig(std::istream& in) {
    unsigned char record[kx::kSensorConfigRecordSize];
    std::streamsize fragment = 0;
    // Each record is read in two halves so that a short tail can be measured: first the address as
    // two little-endian bytes, then the value as two big-endian bytes.
    while (true) {
        in.read(reinterpret_cast<char*>(record), 2);
        if (in.gcount() < 2) {
            // Zero bytes here means the stream ended exactly on a record boundary, so no warning
            // follows.
            fragment = in.gcount();
            break;
        }
        in.read(reinterpret_cast<char*>(record) + 2, 2);
        if (in.gcount() < 2) {
            fragment = 2 + in.gcount();
            break;
        }
        // For example, the bytes 34 12 AB CD store 0xABCD at register 0x1234. A later record for
        // 0x1234 overwrites that value.
        const auto address = static_cast<uint16_t>(record[0] | (record[1] << 8));
        registerValues_[address] = static_cast<uint16_t>((record[2] << 8) | record[3]);
    }
    if (fragment > 0) {
        KXLOG_WARN(
            "Ignored the last {} bytes of the sensor binary config file: a register "
            "record takes {} bytes.",
            fragment, kx::kSensorConfigRecordSize);
    }
    // Returns a copy; the member map keeps accumulating across calls.
    return registerValues_;
}

std::string KxDecodeRegister::GetSeriesFromProductName(std::string productName) {
    KxReadConfig reader;
    std::string path = reader.CheckConfigFile(reader.GetConfigPath("KxConfig"));
    // With no configuration file there is no series, so GroupsForSeries yields no groups.
    if (path.empty()) {
        return {};
    }
    ConfigMap config;
    reader.ReadConfigFile(path, config);
    // Every section is looked at, so with overlapping product lists the last match wins.
    std::string series;
    for (const auto& [section, keys] : config) {
        auto products = keys.find("products");
        if (products == keys.end()) {
            continue;
        }
        for (const std::string& product : products->second) {
            // This is a substring match, so a short product entry matches every longer product
            // name that contains it.
            if (productName.find(product) != std::string::npos) {
                series = section;
                break;
            }
        }
    }
    return series;
}

void KxDecodeRegister::BuildRegisterIndex(RegisterIndex& index, const RegisterGroups& groups) {
    for (const auto& [groupName, table] : groups) {
        for (const auto& [propertyName, info] : table) {
            // Entries are appended without clearing the index, so indexing the same groups twice
            // lists every field twice under its register.
            index[info.registerAddress].push_back(
                {groupName, propertyName, info.startBit, static_cast<int32_t>(info.width)});
        }
    }
}

KxDecodeRegister::RegisterGroups KxDecodeRegister::GroupsForSeries(const std::string& series) {
    // Series names must match exactly. An unknown or empty series gives no groups, and
    // DecodeToJson then emits only the fixed profile members.
    if (series == "QLI") {
        return {{"CameraProfile", KxZEPIRegister::CameraProfile},
                {"ISPProfiles", KxZEPIRegister::ISPCtrl},
                {"ISPHeader", KxZEPIRegister::ISPHeader}};
    }
    if (series == "ZEPS" || series == "ZEPM" || series == "QLS" || series == "QLM") {
        return {{"CameraInfo", KxZEPSRegister::CameraInfo},
                {"CameraProfile", KxZEPSRegister::CameraProfile},
                {"ISPProfiles", KxZEPSRegister::ISPCtrl},
                {"ISPHeader", KxZEPSRegister::ISPHeader}};
    }
    return {};
}

void KxDecodeRegister::DecodeToJson(rapidjson::Document& doc, std::istream& in,
                                    const RegisterIndex& index) {
    // SetObject discards whatever doc held before.
    doc.SetObject();
    rapidjson::Document::AllocatorType& allocator = doc.GetAllocator();
    allocator_ = &allocator;
    // The guard clears allocator_ on every exit, including an exception, so Text can never later
    // use the allocator of a destroyed document.
    struct AllocatorReset {
        rapidjson::Document::AllocatorType*& allocator;
        ~AllocatorReset() { allocator = nullptr; }
    } reset{allocator_};

    // Register values must be loaded before the index is walked, because every extractor reads
    // them.
    DecodeConfig(in);
    // The unordered index is walked in hash order, so groups and their members do not follow the
    // order of the tables.
    for (const auto& [registerAddress, matches] : index) {
        for (const KxRegisterMatch& match : matches) {
            // A non-owning key used only for lookups. The group member itself is created with a
            // copied name the first time any of its fields is met.
            const rapidjson::Value groupKey(rapidjson::StringRef(
                match.groupName.data(), static_cast<rapidjson::SizeType>(match.groupName.size())));
            // The group is created before its value is tried, so a group whose fields are all
            // missing still appears as an empty object.
            if (!doc.HasMember(groupKey)) {
                doc.AddMember(Text(match.groupName), rapidjson::Value(rapidjson::kObjectType),
                              allocator);
            }
            rapidjson::Value value = ExtractRegisterValue(registerAddress, match);
            if (value.IsNull()) {
                continue;
            }
            // MIPIFreq is placed at the document root instead of inside its group.
            if (match.propertyName == "MIPIFreq") {
                doc.AddMember(Text(match.propertyName), value, allocator);
            } else {
                doc.FindMember(groupKey)->value.AddMember(Text(match.propertyName), value,
                                                          allocator);
            }
        }
    }
    // Runs while allocator_ is still set, because it needs Text for the product name.
    AddOSPSchema(doc);
}

uint64_t KxDecodeRegister::ConvertModeValue(std::string propertyName, uint64_t rawValue) {
    struct ModeCode {
        std::string_view property;
        uint64_t raw;
        uint64_t mode;
    };
    static constexpr ModeCode kModeCodes[] = {
        {"ExposureMode", 0, 0},       {"ExposureMode", 12, 1},     {"ExposureMode", 9, 2},
        {"WhiteBalanceMode", 7, 0},   {"WhiteBalanceMode", 15, 1}, {"SpecialEffectMode", 0, 0},
        {"SpecialEffectMode", 3, 1},  {"SpecialEffectMode", 6, 2}, {"SpecialEffectMode", 7, 3},
        {"SpecialEffectMode", 15, 4}, {"FlickMode", 0, 0},         {"FlickMode", 0x3201, 1},
        {"FlickMode", 0x3C01, 2},     {"FlickMode", 14, 3},
    };
    // The first matching (property, raw) pair wins. For example, ExposureMode 12 becomes 1 and
    // FlickMode 0x3C01 becomes 2, while ExposureMode 5 has no entry and comes back as 5.
    for (const ModeCode& code : kModeCodes) {
        if (code.property == propertyName && code.raw == rawValue) {
            return code.mode;
        }
    }
    return rawValue;
}

rapidjson::Value KxDecodeRegister::ExtractRegisterValue(uint32_t registerAddress,
                                                        const KxRegisterMatch& match) {
    // Fixed-point names are checked first, so they go to CalculateProperties even when they sit in
    // the ISPHeader group.
    if (IsFixedPoint(match.propertyName)) {
        return CalculateProperties(registerAddress, match);
    }
    if (match.groupName == "ISPHeader") {
        return DecodeHeader(registerAddress, match);
    }
    // startBit counts down from 15 within the word, so the field's lowest bit in the first word is
    // start + 1 - width.
    const int64_t start = match.startBit;
    const int64_t width = match.width;
    uint64_t value = 0;
    // Single-word case. Start 7 with width 4 shifts right by 4 and keeps 4 bits, giving bits 7 to
    // 4. Start 15 with width 16 keeps the whole word.
    if (start + 1 >= width) {
        std::optional<uint16_t> word = RegisterWord(registerAddress, 0, match);
        if (!word) {
            return {};
        }
        value = LowBits(ShiftRight(*word, start + 1 - width), width);
    } else {
        // Otherwise the words are concatenated with the first as the most significant. For
        // example, start 15 with width 32 gives ((32 - 16) >> 4) + 1 = 2 words, exactly 32 bits,
        // so no shift is applied before masking.
        const int64_t words = ((width - start - 1) >> 4) + 1;
        for (int64_t offset = 0; offset < words; ++offset) {
            std::optional<uint16_t> word = RegisterWord(registerAddress, offset, match);
            if (!word) {
                return {};
            }
            value = (value << 16) + *word;
        }
        if (16 * words != width) {
            value = ShiftRight(value, start + 1);
        }
        value = LowBits(value, width);
    }
    // Mode mapping runs on the masked value, before the PixelFormat check.
    if (IsModeProperty(match.propertyName)) {
        value = ConvertModeValue(match.propertyName, value);
    }
    if (match.propertyName == "PixelFormat") {
        // Code 80 reads as UYVY, 1 as MJPG, and anything else as NONE.
        return Text(value == 80 ? "UYVY" : value == 1 ? "MJPG" : "NONE");
    }
    // Every other field becomes an unsigned 64-bit number.
    rapidjson::Value result;
    result.SetUint64(value);
    return result;
}

rapidjson::Value KxDecodeRegister::CalculateProperties(uint32_t registerAddress,
                                                       const KxRegisterMatch& match) {
    std::optional<uint16_t> read = RegisterWord(registerAddress, 0, match);
    if (!read) {
        return {};
    }
    const uint16_t word = *read;
    const std::string& property = match.propertyName;
    // The AP1302 registers carry no offset; the MCU registers of the same fields do.
    double value = 0;
    // At 0x501A only the low byte counts, scaled by 256 and then by 10: a low byte of 2 gives
    // 5120.
    if (property == "BacklightCompensation" && registerAddress == 0x501A) {
        return rapidjson::Value(static_cast<int32_t>((word & 0xFF) * 256.0 * 10));
    }
    if (property == "BacklightCompensation") {
        // The high byte is read as a signed integer, except that 128 stays positive. For example,
        // 0x0F80 gives 15 + 0.5 - 15 = 0.5, so the result is 5.
        int integerPart = word >> 8;
        if (integerPart > 128) {
            integerPart -= 256;
        }
        value = integerPart + (word & 0xFF) / 256.0 - 15.0;
    } else if (property == "Brightness") {
        // For example, 0x1000 at any register other than 0x7000 gives 1.0 - 1.0 = 0.
        value = Signed4Dot12(word) - (registerAddress == 0x7000 ? 0.0 : 1.0);
    } else if (property == "Contrast") {
        value = Signed4Dot12(word) - (registerAddress == 0x7002 ? 0.0 : 5.0);
    } else if (property == "Denoise") {
        value = Signed4Dot12(word) - (registerAddress == 0x700C ? 0.0 : 2.0);
    } else if (property == "Sharpness") {
        value = Signed4Dot12(word) - (registerAddress == 0x7010 ? 0.0 : 2.0);
    } else if (property == "Gamma" || property == "Saturation") {
        value = Signed4Dot12(word);
    } else {
        // Zoom, Pan and Tilt are read as unsigned 8.8: 0x0180 gives 1.5, which is returned as 15.
        value = Unsigned8Dot8(word);
    }
    // The value is rounded to hundredths before scaling, and the later cast truncates: 1.234
    // becomes 1.23, then 12.3, then 12.
    value = std::round(value * 100.0) / 100.0;
    // Tenths of the unit, as the profile's ISP values are scaled.
    return rapidjson::Value(static_cast<int32_t>(value * 10.0));
}

rapidjson::Value KxDecodeRegister::DecodeHeader(uint32_t registerAddress,
                                                const KxRegisterMatch& match) {
    const std::string& property = match.propertyName;
    // Strings and byte arrays that start at byte 1 of the register.
    if (property == "SensorFuseID" || property == "ProductName" || property == "LensID" ||
        property == "BuildDate" || property == "ContentLength") {
        return ConvertHeaderArray(registerAddress, match);
    }
    // Two-byte fields that run into the next word.
    if (property == "KDFWVersion" || property == "ContentOffset" || property == "SensorType" ||
        property == "VendorFWVersion" || property == "CustomNumber" || property == "MIPIDataRate" ||
        property == "FixChecksum" || property == "ContentChecksum" || property == "TotalChecksum") {
        return ConvertCrossRegHeader(registerAddress, match);
    }
    // Any other header property is the single byte b[0], which is the high byte of its register.
    std::optional<std::vector<uint8_t>> bytes = RegisterBytes(registerAddress, 0, 0, match);
    if (!bytes) {
        return {};
    }
    if (property == "ProfileCheck") {
        // For example, a byte of 0xA5 gives the text 0xa5.
        return Text(fmt::format("0x{:02x}", (*bytes)[0]));
    }
    return rapidjson::Value(static_cast<unsigned>((*bytes)[0]));
}

rapidjson::Value KxDecodeRegister::ConvertHeaderArray(uint32_t registerAddress,
                                                      const KxRegisterMatch& match) {
    const std::string& property = match.propertyName;
    // Bytes b[1] to b[last] are read, so b[0], the register's high byte, is always skipped.
    // BuildDate therefore reads six bytes and ContentLength four.
    uint64_t last = 0;
    if (property == "BuildDate") {
        last = 6;
    } else if (property == "ContentLength") {
        last = 4;
    } else {
        // Other arrays cover width / 8 bytes. Width 64 reads b[1] to b[8] across five words, and a
        // width below 8 reads nothing and yields an empty text.
        last = RunLength(match.width);
    }
    std::optional<std::vector<uint8_t>> bytes = RegisterBytes(registerAddress, 1, last, match);
    if (!bytes) {
        return {};
    }
    const std::vector<uint8_t>& b = *bytes;
    if (property == "BuildDate") {
        // Each of the six bytes is printed in decimal, padded to at least two digits, and joined
        // as a-b-c d:e:f.
        return Text(
            fmt::format("{:02}-{:02}-{:02} {:02}:{:02}:{:02}", b[0], b[1], b[2], b[3], b[4], b[5]));
    }
    if (property == "ContentLength") {
        rapidjson::Value length;
        // Little-endian. b[3] is widened to uint32_t first so that shifting it by 24 cannot
        // overflow int.
        length.SetUint(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
        return length;
    }
    if (property == "SensorFuseID") {
        // Each byte becomes two lowercase hex digits, in stored order.
        std::string hex;
        for (uint8_t byte : b) {
            hex += fmt::format("{:02x}", byte);
        }
        return Text(hex);
    }
    // The text ends at the first NUL, so padding after a name is dropped; with no NUL the whole
    // run is kept.
    std::string text(b.begin(), b.end());
    return Text(text.substr(0, text.find('\0')));
}

rapidjson::Value KxDecodeRegister::ConvertCrossRegHeader(uint32_t registerAddress,
                                                         const KxRegisterMatch& match) {
    // Reads b[1] and b[2]: the low byte of the register and the high byte of the next word. For
    // example, the words 0x1203 and 0x0499 give low 0x03 and high 0x04.
    std::optional<std::vector<uint8_t>> bytes = RegisterBytes(registerAddress, 1, 2, match);
    if (!bytes) {
        return {};
    }
    const uint8_t low = (*bytes)[0];
    const uint8_t high = (*bytes)[1];
    const std::string& property = match.propertyName;
    if (property == "KDFWVersion") {
        // For example, low 3 and high 4 give the text 3.4.
        return Text(fmt::format("{}.{}", low, high));
    }
    // Little-endian: low 0x03 and high 0x04 give 0x0403 = 1027.
    const unsigned number = low + 256u * high;
    if (property == "FixChecksum" || property == "ContentChecksum" || property == "TotalChecksum") {
        // Checksums are written as 0x followed by four lowercase hex digits.
        return Text(fmt::format("0x{:04x}", number));
    }
    return rapidjson::Value(number);
}

void KxDecodeRegister::AddOSPSchema(rapidjson::Document& doc) {
    rapidjson::Document::AllocatorType& allocator = doc.GetAllocator();
    // Each UVC control is fixed at 0; none of them is decoded from registers.
    rapidjson::Value uvcProfiles(rapidjson::kObjectType);
    for (const char* name :
         {"ExposureTime", "ExposureGain", "ExposureMode", "WhiteBalanceMode",
          "WhiteBalanceTemperature", "Brightness", "Contrast", "Hue", "Gamma", "Saturation",
          "Sharpness", "Zoom", "Pan", "Tilt", "BacklightCompensation"}) {
        uvcProfiles.AddMember(rapidjson::StringRef(name), 0, allocator);
    }
    doc.AddMember("UVCProfiles", uvcProfiles, allocator);
    doc.AddMember("ProfileName", "SensorConfig", allocator);
    // Uses Text, so it must run while DecodeToJson holds the allocator. A product name that was
    // never set yields an empty text.
    doc.AddMember("ProductName", Text(productName_), allocator);
    doc.AddMember("GenerateDate", "", allocator);
    doc.AddMember("ControlMode", "ISP", allocator);
    doc.AddMember("ProfileVersion", "", allocator);
}

std::optional<uint16_t> KxDecodeRegister::RegisterWord(uint32_t registerAddress,
                                                       uint64_t wordOffset,
                                                       const KxRegisterMatch& match) const {
    // Computed in 64 bits: register 0xFFFE at offset 1 gives 0x10000, which fails the bound below
    // and is reported as missing instead of wrapping to 0x0000.
    const uint64_t address = registerAddress + 2 * wordOffset;
    if (address <= kLastRegister) {
        auto found = registerValues_.find(static_cast<uint16_t>(address));
        if (found != registerValues_.end()) {
            return found->second;
        }
    }
    KXLOG_WARN("Register 0x{:04X} is not in the sensor binary config file; {} of {} is left out.",
               address, match.propertyName, match.groupName);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> KxDecodeRegister::RegisterBytes(
    uint32_t registerAddress, uint64_t first, uint64_t last, const KxRegisterMatch& match) const {
    std::vector<uint8_t> bytes;
    std::optional<uint16_t> word;
    // Byte k lives in word k / 2: the high byte for even k and the low byte for odd k. A word is
    // fetched on the first step and at each even k, so first 1, last 2 fetches word 0 for its low
    // byte, then word 1 for its high byte. A first greater than last returns an empty vector, and
    // one missing word fails the whole run.
    for (uint64_t k = first; k <= last; ++k) {
        if (!word || k % 2 == 0) {
            word = RegisterWord(registerAddress, k / 2, match);
            if (!word) {
                return std::nullopt;
            }
        }
        bytes.push_back(k % 2 == 0 ? static_cast<uint8_t>(*word >> 8)
                                   : static_cast<uint8_t>(*word & 0xFF));
    }
    return bytes;
}

rapidjson::Value KxDecodeRegister::Text(const std::string& text) {
    // Copies the characters into the document's allocator so the value outlives text. allocator_
    // must be set, which is true only inside DecodeToJson.
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                            *allocator_);
}
