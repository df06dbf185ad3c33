/*
 * Reads a whole file into a vector through KxInputFile, reporting an open failure, an excess size
 * or a short read as a status.
 */
#include "firmware/KxFirmwareFile.h"

#include "core/KxInputFile.h"

KxFirmwareFileStatus ReadFirmwareFile(const std::string& path, std::vector<uint8_t>& data,
                                      uint64_t& fileSize, uint64_t maxSize) {
    KxInputFile file(path);
    if (!file.IsOpen()) {
        return KxFirmwareFileStatus::OPEN_FAILED;
    }
    // Set before the limit check, so the caller also sees the size on TOO_LARGE.
    fileSize = file.Size();
    if (fileSize > maxSize) {
        return KxFirmwareFileStatus::TOO_LARGE;
    }
    data.resize(static_cast<std::size_t>(fileSize));
    if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(fileSize))) {
        return KxFirmwareFileStatus::READ_FAILED;
    }
    return KxFirmwareFileStatus::OK;
}
