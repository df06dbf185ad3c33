/*
 * Getters and setters for eHDR mode, exposure-count limits, exposure ratios, and ATM weight and
 * maximum. Each one first asks the family whether the value is supported. It then reads or writes
 * one 16-bit word at a Location through the family's read and write functions and converts between
 * that word and the caller's value. Setters range-check the value, and for paired limits they read
 * the partner from the device so a minimum never passes its maximum. Getters set flag to 0 on
 * success.
 */
#include "cameras/KxEHDRControls.h"

#include <cmath>
#include <utility>

#include "cameras/KxControlEncoding.h"
#include "cameras/KxModeMaps.h"
#include "core/KxLogger.h"

namespace {

using Location = KxEHDRControls::Location;
using Value = KxEHDRControls::Value;

constexpr Location kMode{0x52DE, 0x3190};
constexpr Location kExposureNumbers{0x71EA, 0x3192};
constexpr Location kRatioMin{0x71EC, 0x3194};
constexpr Location kRatioMax{0x71EE, 0x3196};
constexpr Location kAtmWeight{0x532E, 0x3198};
constexpr Location kAtmMax{0x5342, 0x319A};

// Exposure numbers: the minimum in bits 0-2, the maximum in bits 3-5.
constexpr uint16_t kMinimumMask = 0x0007;
constexpr uint16_t kMaximumMask = 0x0038;
constexpr int kMaximumShift = 3;

// Ceiling for encoded ratio and ATM words, so large values clamp instead of reaching the sign bit.
constexpr uint16_t kLargestWord = 0x7FFF;

// For example, word 0x0021 holds minimum 1 and maximum 4.
int Minimum(uint16_t word) {
    return word & kMinimumMask;
}

int Maximum(uint16_t word) {
    return (word & kMaximumMask) >> kMaximumShift;
}

}  // namespace

// The family's supported, read and write functions and its atmWeightMessageSpaced flag drive every
// method below.
KxEHDRControls::KxEHDRControls(Family family) : family(std::move(family)) {}

int KxEHDRControls::DecodeRatio(uint16_t word) {
    // The high byte is the signed whole part and the low byte the fraction; the sum is rounded, so
    // 0x0480 is 4.5 and gives 5.
    const double ratio = static_cast<int8_t>(word >> 8) + (word & 0xFF) / 256.0;
    return static_cast<int>(std::lround(ratio));
}

uint16_t KxEHDRControls::EncodeRatio(int ratio) {
    // A ratio of 4 gives 0x0400; 128 gives 32768, which clamps to 0x7FFF, reads back as about
    // 127.996 and rounds to 128 again.
    const int word = ratio * 256;
    return word > kLargestWord ? kLargestWord : static_cast<uint16_t>(word);
}

double KxEHDRControls::DecodeAtm(uint16_t word) {
    const float fraction = static_cast<float>(word & 0x0FFF) / 4096.0f;
    // The top four bits are the signed whole part; for example, 0x1800 gives 1 + 0x800/4096 = 1.5.
    const int whole = static_cast<int16_t>(word) >> 12;
    return static_cast<double>(fraction + static_cast<float>(whole));
}

uint16_t KxEHDRControls::EncodeAtm(double value) {
    const float v = static_cast<float>(value);
    const float whole = std::trunc(v);
    // The same 4.12 layout as EncodeFixedPoint412, but computed in float. The allowed maximum of
    // 8.0 would be 32768, so it clamps to 0x7FFF and reads back as about 7.9998.
    const float encoded = 4096.0f * whole + std::trunc(4096.0f * (v - whole));
    return encoded >= 0x8000 ? kLargestWord : static_cast<uint16_t>(encoded);
}

int KxEHDRControls::ReadRatio(Location location, int& ratio) {
    uint16_t word = 0;
    // On a failed read the output is left untouched.
    if (family.read(location, word) != 0) {
        return -1;
    }
    ratio = DecodeRatio(word);
    return 0;
}

