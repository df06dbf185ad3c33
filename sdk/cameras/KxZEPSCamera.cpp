/*
 * Drives the ZEPS camera family over a MIPI base. Image controls are V4L2 controls read and
 * written through `control`, packed as plain integers or fixed-point words. Values held by the MCU
 * go through `mcu`, and firmware, product-info and intrinsics operations go through
 * `firmwareUpgrade`. IMU calls go through `imu`, and eHDR calls go through `ehdr`, whose callbacks
 * choose per access between the MCU's own registers and the AP1302 pass-through, based on the
 * firmware version. Getters fill a flag next to the value, 1 when the value is being driven
 * automatically, and methods return 0 on success and -1 or a negative driver code on failure.
 */
#include "cameras/KxZEPSCamera.h"

#include <linux/videodev2.h>

#include <array>
#include <chrono>
#include <utility>

#include "cameras/CompareVersions.h"
#include "core/CameraControl.h"
#include "core/KxByteOrder.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "profiles/ZEPSOSPProfile.h"

namespace {

// The exposure-mode value that the exposure getter and the bound getters treat as automatic.
constexpr int kAutoExposure = 1;
constexpr int kAutoWhiteBalance = 1;
// Flip values pack two bits: bit 0 is horizontal and bit 1 is vertical, so only 0 to 3 are valid.
constexpr int kFlipModes = 4;

// The AP1302 behind the MCU: a register of 4 bytes, 0xF0 0x00 then the AP1302's own register.
constexpr uint32_t kAP1302PassThrough = 0xF0000000;
// The pass-through address is a 4-byte register: AP1302 register 0x1234 becomes 0xF0001234.
constexpr uint8_t kAP1302PassThroughRegisterLength = 4;
// The MCU relays each AP1302 access in the background; the next one must wait for it.
constexpr std::chrono::milliseconds kAP1302Settle{200};

constexpr std::chrono::milliseconds kImuSelfTestSettle{500};
// From this MCU firmware version on, eHDR values are read and written at MCU registers; older
// firmware goes to the AP1302 directly.
constexpr const char* kEHDRInMCUVersion = "26.03.00.01";

}  // namespace

// The same I2C address serves the base and every service. The eHDR callbacks capture `this` and
// route each access through ReadeHDRRegister/WriteeHDRRegister using the Location's pair of
// registers. The support callback ignores which value is asked about and answers with
// IsEHDRSupported.
KxZEPSCamera::KxZEPSCamera(const cameraInfo& info)
    : KxKestroMIPICamera(info, info.i2cAddress, info.i2cAddress),
      firmwareUpgrade(this, info.i2cAddress),
      mcu(this, info.i2cAddress, "ZEPS"),
      imu(this, info.i2cAddress,
          {kImuSelfTestSettle, "Get IMU time is not supported on this device."}),
      ehdr({[this](KxEHDRControls::Location at, uint16_t& value) {
                return ReadeHDRRegister(at.ap1302Register, at.mcuRegister, value);
            },
            [this](KxEHDRControls::Location at, uint16_t value) {
                return WriteeHDRRegister(at.ap1302Register, at.mcuRegister, value);
            },
            [this](KxEHDRControls::Value) { return IsEHDRSupported(); }, true}) {
    // Built after the members, with this camera as the device it reads and writes through.
    ospProfile = std::make_unique<ZEPSOSPProfile>(this);
}

KxZEPSCamera::~KxZEPSCamera() = default;

// ---------------------------------------------------------------------------------------------
// V4L2 controls
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::ReadControl(uint32_t id, int32_t& value) {
    // Without an open control handle every V4L2 access fails before reaching the driver.
    if (!control) {
        return -1;
    }
    v4l2_control request{id, 0};
    const int result = control->GetV4L2Control(&request);
    if (result != 0) {
        // Negative driver codes pass through unchanged and positive ones become -1, so callers
        // only ever see 0 or a negative result.
        return result < 0 ? result : -1;
    }
    value = request.value;
    return 0;
}

int KxZEPSCamera::WriteControl(uint32_t id, int32_t value) {
    if (!control) {
        return -1;
    }
    v4l2_control request{id, value};
    const int result = control->SetV4L2Control(&request);
    return result == 0 ? 0 : (result < 0 ? result : -1);
}

// For controls with no automatic counterpart: the flag is always 0.
int KxZEPSCamera::GetPlain(uint32_t id, int& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(id, stored) != 0) {
        return -1;
    }
    value = stored;
    flag = 0;
    return 0;
}

