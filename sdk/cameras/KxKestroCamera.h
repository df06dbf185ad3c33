#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxAP1302Sensor.h"
#include "core/KxGenericCamera.h"
#include "core/KxStaticTables.h"
#include "profiles/ProfileConfig.h"

class OSPProfile;

namespace YAML {
class Node;
}

// The shared base of the maker's own cameras. It fixes the virtual interface through which the
// interface functions, the profile code and the firmware upgraders reach any maker camera; an
// operation a camera's class does not provide answers -1, leaves its arguments untouched and logs
// nothing. On top of that interface it implements what every family shares: the ISP layer over
// KX_ISP_IMAGE_PROPERTIES, the exposure ranges of "KxExposure.yaml", the eHDR support test and
// the sensor's current output format.
//
// The virtual operations are declared in the order the maker cameras' virtual table has them;
// keep new ones out of the middle.
class KxKestroCamera : public KxGenericCamera {
public:
    // Virtual from here on, so a maker camera is destroyed whole through a pointer to this base.
    virtual ~KxKestroCamera();

    virtual int GetUSBFirmwareVersion(std::string& version);
    virtual int GetZEPSFirmwareVersion(std::string& version);
    virtual int RawI2CRead(uint8_t address, uint16_t length, uint8_t* data);
    virtual int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg,
                               uint16_t length, uint8_t* data);
    virtual int GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg,
                                uint16_t length, uint8_t* data);
    virtual int GetHeaderVersion(uint8_t& version);
    virtual int GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>& header);
    virtual int GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header);
    // A KX_UPGRADE_RESULT value.
    virtual int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    virtual int WriteIntrinsicsFromBinary(std::string path);
    virtual int FlashProductInfo(std::string path);
    virtual int FlashEraseAllUnsecure();
    virtual int WriteIntrinsics(KxIntrinsics intrinsics);
    virtual int GetIntrinsics(KxIntrinsics& intrinsics);
    virtual int CheckProduct(std::string& productName, std::string& colorType);
    virtual int GetBSLMode(uint8_t& mode);
    virtual int SetBSLMode(uint8_t mode);
    virtual int AP1302I2CRead(uint16_t reg, uint16_t& value);
    virtual int AP1302I2CWrite(uint16_t reg, uint16_t value);
    // These three reach the image sensor behind the AP1302 through `ap1302Sensor`, which in turn
    // uses this camera's AP1302I2CRead and AP1302I2CWrite.
    virtual int GetSensorUniqueID(std::string& uid);
    virtual int AP1302SensorRegisterRead(uint16_t sensorSid, uint16_t sensorReg, uint16_t& value);
    virtual int AP1302SensorRegisterWrite(uint16_t sensorSid, uint16_t sensorReg, uint16_t value);
    // The camera-stored profile: -1 here. A family that keeps one overrides these, checks its
    // firmware and only then reaches `ospProfile` through the Read/Write forwarders below, so a
    // reader is never reachable without its family's gate.
    virtual int GetOSPProfileConfig(std::string& json);
    virtual int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag);
    virtual int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag);
    virtual int GetCurrentGain(uint8_t& gain);
    // Where the sensor's current width, height and format registers are (the transports and the
    // families supply them).
    virtual uint8_t GetSensorFormatDeviceAddr() = 0;
    virtual uint16_t GetWidthRegisterAddr() const = 0;
    virtual uint16_t GetHeightRegisterAddr() const = 0;
    virtual uint16_t GetFormatRegisterAddr() const = 0;
    virtual int GetCurrentExposure(uint32_t& exposure);
    virtual int GetMaxFPS(uint8_t& fps);
    virtual int SetMaxFPS(uint8_t fps);
    virtual int GetThroughPut(uint16_t& value);
    virtual int SetThroughPut(uint16_t value);

    // Image controls. Getters fill a second output, `flag`, whose meaning each family defines
    // (mostly whether the control is under automatic control).
    virtual int GetExposureMode(int& value, int& flag);
    virtual int SetExposureMode(int value);
    virtual int GetExposure(int& value, int& flag);
    virtual int SetExposure(int value);
    virtual int GetExposureMinimum(int& value, int& flag);
    virtual int SetExposureMinimum(int value);
    virtual int GetExposureMaximum(int& value, int& flag);
    virtual int SetExposureMaximum(int value);
    virtual int GetGain(int& value, int& flag);
    virtual int SetGain(int value);
    virtual int GetBacklightCompensation(double& value, int& flag);
    virtual int SetBacklightCompensation(double value);
    virtual int GetWhiteBalanceMode(int& value, int& flag);
    virtual int SetWhiteBalanceMode(int value);
    virtual int GetWhiteBalanceTemperature(int& value, int& flag);
    virtual int SetWhiteBalanceTemperature(int value);
    virtual int GetBrightness(double& value, int& flag);
    virtual int SetBrightness(double value);
    virtual int GetGamma(double& value, int& flag);
    virtual int SetGamma(double value);
    virtual int GetSaturation(double& value, int& flag);
    virtual int SetSaturation(double value);
    virtual int GetContrast(double& value, int& flag);
    virtual int SetContrast(double value);
    virtual int GetSharpness(double& value, int& flag);
    virtual int SetSharpness(double value);
    virtual int GetDenoise(double& value, int& flag);
    virtual int SetDenoise(double value);
    virtual int GetDigitalZoom(double& value, int& flag);
    virtual int SetDigitalZoom(double value);
    virtual int GetPan(double& value, int& flag);
    virtual int SetPan(double value);
    virtual int GetTilt(double& value, int& flag);
    virtual int SetTilt(double value);
    virtual int GetSpecialEffects(int& value, int& flag);
    virtual int SetSpecialEffects(int value);
    virtual int GetFlip(int& value, int& flag);
    virtual int SetFlip(int value);
    virtual int GetJPEGQuality(int& value, int& flag);
    virtual int SetJPEGQuality(int value);
    virtual int GetFlickMode(int& value, int& flag);
    virtual int SetFlickMode(int value);
    virtual int GetTimestamp(float& seconds);
    virtual int ResetTimestamp();
    virtual int GetFrameCount(uint8_t& count);
    virtual int ResetFrameCount();
    virtual int GetTriggerMode(int& value, int& flag);
    virtual int SetTriggerMode(int value);
    virtual int GeteHDRMode(int& value, int& flag);
    virtual int SeteHDRMode(int value);
    virtual int GeteHDRMinimum(int& value, int& flag);
    virtual int SeteHDRMinimum(int value);
    virtual int GeteHDRMaximum(int& value, int& flag);
    virtual int SeteHDRMaximum(int value);
    virtual int GeteHDRRatioMin(int& value, int& flag);
    virtual int SeteHDRRatioMin(int value);
    virtual int GeteHDRRatioMax(int& value, int& flag);
    virtual int SeteHDRRatioMax(int value);
    virtual int GeteHDRAtmWeight(double& value, int& flag);
    virtual int SeteHDRAtmWeight(double value);
    virtual int GeteHDRAtmMax(double& value, int& flag);
    virtual int SeteHDRAtmMax(double value);
    virtual int ExportSensorConfig(std::string path);
    virtual int GetMCUType(KX_MCU_TYPE& type);
    virtual int GetSensorWorkMode(KX_SENSOR_MODE& mode);
    virtual int EnableIMUMode(KX_IMU_MODE mode);
    virtual int RebootIMUMode(KX_IMU_MODE mode);
    virtual int GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode);
    virtual int GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode);
    virtual int GetISPUData(KxImuIspu& data);
    virtual int GetIMUTemperature(float& temperature);
    virtual int GetIMUSensorTime(float& sensorTime);
    virtual int EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode);
    virtual int GetIMUSelfTestData(IMUSelfTest& result);

    // The ISP layer: one property through its Get/Set operation, in interface units (a real
    // property's value times the property's scale).
    int SetISPImageProcessing(KX_ISP_IMAGE_PROPERTIES property, int value);
    int GetISPImageProcessing(KX_ISP_IMAGE_PROPERTIES property, int& value, int& flag);
    int GetISPImageProcessingRange(KX_ISP_IMAGE_PROPERTIES property, int& min, int& max, int& step,
                                   int& defaultValue);
    // Writes the default of every property that applies to this camera; always 0.
    int SetISPImageProcessingDefault();
    // The exposure-time range of the camera named `name` at the sensor's current format, from
    // "KxExposure.yaml"; note that the first output is the maximum. Errors of the YAML reader
    // itself (a file that does not parse, a value that is not an integer) leave as its
    // exceptions.
    int GetISPExposureRange(std::string name, int& max, int& min);
    // The keys of a mapping node as text, in document order; empty for any other node.
    std::vector<std::string> GetYamlRootName(const YAML::Node& node);
    bool IsEHDRSupported() const;
    int GetCurrentSensorFormat(int& width, int& height, std::string& format);

    // The JSON camera profile this camera holds.
    ProfileConfig& GetProfileConfig() { return profileConfig; }
    // The device that holds the boot-data header (and, on the MCU cameras, the stored profile).
    uint8_t GetHeaderDeviceAddress() const { return headerDeviceAddress; }

