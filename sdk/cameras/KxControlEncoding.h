#pragma once

#include <array>
#include <cstdint>

// What the MCU camera families share about control values: the fixed-point words the MCU and
// the MIPI sensor driver store, and the one range check every image-control setter makes.

namespace kx {

// 4.12 fixed point of v + offset: 4096 x the integer part plus the truncated 4096 x the
// fraction. Callers keep v + offset within 0..16.
uint16_t EncodeFixedPoint412(double v, double offset);
// (word - 4096 x offset) as a signed 16-bit number, over 4096.
double DecodeFixedPoint412(uint16_t word, double offset);
// 8.8 fixed point of v + offset.
uint16_t EncodeFixedPoint88(double v, double offset);
// High byte plus low byte / 256, minus offset.
double DecodeFixedPoint88(uint16_t word, double offset);

// The 8-byte timestamp the MCU and the AP1302 keep: big-endian signed whole seconds, then the
// big-endian fraction of a second in units of 2^-32.
float DecodeTimestamp(const std::array<uint8_t, 8>& bytes);

// A setter's label in range errors, with the function and line that report it.
struct Setting {
    const char* label;
    const char* function;
    int line;
};

// Whether min <= value <= max (NaN is never); logs the range error when not.
bool CheckRange(const Setting& setting, int value, int min, int max);
bool CheckRange(const Setting& setting, double value, double min, double max);

}  // namespace kx

// The setting `label` as reported by the calling function.
#define KX_SETTING(label)         \
    ::kx::Setting {               \
        label, __func__, __LINE__ \
    }