int KxZEPSCamera::GetFixedPoint412(uint32_t id, double offset, double& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(id, stored) != 0) {
        return -1;
    }
    // Only the low 16 bits of the int32 control carry the fixed-point word. It is decoded with the
    // same offset the setter encodes with, so a getter/setter pair must keep its offsets equal.
    value = kx::DecodeFixedPoint412(static_cast<uint16_t>(stored & 0xFFFF), offset);
    flag = 0;
    return 0;
}

int KxZEPSCamera::SetFixedPoint412(uint32_t id, double offset, double value, double min, double max,
                                   const kx::Setting& setting) {
    // An out-of-range value is rejected here and never reaches the driver.
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return WriteControl(id, kx::EncodeFixedPoint412(value, offset));
}

int KxZEPSCamera::GetFixedPoint88(uint32_t id, double offset, double& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(id, stored) != 0) {
        return -1;
    }
    value = kx::DecodeFixedPoint88(static_cast<uint16_t>(stored & 0xFFFF), offset);
    flag = 0;
    return 0;
}

int KxZEPSCamera::SetFixedPoint88(uint32_t id, double offset, double value, double min, double max,
                                  const kx::Setting& setting) {
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return WriteControl(id, kx::EncodeFixedPoint88(value, offset));
}

// ---------------------------------------------------------------------------------------------
// Exposure and gain
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::GetExposureMode(int& value, int& flag) {
    return GetPlain(V4L2_CID_EXPOSURE_AUTO, value, flag);
}

int KxZEPSCamera::SetExposureMode(int value) {
    // The driver judges the mode; no version gate on this family.
    return WriteControl(V4L2_CID_EXPOSURE_AUTO, value);
}

// The exposure is read before the mode. If the mode read fails, `value` has already been filled
// but the call still returns -1.
int KxZEPSCamera::GetExposure(int& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(V4L2_CID_EXPOSURE, stored) != 0) {
        return -1;
    }
    value = stored;
    int mode = 0;
    int modeFlag = 0;
    if (GetExposureMode(mode, modeFlag) != 0) {
        return -1;
    }
    // Flag 1 means the exposure is being set by auto exposure; any other mode gives 0.
    flag = mode == kAutoExposure ? 1 : 0;
    return 0;
}

int KxZEPSCamera::SetExposure(int value) {
    // The range check lives in the MCU services, with `__func__` naming the caller.
    if (!mcu.ExposureTimeInRange(value, __func__)) {
        return -1;
    }
    return WriteControl(V4L2_CID_EXPOSURE, value);
}

// Shared by the minimum and maximum getters. The flag is the opposite of the exposure getter's, 0
// in auto and 1 otherwise, and a failed mode read fails the whole getter.
int KxZEPSCamera::ExposureBoundFlag(int& flag) {
    int mode = 0;
    int modeFlag = 0;
    if (GetExposureMode(mode, modeFlag) != 0) {
        return -1;
    }
    // The bounds apply only while the exposure is automatic.
    flag = mode == kAutoExposure ? 0 : 1;
    return 0;
}

int KxZEPSCamera::GetExposureMinimum(int& value, int& flag) {
    int32_t stored = 0;
    if (const int result = ReadControl(kControlExposureMinimum, stored); result != 0) {
        // Only the minimum getter logs the driver's code; the maximum getter fails silently.
        KXLOG_ERROR("GetV4L2Control failed with code: {}", result);
        return -1;
    }
    value = stored;
    return ExposureBoundFlag(flag);
}

int KxZEPSCamera::SetExposureMinimum(int value) {
    return WriteControl(kControlExposureMinimum, value);
}

int KxZEPSCamera::GetExposureMaximum(int& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(kControlExposureMaximum, stored) != 0) {
        return -1;
    }
    value = stored;
    return ExposureBoundFlag(flag);
}

int KxZEPSCamera::SetExposureMaximum(int value) {
    return WriteControl(kControlExposureMaximum, value);
}

int KxZEPSCamera::GetGain(int& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(V4L2_CID_GAIN, stored) != 0) {
        return -1;
    }
    value = stored;
    int mode = 0;
    int modeFlag = 0;
    if (GetExposureMode(mode, modeFlag) != 0) {
        return -1;
    }
    // Auto and auto gain both drive the gain.
    flag = mode != 0 ? 1 : 0;
    return 0;
}

