#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KestroSDK.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxMCUFirmwareImage.h"
#include "firmware/KxZEPSNXPFirmwareUpgrade.h"
#include "firmware/KxZEPSTIFirmwareUpgrade.h"

class KxKestroCamera;

// The firmware front end of the maker's cameras with an MCU in front of the ISP. Every device
// access goes through the owning camera's GenericI2CRead / GenericI2CWrite at the MCU's address,
// so the same code serves the USB tunnel and the MIPI I2C bus.
//
// Besides the read services (firmware version, MCU type, product identity, lens calibration) it
// writes the MCU's flash: it reads an image file, picks the bootloader client for the camera's
// MCU (TI or NXP) and owns everything the client works on. A client lives until the next
// operation replaces it or this object goes.
class KxZEPSFirmwareUpgrade {
public:
    // `camera` owns this object and outlives it; nothing is read here.
    KxZEPSFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress);
    ~KxZEPSFirmwareUpgrade();
    KxZEPSFirmwareUpgrade(const KxZEPSFirmwareUpgrade&) = delete;
    KxZEPSFirmwareUpgrade& operator=(const KxZEPSFirmwareUpgrade&) = delete;

    // "24.07.01.00" from the four version bytes; -1 with `version` untouched when the MCU cannot
    // be read.
    int GetZEPSFirmwareVersion(std::string& version);
    // TI or NXP from the MCU's type byte, KX_MCU_TYPE_UNKNOWN for anything else; -1 with `type`
    // untouched when the MCU cannot be read.
    int GetMCUType(KX_MCU_TYPE& type);
    // Runs the MCU's sensor identification, then names the product from the sensor chip, the
    // MCU type and (on NXP boards) the presence of the IMU: "ZEPS-<sensor>" or "ZEPM-<sensor>",
    // with "C" or "M" as colour type. -1 with both texts untouched on failure.
    int CheckProduct(std::string& productName, std::string& colorType);
    // Reads the lens calibration into `intrinsics` and then checks it; the record holds the
    // values read even when the check fails.
    int GetIntrinsics(KxIntrinsics& intrinsics);

    // A KX_UPGRADE_RESULT value (or the NXP client's -11). An MCU whose type cannot be read, or
    // whose firmware version reads all zeros, is taken for a TI MCU in recovery and falls back
    // to the NXP client when the TI bootloader cannot be entered.
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    // Reads the image file into `image` and returns the MCU type it is built for
    // (KX_MCU_TYPE_UNKNOWN also for a file that is not a valid image).
    KX_MCU_TYPE GetBootdataMCUType(std::string path);
    // Writes the calibration block of `intrinsics` to the MCU's flash; the client's result or -1.
    int WriteIntrinsics(KxIntrinsics intrinsics);
    // Write the calibration, respectively product-information section of an image file.
    int WriteIntrinsicsFromBinary(std::string path);
    int FlashProductInfo(std::string path);
    // Erases one region through the client an earlier operation left; -1 without one.
    int CleanSensorFW(KX_FLASH_FW_TYPE type);
    // Erases the whole flash of an NXP MCU; the camera is left without application, calibration
    // or product information until they are written again.
    int FlashEraseAllUnsecure();

private:
    int Read(uint16_t reg, uint16_t length, uint8_t* data);
    int Write(uint16_t reg, uint16_t length, uint8_t* data);
    // Reads the camera's MCU type when it is not known yet; false (logged) when it cannot be.
    bool IdentifyCamera();
    int FlashSectionFromFile(const std::string& path, KX_FLASH_FW_TYPE type);
    KxZEPSTIFirmwareUpgrade& NewTIClient();
    KxZEPSNXPFirmwareUpgrade& NewNXPClient();
    // Says once that a failed flow left the MCU in its bootloader, and how to get it out.
    void ReportStrandedBootloader(bool inBootloader) const;

    KxKestroCamera* camera;
    uint8_t mcuAddress;
    int bslEntryMode = 1;
    KX_MCU_TYPE cameraMcuType = kMcuTypeNotRead;
    KX_MCU_TYPE imageMcuType = kMcuTypeNotRead;
    // The last image read (its bytes, header and sections), or the calibration block.
    KxMCUFirmwareImage image;
    std::unique_ptr<KxZEPSTIFirmwareUpgrade> tiUpgrade;
    std::unique_ptr<KxZEPSNXPFirmwareUpgrade> nxpUpgrade;
};
