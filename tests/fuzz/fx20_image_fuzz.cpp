// Fuzzes the FX20 combined-image reader. Inputs whose first byte is odd get their header and
// image CRCs put right first, so the fuzzer reaches the section checks behind them; an image
// that loads must build again into an image that loads to the same pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/KxFX20CRC32.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "FuzzScratch.h"

namespace {

void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = kxfuzz::ScratchFolder() + "/fx20";
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> image(data + 1, data + size);
    if ((data[0] & 1) && image.size() >= 68) {
        Put32(image, 0, KxFX20ImageBuilder::kImageMagic);
        Put32(image, 28, KxFX20CalculateCRC32(image.data(), 28));
        const std::size_t crcOffset = image.size() - 4;
        Put32(image, crcOffset, KxFX20CalculateCRC32(image.data(), crcOffset));
    }
    if (!Write(base + ".img", image)) {
        return 0;
    }
    KxFX20ImageBuilder builder;
    if (builder.loadCombinedImage(base + ".img") != KxFX20BuildResult::SUCCESS) {
        if (builder.isFpgaLoaded() || builder.isFx20Loaded()) {
            std::abort();  // a refused image must not leave a piece behind
        }
        return 0;
    }
    if (builder.getFpgaData().size() != builder.getFpgaSize() ||
        builder.getFx20Data().size() != builder.getFx20Size()) {
        std::abort();
    }
    if ((builder.isFpgaLoaded() || builder.isFx20Loaded()) &&
        builder.buildCombinedImage(base + ".rebuilt.img") == KxFX20BuildResult::SUCCESS) {
        KxFX20ImageBuilder reread;
        if (reread.loadCombinedImage(base + ".rebuilt.img") != KxFX20BuildResult::SUCCESS ||
            reread.getFpgaData() != builder.getFpgaData() ||
            reread.getFx20Data() != builder.getFx20Data()) {
            std::abort();
        }
    }
    return 0;
}