int KxZEPSCamera::SetGain(int value) {
    // Gain is accepted from 1 to 255 inclusive, checked before any write.
    if (!kx::CheckRange(KX_SETTING("Gain"), value, 1, 255)) {
        return -1;
    }
    return WriteControl(V4L2_CID_GAIN, value);
}

// ---------------------------------------------------------------------------------------------
// White balance and the image controls
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::GetWhiteBalanceMode(int& value, int& flag) {
    return GetPlain(V4L2_CID_AUTO_WHITE_BALANCE, value, flag);
}

int KxZEPSCamera::SetWhiteBalanceMode(int value) {
    return WriteControl(V4L2_CID_AUTO_WHITE_BALANCE, value);
}

int KxZEPSCamera::GetWhiteBalanceTemperature(int& value, int& flag) {
    int32_t stored = 0;
    if (ReadControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, stored) != 0) {
        return -1;
    }
    value = stored;
    // The temperature stands on its own: a mode that cannot be read only means it is not known
    // to be automatic.
    int mode = 0;
    int modeFlag = 0;
    flag = GetWhiteBalanceMode(mode, modeFlag) == 0 && mode == kAutoWhiteBalance ? 1 : 0;
    return 0;
}

int KxZEPSCamera::SetWhiteBalanceTemperature(int value) {
    // Temperatures from 2300 to 15000 are accepted.
    if (!kx::CheckRange(KX_SETTING("White Balance Temperature"), value, 2300, 15000)) {
        return -1;
    }
    return WriteControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, value);
}

int KxZEPSCamera::GetBacklightCompensation(double& value, int& flag) {
    // Backlight uses the 8.8 word with offset 15, for a range of -15 to 15.
    return GetFixedPoint88(V4L2_CID_BACKLIGHT_COMPENSATION, 15.0, value, flag);
}

int KxZEPSCamera::SetBacklightCompensation(double value) {
    return SetFixedPoint88(V4L2_CID_BACKLIGHT_COMPENSATION, 15.0, value, -15.0, 15.0,
                           KX_SETTING("Backlight Compensation"));
}

int KxZEPSCamera::GetBrightness(double& value, int& flag) {
    // Brightness, contrast, saturation, gamma, denoise and sharpness all use the 4.12 word. Each
    // offset is matched to its range: brightness ±1, contrast ±5, denoise and sharpness ±2.
    // Saturation and gamma have offset 0.
    return GetFixedPoint412(V4L2_CID_BRIGHTNESS, 1.0, value, flag);
}

int KxZEPSCamera::SetBrightness(double value) {
    return SetFixedPoint412(V4L2_CID_BRIGHTNESS, 1.0, value, -1.0, 1.0, KX_SETTING("Brightness"));
}

int KxZEPSCamera::GetContrast(double& value, int& flag) {
    return GetFixedPoint412(V4L2_CID_CONTRAST, 5.0, value, flag);
}

int KxZEPSCamera::SetContrast(double value) {
    return SetFixedPoint412(V4L2_CID_CONTRAST, 5.0, value, -5.0, 5.0, KX_SETTING("Contrast"));
}

int KxZEPSCamera::GetSaturation(double& value, int& flag) {
    return GetFixedPoint412(V4L2_CID_SATURATION, 0.0, value, flag);
}

int KxZEPSCamera::SetSaturation(double value) {
    return SetFixedPoint412(V4L2_CID_SATURATION, 0.0, value, 0.0, 5.0, KX_SETTING("Saturation"));
}

int KxZEPSCamera::GetGamma(double& value, int& flag) {
    return GetFixedPoint412(V4L2_CID_GAMMA, 0.0, value, flag);
}

int KxZEPSCamera::SetGamma(double value) {
    // Gamma is accepted only from 0.4 to 7.9, although it is decoded with offset 0.
    return SetFixedPoint412(V4L2_CID_GAMMA, 0.0, value, 0.4, 7.9, KX_SETTING("Gamma"));
}

int KxZEPSCamera::GetDenoise(double& value, int& flag) {
    return GetFixedPoint412(kControlDenoise, 2.0, value, flag);
}

int KxZEPSCamera::SetDenoise(double value) {
    return SetFixedPoint412(kControlDenoise, 2.0, value, -2.0, 2.0, KX_SETTING("Denoise"));
}

int KxZEPSCamera::GetSharpness(double& value, int& flag) {
    return GetFixedPoint412(V4L2_CID_SHARPNESS, 2.0, value, flag);
}

int KxZEPSCamera::SetSharpness(double value) {
    return SetFixedPoint412(V4L2_CID_SHARPNESS, 2.0, value, -2.0, 2.0, KX_SETTING("Sharpness"));
}

