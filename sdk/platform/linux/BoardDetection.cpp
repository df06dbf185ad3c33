/*
 * Identifies the board from the device tree's compatible property and reads and compares the
 * running kernel's release. Each file is reread on every call through SystemPath; GetKernelVersion
 * returns the text and IsKernelVersionAtLeast splits it at dots and parses the first two numbers
 * with LeadingNumber.
 */
#include "platform/linux/BoardDetection.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/KxLogger.h"
#include "platform/linux/SystemCalls.h"

namespace {

// Separates a file that cannot be opened from one that opens but yields no line, so
// GetKernelVersion can log each case.
enum class LineResult { Read, CannotOpen, CannotRead };

// An empty file gives CannotRead, while a file that starts with a newline gives Read with an empty
// line.
LineResult ReadFirstLine(std::string_view absolutePath, std::string& line) {
    std::ifstream file(SystemPath(absolutePath), std::ios::binary);
    if (!file.is_open()) {
        return LineResult::CannotOpen;
    }
    if (!std::getline(file, line)) {
        return LineResult::CannotRead;
    }
    return LineResult::Read;
}

bool Holds(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The leading number of a release part as the C library reads it: white space and a sign
// first, then decimal digits; false when the part does not begin with a number that fits an int.
bool LeadingNumber(std::string_view part, int& number) {
    std::size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < part.size() && (part[at] == '+' || part[at] == '-')) {
        negative = part[at] == '-';
        ++at;
    }
    const std::size_t digits = at;
    long long value = 0;
    while (at < part.size() && std::isdigit(static_cast<unsigned char>(part[at]))) {
        value = value * 10 + (part[at] - '0');
        // Stops once the magnitude passes INT_MAX + 1, the magnitude of INT_MIN, so the long long
        // never overflows and "-2147483648" still fits.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        ++at;
    }
    // No digits after the optional sign, as in "rc1", counts as no number.
    if (at == digits) {
        return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

}  // namespace

int GetPlatform() {
    // The property is a list of NUL-separated strings without a line end: the "line" is all of
    // it, and every test below searches every string.
    std::string compatible;
    if (ReadFirstLine("/sys/firmware/devicetree/base/compatible", compatible) != LineResult::Read) {
        return BOARD_UNKNOWN;
    }
    // The first match in this order decides when the property lists several board strings.
    if (Holds(compatible, "imx8mm")) {
        return BOARD_IMX8MM;
    }
    if (Holds(compatible, "imx95")) {
        return BOARD_IMX95;
    }
    if (Holds(compatible, "imx93")) {
        return BOARD_IMX93;
    }
    if (Holds(compatible, "imx8mp")) {
        return BOARD_IMX8MP;
    }
    if (Holds(compatible, "imx8mq")) {
        return BOARD_IMX8MQ;
    }
    // A Raspberry Pi string without "4-model" or "5-model" falls through to the tests below and
    // ends as BOARD_UNKNOWN.
    if (Holds(compatible, "raspberrypi")) {
        if (Holds(compatible, "4-model")) {
            return BOARD_RPI4;
        }
        if (Holds(compatible, "5-model")) {
            return BOARD_RPI5;
        }
    }
    if (Holds(compatible, "beagley-ai")) {
        return BOARD_BEAGLEY_AI;
    }
    if (Holds(compatible, "beagleplay")) {
        return BOARD_BEAGLEPLAY;
    }
    return BOARD_UNKNOWN;
}

std::string GetKernelVersion() {
    std::string release;
    switch (ReadFirstLine("/proc/sys/kernel/osrelease", release)) {
        case LineResult::CannotOpen:
            KXLOG_ERROR("Failed to open kernel version file");
            return {};
        case LineResult::CannotRead:
            KXLOG_ERROR("Failed to read kernel version");
            return {};
        case LineResult::Read:
            break;
    }
    return release;
}

// For "6.6.23-lts-next" the parts "6" and "6" give {6, 6}, so major 6 and minor 1 is true; each
// part only needs to begin with a number, so "6rc.1" gives {6, 1}; "6" alone or an empty string
// gives fewer than two numbers and false.
bool IsKernelVersionAtLeast(const std::string& version, int major, int minor) {
    std::vector<int> numbers;
    std::size_t start = 0;
    while (numbers.size() < 2 && start <= version.size()) {
        std::size_t dot = version.find('.', start);
        if (dot == std::string::npos) {
            dot = version.size();
        }
        int number = 0;
        if (!LeadingNumber(std::string_view(version).substr(start, dot - start), number)) {
            break;
        }
        numbers.push_back(number);
        start = dot + 1;
    }
    if (numbers.size() < 2) {
        return false;
    }
    return numbers[0] > major || (numbers[0] == major && numbers[1] >= minor);
}
