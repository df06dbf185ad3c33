#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum class KxFirmwareFileStatus {
    OK,
    OPEN_FAILED,  // missing, unreadable, or not a regular file
    READ_FAILED,
    TOO_LARGE,  // larger than the caller's limit; nothing was read
};

// Reads a whole firmware file into `data`. The size is known before anything is read, so a file
// above `maxSize` is refused without holding it in memory. Only regular files are read: a
// directory or a FIFO named by mistake is refused instead of blocking or reporting a bogus size.
// `fileSize` receives the size whenever it could be determined.
KxFirmwareFileStatus ReadFirmwareFile(const std::string& path, std::vector<uint8_t>& data,
                                      uint64_t& fileSize,
                                      uint64_t maxSize = std::numeric_limits<uint64_t>::max());
