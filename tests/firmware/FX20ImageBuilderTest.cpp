/*
 * Checks the FX20 CRC-32 and the combined-image builder, which packs an FPGA bitstream and an FX20
 * firmware into one file and reads it back. The image layout these tests pin down is a 64-byte
 * header, then each section as a 32-byte header plus data padded with 0xFF to a 4096-byte
 * boundary, then a 4-byte CRC over everything before it. The header holds the flags, the section
 * offsets and sizes, a CRC over its first 28 bytes, a 16-byte family and a 16-byte date.
 * `FX20Images` writes pieces of pattern bytes into a temporary directory and builds them, and
 * `Recorded` captures the builder's callback messages. The tests cover the exact layout, round
 * trips, each refusal of a damaged image, size limits, file-kind detection, result texts and the
 * printed build summary.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "firmware/KxFX20CRC32.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "sim/FirmwareFiles.h"
#include "sim/LogCapture.h"
#include "sim/TempDir.h"

namespace {

using Result = KxFX20BuildResult;

// CRC over a whole vector; the size of the result is never checked separately.
uint32_t Crc(const std::vector<uint8_t>& bytes) {
    return KxFX20CalculateCRC32(bytes.data(), bytes.size());
}

// Reads little-endian: bytes 0x02, 0x01 give 0x0102. `at()` throws on an out-of-range read instead
// of reading past the image.
uint16_t Get16(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Keeps embedded NULs, so padded name fields compare in full.
std::string Text(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t size) {
    return {bytes.begin() + at, bytes.begin() + at + size};
}

// Checks the half-open range [from, to); an empty range counts as all 0xFF.
bool AllFF(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (bytes.at(i) != 0xFF) {
            return false;
        }
    }
    return true;
}

// A builder whose reports are recorded.
struct Recorded {
    // The callback captures `this`, so a `Recorded` must stay where it was built; a copy would
    // still write into the original's `messages`.
    KxFX20ImageBuilder builder;
    std::vector<std::pair<std::string, bool>> messages;

    Recorded() {
        builder.setValidationCallback([this](const std::string& message, bool isError) {
            messages.emplace_back(message, isError);
        });
    }
    // Returns an empty string when nothing was reported.
    std::string Last() const { return messages.empty() ? "" : messages.back().first; }
};

class FX20Images : public ::testing::Test {
protected:
    // Writes the pieces, loads them into a builder and builds the combined image.
    std::vector<uint8_t> Build(std::size_t fpgaSize, std::size_t fx20Size,
                               const std::string& family = "") {
        // A fresh builder per call; the family is set only when given, so most layouts show the
        // default family.
        KxFX20ImageBuilder builder;
        if (!family.empty()) {
            builder.setDeviceFamily(family);
        }
        if (fpgaSize > 0) {
            // The FPGA piece uses pattern seed 1 and the firmware seed 2, which is what the layout
            // tests compare the sections against; a size of 0 leaves that piece out.
            sim::WriteBytes(dir / "fpga.bit", sim::PatternBytes(fpgaSize, 1));
            EXPECT_EQ(builder.loadFpgaBitstream(dir / "fpga.bit"), Result::SUCCESS);
        }
        if (fx20Size > 0) {
            sim::WriteBytes(dir / "fx20.bin", sim::PatternBytes(fx20Size, 2));
            EXPECT_EQ(builder.loadFx20Firmware(dir / "fx20.bin"), Result::SUCCESS);
        }
        EXPECT_EQ(builder.buildCombinedImage(dir / "combined.img"), Result::SUCCESS);
        // The builder's own total must equal the size of the file it wrote.
        EXPECT_EQ(builder.getTotalImageSize(), std::filesystem::file_size(dir / "combined.img"));
        return sim::ReadBytes(dir / "combined.img");
    }

    // Checks one section header and its data against the piece it was built from.
    static void ExpectSection(const std::vector<uint8_t>& image, uint32_t offset, uint32_t magic,
                              const std::vector<uint8_t>& data, uint32_t start, uint16_t transfer,
                              const std::string& name) {
        // Section header words: magic, data size, data CRC and start address, then 16-bit transfer
        // size and a 16-bit 1 at +18, with the data starting at +32.
        EXPECT_EQ(sim::Get32(image, offset), magic);
        EXPECT_EQ(sim::Get32(image, offset + 4), data.size());
        EXPECT_EQ(sim::Get32(image, offset + 8), Crc(data));
        EXPECT_EQ(sim::Get32(image, offset + 12), start);
        EXPECT_EQ(Get16(image, offset + 16), transfer);
        EXPECT_EQ(Get16(image, offset + 18), 1);
        // The name field is 12 bytes: "FPGA" is followed by 8 NULs.
        EXPECT_EQ(Text(image, offset + 20, 12), name + std::string(12 - name.size(), '\0'));
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + offset + 32,
                                       image.begin() + offset + 32 + data.size()),
                  data);
    }

    sim::TempDir dir;
};

}  // namespace

TEST(KxFX20CRC32, KnownInputs) {
    const struct {
        std::vector<uint8_t> data;
        uint32_t crc;
    } cases[] = {
        {{}, 0x00000000},
        {{'a', 'b', 'c'}, 0x352441C2},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926},
        // These bytes select the two changed table entries; the standard CRC-32 would give
        // 0x220D7CC9 and 0x32D70693.
        {{0x90}, 0x220D7CD9},
        {{0x0A}, 0x32D706B3},
    };
    for (const auto& c : cases) {
        // The failing input is printed in hex.
        EXPECT_EQ(Crc(c.data), c.crc) << sim::HexText(c.data);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    // All 256 byte values in order, a single input that uses many table entries.
    EXPECT_EQ(Crc(all), 0x4E1D74EBu);  // standard: 0x29058C73
}

TEST_F(FX20Images, FpgaOnlyLayout) {
    const std::vector<uint8_t> image = Build(1000, 0);
    // 1000 data + 32 header = 1032, padded to 4096, plus the 64-byte header and 4-byte trailing
    // CRC gives 4164.
    ASSERT_EQ(image.size(), 64u + 4096u + 4u);
    // Magic, then version 0x0100 and flags 1 (FPGA only), each stored little-endian.
    EXPECT_EQ(sim::HexText(image.data(), 8), "3032584600010100");  // magic, 0x0100, flags 1
    EXPECT_EQ(sim::Get32(image, 8), 4164u);
    EXPECT_EQ(sim::Get32(image, 12), 64u);
    // The section size includes its 32-byte header but not the padding.
    EXPECT_EQ(sim::Get32(image, 16), 1032u);
    EXPECT_EQ(sim::Get32(image, 20), 0u);
    EXPECT_EQ(sim::Get32(image, 24), 0u);
    // The header CRC covers bytes 0 to 27 only, the words before it.
    EXPECT_EQ(sim::Get32(image, 28), KxFX20CalculateCRC32(image.data(), 28));
    EXPECT_EQ(Text(image, 32, 16), std::string("FX3G2") + std::string(11, '\0'));
    const std::string date = Text(image, 48, 16);
    // Only the yyyy-mm-dd shape is checked because the value depends on the day the image is
    // built; the rest of the field is NULs.
    EXPECT_TRUE(std::regex_match(date.substr(0, 10), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    EXPECT_EQ(date.substr(10), std::string(6, '\0'));
    ExpectSection(image, 64, 0x46504741, sim::PatternBytes(1000, 1), 0, 2048, "FPGA");
    // Padding runs from the end of the FPGA data (64 + 1032) up to the trailing CRC.
    EXPECT_TRUE(AllFF(image, 1096, 4160));
    // The trailing CRC covers all 4160 bytes before it, headers and padding included.
    EXPECT_EQ(sim::Get32(image, 4160), KxFX20CalculateCRC32(image.data(), 4160));
}

TEST_F(FX20Images, FirmwareOnlyLayout) {
    const std::vector<uint8_t> image = Build(0, 600);
    ASSERT_EQ(image.size(), 64u + 4096u + 4u);
    // Flags 2 means firmware only; the FPGA offset and size stay 0, and the firmware section takes
    // offset 64.
    EXPECT_EQ(Get16(image, 6), 2);
    EXPECT_EQ(sim::Get32(image, 12), 0u);
    EXPECT_EQ(sim::Get32(image, 16), 0u);
    EXPECT_EQ(sim::Get32(image, 20), 64u);
    EXPECT_EQ(sim::Get32(image, 24), 632u);
    // The firmware section loads at 0x8000 in 512-byte transfers, where the FPGA section uses
    // start 0 and 2048.
    ExpectSection(image, 64, 0x46573230, sim::PatternBytes(600, 2), 0x8000, 512, "FX20 FW");
    EXPECT_TRUE(AllFF(image, 64 + 632, 4160));
}

TEST_F(FX20Images, CombinedLayout) {
    const std::vector<uint8_t> image = Build(5000, 600);
    // FPGA section 5032 pads to 8192, so the firmware starts at 64 + 8192 = 8256; 632 pads to
    // 4096, ending at 12352; plus 4 gives 12356.
    ASSERT_EQ(image.size(), 12356u);
    EXPECT_EQ(Get16(image, 6), 3);
    EXPECT_EQ(sim::Get32(image, 8), 12356u);
    EXPECT_EQ(sim::Get32(image, 12), 64u);
    EXPECT_EQ(sim::Get32(image, 16), 5032u);
    EXPECT_EQ(sim::Get32(image, 20), 8256u);
    EXPECT_EQ(sim::Get32(image, 24), 632u);
    ExpectSection(image, 64, 0x46504741, sim::PatternBytes(5000, 1), 0, 2048, "FPGA");
    EXPECT_TRUE(AllFF(image, 64 + 5032, 8256));
    ExpectSection(image, 8256, 0x46573230, sim::PatternBytes(600, 2), 0x8000, 512, "FX20 FW");
    EXPECT_TRUE(AllFF(image, 8256 + 632, 12352));
}

TEST_F(FX20Images, SectionFillingWholePagesGetsNoPadding) {
    // 32 + 4064 = 4096: the FX20 section follows directly.
    const std::vector<uint8_t> image = Build(4064, 600);
    EXPECT_EQ(sim::Get32(image, 20), 64u + 4096u);
    // Two full pages plus the 64-byte header and 4-byte trailing CRC.
    EXPECT_EQ(image.size(), 64u + 4096u + 4096u + 4u);
}

TEST_F(FX20Images, BuildThenReadBack) {
    // The 16-byte family field keeps 15 characters and a terminating NUL.
    Build(5000, 600, "ABCDEFGHIJKLMNOPQRST");  // 20 characters: 15 are kept
    const std::vector<uint8_t> image = sim::ReadBytes(dir / "combined.img");
    EXPECT_EQ(Text(image, 32, 16), std::string("ABCDEFGHIJKLMNO") + '\0');

    Recorded reader;
    // Reading back restores both pieces, their sizes and CRCs, the total size and the family from
    // the file alone.
    ASSERT_EQ(reader.builder.loadCombinedImage(dir / "combined.img"), Result::SUCCESS);
    EXPECT_EQ(reader.Last(), "Loaded combined image successfully");
    const KxFX20ImageBuilder& builder = reader.builder;
    EXPECT_TRUE(builder.isFpgaLoaded());
    EXPECT_TRUE(builder.isFx20Loaded());
    EXPECT_EQ(builder.getFpgaData(), sim::PatternBytes(5000, 1));
    EXPECT_EQ(builder.getFx20Data(), sim::PatternBytes(600, 2));
    EXPECT_EQ(builder.getFpgaSize(), 5000u);
    EXPECT_EQ(builder.getFx20Size(), 600u);
    EXPECT_EQ(builder.getFpgaCrc(), Crc(sim::PatternBytes(5000, 1)));
    EXPECT_EQ(builder.getFx20Crc(), Crc(sim::PatternBytes(600, 2)));
    EXPECT_EQ(builder.getTotalImageSize(), 12356u);
    EXPECT_EQ(builder.getDeviceFamily(), "ABCDEFGHIJKLMNO");
    EXPECT_TRUE(builder.validateAll());

    // The pieces written out again are the files they came from.
    ASSERT_EQ(reader.builder.extractFpgaBitstream(dir / "out.bit"), Result::SUCCESS);
    EXPECT_EQ(reader.Last(), "Extracted FPGA bitstream to: " + dir / "out.bit");
    ASSERT_EQ(reader.builder.extractFx20Firmware(dir / "out.bin"), Result::SUCCESS);
    EXPECT_EQ(reader.Last(), "Extracted FX20 firmware to: " + dir / "out.bin");
    // Extraction writes only the data, without padding or headers, so the files match the
    // originals byte for byte.
    EXPECT_EQ(sim::ReadBytes(dir / "out.bit"), sim::ReadBytes(dir / "fpga.bit"));
    EXPECT_EQ(sim::ReadBytes(dir / "out.bin"), sim::ReadBytes(dir / "fx20.bin"));
}

TEST_F(FX20Images, SmallestImageLoadsNothing) {
    // 68 bytes, the 64-byte header plus the trailing CRC, is the smallest image accepted. Only the
    // magic and the total size are set, so the flags are 0 and the family is all NULs.
    std::vector<uint8_t> image(68, 0);
    sim::Put32(image, 0, KxFX20ImageBuilder::kImageMagic);
    sim::Put32(image, 8, 68);
    sim::SealFX20Image(image);
    sim::WriteBytes(dir / "empty.img", image);
    KxFX20ImageBuilder builder;
    EXPECT_EQ(builder.loadCombinedImage(dir / "empty.img"), Result::SUCCESS);
    EXPECT_FALSE(builder.isFpgaLoaded());
    EXPECT_FALSE(builder.isFx20Loaded());
    EXPECT_EQ(builder.getDeviceFamily(), "");
}

// Each corruption is refused with its own code and message, and the builder keeps the pieces
// it held before: a section counts as loaded only once its CRC matched, and nothing is taken
// from an image that fails later.
TEST_F(FX20Images, DamagedImagesAreRefused) {
    const std::vector<uint8_t> good = Build(5000, 600);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        Result result;
        std::string error;
    };
    // `flipped` changes one bit without resealing, so a stored CRC no longer matches. `sealed`
    // applies a change and then reseals the image, so only the check aimed at by the change can
    // fail.
    auto flipped = [&](std::size_t at) {
        std::vector<uint8_t> image = good;
        image[at] ^= 1;
        return image;
    };
    auto sealed = [&](auto change) {
        std::vector<uint8_t> image = good;
        change(image);
        sim::SealFX20Image(image);
        return image;
    };
    // 67 is one byte under the 68-byte minimum. Flipping byte 28 breaks the header CRC. Flipping
    // byte 200 unsealed trips the whole-image CRC before the FPGA data check, and sealed only the
    // data CRC. 8256 + 40 is 8 bytes into the firmware data. 12356 - 31 puts the 32-byte header
    // one byte past the end, and size 4064 + 5 makes the firmware data end at 12357. The values
    // near 4 GiB would wrap a 32-bit offset-plus-size sum, so they show that bounds are checked
    // without overflow.
    std::vector<Case> cases = {
        {"67 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 67),
         Result::IMAGE_FILE_INVALID, "Image file too small"},
        {"bad magic", sealed([](auto& image) { image[3] = 'G'; }), Result::IMAGE_FILE_INVALID,
         "Invalid image magic number"},
        {"header CRC", flipped(28), Result::IMAGE_CRC_MISMATCH, "Header CRC mismatch"},
        {"image CRC", flipped(200), Result::IMAGE_CRC_MISMATCH, "Image CRC mismatch"},
        {"FPGA data", sealed([](auto& image) { image[200] ^= 1; }), Result::IMAGE_CRC_MISMATCH,
         "FPGA data CRC mismatch"},
        {"FX20 data", sealed([](auto& image) { image[8256 + 40] ^= 1; }),
         Result::IMAGE_CRC_MISMATCH, "FX20 data CRC mismatch"},
        {"FX20 header past end", sealed([](auto& image) { sim::Put32(image, 20, 12356 - 31); }),
         Result::IMAGE_FILE_INVALID, "FX20 section header lies outside the image file"},
        {"FPGA offset near 4 GiB", sealed([](auto& image) { sim::Put32(image, 12, 0xFFFFFFF0); }),
         Result::IMAGE_FILE_INVALID, "FPGA section header lies outside the image file"},
        {"FX20 size past end", sealed([](auto& image) { sim::Put32(image, 8256 + 4, 4064 + 5); }),
         Result::IMAGE_FILE_INVALID, "FX20 section data lie outside the image file"},
        {"FPGA size near 4 GiB", sealed([](auto& image) { sim::Put32(image, 64 + 4, 0xFFFFFFFF); }),
         Result::IMAGE_FILE_INVALID, "FPGA section data lie outside the image file"},
    };
    sim::LogCapture sdkLog;
    for (const Case& c : cases) {
        // Each case starts from a builder already holding a 700-byte firmware, to prove a refused
        // image leaves it untouched.
        Recorded holder;
        sim::WriteBytes(dir / "previous.bin", sim::PatternBytes(700, 9));
        ASSERT_EQ(holder.builder.loadFx20Firmware(dir / "previous.bin"), Result::SUCCESS);
        sim::WriteBytes(dir / "damaged.img", c.image);
        EXPECT_EQ(holder.builder.loadCombinedImage(dir / "damaged.img"), c.result) << c.name;
        EXPECT_EQ(holder.builder.getLastError(), c.error) << c.name;
        // The refusal is also sent to the callback, flagged as an error.
        EXPECT_EQ(holder.messages.back(), std::make_pair(c.error, true)) << c.name;
        EXPECT_FALSE(holder.builder.isFpgaLoaded()) << c.name;
        EXPECT_EQ(holder.builder.getFx20Data(), sim::PatternBytes(700, 9)) << c.name;
        EXPECT_EQ(holder.builder.getFx20Size(), 700u) << c.name;
    }
    // The builder reports only through its callback and last error.
    EXPECT_TRUE(sdkLog.Empty());
}

TEST_F(FX20Images, MissingImageFile) {
    Recorded recorded;
    EXPECT_EQ(recorded.builder.loadCombinedImage(dir / "none.img"), Result::IMAGE_FILE_NOT_FOUND);
    // A missing image file yields the not-found code, and the last error names the path that
    // failed.
    EXPECT_EQ(recorded.builder.getLastError(), "Failed to open file: " + dir / "none.img");
}

TEST_F(FX20Images, PieceSizeLimits) {
    const std::string big = dir / "big.bit";
    const struct {
        bool fpga;
        uint64_t size;
        Result result;
        std::string error;
    } cases[] = {
        {true, 16777216, Result::SUCCESS, ""},
        {true, 16777217, Result::FPGA_FILE_TOO_LARGE,
         "FPGA bitstream too large: 16777217 bytes (max: 16777216)"},
        {false, 524288, Result::SUCCESS, ""},
        {false, 524289, Result::FX20_FILE_TOO_LARGE,
         "FX20 firmware too large: 524289 bytes (max: 524288)"},
    };
    for (const auto& c : cases) {
        sim::WriteBytes(big, {});
        // Resizing sets the exact file size without writing the bytes.
        std::filesystem::resize_file(big, c.size);
        KxFX20ImageBuilder builder;
        EXPECT_EQ(c.fpga ? builder.loadFpgaBitstream(big) : builder.loadFx20Firmware(big), c.result)
            << c.size;
        EXPECT_EQ(builder.getLastError(), c.error);
        EXPECT_EQ(c.fpga ? builder.isFpgaLoaded() : builder.isFx20Loaded(),
                  c.result == Result::SUCCESS);
        EXPECT_EQ(c.fpga ? builder.getFpgaSize() : builder.getFx20Size(),
                  c.result == Result::SUCCESS ? c.size : 0);
    }
}

TEST_F(FX20Images, LoadReportsAndFailures) {
    Recorded recorded;
    KxFX20ImageBuilder& builder = recorded.builder;
    EXPECT_EQ(builder.loadFpgaBitstream(dir / "none.bit"), Result::FPGA_FILE_NOT_FOUND);
    EXPECT_EQ(builder.getLastError(), "Failed to open file: " + dir / "none.bit");
    EXPECT_EQ(builder.loadFx20Firmware(dir / "none.bin"), Result::FX20_FILE_NOT_FOUND);
    // A .hex name is read as Intel HEX and fails with its own message.
    EXPECT_EQ(builder.loadFx20Firmware(dir / "none.hex"), Result::FX20_FILE_NOT_FOUND);
    EXPECT_EQ(builder.getLastError(), "Failed to open HEX file: " + dir / "none.hex");
    // A directory path counts as a missing file.
    EXPECT_EQ(builder.loadFpgaBitstream(dir.Path()), Result::FPGA_FILE_NOT_FOUND);

    sim::WriteBytes(dir / "fpga.bit", {'a', 'b', 'c'});
    EXPECT_EQ(builder.loadFpgaBitstream(dir / "fpga.bit"), Result::SUCCESS);
    // Size is printed in decimal and the CRC as 8 uppercase hex digits; "abc" gives the CRC from
    // the known-input table.
    EXPECT_EQ(
        recorded.messages.back(),
        std::make_pair(std::string("Loaded FPGA bitstream: 3 bytes, CRC32: 0x352441C2"), false));
    sim::WriteBytes(dir / "fw.img", {0x90});
    EXPECT_EQ(builder.loadFx20Firmware(dir / "fw.img"), Result::SUCCESS);
    EXPECT_EQ(recorded.messages.back().first, "Loaded FX20 firmware: 1 bytes, CRC32: 0x220D7CD9");
    // A success leaves the last error as it was.
    EXPECT_EQ(builder.getLastError(), "Failed to open file: " + dir.Path());

    // The parent directories do not exist, so the output file cannot be created.
    EXPECT_EQ(builder.buildCombinedImage(dir / "no/such/dir.img"), Result::OUTPUT_WRITE_ERROR);
    EXPECT_EQ(builder.getLastError(), "Failed to create output file: " + dir / "no/such/dir.img");

    KxFX20ImageBuilder empty;
    // With no piece loaded, build refuses and, as checked below, creates no file.
    EXPECT_EQ(empty.buildCombinedImage(dir / "x.img"), Result::IMAGE_FILE_INVALID);
    EXPECT_EQ(empty.getLastError(), "No firmware data to build");
    EXPECT_EQ(empty.extractFpgaBitstream(dir / "x.bit"), Result::FPGA_FILE_INVALID);
    EXPECT_EQ(empty.getLastError(), "No FPGA data to extract");
    EXPECT_EQ(empty.extractFx20Firmware(dir / "x.bin"), Result::FX20_FILE_INVALID);
    EXPECT_EQ(empty.getLastError(), "No FX20 data to extract");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.img"));
}

TEST_F(FX20Images, Validation) {
    KxFX20ImageBuilder builder;
    // `validateAll` passes with nothing loaded, while the FPGA check alone fails without data, so
    // `validateAll` checks only the pieces that are present.
    EXPECT_TRUE(builder.validateAll());
    EXPECT_FALSE(builder.validateFpgaBitstream());
    sim::WriteBytes(dir / "short.bit", sim::PatternBytes(15));
    // The load return is ignored: a 15-byte bitstream loads but fails validation; 16 bytes is the
    // smallest that passes.
    builder.loadFpgaBitstream(dir / "short.bit");
    EXPECT_FALSE(builder.validateAll());
    sim::WriteBytes(dir / "ok.bit", sim::PatternBytes(16));
    builder.loadFpgaBitstream(dir / "ok.bit");
    EXPECT_TRUE(builder.validateAll());
    sim::WriteBytes(dir / "short.bin", sim::PatternBytes(511));
    // For firmware the threshold is 512 bytes: 511 fails and 512 passes.
    builder.loadFx20Firmware(dir / "short.bin");
    EXPECT_FALSE(builder.validateFx20Firmware());
    EXPECT_FALSE(builder.validateAll());
    sim::WriteBytes(dir / "ok.bin", sim::PatternBytes(512));
    builder.loadFx20Firmware(dir / "ok.bin");
    EXPECT_TRUE(builder.validateAll());
}

TEST(KxFX20ImageBuilder, FileKindsByExtension) {
    const struct {
        const char* path;
        bool hex;
        bool bin;
    } cases[] = {
        {"fw.hex", true, false},      {"fw.IHEX", true, false},   {"fw.ihx", true, false},
        {"fw.hex.bak", false, false}, {"fw.BIN", false, true},    {"fpga.bit", false, true},
        {"a.b/fw.img", false, true},  {"firmware", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxFX20ImageBuilder::isHexFile(c.path), c.hex) << c.path;
        EXPECT_EQ(KxFX20ImageBuilder::isBinFile(c.path), c.bin) << c.path;
    }
}

TEST(KxFX20ImageBuilder, PaddingAndResultTexts) {
    const KxFX20ImageBuilder builder;
    // Pads up to the next multiple of 4096: 1 needs 4095, 4097 needs 4095, and exact multiples and
    // 0 need none.
    EXPECT_EQ(builder.calculatePaddingSize(0), 0u);
    EXPECT_EQ(builder.calculatePaddingSize(1), 4095u);
    EXPECT_EQ(builder.calculatePaddingSize(4096), 0u);
    EXPECT_EQ(builder.calculatePaddingSize(4097), 4095u);

    const char* texts[] = {"Success",
                           "FPGA file not found",
                           "FPGA file read error",
                           "FPGA file exceeds maximum size",
                           "FPGA file format invalid",
                           "FX20 file not found",
                           "FX20 file read error",
                           "FX20 file exceeds maximum size",
                           "FX20 file format invalid",
                           "FX20 HEX file parse error",
                           "Output file write error",
                           "Image file not found",
                           "Image file read error",
                           "Image file format invalid",
                           "Image CRC mismatch",
                           "Memory allocation error"};
    // Values 0 to 15 map to the texts in order; 16 and -1 fall outside them and give "Unknown
    // error".
    for (int value = 0; value < 16; ++value) {
        EXPECT_EQ(KxFX20ImageBuilder::buildResultToString(static_cast<Result>(value)),
                  texts[value]);
    }
    EXPECT_EQ(KxFX20ImageBuilder::buildResultToString(static_cast<Result>(16)), "Unknown error");
    EXPECT_EQ(KxFX20ImageBuilder::buildResultToString(static_cast<Result>(-1)), "Unknown error");
}

TEST_F(FX20Images, BuildInfoOnStandardOutput) {
    KxFX20ImageBuilder builder;
    sim::WriteBytes(dir / "fpga.bit", {'a', 'b', 'c'});
    builder.loadFpgaBitstream(dir / "fpga.bit");
    sim::WriteBytes(dir / "fx20.bin", sim::PatternBytes(600));
    builder.loadFx20Firmware(dir / "fx20.bin");
    builder.buildCombinedImage(dir / "out.img");
    ::testing::internal::CaptureStdout();
    builder.printBuildInfo();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string equals(40, '='), dashes(40, '-');
    // The FPGA section is 3 + 32 = 35 bytes and the firmware 632, each padded to 4096, so the
    // total is 64 + 8192 + 4 = 8260. The firmware CRC is taken from the builder rather than
    // written in.
    const std::string expected =
        equals + "\n         Build Information              \n" + equals +
        "\nDevice Family:     FX3G2\n" + dashes +
        "\nFPGA Bitstream:\n  File:            " + dir / "fpga.bit" +
        "\n  Size:            3 bytes\n  CRC32:           0x352441C2\n"
        "  Transfer Size:   2048 bytes\n" +
        dashes + "\nFX20 Firmware:\n  File:            " + dir / "fx20.bin" +
        "\n  Size:            600 bytes\n  CRC32:           0x" +
        [&] {
            // 8 hex digits plus the terminating NUL.
            char text[9];
            std::snprintf(text, sizeof(text), "%08X", builder.getFx20Crc());
            return std::string(text);
        }() +
        "\n  Transfer Size:   512 bytes\n  Start Address:   0x8000\n" + dashes +
        "\nOutput Image:\n  Path:            " + dir / "out.img" +
        "\n  Total Size:      8260 bytes\n" + equals + "\n";
    EXPECT_EQ(out, expected);
}
