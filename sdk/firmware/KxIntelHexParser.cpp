/*
 * Turns Intel HEX text into a flat image in two passes. The reading pass strips white space and
 * validates each line's length, digits and checksum. For each data record it appends the bytes to
 * one buffer, adds a DataRecord giving their address and position, and tracks the lowest and
 * highest address. Extended address records set the base added to later data addresses, and an end
 * record stops reading. The second pass checks the span against the caller's limit, then replays
 * the records in file order into a 0xFF-filled image.
 */
#include "firmware/KxIntelHexParser.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The byte at characters `pos` and `pos + 1`, or -1; the caller has checked the line's length.
int HexByte(const std::string& line, std::size_t pos) {
    const int high = HexDigit(line[pos]);
    const int low = HexDigit(line[pos + 1]);
    return (high < 0 || low < 0) ? -1 : high << 4 | low;
}

struct DataRecord {
    uint32_t address;    // base + record address
    std::size_t offset;  // into the collected bytes
    std::size_t count;
};

// lineNumber counts every line read, blank ones included, so the message matches the file.
KxIntelHexParser::Result Failure(const std::string& text, std::size_t lineNumber) {
    KxIntelHexParser::Result result;
    result.status = KxIntelHexParser::Status::PARSE_ERROR;
    result.error = text + " at line " + std::to_string(lineNumber);
    return result;
}

}  // namespace

KxIntelHexParser::Result KxIntelHexParser::Parse(std::istream& input, std::vector<uint8_t>& data,
                                                 uint64_t maxSpan) {
    // Records are kept in file order and laid out at the end, which gives the overwrite order
    // of the format without one map node per byte.
    std::vector<DataRecord> records;
    std::vector<uint8_t> bytes;
    // Start at the extremes so the first data byte sets both.
    uint32_t lowest = 0xFFFFFFFF;
    uint32_t highest = 0;
    uint32_t base = 0;
    std::size_t lineNumber = 0;
    std::string raw;
    std::string line;
    while (std::getline(input, raw)) {
        ++lineNumber;
        line.clear();
        for (char c : raw) {
            if (!std::isspace(static_cast<unsigned char>(c))) {
                line.push_back(c);
            }
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':') {
            return Failure("Invalid HEX format", lineNumber);
        }
        // A colon plus count, two address bytes, type and checksum needs 1 + 2 + 4 + 2 + 2 = 11
        // characters.
        if (line.size() < 11) {
            return Failure("Line too short", lineNumber);
        }
        // Every field after the colon is a pair of hexadecimal digits.
        if ((line.size() - 1) % 2 != 0) {
            return Failure("Odd number of hexadecimal digits", lineNumber);
        }
        // All bytes, checksum included, must sum to 0 mod 256; for ":00000001FF" that is 0x01 +
        // 0xFF = 0x100.
        unsigned sum = 0;
        for (std::size_t pos = 1; pos < line.size(); pos += 2) {
            const int value = HexByte(line, pos);
            if (value < 0) {
                return Failure("Invalid hexadecimal digit", lineNumber);
            }
            sum += static_cast<unsigned>(value);
        }
        if ((sum & 0xFF) != 0) {
            return Failure("Checksum error", lineNumber);
        }
        const std::size_t count = static_cast<std::size_t>(HexByte(line, 1));
        const uint32_t address = static_cast<uint32_t>(HexByte(line, 3) << 8 | HexByte(line, 5));
        const int type = HexByte(line, 7);
        // Types 3 and 5 pass this test and match no branch below, so they are ignored.
        if (type > 5) {
            return Failure("Unknown record type", lineNumber);
        }
        if (type == 0) {
            if (9 + 2 * count > line.size()) {
                return Failure("Data record longer than its line", lineNumber);
            }
            records.push_back({base + address, bytes.size(), count});
            for (std::size_t i = 0; i < count; ++i) {
                bytes.push_back(static_cast<uint8_t>(HexByte(line, 9 + 2 * i)));
                // Addresses are 32-bit and wrap like the device's address space.
                const uint32_t at = base + address + static_cast<uint32_t>(i);
                lowest = std::min(lowest, at);
                highest = std::max(highest, at);
            }
        } else if (type == 1) {
            break;
        } else if (type == 2 || type == 4) {
            // The two value bytes sit at characters 9 and 11. Type 2 with value 0x1200 sets base
            // 0x12000, and type 4 with value 0x0800 sets base 0x08000000.
            if (line.size() < 13) {
                return Failure("Address record too short", lineNumber);
            }
            const uint32_t value = static_cast<uint32_t>(HexByte(line, 9) << 8 | HexByte(line, 11));
            base = (type == 2) ? value * 16 : value << 16;
        }
    }

    Result result;
    if (bytes.empty()) {
        result.status = Status::PARSE_ERROR;
        result.error = "No data found in HEX file";
        return result;
    }
    result.lowestAddress = lowest;
    result.highestAddress = highest;
    // Computed in 64 bits: lowest 0 and highest 0xFFFFFFFF give 2^32, which uint32_t cannot hold.
    result.span = uint64_t{highest} - lowest + 1;
    if (result.span > maxSpan) {
        result.status = Status::TOO_LARGE;
        return result;
    }
    std::vector<uint8_t> image(result.span, 0xFF);
    // Tracks addresses already counted, so two records writing 0x100 count once and the later byte
    // stays.
    std::vector<bool> written(result.span, false);
    for (const DataRecord& record : records) {
        for (std::size_t i = 0; i < record.count; ++i) {
            const uint32_t at = record.address + static_cast<uint32_t>(i) - lowest;
            image[at] = bytes[record.offset + i];
            if (!written[at]) {
                written[at] = true;
                ++result.byteCount;
            }
        }
    }
    // `data` is replaced only here; every failure above returns before touching it.
    data = std::move(image);
    result.status = Status::OK;
    return result;
}
