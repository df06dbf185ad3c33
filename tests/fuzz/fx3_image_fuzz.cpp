// Fuzzes the FX3 image check: the head check of the file reader and the record walk that every
// download relies on to stay inside the image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/KxFX3Download.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::ScratchFolder() + "/fx3.img";
    static std::vector<uint8_t> buffer(kFX3MaxImageSize);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    int fileSize = 0;
    int eepromSize = 0;
    if (read_firmware_image(path, buffer.data(), &eepromSize, &fileSize) != 0) {
        return 0;
    }
    if (fileSize < 0 || static_cast<std::size_t>(fileSize) != size || eepromSize < 1024) {
        std::abort();
    }
    // The buffer is exactly the file's size here, so reading past it is caught by the sanitizer.
    const std::vector<uint8_t> image(buffer.begin(), buffer.begin() + fileSize);
    fx3_check_image(image.data(), image.size());
    return 0;
}
