#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxFirmwareTypes.h"

// An MCU firmware image and the bytes it was read from: the 20-byte header, the control and
// boot-data sections, then the optional product-information and calibration records, each an
// address, a length and its data. The image owns its bytes and hands out each section's data as
// one range, so the bootloader clients never compute file offsets of their own.
//
// An image whose sections do not fit in the file, or do not fit in the flash of the MCU it is
// built for, is invalid; an invalid image reports KX_MCU_TYPE_UNKNOWN, so an upgrade refuses it
// before touching the camera.
class KxMCUFirmwareImage {
public:
    static constexpr uint32_t kTIProductInfoAddress = 0x1FC00;
    static constexpr uint32_t kNXPProductInfoAddress = 0x3FC00;
    static constexpr uint32_t kTIFlashSize = 0x20000;
    static constexpr uint32_t kNXPFlashSize = 0x40000;
    static constexpr uint64_t kHeaderSize = sizeof(FirmwareHeader);

    // An empty image: invalid, every value zero.
    KxMCUFirmwareImage() = default;

    // Reads the whole file and parses it. A file that cannot be read gives an invalid image
    // without bytes.
    static KxMCUFirmwareImage Read(const std::string& path);
    // Never reads outside `bytes`.
    static KxMCUFirmwareImage Parse(std::vector<uint8_t> bytes);

    // 0 also stands for an image without a product-information record, which is a TI image.
    static KX_MCU_TYPE McuTypeForProductInfoAddress(uint32_t productInfoAddress);

    // Replaces the bytes by a calibration block to be written at `address`. The header and the
    // product-information values keep describing the last image read; only the calibration
    // section changes, and it is the only section with data from now on.
    void UseCalibrationBlock(uint32_t address, std::span<const uint8_t> block);

    bool IsValid() const { return valid; }
    // Why the image is invalid; empty for a valid one.
    const std::string& Error() const { return error; }
    // The MCU the image is built for; KX_MCU_TYPE_UNKNOWN for an invalid image.
    KX_MCU_TYPE McuType() const;

    // Zero where the file is too short to hold it.
    const FirmwareHeader& Header() const { return header; }
    // Address and length 0 when the file ends before the record.
    uint32_t ProductInfoAddress() const { return productInfoAddress; }
    uint32_t ProductInfoLength() const { return productInfoLength; }
    uint32_t CalibrationAddress() const { return calibrationAddress; }
    uint32_t CalibrationLength() const { return calibrationLength; }
    // File offsets of the data sections; meaningful only for a valid image whose record is
    // present.
    uint64_t ControlOffset() const { return control.offset; }
    uint64_t BootdataOffset() const { return bootdata.offset; }
    uint64_t ProductInfoOffset() const { return productInfo.offset; }
    uint64_t CalibrationOffset() const { return calibration.offset; }

    // All bytes held: the whole file, or the calibration block.
    const std::vector<uint8_t>& Bytes() const { return bytes; }
    // Each section's data; empty when the bytes do not hold the section. A range never reaches
    // outside Bytes().
    std::span<const uint8_t> ControlData() const { return Data(control); }
    std::span<const uint8_t> BootdataData() const { return Data(bootdata); }
    std::span<const uint8_t> ProductInfoData() const { return Data(productInfo); }
    std::span<const uint8_t> CalibrationData() const { return Data(calibration); }

    // What rewriting one small section writes: its name for messages, its flash address and
    // length as recorded, and the data the bytes hold for it. With `fromImage` false the
    // calibration data is the start of Bytes() (a calibration block). `data` holds fewer bytes
    // than `length` when the bytes end early; the caller refuses such a section.
    struct FlashSection {
        const char* name = nullptr;
        uint32_t address = 0;
        uint32_t length = 0;
        std::span<const uint8_t> data;
    };
    // Empty for a type other than calibration and product information.
    std::optional<FlashSection> SectionToFlash(KX_FLASH_FW_TYPE type, bool fromImage) const;

private:
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    std::span<const uint8_t> Data(const Range& range) const;
    void ParseSections();
    void CheckFlashBounds();
    void Invalidate(std::string reason);

    std::vector<uint8_t> bytes;
    bool valid = false;
    std::string error;
    FirmwareHeader header{};
    uint32_t productInfoAddress = 0;
    uint32_t productInfoLength = 0;
    uint32_t calibrationAddress = 0;
    uint32_t calibrationLength = 0;
    Range control;
    Range bootdata;
    Range productInfo;
    Range calibration;
};
