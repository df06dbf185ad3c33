#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The kernel answers with names in text fields of a fixed size (a V4L2 card name holds 31 bytes
// and a zero) and copies a longer name cut at that size, wherever a UTF-8 character ends. A
// character cut in two would make the whole name unreadable as UTF-8 to every caller that
// decodes it, so the text is taken without that piece: the name then shows its whole characters.

// `text` without a UTF-8 sequence left incomplete at its end (a lead byte followed by fewer
// continuation bytes than it announces, each byte so far valid for that character). Anything
// else is kept as it is: ASCII, whole characters, and bytes that are not UTF-8 at all, which are
// the data's own and not the cut's.
inline std::string_view DropCutUtf8Tail(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<uint8_t>(text[at]); };
    std::size_t lead = text.size();
    std::size_t following = 0;
    while (lead > 0 && (byte(lead - 1) & 0xC0) == 0x80) {
        if (++following == 4) {
            return text;  // more continuation bytes than any character has
        }
        --lead;
    }
    if (lead == 0) {
        return text;
    }
    --lead;
    const uint8_t first = byte(lead);
    std::size_t length = 0;
    uint8_t low = 0x80;   // bounds of the second byte, which rule out overlong forms, surrogates
    uint8_t high = 0xBF;  // and code points above U+10FFFF
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return text;
    }
    if (following + 1 >= length) {
        return text;
    }
    if (following > 0 && (byte(lead + 1) < low || byte(lead + 1) > high)) {
        return text;
    }
    return text.substr(0, lead);
}

// The text of a kernel field of `size` bytes: up to its zero byte, or the whole field without
// one. Only a text that reaches the last byte before the zero may have been cut by the kernel;
// a character cut in two at its end is dropped. A shorter text is kept byte for byte.
inline std::string KernelFieldText(const char* field, std::size_t size) {
    const std::string_view text(field, ::strnlen(field, size));
    if (size > 0 && text.size() + 1 >= size) {
        return std::string(DropCutUtf8Tail(text));
    }
    return std::string(text);
}
