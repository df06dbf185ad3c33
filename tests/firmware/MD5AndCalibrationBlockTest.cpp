/*
 * Checks KxMD5 against known digests, both in one call and fed piece by piece, and checks
 * KxCalibrationBlock's 1024-byte layout: packed intrinsics, then 0xFF filler, then a 16-byte
 * digest in the last bytes. The remaining tests cover the round trip, truncation of width and
 * height to 16 bits, and refusal of a block whose size or digest is wrong.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/KxCalibrationBlock.h"
#include "firmware/KxMD5.h"
#include "sim/FirmwareFiles.h"

using sim::HexText;

namespace {

std::string Md5Hex(const std::string& text) {
    return HexText(KxMD5::Compute(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Byte i is i * 7 modulo 256, so the data is non-uniform and covers any length.
std::vector<uint8_t> Sevens(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    return bytes;
}

KxIntrinsics KnownCalibration() {
    KxIntrinsics intrinsics;
    intrinsics.w = 1920;
    intrinsics.h = 1080;
    intrinsics.fx = 1000.5f;
    intrinsics.fy = 1001.25f;
    intrinsics.cx = 960.0f;
    intrinsics.cy = 540.0f;
    intrinsics.model = KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN;
    const float coeffs[5] = {-0.1f, 0.01f, 0.001f, 0.0001f, -0.0002f};
    std::memcpy(intrinsics.coeffs, coeffs, sizeof(coeffs));
    return intrinsics;
}

}  // namespace

// Each expected value is the standard MD5 digest of its input, starting with the empty input.
TEST(KxMD5, Rfc1321TestSuite) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(Md5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(Md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    EXPECT_EQ(Md5Hex("1234567890123456789012345678901234567890123456789012345678901234567890"
                     "1234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

// The padding has separate paths for a tail that leaves room for the length and one that does
// not; the block boundaries are where they meet.
TEST(KxMD5, LengthsAroundTheBlockBoundary) {
    const struct {
        std::size_t size;
        const char* digest;
    } cases[] = {
        {55, "8d24280288a696559fd8d5aa1b6d8c6e"}, {56, "ef2c72b7254c92459e498eddd4ace573"},
        {63, "c4c8c6d513f4e1604eb18508a1769364"}, {64, "a2fcb39a253b9b785b1f97518fa37683"},
        {65, "e49fe82d0bb12967a196c85de313e446"}, {1000, "de809ff794e91b68f9e91a2b7030bcb0"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> data = Sevens(c.size);
        EXPECT_EQ(HexText(KxMD5::Compute(data.data(), data.size())), c.digest) << c.size;
        // Fed in uneven pieces, the digest is the same.
        KxMD5 md5;
        // Pieces of 13 bytes never line up with the 64-byte blocks; for size 64 that is four
        // pieces of 13 and one of 12.
        for (std::size_t offset = 0; offset < data.size(); offset += 13) {
            md5.Update(data.data() + offset, std::min<std::size_t>(13, data.size() - offset));
        }
        // Final must pad the same way whatever the piece sizes were.
        EXPECT_EQ(HexText(md5.Final()), c.digest) << c.size << " in pieces";
    }
}

TEST(KxCalibrationBlock, KnownCalibrationByteForByte) {
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(KnownCalibration());
    ASSERT_EQ(block.size(), 1024u);
    // Fields are big-endian: width 0x0780 = 1920 and height 0x0438 = 1080 as 2 bytes each, then
    // fx, fy, cx, cy and five coefficients as 4-byte floats, 4 + 16 + 20 = 40 bytes.
    EXPECT_EQ(HexText(block.data(), 40),
              "07800438447a2000447a50004470000044070000bdcccccd3c23d70a3a83126f38d1b717b951b717");
    for (std::size_t i = 40; i < 1008; ++i) {
        ASSERT_EQ(block[i], 0xFF) << "filler byte " << i;
    }
    // The last 16 bytes, 1008..1023, hold the digest.
    EXPECT_EQ(HexText(block.data() + 1008, 16), "93b41316c6fc6f5ce15b92774a000046");
}

TEST(KxCalibrationBlock, RoundTrip) {
    const KxIntrinsics written = KnownCalibration();
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(written);
    KxIntrinsics read;
    ASSERT_TRUE(KxCalibrationBlock::Parse(block.data(), block.size(), read));
    EXPECT_EQ(read.w, written.w);
    EXPECT_EQ(read.h, written.h);
    EXPECT_EQ(read.fx, written.fx);
    EXPECT_EQ(read.fy, written.fy);
    EXPECT_EQ(read.cx, written.cx);
    EXPECT_EQ(read.cy, written.cy);
    EXPECT_EQ(read.model, KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(read.coeffs[i], written.coeffs[i]) << i;
    }
}

TEST(KxCalibrationBlock, WidthAndHeightKeepTheirLow16Bits) {
    KxIntrinsics intrinsics = KnownCalibration();
    intrinsics.w = 0x12345;
    intrinsics.h = -1;
    intrinsics.fx = NAN;  // values are stored unchecked
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(intrinsics);
    // Width 0x12345 keeps 0x2345, and height -1 is stored as 0xFFFF.
    EXPECT_EQ(HexText(block.data(), 4), "2345ffff");
    KxIntrinsics read;
    ASSERT_TRUE(KxCalibrationBlock::Parse(block.data(), block.size(), read));
    EXPECT_EQ(read.w, 0x2345);
    // Height comes back as 65535 rather than -1, because the stored 16 bits are read as unsigned.
    EXPECT_EQ(read.h, 0xFFFF);
    EXPECT_TRUE(std::isnan(read.fx));
}

TEST(KxCalibrationBlock, RefusesWrongSizeOrDigest) {
    KxCalibrationBlock::Block block = KxCalibrationBlock::Build(KnownCalibration());
    KxIntrinsics untouched;
    untouched.w = 7;
    KxIntrinsics read = untouched;
    // A 1023-byte length is refused before any content is read.
    EXPECT_FALSE(KxCalibrationBlock::Parse(block.data(), block.size() - 1, read));
    EXPECT_FALSE(KxCalibrationBlock::Parse(nullptr, block.size(), read));
    block[100] = 0x00;  // filler changed: payload no longer matches its digest
    EXPECT_FALSE(KxCalibrationBlock::Parse(block.data(), block.size(), read));
    block = KxCalibrationBlock::Build(KnownCalibration());
    // Flipping one bit of the stored digest is enough to cause a refusal.
    block[1023] ^= 0x01;
    EXPECT_FALSE(KxCalibrationBlock::Parse(block.data(), block.size(), read));
    // None of the refusals wrote into `read`, so the width set beforehand survives.
    EXPECT_EQ(read.w, 7);
}
