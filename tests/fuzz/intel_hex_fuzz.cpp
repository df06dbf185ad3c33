// Fuzzes the Intel HEX parser of the FX20 firmware loader with arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/KxFX20ImageBuilder.h"
#include "firmware/KxIntelHexParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> image;
    const KxIntelHexParser::Result result =
        KxIntelHexParser::Parse(input, image, KxFX20ImageBuilder::kMaxFx20Size);
    if (result.status == KxIntelHexParser::Status::OK) {
        if (image.size() != result.span || image.size() > KxFX20ImageBuilder::kMaxFx20Size ||
            result.byteCount == 0 || result.byteCount > image.size()) {
            std::abort();
        }
    } else if (!image.empty()) {
        std::abort();  // a refused file leaves the caller's buffer alone
    }
    return 0;
}