int KxZEPSCamera::GetDigitalZoom(double& value, int& flag) {
    // Zoom, pan and tilt use the 8.8 word with offset 0. Zoom accepts 1 to 8; pan and tilt accept
    // 0 to 1.
    return GetFixedPoint88(V4L2_CID_ZOOM_ABSOLUTE, 0.0, value, flag);
}

int KxZEPSCamera::SetDigitalZoom(double value) {
    return SetFixedPoint88(V4L2_CID_ZOOM_ABSOLUTE, 0.0, value, 1.0, 8.0,
                           KX_SETTING("Digital Zoom"));
}

int KxZEPSCamera::GetPan(double& value, int& flag) {
    return GetFixedPoint88(V4L2_CID_PAN_ABSOLUTE, 0.0, value, flag);
}

int KxZEPSCamera::SetPan(double value) {
    return SetFixedPoint88(V4L2_CID_PAN_ABSOLUTE, 0.0, value, 0.0, 1.0, KX_SETTING("Pan"));
}

int KxZEPSCamera::GetTilt(double& value, int& flag) {
    return GetFixedPoint88(V4L2_CID_TILT_ABSOLUTE, 0.0, value, flag);
}

int KxZEPSCamera::SetTilt(double value) {
    return SetFixedPoint88(V4L2_CID_TILT_ABSOLUTE, 0.0, value, 0.0, 1.0, KX_SETTING("Tilt"));
}

int KxZEPSCamera::GetSpecialEffects(int& value, int& flag) {
    // Special effects, flicker and trigger mode are passed through unchecked; the driver judges
    // the value.
    return GetPlain(V4L2_CID_COLORFX, value, flag);
}

int KxZEPSCamera::SetSpecialEffects(int value) {
    return WriteControl(V4L2_CID_COLORFX, value);
}

int KxZEPSCamera::GetFlip(int& value, int& flag) {
    int32_t horizontal = 0;
    int32_t vertical = 0;
    // Both flip controls must read; either failure fails the getter.
    if (ReadControl(V4L2_CID_HFLIP, horizontal) != 0 ||
        ReadControl(V4L2_CID_VFLIP, vertical) != 0) {
        return -1;
    }
    // Horizontal on and vertical off gives 1; both on gives 3.
    value = (vertical != 0 ? 2 : 0) + (horizontal != 0 ? 1 : 0);
    flag = 0;
    return 0;
}

int KxZEPSCamera::SetFlip(int value) {
    if (value < 0 || value >= kFlipModes) {
        return -1;
    }
    // Horizontal is written first. If it fails, vertical is left alone; if the vertical write then
    // fails, horizontal has already changed.
    if (const int result = WriteControl(V4L2_CID_HFLIP, value & 1); result != 0) {
        return result;
    }
    return WriteControl(V4L2_CID_VFLIP, (value >> 1) & 1);
}

int KxZEPSCamera::GetFlickMode(int& value, int& flag) {
    return GetPlain(V4L2_CID_POWER_LINE_FREQUENCY, value, flag);
}

int KxZEPSCamera::SetFlickMode(int value) {
    return WriteControl(V4L2_CID_POWER_LINE_FREQUENCY, value);
}

int KxZEPSCamera::GetTriggerMode(int& value, int& flag) {
    return GetPlain(kControlTriggerMode, value, flag);
}

int KxZEPSCamera::SetTriggerMode(int value) {
    return WriteControl(kControlTriggerMode, value);
}

int KxZEPSCamera::GetMaxFPS(uint8_t& fps) {
    int32_t stored = 0;
    if (ReadControl(kControlMaxFPS, stored) != 0) {
        return -1;
    }
    // Only the low byte of the control is kept.
    fps = static_cast<uint8_t>(stored & 0xFF);
    return 0;
}

int KxZEPSCamera::SetMaxFPS(uint8_t fps) {
    return WriteControl(kControlMaxFPS, fps);
}

int KxZEPSCamera::GetBSLMode(uint8_t& mode) {
    int32_t stored = 0;
    if (ReadControl(kControlBSLMode, stored) != 0) {
        return -1;
    }
    mode = static_cast<uint8_t>(stored & 0xFF);
    return 0;
}

int KxZEPSCamera::SetBSLMode(uint8_t mode) {
    return WriteControl(kControlBSLMode, mode);
}

