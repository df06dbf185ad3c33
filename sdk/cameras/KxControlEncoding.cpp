/*
 * Converts control values between doubles and the device's fixed-point words, decodes the 8-byte
 * timestamps, and logs range failures through KxLogger.
 */
#include "cameras/KxControlEncoding.h"

#include <cmath>

#include "core/KxByteOrder.h"
#include "core/KxLogger.h"

namespace kx {

namespace {

uint16_t EncodeFixedPoint(double v, int fractionBits) {
    // With 12 fraction bits, v = 1.5 gives 4096 + 2048 = 6144 (0x1800). The fractional part is
    // truncated, not rounded.
    const double scale = static_cast<double>(1 << fractionBits);
    const double whole = std::trunc(v);
    return static_cast<uint16_t>(scale * whole + std::trunc(scale * (v - whole)));
}

template <class T>
bool CheckRangeOf(const Setting& setting, T value, T min, T max) {
    // Written so that NaN is out of range.
    if (value >= min && value <= max) {
        return true;
    }
    KxLogger::error("[{}][{}] {} out of range: {} (valid range: {} ~ {})", setting.function,
                    setting.line, setting.label, value, min, max);
    return false;
}

}  // namespace

uint16_t EncodeFixedPoint412(double v, double offset) {
    return EncodeFixedPoint(v + offset, 12);
}

double DecodeFixedPoint412(uint16_t word, double offset) {
    // Word 0x1800 with offset 0 gives 1.5. The int16_t cast makes differences of 0x8000 and above
    // negative.
    const int stored = static_cast<int>(word) - static_cast<int>(4096 * offset);
    return static_cast<int16_t>(stored) / 4096.0;
}

uint16_t EncodeFixedPoint88(double v, double offset) {
    return EncodeFixedPoint(v + offset, 8);
}

double DecodeFixedPoint88(uint16_t word, double offset) {
    // Unlike the 4.12 decode, the high byte stays unsigned: 0x0180 gives 1.5 minus offset.
    return (word >> 8) + (word & 0xFF) / 256.0 - offset;
}

float DecodeTimestamp(const std::array<uint8_t, 8>& bytes) {
    const auto whole = static_cast<int32_t>(BigEndian32(&bytes[0]));
    const uint32_t fraction = BigEndian32(&bytes[4]);
    // A fraction word of 0x80000000 adds 0.5. A float holds about 24 significant bits, so large
    // whole counts lose the fraction.
    return static_cast<float>(whole) + static_cast<float>(fraction) * 0x1p-32f;
}

bool CheckRange(const Setting& setting, int value, int min, int max) {
    return CheckRangeOf(setting, value, min, max);
}

bool CheckRange(const Setting& setting, double value, double min, double max) {
    return CheckRangeOf(setting, value, min, max);
}

}  // namespace kx
