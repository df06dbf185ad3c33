#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Generators for the firmware files the library reads, so tests state an image in a few lines.
namespace sim {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Lower-case hexadecimal digits, two per byte, for comparing byte layouts readably.
std::string HexText(const uint8_t* bytes, std::size_t size);
template <class Bytes>
std::string HexText(const Bytes& bytes) {
    return HexText(bytes.data(), bytes.size());
}
// `size` bytes of a repeatable pattern that differs per seed.
std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed = 0);

// An MCU firmware image: header, control and boot-data sections, then the optional
// product-information and calibration records. A declared length overrides the data's real
// length in the record, for images that lie about their sections.
struct McuImageSection {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    std::optional<uint32_t> declaredLength;
};

struct McuImage {
    uint8_t version[4] = {24, 7, 1, 0};
    McuImageSection control{0x8000, PatternBytes(64, 1), {}};
    McuImageSection bootdata{0x1E000, PatternBytes(32, 2), {}};
    std::optional<McuImageSection> productInfo;
    std::optional<McuImageSection> calibration;

    std::vector<uint8_t> Build() const;
};

// One Intel HEX record line (":LLAAAATT<data>CC", upper-case, no line end).
std::string IntelHexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data);
// `data` at `startAddress` as data records of `perLine` bytes, with extended linear address
// records where the upper 16 bits change, and the end-of-file record.
std::string IntelHexText(uint32_t startAddress, const std::vector<uint8_t>& data,
                         std::size_t perLine = 16);

// FX20 combined image: puts the header CRC and the trailing image CRC back in after a test has
// changed header fields or section bytes.
void SealFX20Image(std::vector<uint8_t>& image);
void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value);
uint32_t Get32(const std::vector<uint8_t>& bytes, std::size_t at);

// An FX3 image: "CY", the control byte (EEPROM size index in bits 1-3), 0xB0, the records, then
// the closing record with the entry point and the checksum of all data words. Record data are
// padded with zero bytes to whole words.
struct FX3Record {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> FX3Image(const std::vector<FX3Record>& records, uint32_t entry = 0x40000000,
                              uint8_t sizeIndex = 0);
// An image of exactly `size` bytes (a multiple of 4, at least 16): one record filling it.
std::vector<uint8_t> FX3ImageOfSize(std::size_t size, uint8_t sizeIndex = 0, uint8_t seed = 0);

}  // namespace sim
