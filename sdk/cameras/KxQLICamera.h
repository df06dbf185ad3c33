#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cameras/KxControlEncoding.h"
#include "cameras/KxEHDRControls.h"
#include "cameras/KxKestroUVCCamera.h"
#include "firmware/KxZEPIFirmwareUpgrade.h"

// The maker's USB cameras whose AP1302 sits directly behind the USB bridge (no MCU): the image
// controls are AP1302 registers reached through the extension unit's AP1302 selector; the
// timestamp, exposure limits and sensor format are AP1302 registers read through the I2C tunnel,
// and the boot-data header (with the stored profile behind its content) lives in the EEPROM at
// 0x54. No MCU means no MCU firmware, calibration, bootloader mode, trigger mode or IMU: those
// keep the base's -1. Keeps no control values, and every operation needs the camera open.
class KxQLICamera : public KxKestroUVCCamera {
public:
    static constexpr uint8_t kAP1302Address = 0x3D;
    static constexpr uint8_t kHeaderAddress = 0x54;
    static constexpr uint16_t kHeaderRegister = 0x0000;

    explicit KxQLICamera(cameraInfo info);
    ~KxQLICamera() override;

    int UpgradeSensorFW(std::string path, std::function<void(int)> progress) override;
    // Restarts an ISP that answers, then identifies the product.
    int CheckProduct(std::string& productName, std::string& colorType) override;
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    // The camera-stored profile: from USB firmware 24.07.03.00 on.
    int GetOSPProfileConfig(std::string& json) override;
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override;
    int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) override;
    int GetCurrentGain(uint8_t& gain) override;
    uint16_t GetWidthRegisterAddr() const override;
    uint16_t GetHeightRegisterAddr() const override;
    uint16_t GetFormatRegisterAddr() const override;
    int GetCurrentExposure(uint32_t& exposure) override;
    int GetMaxFPS(uint8_t& fps) override;
    // In auto-gain exposure the frame period follows the maximum frame rate.
    int SetMaxFPS(uint8_t fps) override;
    int GetThroughPut(uint16_t& value) override;
    int SetThroughPut(uint16_t value) override;

    int GetExposureMode(int& value, int& flag) override;
    int SetExposureMode(int value) override;
    int GetExposure(int& value, int& flag) override;
    int SetExposure(int value) override;
    int GetExposureMinimum(int& value, int& flag) override;
    int SetExposureMinimum(int value) override;
    int GetExposureMaximum(int& value, int& flag) override;
    int SetExposureMaximum(int value) override;
    int GetGain(int& value, int& flag) override;
    int SetGain(int value) override;
    int GetBacklightCompensation(double& value, int& flag) override;
    int SetBacklightCompensation(double value) override;
    int GetWhiteBalanceMode(int& value, int& flag) override;
    int SetWhiteBalanceMode(int value) override;
    int GetWhiteBalanceTemperature(int& value, int& flag) override;
    int SetWhiteBalanceTemperature(int value) override;
    int GetBrightness(double& value, int& flag) override;
    int SetBrightness(double value) override;
    int GetGamma(double& value, int& flag) override;
    int SetGamma(double value) override;
    int GetSaturation(double& value, int& flag) override;
    int SetSaturation(double value) override;
    int GetContrast(double& value, int& flag) override;
    int SetContrast(double value) override;
    int GetSharpness(double& value, int& flag) override;
    int SetSharpness(double value) override;
    int GetDenoise(double& value, int& flag) override;
    int SetDenoise(double value) override;
    int GetDigitalZoom(double& value, int& flag) override;
    int SetDigitalZoom(double value) override;
    int GetPan(double& value, int& flag) override;
    int SetPan(double value) override;
    int GetTilt(double& value, int& flag) override;
    int SetTilt(double value) override;
    int GetSpecialEffects(int& value, int& flag) override;
    int SetSpecialEffects(int value) override;
    int GetFlip(int& value, int& flag) override;
    int SetFlip(int value) override;
    int GetJPEGQuality(int& value, int& flag) override;
    int SetJPEGQuality(int value) override;
    int GetFlickMode(int& value, int& flag) override;
    int SetFlickMode(int value) override;
    int GetTimestamp(float& seconds) override;
    int ResetTimestamp() override;
    int GetFrameCount(uint8_t& count) override;
    int ResetFrameCount() override;
    // eHDR on the AP1302. Mode and exposure numbers exist only on the AR0821 and AR0822
    // cameras (USB product ids 0821 and 0822); the ratios and ATM values wherever eHDR does.
    int GeteHDRMode(int& value, int& flag) override;
    int SeteHDRMode(int value) override;
    int GeteHDRMinimum(int& value, int& flag) override;
    int SeteHDRMinimum(int value) override;
    int GeteHDRMaximum(int& value, int& flag) override;
    int SeteHDRMaximum(int value) override;
    int GeteHDRRatioMin(int& value, int& flag) override;
    int SeteHDRRatioMin(int value) override;
    int GeteHDRRatioMax(int& value, int& flag) override;
    int SeteHDRRatioMax(int value) override;
    int GeteHDRAtmWeight(double& value, int& flag) override;
    int SeteHDRAtmWeight(double value) override;
    int GeteHDRAtmMax(double& value, int& flag) override;
    int SeteHDRAtmMax(double value) override;
    // Writes the sensor binary configuration file from the registers that the decoder's
    // AP1302 tables describe: the ISP's at 0x3D, the header's in the EEPROM.
    int ExportSensorConfig(std::string path) override;
    int GetSensorWorkMode(KX_SENSOR_MODE& mode) override;

private:
    int GetSigned312(uint16_t reg, double& value, int& flag);
    int SetSigned312(uint16_t reg, double value, double min, double max,
                     const kx::Setting& setting);
    int GetUnsigned88(uint16_t reg, double& value, int& flag);
    int SetUnsigned88(uint16_t reg, double value, double min, double max,
                      const kx::Setting& setting);
    // A 32-bit value over two registers, high half first; stops at the first failure.
    int ReadPair(uint16_t high, uint32_t& value);
    int WritePair(uint16_t high, uint32_t value);
    // The exposure limits, two 2-byte tunnel transfers at the AP1302's address.
    int GetExposureLimit(uint16_t reg, int& value, int& flag);
    int SetExposureLimit(uint16_t reg, int value, const kx::Setting& setting);
    // The current exposure mode's index, -1 for a code outside the map.
    int CurrentExposureMode(int& mode);
    // Sets `bit` of the reset register while the sensor works.
    int SetResetBit(uint16_t bit, const char* refusal, const char* function);
    // Whether the USB firmware is new enough for the camera-stored profile; logs why not.
    bool StoredProfileSupported(const char* function);
    bool HasEHDRNumbers() const;

    KxZEPIFirmwareUpgrade firmwareUpgrade;
    KxEHDRControls ehdr;
};
