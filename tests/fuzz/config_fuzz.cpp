// Fuzzes the configuration-file reader with arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/KxLogger.h"
#include "core/KxReadConfig.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process: it turns logging off and fixes the file path inside the scratch
    // folder.
    static const std::string path = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        return kxfuzz::ScratchFolder() + "/KxConfig.conf";
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    // An input that cannot be written is skipped and counts as no finding.
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string readPath = path;
    ConfigMap map;
    // The result is ignored; only a crash or a sanitizer report counts as a finding.
    KxReadConfig().ReadConfigFile(readPath, map);
    return 0;
}
