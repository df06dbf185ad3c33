// Fuzzes the kernel release comparison with arbitrary release texts and version pairs.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/BoardDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int major = 6;
    int minor = 6;
    if (size >= 2) {
        major = static_cast<int8_t>(data[0]);
        minor = static_cast<int8_t>(data[1]);
        data += 2;
        size -= 2;
    }
    const std::string release(reinterpret_cast<const char*>(data), size);
    const bool atLeast = IsKernelVersionAtLeast(release, major, minor);
    // Asking for less can never turn a yes into a no.
    if (atLeast && minor > INT8_MIN && !IsKernelVersionAtLeast(release, major, minor - 1)) {
        __builtin_trap();
    }
    return 0;
}
