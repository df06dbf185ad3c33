/*
 * Splits both texts on '.' into byte-sized parts and compares the first four from left to right,
 * stopping at the first difference.
 */
#include "cameras/CompareVersions.h"

#include <cstdint>
#include <cstddef>
#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kComparedParts = 4;

// Every part is converted, so a malformed part is reported wherever it stands.
std::vector<uint8_t> VersionParts(const std::string& text) {
    std::vector<uint8_t> parts;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, '.')) {
        // The cast keeps only the low 8 bits, so a part of 300 compares as 44.
        parts.push_back(static_cast<uint8_t>(std::stoi(part)));
    }
    return parts;
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
    const std::vector<uint8_t> left = VersionParts(a);
    const std::vector<uint8_t> right = VersionParts(b);
    // Only `a` must have four parts, because left[i] is read directly; missing parts of `b` are
    // read as 0.
    if (left.size() < kComparedParts) {
        return -1;
    }
    for (std::size_t i = 0; i < kComparedParts; ++i) {
        const uint8_t other = i < right.size() ? right[i] : 0;
        if (left[i] != other) {
            return left[i] < other ? -1 : 1;
        }
    }
    return 0;
}
