#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cameras/KxControlEncoding.h"
#include "cameras/KxEHDRControls.h"
#include "cameras/KxImuServices.h"
#include "cameras/KxKestroMIPICamera.h"
#include "cameras/KxMcuServices.h"
#include "firmware/KxZEPSFirmwareUpgrade.h"

// The maker's MIPI CSI-2 cameras with an MCU in front of the AP1302. The image controls are V4L2
// controls of the sensor driver (the mode controls carry the mode number itself, fixed-point
// controls the MCU's word in their low 16 bits); timestamps, counters, throughput, the current
// exposure and the export are MCU registers on the camera's I2C address; the AP1302 sits behind
// the MCU's pass-through registers. Keeps no control values, and every operation needs the
// control of an opened camera.
class KxZEPSCamera : public KxKestroMIPICamera {
public:
    // Private controls of the maker's sensor driver.
    static constexpr uint32_t kControlBSLMode = 0x982900;
    static constexpr uint32_t kControlMaxFPS = 0x982901;
    static constexpr uint32_t kControlDenoise = 0x982902;
    static constexpr uint32_t kControlExposureMinimum = 0x982903;
    static constexpr uint32_t kControlExposureMaximum = 0x982904;
    static constexpr uint32_t kControlTriggerMode = 0x982905;

    explicit KxZEPSCamera(const cameraInfo& info);
    ~KxZEPSCamera() override;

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
    // The AP1302 through the MCU; each successful access is followed by a 200 ms pause the MCU
    // needs before the next one.
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    // The camera-stored profile at the MCU: from MCU firmware 24.07.01.00 on.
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
    // Two controls: horizontal then vertical mirror. A failing vertical write leaves the
    // horizontal one set.
    int GetFlip(int& value, int& flag) override;
    int SetFlip(int value) override;
    int GetFlickMode(int& value, int& flag) override;
    int SetFlickMode(int value) override;
    int GetTimestamp(float& seconds) override;
    int ResetTimestamp() override;
    int GetFrameCount(uint8_t& count) override;
    int ResetFrameCount() override;
    int GetTriggerMode(int& value, int& flag) override;
    int SetTriggerMode(int value) override;
    int ExportSensorConfig(std::string path) override;
    int GetMCUType(KX_MCU_TYPE& type) override;
    int GetSensorWorkMode(KX_SENSOR_MODE& mode) override;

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
    // An eHDR value lives in the MCU from MCU firmware 26.03.00.01 on (and whenever the version
    // cannot be read), in the AP1302 before; decided again at every access, so an upgrade takes
    // effect at once.
    int ReadeHDRRegister(uint16_t ap1302Register, uint16_t mcuRegister, uint16_t& value);
    int WriteeHDRRegister(uint16_t ap1302Register, uint16_t mcuRegister, uint16_t value);
    bool GeteHDRFromMCU();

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
    // One V4L2 control of the sensor driver: the control operation's result (0, or negative),
    // -1 without a control.
    int ReadControl(uint32_t id, int32_t& value);
    int WriteControl(uint32_t id, int32_t value);
    // A control whose value is the setting unchanged; flag 0.
    int GetPlain(uint32_t id, int& value, int& flag);
    int GetFixedPoint412(uint32_t id, double offset, double& value, int& flag);
    int SetFixedPoint412(uint32_t id, double offset, double value, double min, double max,
                         const kx::Setting& setting);
    int GetFixedPoint88(uint32_t id, double offset, double& value, int& flag);
    int SetFixedPoint88(uint32_t id, double offset, double value, double min, double max,
                        const kx::Setting& setting);
    // The flag of the exposure bounds, from the current exposure mode.
    int ExposureBoundFlag(int& flag);

    KxZEPSFirmwareUpgrade firmwareUpgrade;
    KxMcuServices mcu;
    KxImuServices imu;
    KxEHDRControls ehdr;
};
