// Fuzzes the Intel IPU sensor map with arbitrary XML text, then the key helpers with the same
// bytes as a sensor and a video node name.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/linux/IPUSensorMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, int> map;
    ParseIPUSensorMap(text, map);
    for (const auto& [key, index] : map) {
        // Every key is a sensor part, '-' and a bus number; every index a sensor position.
        if (key.rfind("zeps-", 0) != 0 || index < 0) {
            __builtin_trap();
        }
    }
    const std::string part = IPUSensorPart(text);
    if (!part.empty() && part.rfind("zeps-", 0) != 0) {
        __builtin_trap();
    }
    const int bus = IPUVideoNodeBus(text);
    if (bus < -1) {
        __builtin_trap();
    }
    return 0;
}
