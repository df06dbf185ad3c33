#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class KxKestroCamera;

// The sensor-firmware front end of the AP1302 cameras. The ISP boots from a boot-data image in a
// 128 KiB I2C EEPROM beside it (two 64 KiB banks at consecutive addresses); upgrading means
// rewriting that image and stamping the sensor's unique identifier and the header checksums into
// it. The product check finds the image sensor behind the ISP, bringing the ISP's sensor
// interface up by hand when it did not boot from its boot data.
//
// Every transfer goes through the camera's GenericI2CRead/GenericI2CWrite with 2-byte register
// addresses, so on a USB camera everything travels its extension-unit tunnel.
class KxZEPIFirmwareUpgrade {
public:
    // `camera` owns this object and outlives it; `eepromAddress` is the 7-bit I2C address of the
    // EEPROM's first bank (the second answers at the next address). Nothing is read here.
    KxZEPIFirmwareUpgrade(KxKestroCamera* camera, uint8_t eepromAddress);
    ~KxZEPIFirmwareUpgrade();
    KxZEPIFirmwareUpgrade(const KxZEPIFirmwareUpgrade&) = delete;
    KxZEPIFirmwareUpgrade& operator=(const KxZEPIFirmwareUpgrade&) = delete;

    // A KX_UPGRADE_RESULT value. An empty `progress` is not called.
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    // 0 when both banks were filled with 0xFF; -1 at the first failed write.
    int CleanSensorFW();
    // 0 with "ZEPI-<sensor>" and "C"/"M"; -1 with both untouched.
    int CheckProduct(std::string& productName, std::string& colorType);

private:
    enum class PollResult { MATCHED, TIMED_OUT, TRANSFER_FAILED };
    enum class SensorRead { OK, NOT_ANSWERED, TRANSFER_FAILED };

    int ReadIsp(uint16_t reg, std::span<uint8_t> bytes);
    int WriteIsp(uint16_t reg, std::vector<uint8_t> bytes);
    // A write followed by the ISP's settle time.
    int WriteIspAndSettle(uint16_t reg, std::vector<uint8_t> bytes);
    PollResult Poll(uint16_t reg, const std::vector<uint8_t>& expected, std::vector<uint8_t>& last);
    // Brings the sensor interface up on an ISP that did not boot from its boot data; false when
    // the identification must end (logged here, except for failed transfers).
    bool BringUpSensorInterface();
    // Waits for the register window's go bit to clear (the transaction ended).
    SensorRead AwaitWindowIdle();
    // Reads the window's control word after a transaction phase ("first" or "second") and
    // checks it shows `expected` in its last byte.
    SensorRead CheckWindowControl(uint8_t expected, const char* phase);
    // One 16-bit sensor register through the ISP's page-0x29 register window.
    SensorRead ReadSensorThroughIsp(uint8_t sensorAddress, uint16_t sensorRegister,
                                    uint16_t& value);
    // Stamps the sensor's unique identifier into the header; problems only warn.
    void WriteUniqueID();
    // The fixed and total checksums; the upgrade's result.
    int WriteHeaderChecksums();

    KxKestroCamera* camera;
    uint8_t eepromAddress;
};
