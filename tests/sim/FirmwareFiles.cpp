/*
 * Produces firmware file bytes for tests: raw file reading and writing, hex text, a seeded filler
 * pattern, little-endian 32-bit put and get, MCU images, Intel HEX text, FX20 CRC sealing and FX3
 * images. Put32 grows the vector when needed, so the builders append a field by writing at
 * image.size(). Get32 uses at() and throws std::out_of_range past the end. SealFX20Image uses the
 * library's CRC routine, so the tests and the code under test agree on the checksum.
 */
#include "sim/FirmwareFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "firmware/KxFX20CRC32.h"

namespace sim {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    // istreambuf_iterator copies every byte without skipping whitespace, so the whole file comes
    // back unchanged.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string HexText(const uint8_t* bytes, std::size_t size) {
    std::string text;
    // Two hex digits plus the terminating null.
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Multiplying by seed + 1 keeps seed 0 from starting at state 0.
    uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Only the top 8 bits of each linear congruential step are used, because its low bits
        // repeat with short periods.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    // Grows with zeros: Put32 on an empty vector at offset 4 with 0x12345678 yields 00 00 00 00 78
    // 56 34 12.
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4);
    }
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t Get32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

namespace {

// Without an override, the real data size is used.
uint32_t DeclaredLength(const McuImageSection& section) {
    return section.declaredLength.value_or(static_cast<uint32_t>(section.data.size()));
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

std::vector<uint8_t> McuImage::Build() const {
    // The header holds the version in bytes 0..3 and addresses and lengths in 4..19, and section
    // data starts at 20. The defaults give 20 + 64 + 32 = 116 bytes.
    std::vector<uint8_t> image(version, version + 4);
    Put32(image, 4, control.address);
    Put32(image, 8, DeclaredLength(control));
    Put32(image, 12, bootdata.address);
    Put32(image, 16, DeclaredLength(bootdata));
    Append(image, control.data);
    Append(image, bootdata.data);
    // Stops at the first absent optional, so a calibration without product information is not
    // written.
    for (const auto* record : {&productInfo, &calibration}) {
        if (!record->has_value()) {
            break;  // calibration follows product information, never stands alone
        }
        Put32(image, image.size(), (*record)->address);
        Put32(image, image.size(), DeclaredLength(**record));
        Append(image, (*record)->data);
    }
    return image;
}

std::string IntelHexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    // Length, address high and low bytes, then type. The length byte keeps only the low 8 bits of
    // data.size().
    std::vector<uint8_t> fields = {static_cast<uint8_t>(data.size()),
                                   static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address), type};
    Append(fields, data);
    unsigned sum = 0;
    std::string line = ":";
    char digits[3];
    for (uint8_t byte : fields) {
        sum += byte;
        std::snprintf(digits, sizeof(digits), "%02X", byte);
        line += digits;
    }
    // Two's complement of the byte sum, so all bytes plus the checksum sum to 0 mod 256. For the
    // end record ":00000001" the sum is 1, giving FF.
    std::snprintf(digits, sizeof(digits), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + digits;
}

std::string IntelHexText(uint32_t startAddress, const std::vector<uint8_t>& data,
                         std::size_t perLine) {
    std::string text;
    uint32_t upper = 0;
    for (std::size_t offset = 0; offset < data.size(); offset += perLine) {
        const uint32_t address = startAddress + static_cast<uint32_t>(offset);
        // The first line and every crossing of a 64 KiB boundary get a type 4 record. Start 0xFFF0
        // with 16 per line emits upper 0000, then upper 0001 before address 0x10000.
        if (offset == 0 || (address >> 16) != upper) {
            upper = address >> 16;
            text += IntelHexRecord(
                        4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}) +
                    "\n";
        }
        // The last line carries only what is left.
        const std::size_t count = std::min(perLine, data.size() - offset);
        // The data record carries only the low 16 bits of the address; the type 4 record supplies
        // the rest.
        text += IntelHexRecord(0, static_cast<uint16_t>(address),
                               {data.begin() + offset, data.begin() + offset + count}) +
                "\n";
    }
    return text + IntelHexRecord(1, 0, {}) + "\n";
}

void SealFX20Image(std::vector<uint8_t>& image) {
    // The header CRC covers bytes 0..27 and is stored at 28. The image CRC is computed afterwards,
    // so it covers the new header CRC.
    Put32(image, 28, KxFX20CalculateCRC32(image.data(), 28));
    const std::size_t crcOffset = image.size() - 4;
    Put32(image, crcOffset, KxFX20CalculateCRC32(image.data(), crcOffset));
}

std::vector<uint8_t> FX3Image(const std::vector<FX3Record>& records, uint32_t entry,
                              uint8_t sizeIndex) {
    // sizeIndex 3 gives control byte 0x06.
    std::vector<uint8_t> image = {'C', 'Y', static_cast<uint8_t>((sizeIndex & 7) << 1), 0xB0};
    uint32_t checksum = 0;
    for (const FX3Record& record : records) {
        std::vector<uint8_t> data = record.data;
        // Rounds up to whole words, so 5 data bytes become 8.
        data.resize((data.size() + 3) / 4 * 4, 0);
        const std::size_t at = image.size();
        image.resize(at + 8);
        // The record length is counted in 32-bit words, not bytes.
        Put32(image, at, static_cast<uint32_t>(data.size() / 4));
        Put32(image, at + 4, record.address);
        image.insert(image.end(), data.begin(), data.end());
        for (std::size_t i = 0; i < data.size(); i += 4) {
            // The checksum sums the padded data words, read little-endian and wrapping mod 2^32;
            // record headers are not included.
            checksum += Get32(data, i);
        }
    }
    const std::size_t at = image.size();
    image.resize(at + 12);
    // A zero-length record closes the image and carries the entry point and checksum.
    Put32(image, at, 0);
    Put32(image, at + 4, entry);
    Put32(image, at + 8, checksum);
    return image;
}

std::vector<uint8_t> FX3ImageOfSize(std::size_t size, uint8_t sizeIndex, uint8_t seed) {
    // Head 4, record header 8, closing record 12.
    return FX3Image({{0x40000000, PatternBytes(size - 24, seed)}}, 0x40000000, sizeIndex);
}

}  // namespace sim
