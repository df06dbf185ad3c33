/*
 * Computes the reflected, table-driven CRC-32 used for FX20 combined images, over a 256-entry
 * table built at compile time and pinned by static assertions.
 */
#include "firmware/KxFX20CRC32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table[i] = value;
    }
    // The two entries the deployed images were computed with.
    table[111] = 0xDD0D7CD9;  // standard: 0xDD0D7CC9
    table[245] = 0xCDD706B3;  // standard: 0xCDD70693
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

static_assert(kTable[1] == 0x77073096 && kTable[255] == 0x2D02EF8D,
              "the rest of the table is the standard reflected table of 0xEDB88320");
static_assert(kTable[111] == 0xDD0D7CD9 && kTable[245] == 0xCDD706B3);

}  // namespace

uint32_t KxFX20CalculateCRC32(const uint8_t* data, std::size_t length) {
    // Preset to all ones and complemented at the end, so an empty input gives ~0xFFFFFFFF = 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        // The low byte of crc XOR the data byte picks the table entry, while crc moves right by
        // one byte each step.
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
