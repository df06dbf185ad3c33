#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "KestroSDK.h"

// The 1024-byte lens-calibration block that the MCU keeps directly below its product-information
// page: the calibration registers' layout (big-endian), 0xFF filler, and an MD5 of the payload.
class KxCalibrationBlock {
public:
    static constexpr std::size_t kSize = 1024;
    static constexpr std::size_t kDigestOffset = 1008;
    // Where the block lies in the MCU's flash.
    static constexpr uint32_t kTIAddress = 0x1F800;
    static constexpr uint32_t kNXPAddress = 0x3F800;

    using Block = std::array<uint8_t, kSize>;

    // Width and height are stored as their low 16 bits; the model is not stored.
    static Block Build(const KxIntrinsics& intrinsics);

    // Reads a block back; false (and `intrinsics` untouched) when `size` is not the block size or
    // the digest does not match the payload. A block read back always has the radial-tangential
    // model, the only one the MCU stores.
    static bool Parse(const uint8_t* data, std::size_t size, KxIntrinsics& intrinsics);
};
