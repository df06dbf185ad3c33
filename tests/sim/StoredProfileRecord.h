#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// Builds the 80-byte profile record that the maker's cameras keep in their own storage (MCU
// register map or boot-data EEPROM), field by field at the record's offsets, little-endian. The
// checksum at offset 78 is the sum of bytes 0 to 77 unless a test stores another value.
class StoredProfileRecord {
public:
    static constexpr std::size_t kSize = 80;

    StoredProfileRecord& Byte(std::size_t offset, uint8_t value);
    StoredProfileRecord& Word(std::size_t offset, uint16_t value);
    StoredProfileRecord& Long(std::size_t offset, uint32_t value);
    // A stored checksum that does not match the bytes.
    StoredProfileRecord& Checksum(uint16_t stored);

    uint16_t ComputedChecksum() const;
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSize, 0);
    std::optional<uint16_t> checksum_;
};

}  // namespace sim
