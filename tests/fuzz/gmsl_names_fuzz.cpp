// Fuzzes the readers of the I2C device, multiplexer adapter and media entity names that the GMSL
// discovery takes from sysfs and the media graph.
#include <cstdint>
#include <limits>
#include <string_view>

#include "gmsl/GmslNameParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto device = GmslNameParser::ParseDeviceName(text)) {
        if (device->bus < 0) {
            __builtin_trap();
        }
    }
    GmslNameParser::ParseDeviceName(text, "supplier:i2c:");
    if (auto bus = GmslNameParser::ParseMuxParentBus(text)) {
        if (*bus < 0) {
            __builtin_trap();
        }
    }
    const GmslNameParser::EntityName bounded = GmslNameParser::ParseEntityName(text, 63);
    if (bounded.chip.size() > 63 || bounded.fields < 0 || bounded.fields > 3) {
        __builtin_trap();
    }
    GmslNameParser::ParseEntityName(text, std::numeric_limits<std::size_t>::max());
    return 0;
}
