/*
 * Builds sensor binary configuration files as a byte string. The constructor lays down the two
 * fixed-width header fields, Record appends one 4-byte record and counts it, and Records turns a
 * register list plus a value map into records. McuExport and QliExport combine Records with the
 * two export register lists. SetBytes prepares values in the map, Append adds raw trailing bytes
 * that are not counted as records, and WriteTo saves the bytes.
 */
#include "sim/SensorConfigFile.h"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// Cuts and pads with NUL: "AB" at size 4 gives "AB\0\0", and a 25-character name at size 20 keeps
// its first 20 characters.
std::string Field(const std::string& text, std::size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    return field;
}

}  // namespace

SensorConfigFile::SensorConfigFile(const std::string& productName, const std::string& version)
    : bytes_(Field(productName, 20) + Field(version, 15)) {}

std::vector<uint16_t> SensorConfigFile::McuExportRegisters() {
    // Ranges are inclusive and stepped by 2, giving 6 + 72 + 32 + 168 + 32 = 310 registers, in
    // table order rather than address order.
    static constexpr std::pair<uint16_t, uint16_t> kRanges[] = {
        {0x3000, 0x300A}, {0x3100, 0x318E}, {0x5000, 0x503E}, {0x4000, 0x414E}, {0x5100, 0x513E}};
    std::vector<uint16_t> registers;
    for (const auto& [first, last] : kRanges) {
        // A 32-bit counter cannot wrap past a last value of 0xFFFF, so the loop always ends.
        for (uint32_t reg = first; reg <= last; reg += 2) {
            registers.push_back(static_cast<uint16_t>(reg));
        }
    }
    return registers;
}

std::vector<uint16_t> SensorConfigFile::QliExportRegisters() {
    // Each register of the AP1302 family's fields with the number of words the export reads from
    // it (those its widest field spans, plus one), from the register documentation rather than
    // the library's own tables, so a mistyped table row shows as a missing value.
    static constexpr std::pair<uint16_t, int> kReads[] = {
        {0x2020, 2}, {0x2002, 2}, {0x2012, 2},  {0x2000, 2}, {0x6132, 2}, {0x5006, 2}, {0x5002, 2},
        {0x500C, 3}, {0x2024, 3}, {0x2028, 3},  {0x5100, 2}, {0x510A, 2}, {0x501A, 2}, {0x7000, 2},
        {0x1018, 2}, {0x7002, 2}, {0x700C, 2},  {0x1016, 2}, {0x100C, 2}, {0x5440, 2}, {0x700A, 2},
        {0x7006, 2}, {0x7010, 2}, {0x1010, 2},  {0x118C, 2}, {0x118E, 2}, {0x6034, 2}, {0x0000, 2},
        {0x0002, 2}, {0x0004, 9}, {0x0014, 33}, {0x0054, 9}, {0x0064, 2}, {0x0066, 2}, {0x0068, 2},
        {0x006A, 2}, {0x006C, 3}, {0x0072, 2},  {0x0074, 3}, {0x0078, 2}, {0x007A, 2}, {0x007C, 2}};
    std::vector<uint16_t> registers;
    for (const auto& [first, words] : kReads) {
        for (int k = 0; k < words; ++k) {
            // {0x500C, 3} yields 0x500C, 0x500E and 0x5010; overlapping rows such as {0x0000, 2}
            // and {0x0002, 2} both emit 0x0002, and the duplicate is kept.
            registers.push_back(static_cast<uint16_t>(first + 2 * k));
        }
    }
    return registers;
}

SensorConfigFile SensorConfigFile::McuExport(const std::string& productName,
                                             const RegisterValues& values) {
    // Uses the constructor's default version.
    SensorConfigFile file(productName);
    file.Records(McuExportRegisters(), values);
    return file;
}

SensorConfigFile SensorConfigFile::QliExport(const std::string& productName,
                                             const RegisterValues& values) {
    SensorConfigFile file(productName);
    file.Records(QliExportRegisters(), values);
    return file;
}

void SensorConfigFile::SetBytes(RegisterValues& values, uint16_t address,
                                const std::vector<uint8_t>& bytes) {
    // With address 0x0010 and bytes {AB, CD, EF}, word 0x0010 becomes 0xABCD and word 0x0012 gets
    // EF as its high byte with its low byte kept; missing words start at 0 through operator[].
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const uint32_t byteAddress = address + k;
        uint16_t& word = values[static_cast<uint16_t>(byteAddress & ~1u)];
        if (byteAddress % 2 == 0) {
            word = static_cast<uint16_t>((word & 0x00FF) | (bytes[k] << 8));
        } else {
            word = static_cast<uint16_t>((word & 0xFF00) | bytes[k]);
        }
    }
}

SensorConfigFile& SensorConfigFile::Record(uint16_t registerAddress, uint16_t value) {
    // Record(0x3102, 0x1234) appends the bytes 02 31 12 34.
    const char record[4] = {static_cast<char>(registerAddress & 0xFF),
                            static_cast<char>(registerAddress >> 8), static_cast<char>(value >> 8),
                            static_cast<char>(value & 0xFF)};
    bytes_.append(record, sizeof record);
    ++records_;
    return *this;
}

SensorConfigFile& SensorConfigFile::Records(const std::vector<uint16_t>& registers,
                                            const RegisterValues& values) {
    for (uint16_t reg : registers) {
        auto found = values.find(reg);
        // Registers absent from the map are recorded as 0.
        Record(reg, found == values.end() ? 0 : found->second);
    }
    return *this;
}

// records_ is untouched, so RecordCount counts only Record calls.
SensorConfigFile& SensorConfigFile::Append(const std::string& raw) {
    bytes_ += raw;
    return *this;
}

std::string SensorConfigFile::WriteTo(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Binary mode writes NUL and every other byte unchanged.
    file.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

}  // namespace sim
