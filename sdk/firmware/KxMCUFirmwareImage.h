#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxFirmwareTypes.h"

// The layout of an MCU firmware image: the 20-byte header, the control and boot-data sections,
// then the optional product-information and calibration records, each an address, a length and
// its data. An image whose sections do not fit in the file is invalid, and an invalid image
// reports KX_MCU_TYPE_UNKNOWN, so an upgrade refuses it before touching the camera.
class KxMCUFirmwareImage {
public:
    static constexpr uint32_t kTIProductInfoAddress = 0x1FC00;
    static constexpr uint32_t kNXPProductInfoAddress = 0x3FC00;
    static constexpr uint64_t kHeaderSize = sizeof(FirmwareHeader);

    // Reads the whole file into `image` (replacing what was there) and parses it. A file that
    // cannot be read leaves `image` empty and gives an invalid image.
    static KxMCUFirmwareImage Read(const std::string& path, std::vector<uint8_t>& image);
    // Never reads outside `image`.
    static KxMCUFirmwareImage Parse(const std::vector<uint8_t>& image);

    // 0 also stands for an image without a product-information record, which is a TI image.
    static KX_MCU_TYPE McuTypeForProductInfoAddress(uint32_t productInfoAddress);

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
    // File offsets of the data sections (28 + C + B and 36 + C + B + P); meaningful only for a
    // valid image whose record is present.
    uint64_t ControlOffset() const { return kHeaderSize; }
    uint64_t BootdataOffset() const { return kHeaderSize + header.controlLength; }
    uint64_t ProductInfoOffset() const { return productInfoOffset; }
    uint64_t CalibrationOffset() const { return calibrationOffset; }

private:
    KxMCUFirmwareImage() = default;
    void ParseSections(const std::vector<uint8_t>& image);
    void Invalidate(std::string reason);

    bool valid = false;
    std::string error;
    FirmwareHeader header{};
    uint32_t productInfoAddress = 0;
    uint32_t productInfoLength = 0;
    uint32_t calibrationAddress = 0;
    uint32_t calibrationLength = 0;
    uint64_t productInfoOffset = 0;
    uint64_t calibrationOffset = 0;
};
