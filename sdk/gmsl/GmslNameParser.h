#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads the names under which the kernel shows GMSL chips: I2C device names in sysfs
// ("9-0040"), I2C multiplexer adapter names ("i2c-9-mux (chan_id 0)") and media entity names
// ("max96717 9-0040"). Numbers that do not fit an int are not read.
class GmslNameParser {
public:
    struct DeviceName {
        int bus = 0;
        uint8_t address = 0;  // the hexadecimal part, low 8 bits
    };

    // A name that begins with a decimal bus, a minus sign and up to four hexadecimal digits.
    static std::optional<DeviceName> ParseDeviceName(std::string_view text);
    // The same after a fixed prefix ("supplier:i2c:").
    static std::optional<DeviceName> ParseDeviceName(std::string_view text,
                                                     std::string_view prefix);
    // The parent bus of a multiplexer adapter's name: "i2c-" and a decimal number.
    static std::optional<int> ParseMuxParentBus(std::string_view text);

    struct EntityName {
        std::string chip;  // the first word, at most the asked length
        int bus = 0;
        uint8_t address = 0;
        int fields = 0;  // how many of chip, bus and address were read, in that order
    };

    // A chip word, white space, a decimal bus, a minus sign and a hexadecimal address, read the
    // way "%Ns %d-%x" reads it (N = `maxChipLength`).
    static EntityName ParseEntityName(std::string_view text, std::size_t maxChipLength);
};
