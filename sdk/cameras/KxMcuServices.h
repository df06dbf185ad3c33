#pragma once

#include <cstdint>
#include <string>

#include "KestroSDK.h"

class KxKestroCamera;

// The MCU register services that the MCU camera families share, whatever carries their I2C
// traffic (the USB tunnel or a Linux I2C bus): big-endian register words, the current gain and
// exposure, throughput, work mode, timestamp and frame counter, the sensor-configuration export,
// the exposure-time range check and the firmware gate of the camera-stored profile. Every access
// goes through the owning camera's GenericI2CRead / GenericI2CWrite at the MCU's address with
// 2-byte register addresses.
class KxMcuServices {
public:
    // `camera` owns this object and outlives it. `firmwareName` names the MCU firmware in the
    // gate's message when its version cannot be read.
    KxMcuServices(KxKestroCamera* camera, uint8_t mcuAddress, const char* firmwareName);
    KxMcuServices(const KxMcuServices&) = delete;
    KxMcuServices& operator=(const KxMcuServices&) = delete;

    int ReadWord(uint16_t reg, uint16_t& value);
    int WriteWord(uint16_t reg, uint16_t value);
    // A 32-bit value over two registers, high half at `reg`, each read as its own transfer.
    int ReadDoubleWord(uint16_t reg, uint32_t& value);
    // Writes the high half (as given by `high`) then the low half; stops at the first failure.
    int WriteDoubleWord(uint16_t reg, uint16_t high, uint16_t low);

    int GetCurrentGain(uint8_t& gain);
    int GetCurrentExposure(uint32_t& exposure);
    int GetThroughPut(uint16_t& value);
    int SetThroughPut(uint16_t value);
    int GetSensorWorkMode(KX_SENSOR_MODE& mode);
    int GetTimestamp(float& seconds);
    int GetFrameCount(uint8_t& count);
    // Both refuse while the sensor is in standby. The frame-counter reset sets bit 1 of the
    // first byte of `commandRegister` (the families keep that bit in different registers).
    int ResetTimestamp();
    int ResetFrameCount(uint16_t commandRegister);

    // Writes the sensor binary configuration file: `productName` and the library version, then
    // one record per even register of the MCU's information, control, IMU, header and
    // magnetometer ranges (310 records, 1275 bytes).
    int ExportSensorConfig(const std::string& path, const std::string& productName);

    // The exposure-time range at the sensor's current format; logs and refuses a value outside
    // it (or any value when the range is unknown). `function` names the setter.
    bool ExposureTimeInRange(int value, const char* function);

    // Whether the MCU firmware is new enough for the camera-stored profile; logs why not, under
    // the name `function`.
    bool StoredProfileSupported(const char* function);

    static constexpr uint16_t kResetCommandRegister = 0x3184;
    static constexpr uint16_t kFrameCountRegister = 0x318E;

private:
    int SetResetBit(uint16_t reg, uint8_t bit);

    KxKestroCamera* camera;
    uint8_t mcuAddress;
    const char* firmwareName;
};
