#pragma once

#include <array>
#include <cstdint>

// The password that unlocks the TI MCU's bootloader. It is a setting, "TIBootloaderPassword" in
// the "[FIRMWARE]" section of "KxConfig.conf": 64 hexadecimal digits, the 32 bytes in the order
// they are sent. Without the setting every byte is 0xFF, the value of an MCU whose bootloader
// password was never changed. The value is never logged.
class KxTIBootloaderPassword {
public:
    using Bytes = std::array<uint8_t, 32>;

    // 0 with `password` filled; -1 (logged, naming the setting and the file, never the value)
    // when the configured value is not 64 hexadecimal digits.
    static int Load(Bytes& password);
};