int KxEHDRControls::ReadAtm(Location location, double& value) {
    uint16_t word = 0;
    if (family.read(location, word) != 0) {
        return -1;
    }
    value = DecodeAtm(word);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Mode
// ---------------------------------------------------------------------------------------------

int KxEHDRControls::GeteHDRMode(int& value, int& flag) {
    if (!family.supported(Value::Mode)) {
        KXLOG_ERROR("eHDR Mode is not supported on this device.");
        return -1;
    }
    uint16_t word = 0;
    if (family.read(kMode, word) != 0) {
        return -1;
    }
    // The stored word is mapped back to its index in EHDR_MODE_MAP; a word missing from the map is
    // reported as an error, not returned.
    const int mode = kx::ModeIndex(EHDR_MODE_MAP, word);
    if (mode < 0) {
        KXLOG_ERROR("Invalid eHDR mode value: 0x{:04X}", word);
        return -1;
    }
    value = mode;
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRMode(int value) {
    if (!family.supported(Value::Mode)) {
        KXLOG_ERROR("eHDR Mode is not supported on this device.");
        return -1;
    }
    // Valid modes are indices 0 to size-1 of EHDR_MODE_MAP, and the word written is that map
    // entry.
    const int last = static_cast<int>(EHDR_MODE_MAP.size()) - 1;
    if (!kx::CheckRange(KX_SETTING("eHDR Mode"), value, 0, last)) {
        return -1;
    }
    return family.write(kMode, EHDR_MODE_MAP[static_cast<std::size_t>(value)]);
}

// ---------------------------------------------------------------------------------------------
// Exposure numbers
// ---------------------------------------------------------------------------------------------

int KxEHDRControls::GeteHDRMinimum(int& value, int& flag) {
    if (!family.supported(Value::ExposureNumbers)) {
        KXLOG_ERROR("eHDR Min Number is not supported on this device.");
        return -1;
    }
    uint16_t word = 0;
    if (family.read(kExposureNumbers, word) != 0) {
        return -1;
    }
    value = Minimum(word);
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRMinimum(int value) {
    if (!family.supported(Value::ExposureNumbers)) {
        KXLOG_ERROR("eHDR Min Number is not supported on this device.");
        return -1;
    }
    // The word is read first because both the order check and the write need its other bits; the
    // write replaces only bits 0-2, so the maximum is kept.
    uint16_t word = 0;
    if (family.read(kExposureNumbers, word) != 0) {
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR Exposure Min Number"), value, 1, 4)) {
        return -1;
    }
    // For example, with a stored maximum of 2 a minimum of 3 is refused. Raising both limits means
    // setting the maximum first.
    if (value > Maximum(word)) {
        KXLOG_ERROR(
            "eHDR Exposure Min Number can't set value {} upper than eHDR Exposure Max Number "
            "value {}",
            value, Maximum(word));
        return -1;
    }
    return family.write(kExposureNumbers, static_cast<uint16_t>((word & ~kMinimumMask) | value));
}

int KxEHDRControls::GeteHDRMaximum(int& value, int& flag) {
    if (!family.supported(Value::ExposureNumbers)) {
        KXLOG_ERROR("eHDR Max Number is not supported on this device.");
        return -1;
    }
    uint16_t word = 0;
    if (family.read(kExposureNumbers, word) != 0) {
        return -1;
    }
    value = Maximum(word);
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRMaximum(int value) {
    if (!family.supported(Value::ExposureNumbers)) {
        KXLOG_ERROR("eHDR Max Number is not supported on this device.");
        return -1;
    }
    uint16_t word = 0;
    if (family.read(kExposureNumbers, word) != 0) {
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR Exposure Max Number"), value, 1, 4)) {
        return -1;
    }
    if (value < Minimum(word)) {
        KXLOG_ERROR(
            "eHDR Exposure Max Number can't set value {} lower than eHDR Exposure Min Number "
            "value {}",
            value, Minimum(word));
        return -1;
    }
    // Only bits 3-5 are replaced; for example, word 0x0021 with value 2 becomes 0x0011.
    return family.write(kExposureNumbers,
                        static_cast<uint16_t>((word & ~kMaximumMask) | (value << kMaximumShift)));
}

// ---------------------------------------------------------------------------------------------
// Exposure ratios
// ---------------------------------------------------------------------------------------------

int KxEHDRControls::GeteHDRRatioMin(int& value, int& flag) {
    if (!family.supported(Value::RatioMin)) {
        KXLOG_ERROR("eHDR Ratio Min is not supported on this device.");
        return -1;
    }
    if (ReadRatio(kRatioMin, value) != 0) {
        return -1;
    }
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRRatioMin(int value) {
    if (!family.supported(Value::RatioMin)) {
        KXLOG_ERROR("eHDR Ratio Min is not supported on this device.");
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR Ratio Min"), value, 1, 128)) {
        return -1;
    }
    // The partner limit comes from the device, so a failed read blocks the write. Raising both
    // ratios past the current maximum means setting the maximum first.
    int maximum = 0;
    if (ReadRatio(kRatioMax, maximum) != 0) {
        return -1;
    }
    if (value > maximum) {
        KXLOG_ERROR("eHDR Ratio Min ({}) cannot exceed eHDR Ratio Max ({})", value, maximum);
        return -1;
    }
    return family.write(kRatioMin, EncodeRatio(value));
}

int KxEHDRControls::GeteHDRRatioMax(int& value, int& flag) {
    if (!family.supported(Value::RatioMax)) {
        KXLOG_ERROR("eHDR Ratio Max is not supported on this device.");
        return -1;
    }
    if (ReadRatio(kRatioMax, value) != 0) {
        return -1;
    }
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRRatioMax(int value) {
    if (!family.supported(Value::RatioMax)) {
        KXLOG_ERROR("eHDR Ratio Max is not supported on this device.");
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR Ratio Max"), value, 1, 128)) {
        return -1;
    }
    int minimum = 0;
    // Lowering both ratios below the current minimum means setting the minimum first.
    if (ReadRatio(kRatioMin, minimum) != 0) {
        return -1;
    }
    if (value < minimum) {
        KXLOG_ERROR("eHDR Ratio Max ({}) cannot be less than eHDR Ratio Min ({})", value, minimum);
        return -1;
    }
    return family.write(kRatioMax, EncodeRatio(value));
}

// ---------------------------------------------------------------------------------------------
// ATM weight and maximum
// ---------------------------------------------------------------------------------------------

int KxEHDRControls::GeteHDRAtmWeight(double& value, int& flag) {
    if (!family.supported(Value::AtmWeight)) {
        KXLOG_ERROR("eHDR ATM Weight is not supported on this device.");
        return -1;
    }
    if (ReadAtm(kAtmWeight, value) != 0) {
        return -1;
    }
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRAtmWeight(double value) {
    if (!family.supported(Value::AtmWeight)) {
        KXLOG_ERROR("eHDR ATM Weight is not supported on this device.");
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR ATM Weight"), value, 0.0, 4.0)) {
        return -1;
    }
    double maximum = 0;
    if (ReadAtm(kAtmMax, maximum) != 0) {
        return -1;
    }
    if (value > maximum) {
        // The flag only picks which of two logging forms reports the refusal; both branches reject
        // the value.
        if (family.atmWeightMessageSpaced) {
            KXLOG_ERROR("eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})", value, maximum);
        } else {
            KxLogger::error("[{}][{}]eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})",
                            __func__, __LINE__, value, maximum);
        }
        return -1;
    }
    // EncodeAtm truncates, so a weight of 0.1 is stored as 409/4096, just below 0.1.
    return family.write(kAtmWeight, EncodeAtm(value));
}

int KxEHDRControls::GeteHDRAtmMax(double& value, int& flag) {
    if (!family.supported(Value::AtmMax)) {
        KXLOG_ERROR("eHDR ATM Max is not supported on this device.");
        return -1;
    }
    if (ReadAtm(kAtmMax, value) != 0) {
        return -1;
    }
    flag = 0;
    return 0;
}

int KxEHDRControls::SeteHDRAtmMax(double value) {
    if (!family.supported(Value::AtmMax)) {
        KXLOG_ERROR("eHDR ATM Max is not supported on this device.");
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("eHDR ATM Max"), value, 1.0, 8.0)) {
        return -1;
    }
    double weight = 0;
    // The maximum is checked against the stored weight, so bringing the maximum below the current
    // weight needs the weight lowered first.
    if (ReadAtm(kAtmWeight, weight) != 0) {
        return -1;
    }
    if (value < weight) {
        KXLOG_ERROR("eHDR ATM Max ({}) cannot be less than eHDR ATM Weight ({})", value, weight);
        return -1;
    }
    return family.write(kAtmMax, EncodeAtm(value));
}
