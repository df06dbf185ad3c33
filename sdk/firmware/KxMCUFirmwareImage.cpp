#include "firmware/KxMCUFirmwareImage.h"

#include <utility>

#include "core/KxLogger.h"
#include "firmware/KxFirmwareFile.h"

namespace {

uint32_t LoadLittleEndian32(const std::vector<uint8_t>& bytes, uint64_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

KX_MCU_TYPE KxMCUFirmwareImage::McuTypeForProductInfoAddress(uint32_t productInfoAddress) {
    if (productInfoAddress == kTIProductInfoAddress || productInfoAddress == 0) {
        return KX_MCU_TYPE::KX_MCU_TYPE_TI;
    }
    if (productInfoAddress == kNXPProductInfoAddress) {
        return KX_MCU_TYPE::KX_MCU_TYPE_NXP;
    }
    return KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
}

KX_MCU_TYPE KxMCUFirmwareImage::McuType() const {
    return valid ? McuTypeForProductInfoAddress(productInfoAddress)
                 : KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
}

void KxMCUFirmwareImage::Invalidate(std::string reason) {
    valid = false;
    error = std::move(reason);
}

KxMCUFirmwareImage KxMCUFirmwareImage::Read(const std::string& path, std::vector<uint8_t>& image) {
    image.clear();
    uint64_t fileSize = 0;
    const KxFirmwareFileStatus status = ReadFirmwareFile(path, image, fileSize);
    if (status != KxFirmwareFileStatus::OK) {
        image.clear();
        KxMCUFirmwareImage result;
        result.Invalidate(
            (status == KxFirmwareFileStatus::OPEN_FAILED ? "cannot open " : "cannot read ") + path);
        KXLOG_ERROR("Invalid firmware image: {}", result.error);
        return result;
    }
    return Parse(image);
}

KxMCUFirmwareImage KxMCUFirmwareImage::Parse(const std::vector<uint8_t>& image) {
    KxMCUFirmwareImage result;
    result.ParseSections(image);
    if (!result.valid) {
        KXLOG_ERROR("Invalid firmware image: {}", result.error);
    }
    return result;
}

void KxMCUFirmwareImage::ParseSections(const std::vector<uint8_t>& image) {
    // Every position below is computed in 64 bits: four 32-bit lengths cannot wrap it.
    const uint64_t size = image.size();
    if (size < kHeaderSize) {
        Invalidate("file of " + std::to_string(size) + " bytes is shorter than the 20-byte header");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        header.version[i] = image[i];
    }
    header.controlAddress = LoadLittleEndian32(image, 4);
    header.controlLength = LoadLittleEndian32(image, 8);
    header.bootdataAddress = LoadLittleEndian32(image, 12);
    header.bootdataLength = LoadLittleEndian32(image, 16);

    const uint64_t sectionsEnd =
        kHeaderSize + uint64_t{header.controlLength} + uint64_t{header.bootdataLength};
    if (sectionsEnd > size) {
        Invalidate("control and boot-data sections end at byte " + std::to_string(sectionsEnd) +
                   ", past the end of the " + std::to_string(size) + "-byte file");
        return;
    }

    // A file that ends before a record's address and length counts as having no such record.
    if (size >= sectionsEnd + 8) {
        productInfoAddress = LoadLittleEndian32(image, sectionsEnd);
        productInfoLength = LoadLittleEndian32(image, sectionsEnd + 4);
        KXLOG_DEBUG("Product address: 0x{:04x}, Product length: 0x{:04x}", productInfoAddress,
                    productInfoLength);
    } else {
        KXLOG_ERROR("Product address: 0x{:04x}, Product length: 0x{:04x}", 0, 0);
        valid = true;
        return;
    }
    productInfoOffset = sectionsEnd + 8;
    const uint64_t productInfoEnd = productInfoOffset + productInfoLength;
    if (productInfoEnd > size) {
        Invalidate("product-information section ends at byte " + std::to_string(productInfoEnd) +
                   ", past the end of the " + std::to_string(size) + "-byte file");
        return;
    }

    if (size >= productInfoEnd + 8) {
        calibrationAddress = LoadLittleEndian32(image, productInfoEnd);
        calibrationLength = LoadLittleEndian32(image, productInfoEnd + 4);
        calibrationOffset = productInfoEnd + 8;
        const uint64_t calibrationEnd = calibrationOffset + calibrationLength;
        if (calibrationEnd > size) {
            Invalidate("calibration section ends at byte " + std::to_string(calibrationEnd) +
                       ", past the end of the " + std::to_string(size) + "-byte file");
            return;
        }
    }
    valid = true;
}
