/*
 * Checks the three GMSL name parsers against tables of inputs and expected outcomes. Device names
 * of the form bus-address, with an optional required prefix, give a bus and a hex address, or no
 * value. Mux adapter names give their parent bus or no value. Entity names split into a chip word,
 * a bus and an address, with a count of the fields read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "gmsl/GmslNameParser.h"

namespace {

TEST(GmslNameParserTest, DeviceNames) {
    struct Case {
        std::string text;
        bool parsed;
        int bus;
        int address;
    };
    const Case cases[] = {
        {"9-0040", true, 9, 0x40},
        {"31-0044", true, 31, 0x44},
        {"300-0040", true, 300, 0x40},
        {"9-00401", true, 9, 0x40},  // four digits at most
        {"9-1a4", true, 9, 0xA4},    // low byte of a longer address
        {"i2c-9", false, 0, 0},
        {"9-", false, 0, 0},
        {"-9-0040", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999-0040", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto parsed = GmslNameParser::ParseDeviceName(c.text);
        // ASSERT stops at the first wrong presence, and the guard below keeps a missing value from
        // being dereferenced.
        ASSERT_EQ(parsed.has_value(), c.parsed) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->bus, c.bus) << c.text;
            EXPECT_EQ(parsed->address, c.address) << c.text;
        }
    }
    // With a prefix argument the text must start with that prefix, which is dropped before the
    // bus-address part is read; any other start gives no value.
    EXPECT_EQ(GmslNameParser::ParseDeviceName("supplier:i2c:30-0010", "supplier:i2c:")->bus, 30);
    EXPECT_FALSE(GmslNameParser::ParseDeviceName("consumer:i2c:30-0010", "supplier:i2c:"));
}

TEST(GmslNameParserTest, MuxParentBus) {
    EXPECT_EQ(GmslNameParser::ParseMuxParentBus("i2c-9-mux (chan_id 0)"), 9);
    // 2147483647 is the largest int, so one more overflows and gives no value.
    EXPECT_EQ(GmslNameParser::ParseMuxParentBus("i2c-2147483647-mux"), 2147483647);
    EXPECT_EQ(GmslNameParser::ParseMuxParentBus("i2c-2147483648-mux"), std::nullopt);
    EXPECT_EQ(GmslNameParser::ParseMuxParentBus("i2c--mux"), std::nullopt);
    EXPECT_EQ(GmslNameParser::ParseMuxParentBus("Tegra I2C adapter"), std::nullopt);
}

TEST(GmslNameParserTest, EntityNames) {
    // The largest size_t lets the chip word run to any length, while 63 caps it.
    const std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::string text;
        std::size_t width;
        int fields;
        std::string chip;
        int bus;
        int address;
    };
    const Case cases[] = {
        {"max96724 9-0027", 63, 3, "max96724", 9, 0x27},
        {"max96717 12-0x40", unbounded, 3, "max96717", 12, 0x40},
        {"  max96717\t9-40", unbounded, 3, "max96717", 9, 0x40},
        {"max96724 9", 63, 2, "max96724", 9, 0},
        {"max96724", 63, 1, "max96724", 0, 0},
        {"", 63, 0, "", 0, 0},
        // Past the width the rest of the word is read as the number, as "%63s %d" reads it.
        {std::string(63, 'x') + "7-0030", 63, 3, std::string(63, 'x'), 7, 0x30},
    };
    for (const Case& c : cases) {
        const GmslNameParser::EntityName parsed = GmslNameParser::ParseEntityName(c.text, c.width);
        EXPECT_EQ(parsed.fields, c.fields) << c.text;
        EXPECT_EQ(parsed.chip, c.chip) << c.text;
        // Bus and address are compared only when the field count says they were read.
        if (c.fields >= 2) {
            EXPECT_EQ(parsed.bus, c.bus) << c.text;
        }
        if (c.fields == 3) {
            EXPECT_EQ(parsed.address, c.address) << c.text;
        }
    }
}

}  // namespace
