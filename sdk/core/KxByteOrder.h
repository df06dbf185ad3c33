#pragma once

#include <bit>
#include <cstdint>

// Big-endian values as the maker's devices put them on the wire (MCU registers, calibration
// data). Callers guarantee that the bytes exist.
namespace kx {

inline uint16_t BigEndian16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

inline uint32_t BigEndian32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

inline float BigEndianFloat(const uint8_t* in) {
    return std::bit_cast<float>(BigEndian32(in));
}

inline void PutBigEndian16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

}  // namespace kx
