#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cameras/KxControlEncoding.h"
#include "cameras/KxEHDRControls.h"
#include "cameras/KxImuServices.h"
#include "cameras/KxKestroUVCCamera.h"
#include "cameras/KxMcuServices.h"
#include "firmware/KxZEPSFirmwareUpgrade.h"

// The maker's USB cameras with a microcontroller (the MCU) in front of the AP1302: almost every
// control is a big-endian register of the MCU, reached through the extension unit's I2C tunnel;
// the AP1302 is reached through the MCU's pass-through registers. Keeps no control values: every
// getter reads the device, and every operation needs the camera to be open.
class KxQLSCamera : public KxKestroUVCCamera {
public:
    static constexpr uint8_t kMcuAddress = 0x48;
    static constexpr uint16_t kHeaderRegister = 0x4000;

    explicit KxQLSCamera(cameraInfo info);
    ~KxQLSCamera() override;

    int GetZEPSFirmwareVersion(std::string& version) override;
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress) override;
    int WriteIntrinsicsFromBinary(std::string path) override;
    int FlashProductInfo(std::string path) override;
    int FlashEraseAllUnsecure() override;
    int WriteIntrinsics(KxIntrinsics intrinsics) override;
    int GetIntrinsics(KxIntrinsics& intrinsics) override;
    int CheckProduct(std::string& productName, std::string& colorType) override;
    int GetBSLMode(uint8_t& mode) override;
    int SetBSLMode(uint8_t mode) override;
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    // The camera-stored profile, kept at the MCU (ZEPSOSPProfile): from MCU firmware 24.07.01.00
    // on.
    int GetOSPProfileConfig(std::string& json) override;
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override;
    int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) override;
    int GetCurrentGain(uint8_t& gain) override;
    int GetCurrentExposure(uint32_t& exposure) override;
    int GetMaxFPS(uint8_t& fps) override;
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
    int GetTriggerMode(int& value, int& flag) override;
    int SetTriggerMode(int value) override;
    // Writes the sensor binary configuration file: the camera's name and the library version,
    // then one record per even register of the MCU's information, control, IMU, header and
    // magnetometer ranges (310 records, 1275 bytes).
    int ExportSensorConfig(std::string path) override;
    int GetMCUType(KX_MCU_TYPE& type) override;
    int GetSensorWorkMode(KX_SENSOR_MODE& mode) override;

    // eHDR: the AP1302's registers through the MCU's pass-through.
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

    // The IMU of ZEPM boards, behind the MCU.
    int EnableIMUMode(KX_IMU_MODE mode) override;
    int RebootIMUMode(KX_IMU_MODE mode) override;
    int GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) override;
    int GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) override;
    int GetISPUData(KxImuIspu& data) override;
    int GetIMUTemperature(float& temperature) override;
    int GetIMUSensorTime(float& sensorTime) override;
    int EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode) override;
    int GetIMUSelfTestData(IMUSelfTest& result) override;
    static int32_t FixSign(uint32_t value, int bits) { return KxImuServices::FixSign(value, bits); }
    static float Lsb2Mg(int32_t raw, int32_t fullScale) {
        return KxImuServices::Lsb2Mg(raw, fullScale);
    }

private:
    int GetFixedPoint412(uint16_t reg, double offset, double& value, int& flag);
    int SetFixedPoint412(uint16_t reg, double offset, double value, double min, double max,
                         const kx::Setting& setting);
    int GetFixedPoint88(uint16_t reg, double offset, double& value, int& flag);
    int SetFixedPoint88(uint16_t reg, double offset, double value, double min, double max,
                        const kx::Setting& setting);
    int GetModeCode(uint16_t reg, std::span<const uint16_t> map, int& value, int& flag);
    int SetModeCode(uint16_t reg, std::span<const uint16_t> map, int value,
                    const kx::Setting& setting);
    // "0x00 then the value": the low byte of the word carries the setting.
    int SetLowByte(uint16_t reg, int value, int min, int max, const kx::Setting& setting);
    int SetExposureBound(uint16_t reg, int value, const kx::Setting& setting);
    int GetExposureBound(uint16_t reg, int& value, int& flag);
    // The current exposure mode for a derived flag; -1 when the word is not a known mode.
    int CurrentExposureMode(int& mode);

    KxZEPSFirmwareUpgrade firmwareUpgrade;
    KxMcuServices mcu;
    KxImuServices imu;
    KxEHDRControls ehdr;
};