// ---------------------------------------------------------------------------------------------
// MCU registers
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::GetCurrentGain(uint8_t& gain) {
    // The MCU-held values below are read and written by the MCU services.
    return mcu.GetCurrentGain(gain);
}

int KxZEPSCamera::GetCurrentExposure(uint32_t& exposure) {
    return mcu.GetCurrentExposure(exposure);
}

int KxZEPSCamera::GetThroughPut(uint16_t& value) {
    return mcu.GetThroughPut(value);
}

int KxZEPSCamera::SetThroughPut(uint16_t value) {
    return mcu.SetThroughPut(value);
}

int KxZEPSCamera::GetSensorWorkMode(KX_SENSOR_MODE& mode) {
    return mcu.GetSensorWorkMode(mode);
}

int KxZEPSCamera::GetTimestamp(float& seconds) {
    return mcu.GetTimestamp(seconds);
}

int KxZEPSCamera::ResetTimestamp() {
    return mcu.ResetTimestamp();
}

int KxZEPSCamera::GetFrameCount(uint8_t& count) {
    return mcu.GetFrameCount(count);
}

int KxZEPSCamera::ResetFrameCount() {
    // This MCU takes the frame-counter reset bit in the counter's own register.
    return mcu.ResetFrameCount(KxMcuServices::kFrameCountRegister);
}

int KxZEPSCamera::ExportSensorConfig(std::string path) {
    // The device name from `info` goes into the file's product-name field.
    return mcu.ExportSensorConfig(path, info.deviceName);
}

