/*
 * Converts lens intrinsics to and from the fixed 1024-byte calibration block. Build lays the
 * fields out big-endian, fills the rest with 0xFF and appends an MD5 of everything before it.
 * Parse checks that digest before reading the same offsets back.
 */
#include "firmware/KxCalibrationBlock.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "firmware/KxMD5.h"

namespace {

void PutBigEndian16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// Copies the float's IEEE bits, most significant byte first: 1.0f, with bits 0x3F800000, becomes
// 3F 80 00 00.
void PutBigEndianFloat(uint8_t* out, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
    }
}

uint16_t GetBigEndian16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

float GetBigEndianFloat(const uint8_t* in) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits = bits << 8 | in[i];
    }
    return std::bit_cast<float>(bits);
}

}  // namespace

KxCalibrationBlock::Block KxCalibrationBlock::Build(const KxIntrinsics& intrinsics) {
    Block block;
    // The filler covers bytes 40 to 1007, after the payload at 0 to 39, so the filler is part of
    // the digest.
    block.fill(0xFF);
    // A width of 1920 is stored as 07 80; a width of 70000 keeps only its low 16 bits, giving
    // 4464.
    PutBigEndian16(&block[0], static_cast<uint16_t>(intrinsics.w));
    PutBigEndian16(&block[2], static_cast<uint16_t>(intrinsics.h));
    const float values[9] = {intrinsics.fx,        intrinsics.fy,        intrinsics.cx,
                             intrinsics.cy,        intrinsics.coeffs[0], intrinsics.coeffs[1],
                             intrinsics.coeffs[2], intrinsics.coeffs[3], intrinsics.coeffs[4]};
    for (int i = 0; i < 9; ++i) {
        PutBigEndianFloat(&block[4 + 4 * i], values[i]);
    }
    const KxMD5::Digest digest = KxMD5::Compute(block.data(), kDigestOffset);
    std::copy(digest.begin(), digest.end(), block.begin() + kDigestOffset);
    return block;
}

bool KxCalibrationBlock::Parse(const uint8_t* data, std::size_t size, KxIntrinsics& intrinsics) {
    if (data == nullptr || size != kSize) {
        return false;
    }
    const KxMD5::Digest digest = KxMD5::Compute(data, kDigestOffset);
    // The digest is checked before any field is read, and the fields go to a local first, so a
    // rejected block leaves intrinsics as they were.
    if (std::memcmp(digest.data(), data + kDigestOffset, digest.size()) != 0) {
        return false;
    }
    KxIntrinsics parsed;
    parsed.w = GetBigEndian16(data);
    parsed.h = GetBigEndian16(data + 2);
    parsed.fx = GetBigEndianFloat(data + 4);
    parsed.fy = GetBigEndianFloat(data + 8);
    parsed.cx = GetBigEndianFloat(data + 12);
    parsed.cy = GetBigEndianFloat(data + 16);
    for (int i = 0; i < 5; ++i) {
        parsed.coeffs[i] = GetBigEndianFloat(data + 20 + 4 * i);
    }
    parsed.model = KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN;
    intrinsics = parsed;
    return true;
}
