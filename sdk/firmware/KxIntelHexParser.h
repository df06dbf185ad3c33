#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Intel HEX text to a flat image: data (0), end of file (1), extended segment (2) and extended
// linear (4) address records; start-address records (3, 5) are accepted and ignored. White space
// anywhere in a line is dropped first, and empty lines are skipped.
class KxIntelHexParser {
public:
    enum class Status {
        OK,
        PARSE_ERROR,
        TOO_LARGE,  // the addresses written span more than the caller allows
    };

    struct Result {
        Status status = Status::PARSE_ERROR;
        std::string error;           // for PARSE_ERROR, naming the line
        std::size_t byteCount = 0;   // distinct addresses written
        uint32_t lowestAddress = 0;  // meaningful for OK and TOO_LARGE
        uint32_t highestAddress = 0;
        uint64_t span = 0;  // highest - lowest + 1
    };

    // On OK `data` holds the bytes from the lowest to the highest address written, 0xFF in the
    // gaps, later records winning over earlier ones; otherwise it is left as it was. The span is
    // checked before the image is laid out, so a file with two far-apart addresses cannot make
    // it allocate gigabytes.
    static Result Parse(std::istream& input, std::vector<uint8_t>& data, uint64_t maxSpan);
};
