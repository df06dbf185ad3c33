#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "core/KxLogger.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxSensorFirmwareVersion.h"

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

int KxGetZEPSFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->GetZEPSFirmwareVersion(version) : -1;
}

int KxGetMCUType(std::shared_ptr<KxCamera> camera, KX_MCU_TYPE& type) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->GetMCUType(type) : -1;
}

int KxGetHeaderVersion(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    uint8_t version = 0;
    return maker->GetHeaderVersion(version) >= 0 ? version : -1;
}

int KxGetBootdataHeaderV2(std::shared_ptr<KxCamera> camera, std::unique_ptr<KxHeaderV2>& header) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    if (!header) {
        header = std::make_unique<KxHeaderV2>();
    }
    return maker->GetBootdataHeaderV2(header);
}

int KxGetBootdataHeaderV3(std::shared_ptr<KxCamera> camera, std::unique_ptr<KxHeaderV3>& header) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    if (!header) {
        header = std::make_unique<KxHeaderV3>();
    }
    return maker->GetBootdataHeaderV3(header);
}

int KxGetSensorFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    // Through the interface functions, so a camera of another class is refused under their names.
    return ComposeSensorFirmwareVersion(
        KxGetHeaderVersion(camera),
        [&camera](std::unique_ptr<KxHeaderV2>& header) {
            return KxGetBootdataHeaderV2(camera, header);
        },
        [&camera](std::unique_ptr<KxHeaderV3>& header) {
            return KxGetBootdataHeaderV3(camera, header);
        },
        version);
}

int KxUpgradeSensorFW(std::shared_ptr<KxCamera> camera, std::string binPath,
                      std::function<void(int)> progress) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    return maker->UpgradeSensorFW(binPath, progress);
}

int KxFlashProductInfo(std::shared_ptr<KxCamera> camera, std::string binPath) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->FlashProductInfo(binPath) : -1;
}

int KxFlashEraseAllUnsecure(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->FlashEraseAllUnsecure() : -1;
}

int KxCheckProduct(std::shared_ptr<KxCamera> camera, std::string& productName,
                   std::string& colorType) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    KXLOG_INFO("Start check produce name and color type");
    return maker->CheckProduct(productName, colorType);
}

int KxGetUSBFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    std::shared_ptr<KxKestroUVCCamera> usb = RequireCameraAs<KxKestroUVCCamera>(camera, __func__);
    return usb ? usb->GetUSBFirmwareVersion(version) : -1;
}

int KxGotoUSBProgramMode(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroUVCCamera> usb = RequireCameraAs<KxKestroUVCCamera>(camera, __func__);
    return usb ? usb->EnterBootloaderMode() : -1;
}

int KxGotoFX3ProgramMode(std::shared_ptr<KxCamera> camera) {
    KXLOG_WARN("KxGotoFX3ProgramMode is deprecated, use KxGotoUSBProgramMode instead");
    return KxGotoUSBProgramMode(std::move(camera));
}