int KxZEPSCamera::AP1302I2CRead(uint16_t reg, uint16_t& value) {
    std::array<uint8_t, 2> bytes{};
    // Two data bytes are read through the 4-byte pass-through address; the AP1302 word arrives
    // big-endian.
    if (GenericI2CRead(info.i2cAddress, kAP1302PassThroughRegisterLength, kAP1302PassThrough | reg,
                       bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // The wait comes after a successful access only, so each AP1302 read or write takes at least
    // 200 ms; a failed access returns at once.
    kx::SleepFor(kAP1302Settle);
    value = kx::BigEndian16(bytes.data());
    return 0;
}

int KxZEPSCamera::AP1302I2CWrite(uint16_t reg, uint16_t value) {
    std::array<uint8_t, 2> bytes{};
    // The value is sent big-endian: 0x1234 goes out as {0x12, 0x34}.
    kx::PutBigEndian16(bytes.data(), value);
    if (GenericI2CWrite(info.i2cAddress, kAP1302PassThroughRegisterLength, kAP1302PassThrough | reg,
                        bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    kx::SleepFor(kAP1302Settle);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::GetOSPProfileConfig(std::string& json) {
    // Each stored-profile call first asks the MCU services whether the firmware supports it, and
    // they are given `__func__` to name the caller.
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfile(json);
}

int KxZEPSCamera::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfileFlag(flag);
}

int KxZEPSCamera::SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) {
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return WriteStoredProfileFlag(flag);
}

// ---------------------------------------------------------------------------------------------
// Firmware services
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::GetZEPSFirmwareVersion(std::string& version) {
    // Firmware, product and intrinsics calls are forwarded unchanged.
    return firmwareUpgrade.GetZEPSFirmwareVersion(version);
}

int KxZEPSCamera::GetMCUType(KX_MCU_TYPE& type) {
    return firmwareUpgrade.GetMCUType(type);
}

int KxZEPSCamera::CheckProduct(std::string& productName, std::string& colorType) {
    return firmwareUpgrade.CheckProduct(productName, colorType);
}

int KxZEPSCamera::GetIntrinsics(KxIntrinsics& intrinsics) {
    return firmwareUpgrade.GetIntrinsics(intrinsics);
}

int KxZEPSCamera::WriteIntrinsics(KxIntrinsics intrinsics) {
    return firmwareUpgrade.WriteIntrinsics(intrinsics);
}

int KxZEPSCamera::FlashEraseAllUnsecure() {
    return firmwareUpgrade.FlashEraseAllUnsecure();
}

int KxZEPSCamera::UpgradeSensorFW(std::string path, std::function<void(int)> progress) {
    return firmwareUpgrade.UpgradeSensorFW(std::move(path), std::move(progress));
}

int KxZEPSCamera::WriteIntrinsicsFromBinary(std::string path) {
    return firmwareUpgrade.WriteIntrinsicsFromBinary(std::move(path));
}

int KxZEPSCamera::FlashProductInfo(std::string path) {
    return firmwareUpgrade.FlashProductInfo(std::move(path));
}

// ---------------------------------------------------------------------------------------------
// eHDR
// ---------------------------------------------------------------------------------------------

bool KxZEPSCamera::GeteHDRFromMCU() {
    std::string version;
    if (GetZEPSFirmwareVersion(version) != 0) {
        KXLOG_DEBUG("Get ZEPS firmware version failed. Get Data from MCU register.");
        return true;
    }
    return CompareVersions(version, kEHDRInMCUVersion) >= 0;
}

int KxZEPSCamera::ReadeHDRRegister(uint16_t ap1302Register, uint16_t mcuRegister, uint16_t& value) {
    // The choice is made on every call, so a firmware upgrade takes effect without rebuilding the
    // camera object.
    if (GeteHDRFromMCU()) {
        return mcu.ReadWord(mcuRegister, value);
    }
    return AP1302I2CRead(ap1302Register, value);
}

int KxZEPSCamera::WriteeHDRRegister(uint16_t ap1302Register, uint16_t mcuRegister, uint16_t value) {
    if (GeteHDRFromMCU()) {
        return mcu.WriteWord(mcuRegister, value);
    }
    return AP1302I2CWrite(ap1302Register, value);
}

int KxZEPSCamera::GeteHDRMode(int& value, int& flag) {
    // The eHDR controls keep the value checks and flags; they reach the device only through the
    // callbacks set up in the constructor.
    return ehdr.GeteHDRMode(value, flag);
}

int KxZEPSCamera::SeteHDRMode(int value) {
    return ehdr.SeteHDRMode(value);
}

int KxZEPSCamera::GeteHDRMinimum(int& value, int& flag) {
    return ehdr.GeteHDRMinimum(value, flag);
}

int KxZEPSCamera::SeteHDRMinimum(int value) {
    return ehdr.SeteHDRMinimum(value);
}

int KxZEPSCamera::GeteHDRMaximum(int& value, int& flag) {
    return ehdr.GeteHDRMaximum(value, flag);
}

int KxZEPSCamera::SeteHDRMaximum(int value) {
    return ehdr.SeteHDRMaximum(value);
}

int KxZEPSCamera::GeteHDRRatioMin(int& value, int& flag) {
    return ehdr.GeteHDRRatioMin(value, flag);
}

int KxZEPSCamera::SeteHDRRatioMin(int value) {
    return ehdr.SeteHDRRatioMin(value);
}

int KxZEPSCamera::GeteHDRRatioMax(int& value, int& flag) {
    return ehdr.GeteHDRRatioMax(value, flag);
}

int KxZEPSCamera::SeteHDRRatioMax(int value) {
    return ehdr.SeteHDRRatioMax(value);
}

int KxZEPSCamera::GeteHDRAtmWeight(double& value, int& flag) {
    return ehdr.GeteHDRAtmWeight(value, flag);
}

int KxZEPSCamera::SeteHDRAtmWeight(double value) {
    return ehdr.SeteHDRAtmWeight(value);
}

int KxZEPSCamera::GeteHDRAtmMax(double& value, int& flag) {
    return ehdr.GeteHDRAtmMax(value, flag);
}

int KxZEPSCamera::SeteHDRAtmMax(double value) {
    return ehdr.SeteHDRAtmMax(value);
}

// ---------------------------------------------------------------------------------------------
// IMU
// ---------------------------------------------------------------------------------------------

int KxZEPSCamera::EnableIMUMode(KX_IMU_MODE mode) {
    // IMU calls are forwarded to the IMU services built with this camera's I2C address.
    return imu.EnableIMUMode(mode);
}

int KxZEPSCamera::RebootIMUMode(KX_IMU_MODE mode) {
    return imu.RebootIMUMode(mode);
}

int KxZEPSCamera::GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    return imu.GetIMUAccData(data, mode);
}

int KxZEPSCamera::GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    return imu.GetIMUGyrData(data, mode);
}

int KxZEPSCamera::GetISPUData(KxImuIspu& data) {
    return imu.GetISPUData(data);
}

int KxZEPSCamera::GetIMUTemperature(float& temperature) {
    return imu.GetIMUTemperature(temperature);
}

int KxZEPSCamera::GetIMUSensorTime(float& sensorTime) {
    return imu.GetIMUSensorTime(sensorTime);
}

int KxZEPSCamera::EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode) {
    return imu.EnableIMUSelfTestMode(mode);
}

int KxZEPSCamera::GetIMUSelfTestData(IMUSelfTest& result) {
    return imu.GetIMUSelfTestData(result);
}