protected:
    KxKestroCamera(cameraInfo info, uint8_t sensorDeviceAddress, uint8_t headerDeviceAddress);

    KxAP1302Sensor ap1302Sensor;
    ProfileConfig profileConfig;
    uint8_t sensorDeviceAddress;
    uint8_t headerDeviceAddress;
    // The flip mode read at the last USB Open; the default of ISP_IMAGE_FLIP_MODE.
    int cachedFlipMode = 0;
    // The reader of the camera-stored profile; the families that store one set it when they
    // are built. It is bound to this camera and destroyed with it.
    std::unique_ptr<OSPProfile> ospProfile;
    // `ospProfile`'s operations for a family that has passed its gate; -1 without a reader.
    int ReadStoredProfile(std::string& json);
    int ReadStoredProfileFlag(KX_OSP_PROFILE_FLAG& flag);
    int WriteStoredProfileFlag(KX_OSP_PROFILE_FLAG flag);

private:
    int SetISPImageProcessingPrivate(KX_ISP_IMAGE_PROPERTIES property, ISPPropertyRange range,
                                     int value);
    int GetISPImageProcessingPrivate(KX_ISP_IMAGE_PROPERTIES property, ISPPropertyRange range,
                                     int& value, int& flag);
};

// Whether a USB product id (4 lower-case hexadecimal digits) belongs to a camera with eHDR.
bool IsProductIDSupportsEHDR(const std::string& productId);
