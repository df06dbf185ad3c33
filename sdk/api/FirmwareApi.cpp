#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "firmware/KxFirmwareTypes.h"

namespace {

template <class Record>
bool ReadRecord(std::ifstream& file, Record& record) {
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&record), sizeof(Record)));
}

uint32_t LittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

int KxGetBootdataHeaderV2FromFile(std::string binPath, std::unique_ptr<KxHeaderV2>& header) {
    std::ifstream file(binPath, std::ios::binary);
    if (!file) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    header = std::make_unique<KxHeaderV2>();
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header from file");
        return -1;
    }
    if (header->headerVersion != 2) {
        KXLOG_WARN("Invalid header version: {}", header->headerVersion);
        return -1;
    }
    KXLOG_DEBUG("Valid KxHeaderV2 found");
    return 0;
}

int KxGetBootdataHeaderV3FromFile(std::string binPath, std::unique_ptr<KxHeaderV3>& header) {
    std::ifstream file(binPath, std::ios::binary);
    if (!file) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    header = std::make_unique<KxHeaderV3>();
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header from file");
        return -1;
    }
    // An AP1302 boot-data image begins with its header.
    if (header->headerVersion == 3) {
        KXLOG_DEBUG("Valid KxHeaderV3 found");
        return 0;
    }

    // Otherwise it may be an MCU firmware image, whose header opens the boot-data section.
    KXLOG_DEBUG("Not a valid ZEPI KxHeaderV3, trying ZEPS format");
    file.close();
    file.open(binPath, std::ios::binary);
    if (!file) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    uint8_t rawHeader[sizeof(FirmwareHeader)];
    if (!file.read(reinterpret_cast<char*>(rawHeader), sizeof(rawHeader))) {
        KXLOG_ERROR("Failed to read BinInfo");
        return -1;
    }
    KXLOG_DEBUG("Bin file version: {}.{}.{}.{}", rawHeader[0], rawHeader[1], rawHeader[2],
                rawHeader[3]);
    const uint32_t controlLength = LittleEndian32(rawHeader + 8);
    // A move past the end is accepted by the stream; the read that follows then fails.
    if (!file.seekg(static_cast<std::streamoff>(controlLength), std::ios::cur)) {
        KXLOG_ERROR("Failed to seek to header position");
        return -1;
    }
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header");
        return -1;
    }
    if (header->headerVersion != 3) {
        KXLOG_WARN("Invalid header version: {}", header->headerVersion);
        return -1;
    }
    return 0;
}
