#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The profile a maker camera keeps in its own storage: 80 bytes, a byte-for-byte image of what
// the camera stores. Multi-byte fields are unaligned and little-endian; the first byte is the
// profile flag and the last two hold the sum of the bytes before them.
struct KxSensorProfile {
    static constexpr std::size_t kSize = 80;
    static constexpr std::size_t kChecksumOffset = 78;

    std::array<uint8_t, kSize> bytes{};

    uint8_t Byte(std::size_t offset) const { return bytes.at(offset); }
    uint16_t Word(std::size_t offset) const;
    uint32_t Long(std::size_t offset) const;

    // The sum of the unsigned bytes 0 to 77.
    int ComputeChecksum() const;
    uint16_t StoredChecksum() const { return Word(kChecksumOffset); }
};

static_assert(sizeof(KxSensorProfile) == KxSensorProfile::kSize,
              "the record is read straight from the camera");

// Which camera family stored the record: the two keep some ISP values in different forms.
enum class KxSensorProfileSource {
    MCU,     // the MCU cameras: ISP values carry a bias, and the trigger mode is stored
    AP1302,  // the AP1302 cameras: no bias, no trigger mode
};

// The record as a compact JSON camera profile ("ProfileName" "OSPProfile", "ControlMode" "ISP"),
// in the layout that a camera profile is loaded in. `yuy2Listed` names the stored YUV 4:2:2 code
// "YUY2" instead of "UYVY", for a camera whose format list offers YUY2.
std::string SensorProfileToJson(const KxSensorProfile& record, KxSensorProfileSource source,
                                bool yuy2Listed);
