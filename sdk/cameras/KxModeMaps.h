#pragma once

#include <array>
#include <cstdint>
#include <span>

// The ISP's codes of the image-control modes, by the mode's index at the interface: a setter
// writes the code at the index it is given, a getter turns a known code back into its index.
// The AP1302 family and the MCU families use the same codes.

// Exposure: manual, auto, auto gain.
inline constexpr std::array<uint16_t, 3> AE_MODE_MAP = {0x0000, 0x000C, 0x0009};
// White balance: manual temperature, auto.
inline constexpr std::array<uint16_t, 2> AWB_MODE_MAP = {0x0007, 0x000F};
// Special effects: normal, black and white, grayscale, negative, sketch.
inline constexpr std::array<uint16_t, 5> EFFECT_MODE_MAP = {0x0000, 0x0003, 0x0006, 0x0007, 0x000F};
// Flicker avoidance: disabled, 50 Hz, 60 Hz, auto.
inline constexpr std::array<uint16_t, 4> FLICK_MODE_MAP = {0x0000, 0x3201, 0x3C01, 0x000E};
// eHDR: off, on.
inline constexpr std::array<uint16_t, 2> EHDR_MODE_MAP = {0x0001, 0x7FFF};

namespace kx {

// The index of `code` in `map`, -1 when the map lacks it.
inline int ModeIndex(std::span<const uint16_t> map, uint16_t code) {
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace kx
