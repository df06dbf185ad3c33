/*
 * Tests KxMCUFirmwareImage against MCU images built by sim::McuImage: header fields and section
 * offsets, the MCU type inferred from the product-information address, refusal of sections that
 * run past the file or outside the MCU's flash, reading from a file, and swapping the image for a
 * lone calibration block. WithRecords adds a 16-byte product-information record and a calibration
 * block 0x400 below it to the default image. The expected offsets show the layout: a 20-byte
 * header, the control and boot-data bytes, then each record as an 8-byte address and length pair
 * followed by its data.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/KxCalibrationBlock.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxMCUFirmwareImage.h"
#include "sim/FirmwareFiles.h"
#include "sim/LogCapture.h"
#include "sim/TempDir.h"

namespace {

constexpr uint32_t kTI = KxMCUFirmwareImage::kTIProductInfoAddress;
constexpr uint32_t kNXP = KxMCUFirmwareImage::kNXPProductInfoAddress;

// The calibration block is a genuine KxCalibrationBlock, so tests can parse it back from the
// offset the image reports.
sim::McuImage WithRecords(uint32_t productInfoAddress) {
    sim::McuImage image;
    image.productInfo = sim::McuImageSection{productInfoAddress, sim::PatternBytes(16, 3), {}};
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(KxIntrinsics{});
    image.calibration =
        sim::McuImageSection{productInfoAddress - 0x400, {block.begin(), block.end()}, {}};
    return image;
}

// Cuts or pads the image to `size` bytes to simulate a file that ends early.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

}  // namespace

// With the default sections (64 bytes of control, 32 of boot data), the product-information data
// starts at 20 + 64 + 32 + 8 = 124 and the calibration data at 124 + 16 + 8 = 148.
TEST(KxMCUFirmwareImage, SectionsOfAFullImage) {
    const sim::McuImage image = WithRecords(kNXP);
    const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(image.Build());
    ASSERT_TRUE(parsed.IsValid()) << parsed.Error();
    const FirmwareHeader& header = parsed.Header();
    EXPECT_EQ(header.version[0], 24);
    EXPECT_EQ(header.version[1], 7);
    EXPECT_EQ(header.version[2], 1);
    EXPECT_EQ(header.version[3], 0);
    EXPECT_EQ(header.controlAddress, 0x8000u);
    EXPECT_EQ(header.controlLength, 64u);
    EXPECT_EQ(header.bootdataAddress, 0x1E000u);
    EXPECT_EQ(header.bootdataLength, 32u);
    EXPECT_EQ(parsed.BootdataOffset(), 20u + 64u);
    EXPECT_EQ(parsed.ProductInfoAddress(), kNXP);
    EXPECT_EQ(parsed.ProductInfoLength(), 16u);
    EXPECT_EQ(parsed.ProductInfoOffset(), 28u + 64u + 32u);
    EXPECT_EQ(parsed.CalibrationAddress(), 0x3F800u);
    EXPECT_EQ(parsed.CalibrationLength(), 1024u);
    EXPECT_EQ(parsed.CalibrationOffset(), 36u + 64u + 32u + 16u);

    // The calibration block is found where the offsets say.
    const std::vector<uint8_t> bytes = image.Build();
    KxIntrinsics read;
    // Parsing succeeds only if its digest matches, so success shows the offset points at the
    // block's first byte.
    EXPECT_TRUE(KxCalibrationBlock::Parse(bytes.data() + parsed.CalibrationOffset(),
                                          parsed.CalibrationLength(), read));
}

// The upgrader's "not identified yet" marker stays internal: callers are handed only the types
// the public enumeration names.
template <class E>
concept HasNotReadMember = requires {
    E::KX_MCU_TYPE_NOT_READ;
};
// KX_MCU_TYPE itself has no member for the not-yet-identified state.
static_assert(!HasNotReadMember<KX_MCU_TYPE>);
// The internal marker must also differ from every public value, so it can never be mistaken for a
// real MCU type.
static_assert(kMcuTypeNotRead != KX_MCU_TYPE::KX_MCU_TYPE_TI &&
              kMcuTypeNotRead != KX_MCU_TYPE::KX_MCU_TYPE_NXP &&
              kMcuTypeNotRead != KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN);

TEST(KxMCUFirmwareImage, McuTypeFromProductInfoAddress) {
    const sim::McuImage noRecords;
    const std::vector<uint8_t> bare = noRecords.Build();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        KX_MCU_TYPE type;
        bool valid;
    } cases[] = {
        {"TI address", WithRecords(kTI).Build(), KX_MCU_TYPE::KX_MCU_TYPE_TI, true},
        {"NXP address", WithRecords(kNXP).Build(), KX_MCU_TYPE::KX_MCU_TYPE_NXP, true},
        {"other address", WithRecords(0x2FC00).Build(), KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN, true},
        // Too short for the product-information address and length: no record, so TI.
        {"ends after boot data", bare, KX_MCU_TYPE::KX_MCU_TYPE_TI, true},
        {"ends inside the record", Truncated(WithRecords(kNXP).Build(), bare.size() + 7),
         KX_MCU_TYPE::KX_MCU_TYPE_TI, true},
        // Sections that do not fit make the image invalid, whatever its address says.
        {"ends inside boot data", Truncated(bare, bare.size() - 1),
         KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN, false},
        {"shorter than the header", Truncated(bare, 19), KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN, false},
        {"empty", {}, KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(c.bytes);
        EXPECT_EQ(parsed.McuType(), c.type) << c.name;
        // A valid image can still have an UNKNOWN type, as the other-address case shows; validity
        // comes only from the sections fitting.
        EXPECT_EQ(parsed.IsValid(), c.valid) << c.name << ": " << parsed.Error();
    }
    // An address of 0 stands for "no record" and so for TI.
    sim::McuImage zero = WithRecords(0x400);
    zero.productInfo->address = 0;
    EXPECT_EQ(KxMCUFirmwareImage::Parse(zero.Build()).McuType(), KX_MCU_TYPE::KX_MCU_TYPE_TI);
}

TEST(KxMCUFirmwareImage, MissingProductRecordIsLoggedAsError) {
    sim::LogCapture log;
    // Debug level lets the second parse's debug line reach the capture; the level is restored
    // before the assertions.
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    const sim::McuImage bare;
    const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(bare.Build());
    (void)KxMCUFirmwareImage::Parse(WithRecords(kTI).Build());
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    EXPECT_EQ(parsed.ProductInfoAddress(), 0u);
    EXPECT_EQ(parsed.CalibrationAddress(), 0u);
    const std::vector<sim::LogCapture::Entry> entries = log.Entries();
    // Each parse here logs exactly one line: an error when the record is absent, a debug line when
    // it is present.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    EXPECT_NE(entries[0].message.find("] Product address: 0x0000, Product length: 0x0000"),
              std::string::npos);
    EXPECT_EQ(entries[1].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_NE(entries[1].message.find("] Product address: 0x1fc00, Product length: 0x0010"),
              std::string::npos);
}

// Lengths near 4 GiB wrap a 32-bit sum back into the file; the reader must not be fooled.
TEST(KxMCUFirmwareImage, SectionsPastTheEndAreRefused) {
    struct Case {
        const char* name;
        sim::McuImage image;
        const char* error;
    };
    std::vector<Case> cases;
    {
        sim::McuImage image = WithRecords(kTI);
        // 20 + 0xFFFFFFFF + 1 is 0x100000014, which truncated to 32 bits points back inside the
        // file.
        image.control.declaredLength = 0xFFFFFFFF;
        image.bootdata.declaredLength = 1;  // 20 + C + B wraps to 20 in 32 bits
        cases.push_back({"control wraps", image, "control and boot-data sections"});
    }
    {
        sim::McuImage image = WithRecords(kTI);
        // A length far larger than the file, with no wrap, must fail the same check.
        image.bootdata.declaredLength = 10000;
        cases.push_back({"boot data too long", image, "control and boot-data sections"});
    }
    {
        sim::McuImage image = WithRecords(kNXP);
        image.productInfo->declaredLength = 0xFFFFFFF8;  // E + 8 + P wraps in 32 bits
        cases.push_back({"product info wraps", image, "product-information section"});
    }
    {
        sim::McuImage image = WithRecords(kNXP);
        // The file holds 1024 calibration bytes, so declaring 1025 runs one byte past its end.
        image.calibration->declaredLength = 1025;
        cases.push_back({"calibration one byte long", image, "calibration section"});
    }
    sim::LogCapture log;
    for (const Case& c : cases) {
        const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(c.image.Build());
        EXPECT_FALSE(parsed.IsValid()) << c.name;
        EXPECT_EQ(parsed.McuType(), KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) << c.name;
        EXPECT_NE(parsed.Error().find(c.error), std::string::npos)
            << c.name << ": " << parsed.Error();
    }
    // Each refused image logs one "Invalid firmware image" line.
    EXPECT_EQ(log.Count("] Invalid firmware image: "), 4);
}

TEST(KxMCUFirmwareImage, ReadFromFile) {
    sim::TempDir dir;
    const std::vector<uint8_t> bytes = WithRecords(kNXP).Build();
    sim::WriteBytes(dir / "image.bin", bytes);
    const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Read(dir / "image.bin");
    EXPECT_TRUE(parsed.IsValid());
    EXPECT_EQ(parsed.McuType(), KX_MCU_TYPE::KX_MCU_TYPE_NXP);
    EXPECT_EQ(parsed.Bytes(), bytes);

    sim::LogCapture log;
    // A missing file, a directory and an empty path must all give an invalid, empty image with an
    // UNKNOWN type.
    for (const std::string& path : {dir / "missing.bin", dir.Path(), std::string()}) {
        const KxMCUFirmwareImage unreadable = KxMCUFirmwareImage::Read(path);
        EXPECT_FALSE(unreadable.IsValid()) << path;
        EXPECT_EQ(unreadable.McuType(), KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) << path;
        EXPECT_TRUE(unreadable.Bytes().empty()) << path;
    }
    // The open failure names the path it could not open.
    EXPECT_TRUE(log.Contains("] Invalid firmware image: cannot open " + dir / "missing.bin"));
}

// Each section's range is exactly the section's bytes of the file; a calibration block put in
// place of the file is the only section left.
TEST(KxMCUFirmwareImage, SectionRanges) {
    const sim::McuImage image = WithRecords(kTI);
    KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(image.Build());
    ASSERT_TRUE(parsed.IsValid());
    const auto bytes = [](std::span<const uint8_t> range) {
        return std::vector<uint8_t>(range.begin(), range.end());
    };
    EXPECT_EQ(bytes(parsed.ControlData()), image.control.data);
    EXPECT_EQ(bytes(parsed.BootdataData()), image.bootdata.data);
    EXPECT_EQ(bytes(parsed.ProductInfoData()), image.productInfo->data);
    EXPECT_EQ(bytes(parsed.CalibrationData()), image.calibration->data);
    // The sections a single-section flash writes, and the types that have none.
    const auto product = parsed.SectionToFlash(KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO, true);
    // The product-information section carries its flash address and length alongside its bytes.
    ASSERT_TRUE(product.has_value());
    EXPECT_STREQ(product->name, "product information");
    EXPECT_EQ(product->address, kTI);
    EXPECT_EQ(product->length, 16u);
    EXPECT_EQ(bytes(product->data), image.productInfo->data);
    const auto calibration = parsed.SectionToFlash(KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION, true);
    ASSERT_TRUE(calibration.has_value());
    EXPECT_EQ(bytes(calibration->data), image.calibration->data);
    // Application and first-page flashes have no single section, so no value is returned.
    EXPECT_FALSE(parsed.SectionToFlash(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION, true));
    EXPECT_FALSE(parsed.SectionToFlash(KX_FLASH_FW_TYPE::KX_FLASH_FW_FIRST_PAGE, true));

    const std::vector<uint8_t> block(1024, 0x5A);
    // After this, Bytes() holds only the block, so the calibration range covers the whole buffer
    // and the other ranges are empty.
    parsed.UseCalibrationBlock(0x1F800, block);
    EXPECT_EQ(bytes(parsed.CalibrationData()), block);
    EXPECT_EQ(parsed.Bytes(), block);
    EXPECT_EQ(parsed.CalibrationAddress(), 0x1F800u);
    EXPECT_EQ(parsed.CalibrationLength(), 1024u);
    EXPECT_TRUE(parsed.ControlData().empty());
    EXPECT_TRUE(parsed.ProductInfoData().empty());
    // Whether or not the section comes from the image, the calibration flash uses the block and
    // its new address.
    for (bool fromImage : {true, false}) {
        const auto written =
            parsed.SectionToFlash(KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION, fromImage);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->address, 0x1F800u);
        EXPECT_EQ(bytes(written->data), block) << fromImage;
    }
    // The last image's description stays.
    EXPECT_EQ(parsed.ProductInfoAddress(), kTI);
    EXPECT_EQ(parsed.Header().controlLength, 64u);
}

// A section beyond the flash of the image's MCU would be refused half-way through an upgrade,
// after the application had been erased.
TEST(KxMCUFirmwareImage, SectionsOutsideTheFlashAreRefused) {
    // TI flash is taken to end at 0x20000 and NXP flash at 0x40000, as the boundary cases show.
    struct Case {
        const char* name;
        uint32_t productInfoAddress;
        uint32_t controlAddress;
        uint32_t bootdataAddress;
        bool valid;
    };
    const Case cases[] = {
        {"TI, boot data at the end of flash", kTI, 0x8000, 0x20000 - 32, true},
        {"TI, boot data one byte over", kTI, 0x8000, 0x20000 - 31, false},
        {"TI without records, control over", 0, 0x1FFF0, 0x1E000, false},
        {"NXP, control in the upper half", kNXP, 0x30000, 0x3E000, true},
        {"NXP, control over", kNXP, 0x3FFF0, 0x3E000, false},
        {"TI image sized for NXP flash", kTI, 0x30000, 0x1E000, false},
    };
    sim::LogCapture log;
    for (const Case& c : cases) {
        sim::McuImage image;
        // A zero address keeps the default image without records, which parses as TI.
        if (c.productInfoAddress != 0) {
            image = WithRecords(c.productInfoAddress);
        }
        image.control.address = c.controlAddress;
        image.bootdata.address = c.bootdataAddress;
        const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(image.Build());
        EXPECT_EQ(parsed.IsValid(), c.valid) << c.name << ": " << parsed.Error();
        if (!c.valid) {
            EXPECT_EQ(parsed.McuType(), KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) << c.name;
            EXPECT_NE(parsed.Error().find("outside the 0x"), std::string::npos) << c.name;
        }
    }
}
