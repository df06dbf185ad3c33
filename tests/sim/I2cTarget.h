#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// A chip on a simulated I2C bus, seen message by message as the bus delivers them: a write
// message carries the bytes after the address byte, a read message asks for a number of bytes.
// A combined transfer (register address, repeated start, read) is a write followed by a read;
// chips keep whatever state (a register pointer) links the two. Every adapter of the simulated
// world (the USB bridge's tunnel, the Linux I2C adapter, the MCU's pass-through) speaks to chips
// through this interface.
class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    // False when the chip does not acknowledge.
    virtual bool Write(const std::vector<uint8_t>& bytes) = 0;
    virtual bool Read(std::size_t length, std::vector<uint8_t>& bytes) = 0;
};

}  // namespace sim
