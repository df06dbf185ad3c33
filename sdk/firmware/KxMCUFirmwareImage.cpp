/*
 * Parses an MCU firmware file held in memory into a 20-byte header, control and boot-data
 * sections, and optional product-information and calibration records, keeping each section as an
 * offset and length into the bytes the image owns. Read loads the file and passes the bytes to
 * Parse. Parse runs ParseSections and then, only while the image is still valid, CheckFlashBounds
 * against the flash size of the MCU that the product-information address selects. Section data is
 * handed out through Data, which returns an empty span for any range that does not fit the bytes.
 * UseCalibrationBlock can later replace the bytes with a lone calibration block, which
 * SectionToFlash hands out when fromImage is false.
 */
#include "firmware/KxMCUFirmwareImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/KxLogger.h"
#include "firmware/KxFirmwareFile.h"

namespace {

// Reads four bytes as a little-endian value, so bytes 78 56 34 12 give 0x12345678. The caller must
// make sure offset + 4 does not exceed the size.
uint32_t LoadLittleEndian32(const std::vector<uint8_t>& bytes, uint64_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

KX_MCU_TYPE KxMCUFirmwareImage::McuTypeForProductInfoAddress(uint32_t productInfoAddress) {
    // An address of 0 is what ParseSections leaves when the file has no product-information
    // record, so such a file counts as TI. Any address other than the two known ones is unknown.
    if (productInfoAddress == kTIProductInfoAddress || productInfoAddress == 0) {
        return KX_MCU_TYPE::KX_MCU_TYPE_TI;
    }
    if (productInfoAddress == kNXPProductInfoAddress) {
        return KX_MCU_TYPE::KX_MCU_TYPE_NXP;
    }
    return KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
}

KX_MCU_TYPE KxMCUFirmwareImage::McuType() const {
    // The type comes from the product-information address alone. Validity is checked first so that
    // a parsed but rejected image never passes as a known MCU.
    return valid ? McuTypeForProductInfoAddress(productInfoAddress)
                 : KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
}

std::span<const uint8_t> KxMCUFirmwareImage::Data(const Range& range) const {
    // Compares the length with the room left after the offset instead of adding the two, so no sum
    // can wrap. With 100 bytes, offset 90 and length 20, the test is 20 > 10 and the result is an
    // empty span.
    if (range.offset > bytes.size() || range.length > bytes.size() - range.offset) {
        return {};
    }
    return std::span<const uint8_t>(bytes).subspan(range.offset, range.length);
}

std::optional<KxMCUFirmwareImage::FlashSection> KxMCUFirmwareImage::SectionToFlash(
    KX_FLASH_FW_TYPE type, bool fromImage) const {
    if (type == KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION) {
        // With fromImage false the bytes are taken to be a calibration block from
        // UseCalibrationBlock. The data is their start, cut to the recorded length or to what the
        // bytes hold, whichever is smaller.
        const std::span<const uint8_t> data =
            fromImage ? CalibrationData()
                      : std::span<const uint8_t>(bytes).first(
                            std::min<std::size_t>(calibrationLength, bytes.size()));
        return FlashSection{"calibration", calibrationAddress, calibrationLength, data};
    }
    if (type == KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO) {
        return FlashSection{"product information", productInfoAddress, productInfoLength,
                            ProductInfoData()};
    }
    return std::nullopt;
}

void KxMCUFirmwareImage::Invalidate(std::string reason) {
    valid = false;
    error = std::move(reason);
}

void KxMCUFirmwareImage::UseCalibrationBlock(uint32_t address, std::span<const uint8_t> block) {
    bytes.assign(block.begin(), block.end());
    calibrationAddress = address;
    calibrationLength = static_cast<uint32_t>(block.size());
    // Clearing the other ranges makes their Data calls return empty spans. The header, the
    // product-information values and the validity stay as they were, and the calibration range now
    // spans the whole block from offset 0.
    control = {};
    bootdata = {};
    productInfo = {};
    calibration = {0, block.size()};
}

KxMCUFirmwareImage KxMCUFirmwareImage::Read(const std::string& path) {
    std::vector<uint8_t> bytes;
    uint64_t fileSize = 0;
    const KxFirmwareFileStatus status = ReadFirmwareFile(path, bytes, fileSize);
    if (status != KxFirmwareFileStatus::OK) {
        KxMCUFirmwareImage result;
        // Only OPEN_FAILED is worded as an open failure; every other non-OK status is worded as a
        // read failure, and the image is left without bytes.
        result.Invalidate(
            (status == KxFirmwareFileStatus::OPEN_FAILED ? "cannot open " : "cannot read ") + path);
        KXLOG_ERROR("Invalid firmware image: {}", result.error);
        return result;
    }
    return Parse(std::move(bytes));
}

KxMCUFirmwareImage KxMCUFirmwareImage::Parse(std::vector<uint8_t> bytes) {
    KxMCUFirmwareImage result;
    result.bytes = std::move(bytes);
    // CheckFlashBounds needs the addresses and lengths that ParseSections read, so it runs only
    // after a parse that succeeded. The error is logged once, whichever step set it.
    result.ParseSections();
    if (result.valid) {
        result.CheckFlashBounds();
    }
    if (!result.valid) {
        KXLOG_ERROR("Invalid firmware image: {}", result.error);
    }
    return result;
}

void KxMCUFirmwareImage::ParseSections() {
    // Every position below is computed in 64 bits: four 32-bit lengths cannot wrap it.
    const uint64_t size = bytes.size();
    if (size < kHeaderSize) {
        Invalidate("file of " + std::to_string(size) + " bytes is shorter than the 20-byte header");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        header.version[i] = bytes[i];
    }
    // Layout: the version is in bytes 0-3, then the control address, control length, boot-data
    // address and boot-data length follow as little-endian words at 4, 8, 12 and 16.
    header.controlAddress = LoadLittleEndian32(bytes, 4);
    header.controlLength = LoadLittleEndian32(bytes, 8);
    header.bootdataAddress = LoadLittleEndian32(bytes, 12);
    header.bootdataLength = LoadLittleEndian32(bytes, 16);

    control = {kHeaderSize, header.controlLength};
    // The sections follow the header back to back. A control length of 0x100 and a boot-data
    // length of 0x200 put the boot data at offset 276 and the end of the sections at 788.
    bootdata = {kHeaderSize + header.controlLength, header.bootdataLength};
    const uint64_t sectionsEnd = bootdata.offset + bootdata.length;
    if (sectionsEnd > size) {
        Invalidate("control and boot-data sections end at byte " + std::to_string(sectionsEnd) +
                   ", past the end of the " + std::to_string(size) + "-byte file");
        return;
    }

    // A file that ends before a record's address and length counts as having no such record.
    if (size >= sectionsEnd + 8) {
        productInfoAddress = LoadLittleEndian32(bytes, sectionsEnd);
        productInfoLength = LoadLittleEndian32(bytes, sectionsEnd + 4);
        KXLOG_DEBUG("Product address: 0x{:04x}, Product length: 0x{:04x}", productInfoAddress,
                    productInfoLength);
    } else {
        KXLOG_ERROR("Product address: 0x{:04x}, Product length: 0x{:04x}", 0, 0);
        // Without a product-information record the calibration record is not looked for either.
        // The image is valid with both left at zero, which McuTypeForProductInfoAddress reads as
        // TI.
        valid = true;
        return;
    }
    // The record's data starts after its 8-byte address and length, so with the sections ending at
    // 788 the data begins at 796.
    productInfo = {sectionsEnd + 8, productInfoLength};
    const uint64_t productInfoEnd = productInfo.offset + productInfo.length;
    if (productInfoEnd > size) {
        Invalidate("product-information section ends at byte " + std::to_string(productInfoEnd) +
                   ", past the end of the " + std::to_string(size) + "-byte file");
        return;
    }

    // The calibration record is optional in the same way: fewer than 8 bytes after the
    // product-information data leave it at zero and the image valid.
    if (size >= productInfoEnd + 8) {
        calibrationAddress = LoadLittleEndian32(bytes, productInfoEnd);
        calibrationLength = LoadLittleEndian32(bytes, productInfoEnd + 4);
        calibration = {productInfoEnd + 8, calibrationLength};
        const uint64_t calibrationEnd = calibration.offset + calibration.length;
        if (calibrationEnd > size) {
            Invalidate("calibration section ends at byte " + std::to_string(calibrationEnd) +
                       ", past the end of the " + std::to_string(size) + "-byte file");
            return;
        }
    }
    valid = true;
}

// A section the MCU's flash cannot hold would be programmed at an address the bootloader wraps
// or refuses half-way, after the application has already been erased.
void KxMCUFirmwareImage::CheckFlashBounds() {
    uint64_t flashSize = 0;
    // An unknown MCU type returns without checking or invalidating anything, so such an image
    // stays valid yet reports KX_MCU_TYPE_UNKNOWN.
    switch (McuTypeForProductInfoAddress(productInfoAddress)) {
        case KX_MCU_TYPE::KX_MCU_TYPE_TI:
            flashSize = kTIFlashSize;
            break;
        case KX_MCU_TYPE::KX_MCU_TYPE_NXP:
            flashSize = kNXPFlashSize;
            break;
        default:
            return;
    }
    const struct {
        const char* name;
        uint64_t address;
        uint64_t length;
    } sections[] = {
        {"control", header.controlAddress, header.controlLength},
        {"boot-data", header.bootdataAddress, header.bootdataLength},
        {"product-information", productInfoAddress, productInfoLength},
        {"calibration", calibrationAddress, calibrationLength},
    };
    for (const auto& section : sections) {
        // The end is summed in 64 bits and may reach flashSize exactly. On TI, a
        // product-information record at 0x1FC00 of 0x400 bytes ends at 0x20000 and passes, while
        // 0x401 bytes fails. Absent records, with address and length 0, always pass, and the first
        // section out of bounds is the one reported.
        if (section.address + section.length > flashSize) {
            Invalidate(fmt::format(
                "{} section at 0x{:x} of 0x{:x} bytes lies outside the 0x{:x}-byte flash of "
                "its MCU",
                section.name, section.address, section.length, flashSize));
            return;
        }
    }
}
