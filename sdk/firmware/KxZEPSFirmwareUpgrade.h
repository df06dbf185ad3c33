#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KestroSDK.h"

class KxKestroCamera;

// The firmware front end of the maker's cameras with an MCU in front of the ISP. Every device
// access goes through the owning camera's GenericI2CRead / GenericI2CWrite at the MCU's address,
// so the same code serves the USB tunnel and the MIPI I2C bus.
//
// This build has the read services (firmware version, MCU type, product identity, lens
// calibration). Writing to the MCU's flash (firmware upgrade, calibration and product
// information, mass erase) needs the TI and NXP bootloader clients, which are not part of this
// build: those operations fail with an error message and touch no device. The image buffer, the
// parsed image sections, the cached MCU type and the clients join this class with them.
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

    // Flash writers: not part of this build (see above).
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    int WriteIntrinsics(KxIntrinsics intrinsics);
    int WriteIntrinsicsFromBinary(std::string path);
    int FlashProductInfo(std::string path);
    int FlashEraseAllUnsecure();

private:
    int Read(uint16_t reg, uint16_t length, uint8_t* data);
    int Write(uint16_t reg, uint16_t length, uint8_t* data);

    KxKestroCamera* camera;
    uint8_t mcuAddress;
};
