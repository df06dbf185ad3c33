#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Turns the register records of a sensor binary configuration file into the JSON document of a
// camera profile, guided by the register-description tables of the camera's series.
//
// Register model: a register address is the byte address of a 16-bit word whose high byte is the
// byte at the address itself. A field starts at `startBit` of its word (15 = the word's most
// significant bit) and runs `width` bits downwards, continuing with bit 15 of the next word.
class KxDecodeRegister {
public:
    struct KxRegisterInfo {
        uint16_t registerAddress;
        uint8_t startBit;
        uint32_t width;
    };

    // One field that begins in an indexed register.
    struct KxRegisterMatch {
        std::string groupName;
        std::string propertyName;
        uint8_t startBit;
        int32_t width;
    };

    using RegisterTable = std::unordered_map<std::string, KxRegisterInfo>;
    // Register address -> the fields that begin there, in the order they were added.
    using RegisterIndex = std::unordered_map<unsigned int, std::vector<KxRegisterMatch>>;
    // (group name, table) pairs in the order their fields are indexed.
    using RegisterGroups = std::vector<std::pair<std::string, RegisterTable>>;
    using RegisterValues = std::unordered_map<uint16_t, uint16_t>;

    // The product name becomes the document's "ProductName".
    void SetProductName(std::string productName) { productName_ = std::move(productName); }

    // Reads register records from the stream's position to its end into the register values
    // (a later record for a register replaces an earlier one) and returns a copy of them. A
    // trailing fragment shorter than a record carries no register.
    RegisterValues DecodeConfig(std::istream& in);

    // The configuration section whose "products" list has an item contained in `productName`;
    // when several sections match, the last one met wins. Empty when none matches or when there
    // is no configuration file.
    std::string GetSeriesFromProductName(std::string productName);

    // Appends, per table row, {group, property, start bit, width} under the row's register.
    static void BuildRegisterIndex(RegisterIndex& index, const RegisterGroups& groups);

    // The groups (copies of the register-description tables) that a series is decoded with:
    // three for "QLI", four for "ZEPS", "ZEPM", "QLS" and "QLM", none for any other series.
    static RegisterGroups GroupsForSeries(const std::string& series);

    // Makes `doc` an object holding the decoded groups (and "MIPIFreq" at its root) followed by
    // the fixed members of a camera profile. A field whose registers the file does not hold is
    // left out with a warning.
    void DecodeToJson(rapidjson::Document& doc, std::istream& in, const RegisterIndex& index);

    // Maps the camera's mode codes to the profile's mode numbers; other values pass unchanged.
    static uint64_t ConvertModeValue(std::string propertyName, uint64_t rawValue);

private:
    // Each answers a null value when a register it needs is missing. Addresses are taken in 32
    // bits so that an index entry beyond the 16-bit register space is never folded onto a
    // register the file holds.
    rapidjson::Value ExtractRegisterValue(uint32_t registerAddress, const KxRegisterMatch& match);
    rapidjson::Value DecodeHeader(uint32_t registerAddress, const KxRegisterMatch& match);
    rapidjson::Value ConvertHeaderArray(uint32_t registerAddress, const KxRegisterMatch& match);
    rapidjson::Value ConvertCrossRegHeader(uint32_t registerAddress, const KxRegisterMatch& match);
    rapidjson::Value CalculateProperties(uint32_t registerAddress, const KxRegisterMatch& match);
    void AddOSPSchema(rapidjson::Document& doc);

    // The word at `registerAddress` + 2 * `wordOffset`; logs and answers nothing when the file
    // does not hold it.
    std::optional<uint16_t> RegisterWord(uint32_t registerAddress, uint64_t wordOffset,
                                         const KxRegisterMatch& match) const;
    // Bytes b[first]..b[last] counted from the high byte of `registerAddress`.
    std::optional<std::vector<uint8_t>> RegisterBytes(uint32_t registerAddress, uint64_t first,
                                                      uint64_t last,
                                                      const KxRegisterMatch& match) const;
    rapidjson::Value Text(const std::string& text);

    RegisterValues registerValues_;
    std::string productName_;
    // The allocator of the document being filled; only set during DecodeToJson.
    rapidjson::Document::AllocatorType* allocator_ = nullptr;
};
