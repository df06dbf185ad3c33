#pragma once

#include <cstdint>
#include <functional>
#include <string>

class KxKestroCamera;

// The sensor-firmware front end of the AP1302 cameras: the boot data in the header EEPROM and
// the product check through the AP1302.
//
// This build has neither: the writer of the boot data (cleaning, checksums, sensor identity) and
// the product check are not part of it, so both operations fail with an error message and touch
// no device.
class KxZEPIFirmwareUpgrade {
public:
    // `camera` owns this object and outlives it; `headerAddress` is the header EEPROM's 7-bit
    // I2C address. Nothing is read here.
    KxZEPIFirmwareUpgrade(KxKestroCamera* camera, uint8_t headerAddress);
    ~KxZEPIFirmwareUpgrade();
    KxZEPIFirmwareUpgrade(const KxZEPIFirmwareUpgrade&) = delete;
    KxZEPIFirmwareUpgrade& operator=(const KxZEPIFirmwareUpgrade&) = delete;

    // A KX_UPGRADE_RESULT value.
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    int CheckProduct(std::string& productName, std::string& colorType);

private:
    // Kept for the upgrader and the product check, which this build does not have.
    [[maybe_unused]] KxKestroCamera* camera;
    [[maybe_unused]] uint8_t headerAddress;
};
