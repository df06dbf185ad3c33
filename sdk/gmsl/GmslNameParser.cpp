/*
 * Hand-written scanners for the kernel's names of GMSL chips, each working on a string_view with a
 * cursor that moves only on success. ReadDecimal and ReadHex do the raw digit work. The signed and
 * hexadecimal-number readers add the white-space, sign and "0x" handling that scanf conversions
 * do. ParseDeviceName reads "bus-address", and ParseMuxParentBus reads the number after "i2c-".
 * ParseEntityName reads chip, bus and address in turn, stops at the first field that fails, and
 * reports how many fields were read.
 */
#include "gmsl/GmslNameParser.h"

#include <cctype>
#include <limits>

namespace {

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Named apart from the firmware parsers' digit helpers: this source may share a unity batch with
// them.
int NameHexDigit(char c) {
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

// Unsigned decimal digits at `at`; empty when there are none or the value exceeds an int.
std::optional<int> ReadDecimal(std::string_view text, std::size_t& at) {
    std::size_t end = at;
    long long value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        value = value * 10 + (text[end] - '0');
        // Checked after every digit, so the next multiply by ten stays well inside long long;
        // "2147483648" fails at its last digit.
        if (value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        ++end;
    }
    // No digit at all: the cursor is left where it was.
    if (end == at) {
        return std::nullopt;
    }
    at = end;
    return static_cast<int>(value);
}

// At most `maxDigits` hexadecimal digits at `at`; only the low byte is kept.
std::optional<uint8_t> ReadHex(std::string_view text, std::size_t& at, std::size_t maxDigits) {
    std::size_t end = at;
    unsigned value = 0;
    // maxDigits limits how many characters are consumed; the mask keeps the last two digits'
    // worth, so "1ff" gives 0xFF and "040" gives 0x40.
    while (end < text.size() && end - at < maxDigits && NameHexDigit(text[end]) >= 0) {
        value = ((value << 4) | static_cast<unsigned>(NameHexDigit(text[end]))) & 0xFF;
        ++end;
    }
    if (end == at) {
        return std::nullopt;
    }
    at = end;
    return static_cast<uint8_t>(value);
}

void SkipSpace(std::string_view text, std::size_t& at) {
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
}

// A signed decimal after optional white space, as "%d" takes it.
std::optional<int> ReadSignedDecimal(std::string_view text, std::size_t& at) {
    std::size_t cursor = at;
    SkipSpace(text, cursor);
    bool negative = false;
    // A sign on its own is not a number: "-x" fails in ReadDecimal and the caller's cursor does
    // not move.
    if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) {
        negative = text[cursor] == '-';
        ++cursor;
    }
    std::optional<int> value = ReadDecimal(text, cursor);
    if (!value) {
        return std::nullopt;
    }
    at = cursor;
    // The magnitude is at most INT_MAX, so negating it cannot overflow; "-2147483648" is refused
    // because its magnitude does not fit.
    return negative ? -*value : *value;
}

// A hexadecimal number after optional white space and an optional "0x", as "%x" takes it.
std::optional<uint8_t> ReadHexNumber(std::string_view text, std::size_t& at) {
    std::size_t cursor = at;
    SkipSpace(text, cursor);
    const std::string_view prefix = text.substr(cursor, 2);
    // The prefix is skipped only when a hex digit follows it, so a bare "0x" reads as the digit 0
    // and leaves the cursor on the x.
    if ((prefix == "0x" || prefix == "0X") && cursor + 2 < text.size() &&
        NameHexDigit(text[cursor + 2]) >= 0) {
        cursor += 2;
    }
    // No digit limit here, unlike the four in ParseDeviceName; only the low byte survives.
    std::optional<uint8_t> value = ReadHex(text, cursor, std::numeric_limits<std::size_t>::max());
    if (value) {
        at = cursor;
    }
    return value;
}

}  // namespace

std::optional<GmslNameParser::DeviceName> GmslNameParser::ParseDeviceName(std::string_view text) {
    std::size_t at = 0;
    std::optional<int> bus = ReadDecimal(text, at);
    // The bus must be followed directly by '-': "9-0040" passes, while "9 -40" fails on the space.
    if (!bus || at >= text.size() || text[at] != '-') {
        return std::nullopt;
    }
    ++at;
    // Up to four digits, and anything after them is ignored, so "9-0040x" still gives bus 9 and
    // address 0x40.
    std::optional<uint8_t> address = ReadHex(text, at, 4);
    if (!address) {
        return std::nullopt;
    }
    return DeviceName{*bus, *address};
}

std::optional<GmslNameParser::DeviceName> GmslNameParser::ParseDeviceName(std::string_view text,
                                                                          std::string_view prefix) {
    // substr stops at the end of the text, so text shorter than the prefix simply compares
    // unequal.
    if (text.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    return ParseDeviceName(text.substr(prefix.size()));
}

std::optional<int> GmslNameParser::ParseMuxParentBus(std::string_view text) {
    constexpr std::string_view kPrefix = "i2c-";
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    std::size_t at = kPrefix.size();
    // Whatever follows the number is ignored: "i2c-9-mux (chan_id 0)" gives 9.
    return ReadDecimal(text, at);
}

GmslNameParser::EntityName GmslNameParser::ParseEntityName(std::string_view text,
                                                           std::size_t maxChipLength) {
    EntityName parsed;
    std::size_t at = 0;
    SkipSpace(text, at);
    const std::size_t wordStart = at;
    // The word ends at white space or after maxChipLength characters, as %Ns does; if it is cut
    // short, its remaining characters are what the bus read sees next.
    while (at < text.size() && !IsSpace(text[at]) && at - wordStart < maxChipLength) {
        ++at;
    }
    // Empty or all-white-space text leaves fields at 0.
    if (at == wordStart) {
        return parsed;
    }
    parsed.chip = std::string(text.substr(wordStart, at - wordStart));
    parsed.fields = 1;

    // Leading white space is skipped here, so the space between chip and bus needs no separate
    // step.
    std::optional<int> bus = ReadSignedDecimal(text, at);
    if (!bus) {
        return parsed;
    }
    parsed.bus = *bus;
    parsed.fields = 2;
    // The '-' must follow the bus immediately, as it does in the format.
    if (at >= text.size() || text[at] != '-') {
        return parsed;
    }
    ++at;
    std::optional<uint8_t> address = ReadHexNumber(text, at);
    if (!address) {
        return parsed;
    }
    parsed.address = *address;
    // For example, "max96717 9-0040" gives chip "max96717", bus 9, address 0x40 and fields 3.
    parsed.fields = 3;
    return parsed;
}
