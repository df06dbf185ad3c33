#include "firmware/KxFirmwareFile.h"

#include <filesystem>
#include <fstream>

KxFirmwareFileStatus ReadFirmwareFile(const std::string& path, std::vector<uint8_t>& data,
                                      uint64_t& fileSize, uint64_t maxSize) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) {
        return KxFirmwareFileStatus::OPEN_FAILED;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return KxFirmwareFileStatus::OPEN_FAILED;
    }
    const std::streamoff end = file.tellg();
    if (end < 0 || !file.seekg(0)) {
        return KxFirmwareFileStatus::READ_FAILED;
    }
    fileSize = static_cast<uint64_t>(end);
    if (fileSize > maxSize) {
        return KxFirmwareFileStatus::TOO_LARGE;
    }
    data.resize(static_cast<std::size_t>(fileSize));
    if (!file.read(reinterpret_cast<char*>(data.data()), end)) {
        return KxFirmwareFileStatus::READ_FAILED;
    }
    return KxFirmwareFileStatus::OK;
}
