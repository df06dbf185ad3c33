// Kernel text fields cut inside a UTF-8 character: the piece of the character is dropped, and
// nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/KernelText.h"

namespace {

// "の" is E3 81 AE; "📷" is F0 9F 93 B7.
TEST(KernelText, DropsOnlyACharacterCutAtTheEnd) {
    struct Case {
        const char* what;
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"ASCII", "USB Camera", "USB Camera"},
        {"empty", "", ""},
        {"3-byte character cut after 1 byte", "ab\xE3", "ab"},
        {"3-byte character cut after 2 bytes", "ab\xE3\x81", "ab"},
        {"4-byte character cut after 1 byte", "ab\xF0", "ab"},
        {"4-byte character cut after 2 bytes", "ab\xF0\x9F", "ab"},
        {"4-byte character cut after 3 bytes", "ab\xF0\x9F\x93", "ab"},
        {"2-byte character cut after 1 byte", "ab\xC3", "ab"},
        {"whole 3-byte character at the end", "ab\xE3\x81\xAE", "ab\xE3\x81\xAE"},
        {"whole 4-byte character at the end", "ab\xF0\x9F\x93\xB7", "ab\xF0\x9F\x93\xB7"},
        {"only the cut piece goes", "\xE3\x81\xAE\xE3\x81", "\xE3\x81\xAE"},
        // Bytes that begin no character were never one: they are the data's, not the cut's.
        {"a byte that is no UTF-8", "ab\xFF", "ab\xFF"},
        {"a stray continuation byte", "ab\x81", "ab\x81"},
        {"too many continuation bytes", "a\xF0\x9F\x93\xB7\x80", "a\xF0\x9F\x93\xB7\x80"},
        {"an overlong start", "ab\xE0\x80", "ab\xE0\x80"},
        {"a surrogate start", "ab\xED\xA0", "ab\xED\xA0"},
        {"above U+10FFFF", "ab\xF4\x90", "ab\xF4\x90"},
        {"bytes that are no UTF-8 inside stay", "a\xFF\xFE b\xE3", "a\xFF\xFE b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(DropCutUtf8Tail(c.text)), c.kept) << c.what;
    }
}

// Only a text that fills its field can have been cut by the kernel.
TEST(KernelText, FieldTextDropsACutCharacterOnlyWhenTheTextFillsTheField) {
    struct Case {
        const char* what;
        std::string field;  // the field's bytes; its size is the field's size
        std::string text;
    };
    const Case cases[] = {
        {"short text", std::string("Cam\0\0\0\0\0", 8), "Cam"},
        {"cut where the kernel puts its zero", std::string("Cam ab\xE3\0", 8), "Cam ab"},
        {"field without a zero", std::string("Cam abc\xE3", 8), "Cam abc"},
        {"whole character filling the field", std::string("Cam \xE3\x81\xAE\0", 8),
         "Cam \xE3\x81\xAE"},
        // Not cut: the text ended before the field did, so its bytes stay as the driver gave them.
        {"incomplete end of a short text", std::string("Cam\xE3\0\0\0\0", 8), "Cam\xE3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KernelFieldText(c.field.data(), c.field.size()), c.text) << c.what;
    }
}

}  // namespace
