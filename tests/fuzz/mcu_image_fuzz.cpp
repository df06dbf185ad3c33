// Fuzzes the MCU firmware image reader, the calibration block found in it, and the version-3
// header reader that looks for a header inside such an image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxCalibrationBlock.h"
#include "firmware/KxMCUFirmwareImage.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        return kxfuzz::ScratchFolder() + "/mcu.bin";
    }();
    const std::vector<uint8_t> image(data, data + size);
    const KxMCUFirmwareImage parsed = KxMCUFirmwareImage::Parse(image);
    if (parsed.IsValid()) {
        // What a valid image promises its users: every section lies inside the file.
        const FirmwareHeader& header = parsed.Header();
        if (parsed.BootdataOffset() + header.bootdataLength > size) {
            std::abort();
        }
        // The ranges handed to the bootloader clients are the whole sections.
        if (parsed.ControlData().size() != header.controlLength ||
            parsed.BootdataData().size() != header.bootdataLength ||
            parsed.ProductInfoData().size() != parsed.ProductInfoLength() ||
            parsed.CalibrationData().size() != parsed.CalibrationLength()) {
            std::abort();
        }
        if (parsed.ProductInfoOffset() != 0 &&
            parsed.ProductInfoOffset() + parsed.ProductInfoLength() > size) {
            std::abort();
        }
        if (parsed.CalibrationOffset() != 0) {
            if (parsed.CalibrationOffset() + parsed.CalibrationLength() > size) {
                std::abort();
            }
            KxIntrinsics intrinsics;
            KxCalibrationBlock::Parse(data + parsed.CalibrationOffset(), parsed.CalibrationLength(),
                                      intrinsics);
        }
    } else if (parsed.McuType() != KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) {
        std::abort();
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::unique_ptr<KxHeaderV3> header;
    KxGetBootdataHeaderV3FromFile(path, header);
    return 0;
}
