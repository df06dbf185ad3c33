/*
 * Builds an 80-byte record through chained setters that write little-endian values at byte
 * offsets, then emits a copy with a two-byte checksum in its last two bytes. Word and Long split
 * their values into halves and go down to Byte, so every write is bounds-checked in one place.
 */
#include "sim/StoredProfileRecord.h"

namespace sim {

StoredProfileRecord& StoredProfileRecord::Byte(std::size_t offset, uint8_t value) {
    // at() throws std::out_of_range for an offset of 80 or more; a Word at offset 79 stores its
    // low byte before the high byte throws.
    bytes_.at(offset) = value;
    return *this;
}

StoredProfileRecord& StoredProfileRecord::Word(std::size_t offset, uint16_t value) {
    Byte(offset, static_cast<uint8_t>(value & 0xFF));
    // Low byte first: Word(4, 0x1234) puts 0x34 at offset 4 and 0x12 at offset 5.
    return Byte(offset + 1, static_cast<uint8_t>(value >> 8));
}

StoredProfileRecord& StoredProfileRecord::Long(std::size_t offset, uint32_t value) {
    Word(offset, static_cast<uint16_t>(value & 0xFFFF));
    return Word(offset + 2, static_cast<uint16_t>(value >> 16));
}

StoredProfileRecord& StoredProfileRecord::Checksum(uint16_t stored) {
    checksum_ = stored;
    return *this;
}

uint16_t StoredProfileRecord::ComputedChecksum() const {
    unsigned sum = 0;
    // The sum is at most 78 × 255 = 19890, so the cast to 16 bits never drops anything.
    for (std::size_t i = 0; i < kSize - 2; ++i) {
        sum += bytes_[i];
    }
    return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> StoredProfileRecord::Bytes() const {
    std::vector<uint8_t> bytes = bytes_;
    // value_or evaluates ComputedChecksum even when a checksum is stored; anything a setter wrote
    // at offsets 78 and 79 is overwritten below.
    const uint16_t checksum = checksum_.value_or(ComputedChecksum());
    bytes[kSize - 2] = static_cast<uint8_t>(checksum & 0xFF);
    bytes[kSize - 1] = static_cast<uint8_t>(checksum >> 8);
    return bytes;
}

}  // namespace sim
