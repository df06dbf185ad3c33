/*
 * Implements the controls of a camera whose image settings live in MCU registers at kMcuAddress,
 * with the AP1302 ISP reachable only through the MCU. Each public getter or setter maps to a
 * register constant and one of a few encoding helpers: fixed-point 4.12 or 8.8 words, mode codes
 * looked up in a map, low bytes, or 32-bit pairs. Setters check the range first and write only on
 * success. Register access, firmware, IMU and eHDR work go to member helpers, all built with this
 * camera and the MCU address. The eHDR helper reaches its registers through AP1302I2CRead and
 * AP1302I2CWrite, and each stored-profile call first passes mcu.StoredProfileSupported.
 */
#include "cameras/KxQLSCamera.h"

#include <array>
#include <chrono>
#include <utility>

#include "cameras/CompareVersions.h"
#include "cameras/KxControlEncoding.h"
#include "cameras/KxModeMaps.h"
#include "core/KxByteOrder.h"
#include "core/KxLogger.h"
#include "profiles/ZEPSOSPProfile.h"

namespace {

// MCU registers (2-byte words, big-endian).
constexpr uint16_t kMaxFPS = 0x310A;
// The exposure bounds and the exposure go through ReadDoubleWord and WriteDoubleWord from these
// addresses, so each takes two words; the other registers here are read and written as single
// words.
constexpr uint16_t kExposureMinimum = 0x310C;
constexpr uint16_t kExposureMaximum = 0x3110;
constexpr uint16_t kExposureMode = 0x3116;
constexpr uint16_t kExposure = 0x3118;
constexpr uint16_t kGain = 0x3124;
constexpr uint16_t kBacklightCompensation = 0x3130;
constexpr uint16_t kWhiteBalanceMode = 0x3136;
constexpr uint16_t kWhiteBalanceTemperature = 0x3138;
constexpr uint16_t kBrightness = 0x313E;
constexpr uint16_t kContrast = 0x3144;
constexpr uint16_t kSaturation = 0x314A;
constexpr uint16_t kGamma = 0x3150;
constexpr uint16_t kDenoise = 0x3156;
constexpr uint16_t kSharpness = 0x315C;
constexpr uint16_t kFlip = 0x3162;
constexpr uint16_t kSpecialEffects = 0x3164;
constexpr uint16_t kDigitalZoom = 0x3168;
constexpr uint16_t kPan = 0x316E;
constexpr uint16_t kTilt = 0x3170;
constexpr uint16_t kTriggerMode = 0x317A;
constexpr uint16_t kFlickMode = 0x317C;
constexpr uint16_t kJPEGQuality = 0x3180;

// The trigger register holds kTriggerBase plus the mode index, so mode 2 is stored as 0x0382. A
// read outside 0x0380 to 0x0383 comes back as mode 0.
constexpr uint16_t kTriggerBase = 0x0380;
constexpr int kTriggerModes = 4;
// These are indexes into AE_MODE_MAP and AWB_MODE_MAP, not raw register codes: mode getters return
// indexes, and setters write the map entry.
constexpr int kAutoExposure = 1;
constexpr int kAutoGainExposure = 2;
constexpr int kAutoWhiteBalance = 1;

// The AP1302 behind the MCU: a tunnel request of register length 4 whose register is
// 0xF000 followed by the AP1302's own register.
constexpr uint32_t kAP1302PassThrough = 0xF0000000;
// The 32-bit register field joins 0xF000 with the AP1302 register, so AP1302 register 0x1234 is
// sent as 0xF0001234.
constexpr uint8_t kAP1302PassThroughRegisterLength = 4;

// Feature gates on the camera's firmware versions.
constexpr const char* kAutoGainUSBVersion = "24.07.03.01";
// Only SetExposureMode uses these. Auto-gain exposure needs both the USB firmware and the MCU
// firmware to compare at or above their gate.
constexpr const char* kAutoGainMCUVersion = "24.07.01.01";

// Given to the IMU helper together with the message it uses when sensor time is asked for on this
// device.
constexpr std::chrono::milliseconds kImuSelfTestSettle{1000};

}  // namespace

// The base gets kMcuAddress twice and the header register. Every helper is bound to this camera
// and the MCU address, so all their traffic goes to the MCU.
KxQLSCamera::KxQLSCamera(cameraInfo info)
    : KxKestroUVCCamera(std::move(info), kMcuAddress, kMcuAddress, kHeaderRegister),
      firmwareUpgrade(this, kMcuAddress),
      mcu(this, kMcuAddress, "ZEPI"),
      imu(this, kMcuAddress,
          {kImuSelfTestSettle, "Get IMU Sensor Time is not supported on this device."}),
      ehdr({[this](KxEHDRControls::Location at, uint16_t& value) {
                // Each eHDR read is one pass-through tunnel round trip through AP1302I2CRead,
                // using the AP1302 register of the location.
                return AP1302I2CRead(at.ap1302Register, value);
            },
            [this](KxEHDRControls::Location at, uint16_t value) {
                return AP1302I2CWrite(at.ap1302Register, value);
            },
            [this](KxEHDRControls::Value) { return IsEHDRSupported(); }, false}) {
    // The stored-profile reader is created last and holds this camera; the
    // ReadStoredProfile-family calls below depend on it.
    ospProfile = std::make_unique<ZEPSOSPProfile>(this);
}

KxQLSCamera::~KxQLSCamera() = default;

// ---------------------------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetFixedPoint412(uint16_t reg, double offset, double& value, int& flag) {
    // On a failed read, value and flag keep their old contents and -1 is returned. Flag 0 marks
    // the value as set by hand.
    uint16_t word = 0;
    if (mcu.ReadWord(reg, word) != 0) {
        return -1;
    }
    // The same offset is given to decode here and to encode in the setter, so a value that was set
    // reads back. Each caller passes an offset equal to the size of its setter's lower bound, for
    // example 1.0 for brightness, whose range is -1 to 1.
    value = kx::DecodeFixedPoint412(word, offset);
    flag = 0;
    return 0;
}

int KxQLSCamera::SetFixedPoint412(uint16_t reg, double offset, double value, double min, double max,
                                  const kx::Setting& setting) {
    // An out-of-range value is refused before any bus traffic, so nothing is written.
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return mcu.WriteWord(reg, kx::EncodeFixedPoint412(value, offset));
}

int KxQLSCamera::GetFixedPoint88(uint16_t reg, double offset, double& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(reg, word) != 0) {
        return -1;
    }
    value = kx::DecodeFixedPoint88(word, offset);
    flag = 0;
    return 0;
}

int KxQLSCamera::SetFixedPoint88(uint16_t reg, double offset, double value, double min, double max,
                                 const kx::Setting& setting) {
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return mcu.WriteWord(reg, kx::EncodeFixedPoint88(value, offset));
}

// Turns a raw register code into its index in the map.
int KxQLSCamera::GetModeCode(uint16_t reg, std::span<const uint16_t> map, int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(reg, word) != 0) {
        return -1;
    }
    // A code the map does not know leaves the caller's value as it was.
    if (const int mode = kx::ModeIndex(map, word); mode >= 0) {
        value = mode;
    }
    flag = 0;
    return 0;
}

int KxQLSCamera::SetModeCode(uint16_t reg, std::span<const uint16_t> map, int value,
                             const kx::Setting& setting) {
    // Valid indexes run from 0 to size minus 1. A map of three codes accepts 0 to 2, and the index
    // equal to size() is refused before map is indexed.
    const int last = static_cast<int>(map.size()) - 1;
    if (!kx::CheckRange(setting, value, 0, last)) {
        return -1;
    }
    return mcu.WriteWord(reg, map[static_cast<std::size_t>(value)]);
}

int KxQLSCamera::SetLowByte(uint16_t reg, int value, int min, int max, const kx::Setting& setting) {
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    // The range check comes first, so for every caller (gain 1 to 255, flip 0 to 3, JPEG quality 0
    // to 255) the mask keeps the whole value and the high byte is written as zero.
    return mcu.WriteWord(reg, static_cast<uint16_t>(value & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Frame rate, throughput, current values
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetCurrentGain(uint8_t& gain) {
    return mcu.GetCurrentGain(gain);
}

int KxQLSCamera::GetCurrentExposure(uint32_t& exposure) {
    return mcu.GetCurrentExposure(exposure);
}

int KxQLSCamera::GetMaxFPS(uint8_t& fps) {
    uint16_t word = 0;
    if (mcu.ReadWord(kMaxFPS, word) != 0) {
        return -1;
    }
    // Only the low byte of the word is the frame rate.
    fps = static_cast<uint8_t>(word & 0xFF);
    return 0;
}

int KxQLSCamera::SetMaxFPS(uint8_t fps) {
    // The rate goes out as a word with a zero high byte. No range check is made here.
    return mcu.WriteWord(kMaxFPS, fps);
}

int KxQLSCamera::GetThroughPut(uint16_t& value) {
    return mcu.GetThroughPut(value);
}

int KxQLSCamera::SetThroughPut(uint16_t value) {
    return mcu.SetThroughPut(value);
}

// ---------------------------------------------------------------------------------------------
// Exposure and gain
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::CurrentExposureMode(int& mode) {
    // Set to -1 first because GetModeCode leaves the value alone for a code missing from the map.
    // An unknown code therefore reads as -1 and matches neither kAutoExposure nor
    // kAutoGainExposure.
    mode = -1;
    int flag = 0;
    return GetExposureMode(mode, flag);
}

int KxQLSCamera::GetExposureMode(int& value, int& flag) {
    return GetModeCode(kExposureMode, AE_MODE_MAP, value, flag);
}

int KxQLSCamera::SetExposureMode(int value) {
    // The upper bound is the auto-gain index, so the valid indexes are 0, 1 and 2.
    if (!kx::CheckRange(KX_SETTING("Exposure Mode"), value, 0, kAutoGainExposure)) {
        return -1;
    }
    if (value == kAutoGainExposure) {
        std::string usbVersion;
        GetUSBFirmwareVersion(usbVersion);
        // A negative comparison means the running firmware is older than the gate, and the mode is
        // refused with a log line.
        if (CompareVersions(usbVersion, kAutoGainUSBVersion) < 0) {
            KXLOG_ERROR("UVC version not support AE mode AUTO_GAIN");
            return -1;
        }
        std::string mcuVersion;
        GetZEPSFirmwareVersion(mcuVersion);
        if (CompareVersions(mcuVersion, kAutoGainMCUVersion) < 0) {
            KXLOG_ERROR("ZEPS version not support AE mode AUTO_GAIN");
            return -1;
        }
    }
    // The range check above bounds the index to 0 through 2 before AE_MODE_MAP is indexed.
    return mcu.WriteWord(kExposureMode, AE_MODE_MAP[static_cast<std::size_t>(value)]);
}

int KxQLSCamera::GetExposure(int& value, int& flag) {
    uint32_t exposure = 0;
    if (mcu.ReadDoubleWord(kExposure, exposure) != 0) {
        return -1;
    }
    // The value is stored before the mode is read, so a failed mode read returns -1 with value
    // already updated.
    value = static_cast<int>(exposure);
    int mode = -1;
    if (CurrentExposureMode(mode) != 0) {
        return -1;
    }
    // Only plain auto exposure (index 1) marks the exposure as automatic. Auto-gain (index 2) and
    // an unknown mode (-1) give 0.
    flag = mode == kAutoExposure ? 1 : 0;
    return 0;
}

int KxQLSCamera::SetExposure(int value) {
    // The range check and its reporting are left to the MCU helper, which receives this function's
    // name.
    if (!mcu.ExposureTimeInRange(value, __func__)) {
        return -1;
    }
    const auto exposure = static_cast<uint32_t>(value);
    // The 32-bit value is split into high and low halves. For example, 100000 is 0x000186A0, sent
    // as 0x0001 and 0x86A0.
    return mcu.WriteDoubleWord(kExposure, static_cast<uint16_t>(exposure >> 16),
                               static_cast<uint16_t>(exposure));
}

int KxQLSCamera::GetExposureBound(uint16_t reg, int& value, int& flag) {
    uint32_t bound = 0;
    if (mcu.ReadDoubleWord(reg, bound) != 0) {
        return -1;
    }
    // As in GetExposure, the bound is stored even when the following mode read fails.
    value = static_cast<int>(bound);
    int mode = -1;
    if (CurrentExposureMode(mode) != 0) {
        return -1;
    }
    // The bounds apply only while the exposure is automatic.
    flag = mode == kAutoExposure ? 0 : 1;
    return 0;
}

int KxQLSCamera::SetExposureBound(uint16_t reg, int value, const kx::Setting& setting) {
    constexpr int kMin = 1;
    constexpr int kMax = 1000000;
    if (!kx::CheckRange(setting, value, kMin, kMax)) {
        return -1;
    }
    const auto bound = static_cast<uint32_t>(value);
    // The range ends at 1000000, which is 0xF4240, so the high half never needs more than 8 bits.
    // 1000000 is sent as 0x000F and 0x4240.
    return mcu.WriteDoubleWord(reg, static_cast<uint16_t>((bound >> 16) & 0xFF),
                               static_cast<uint16_t>(bound));
}

int KxQLSCamera::GetExposureMinimum(int& value, int& flag) {
    return GetExposureBound(kExposureMinimum, value, flag);
}

int KxQLSCamera::SetExposureMinimum(int value) {
    return SetExposureBound(kExposureMinimum, value, KX_SETTING("Exposure Minimum Time"));
}

int KxQLSCamera::GetExposureMaximum(int& value, int& flag) {
    return GetExposureBound(kExposureMaximum, value, flag);
}

int KxQLSCamera::SetExposureMaximum(int value) {
    return SetExposureBound(kExposureMaximum, value, KX_SETTING("Exposure Upper Time"));
}

int KxQLSCamera::GetGain(int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(kGain, word) != 0) {
        return -1;
    }
    // The gain is the low byte, and the high byte is dropped.
    value = word & 0xFF;
    int mode = -1;
    if (CurrentExposureMode(mode) != 0) {
        return -1;
    }
    // Auto and auto gain both drive the gain.
    flag = mode != 0 ? 1 : 0;
    return 0;
}

int KxQLSCamera::SetGain(int value) {
    // Gain runs from 1 to 255 and is written to the low byte through SetLowByte.
    return SetLowByte(kGain, value, 1, 255, KX_SETTING("Exposure Gain"));
}

// ---------------------------------------------------------------------------------------------
// White balance and the image controls
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetWhiteBalanceMode(int& value, int& flag) {
    return GetModeCode(kWhiteBalanceMode, AWB_MODE_MAP, value, flag);
}

int KxQLSCamera::SetWhiteBalanceMode(int value) {
    return SetModeCode(kWhiteBalanceMode, AWB_MODE_MAP, value, KX_SETTING("White Balance Mode"));
}

int KxQLSCamera::GetWhiteBalanceTemperature(int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(kWhiteBalanceTemperature, word) != 0) {
        return -1;
    }
    // The whole word is returned, with no mask.
    value = word;
    // The temperature is valid on its own; a mode that cannot be read only means "not auto".
    int mode = -1;
    int modeFlag = 0;
    // The flag is 1 only when the mode read succeeds and gives index 1. A failed mode read does
    // not fail this call.
    flag = GetWhiteBalanceMode(mode, modeFlag) == 0 && mode == kAutoWhiteBalance ? 1 : 0;
    return 0;
}

int KxQLSCamera::SetWhiteBalanceTemperature(int value) {
    constexpr int kMin = 2300;
    constexpr int kMax = 15000;
    if (!kx::CheckRange(KX_SETTING("White Balance Temperature"), value, kMin, kMax)) {
        return -1;
    }
    return mcu.WriteWord(kWhiteBalanceTemperature, static_cast<uint16_t>(value));
}

int KxQLSCamera::GetBacklightCompensation(double& value, int& flag) {
    // An 8.8 word with offset 15 matches the setter's range of -15 to 15.
    return GetFixedPoint88(kBacklightCompensation, 15.0, value, flag);
}

int KxQLSCamera::SetBacklightCompensation(double value) {
    return SetFixedPoint88(kBacklightCompensation, 15.0, value, -15.0, 15.0,
                           KX_SETTING("Backlight Compensation"));
}

int KxQLSCamera::GetBrightness(double& value, int& flag) {
    return GetFixedPoint412(kBrightness, 1.0, value, flag);
}

int KxQLSCamera::SetBrightness(double value) {
    // The 4.12 controls pair each offset with a range: brightness ±1, contrast ±5, denoise and
    // sharpness ±2, and saturation and gamma with offset 0, since their ranges start at or above
    // zero.
    return SetFixedPoint412(kBrightness, 1.0, value, -1.0, 1.0, KX_SETTING("Brightness"));
}

int KxQLSCamera::GetContrast(double& value, int& flag) {
    return GetFixedPoint412(kContrast, 5.0, value, flag);
}

int KxQLSCamera::SetContrast(double value) {
    return SetFixedPoint412(kContrast, 5.0, value, -5.0, 5.0, KX_SETTING("Contrast"));
}

int KxQLSCamera::GetSaturation(double& value, int& flag) {
    return GetFixedPoint412(kSaturation, 0.0, value, flag);
}

int KxQLSCamera::SetSaturation(double value) {
    return SetFixedPoint412(kSaturation, 0.0, value, 0.0, 5.0, KX_SETTING("Saturation"));
}

int KxQLSCamera::GetGamma(double& value, int& flag) {
    return GetFixedPoint412(kGamma, 0.0, value, flag);
}

int KxQLSCamera::SetGamma(double value) {
    // Gamma accepts 0.4 to 7.9 and is encoded with no offset.
    return SetFixedPoint412(kGamma, 0.0, value, 0.4, 7.9, KX_SETTING("Gamma"));
}

int KxQLSCamera::GetDenoise(double& value, int& flag) {
    return GetFixedPoint412(kDenoise, 2.0, value, flag);
}

int KxQLSCamera::SetDenoise(double value) {
    return SetFixedPoint412(kDenoise, 2.0, value, -2.0, 2.0, KX_SETTING("Denoise"));
}

int KxQLSCamera::GetSharpness(double& value, int& flag) {
    return GetFixedPoint412(kSharpness, 2.0, value, flag);
}

int KxQLSCamera::SetSharpness(double value) {
    return SetFixedPoint412(kSharpness, 2.0, value, -2.0, 2.0, KX_SETTING("Sharpness"));
}

int KxQLSCamera::GetDigitalZoom(double& value, int& flag) {
    return GetFixedPoint88(kDigitalZoom, 0.0, value, flag);
}

int KxQLSCamera::SetDigitalZoom(double value) {
    // Digital zoom uses the 8.8 form with no offset and accepts 1 to 8. Pan and tilt below use the
    // same form with a range of 0 to 1.
    return SetFixedPoint88(kDigitalZoom, 0.0, value, 1.0, 8.0, KX_SETTING("Digital Zoom"));
}

int KxQLSCamera::GetPan(double& value, int& flag) {
    return GetFixedPoint88(kPan, 0.0, value, flag);
}

int KxQLSCamera::SetPan(double value) {
    return SetFixedPoint88(kPan, 0.0, value, 0.0, 1.0, KX_SETTING("Pan"));
}

int KxQLSCamera::GetTilt(double& value, int& flag) {
    return GetFixedPoint88(kTilt, 0.0, value, flag);
}

int KxQLSCamera::SetTilt(double value) {
    return SetFixedPoint88(kTilt, 0.0, value, 0.0, 1.0, KX_SETTING("Tilt"));
}

int KxQLSCamera::GetSpecialEffects(int& value, int& flag) {
    return GetModeCode(kSpecialEffects, EFFECT_MODE_MAP, value, flag);
}

int KxQLSCamera::SetSpecialEffects(int value) {
    return SetModeCode(kSpecialEffects, EFFECT_MODE_MAP, value, KX_SETTING("Special Effects"));
}

int KxQLSCamera::GetFlip(int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(kFlip, word) != 0) {
        return -1;
    }
    // The full word is returned even though SetFlip writes only values 0 to 3 into the low byte.
    value = word;
    flag = 0;
    return 0;
}

int KxQLSCamera::SetFlip(int value) {
    return SetLowByte(kFlip, value, 0, 3, KX_SETTING("Flip"));
}

int KxQLSCamera::GetJPEGQuality(int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(kJPEGQuality, word) != 0) {
        return -1;
    }
    // Unmasked like the flip read. The setter writes only a low byte from 0 to 255.
    value = word;
    flag = 0;
    return 0;
}

int KxQLSCamera::SetJPEGQuality(int value) {
    return SetLowByte(kJPEGQuality, value, 0, 255, KX_SETTING("JPEG Quality"));
}

int KxQLSCamera::GetFlickMode(int& value, int& flag) {
    return GetModeCode(kFlickMode, FLICK_MODE_MAP, value, flag);
}

int KxQLSCamera::SetFlickMode(int value) {
    return SetModeCode(kFlickMode, FLICK_MODE_MAP, value, KX_SETTING("Flick Mode"));
}

int KxQLSCamera::GetTriggerMode(int& value, int& flag) {
    uint16_t word = 0;
    if (mcu.ReadWord(kTriggerMode, word) != 0) {
        return -1;
    }
    const int mode = static_cast<int>(word) - kTriggerBase;
    value = mode >= 0 && mode < kTriggerModes ? mode : 0;
    flag = 0;
    return 0;
}

int KxQLSCamera::SetTriggerMode(int value) {
    if (!kx::CheckRange(KX_SETTING("Trigger Mode"), value, 0, kTriggerModes - 1)) {
        return -1;
    }
    // The index is checked to 0 through 3, so the written code runs from 0x0380 to 0x0383. Mode 3
    // becomes 0x0383.
    return mcu.WriteWord(kTriggerMode, static_cast<uint16_t>(kTriggerBase + value));
}

// ---------------------------------------------------------------------------------------------
// Timestamp, frame counter, work mode
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetSensorWorkMode(KX_SENSOR_MODE& mode) {
    return mcu.GetSensorWorkMode(mode);
}

int KxQLSCamera::GetTimestamp(float& seconds) {
    return mcu.GetTimestamp(seconds);
}

int KxQLSCamera::ResetTimestamp() {
    return mcu.ResetTimestamp();
}

int KxQLSCamera::GetFrameCount(uint8_t& count) {
    return mcu.GetFrameCount(count);
}

int KxQLSCamera::ResetFrameCount() {
    // The QLS MCU takes the frame-counter reset in its common reset command register.
    return mcu.ResetFrameCount(KxMcuServices::kResetCommandRegister);
}

// ---------------------------------------------------------------------------------------------
// Bootloader mode and the AP1302 behind the MCU
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetBSLMode(uint8_t& mode) {
    // The bootloader mode is a single byte on its own extension-unit selector, not an MCU
    // register.
    return GetExtensionUnitCurrent(kSelectorBSLMode, &mode, 1);
}

int KxQLSCamera::SetBSLMode(uint8_t mode) {
    return SetExtensionUnitCurrent(kSelectorBSLMode, &mode, 1);
}

int KxQLSCamera::AP1302I2CRead(uint16_t reg, uint16_t& value) {
    // Built here rather than through GenericI2CRead, whose checks refuse the register length
    // of the pass-through form.
    const std::size_t size = TunnelPayloadSize();
    std::array<uint8_t, kLargeTunnelPayload> payload{};
    FillTunnelRequest(payload.data(), true, kMcuAddress, kAP1302PassThroughRegisterLength,
                      kAP1302PassThrough | reg, 2);
    // The set sends the request, and the get overwrites the same buffer with the answer. A failure
    // in either step gives -1 and leaves value unchanged.
    if (SetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size)) !=
            0 ||
        GetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size)) !=
            0) {
        return -1;
    }
    // The answer says where its data starts; a device that points outside the payload is
    // not believed.
    const std::size_t dataAt = kTunnelHeaderBytes + payload[1];
    if (dataAt + 2 > size) {
        KXLOG_ERROR("AP1302 answer places its data at byte {}, outside the {}-byte payload", dataAt,
                    size);
        return -1;
    }
    // The AP1302 word arrives big-endian.
    value = kx::BigEndian16(&payload[dataAt]);
    return 0;
}

int KxQLSCamera::AP1302I2CWrite(uint16_t reg, uint16_t value) {
    const std::size_t size = TunnelPayloadSize();
    std::array<uint8_t, kLargeTunnelPayload> payload{};
    FillTunnelRequest(payload.data(), false, kMcuAddress, kAP1302PassThroughRegisterLength,
                      kAP1302PassThrough | reg, 2);
    // The data word goes after the header and the 4 register bytes of the pass-through form.
    kx::PutBigEndian16(&payload[kTunnelHeaderBytes + kAP1302PassThroughRegisterLength], value);
    // A write only sends the request and reads no answer back, so 0 means the extension unit took
    // the transfer.
    return SetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size));
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration export
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::ExportSensorConfig(std::string path) {
    // The device name from the camera info goes along with the path to the MCU helper's export.
    return mcu.ExportSensorConfig(path, info.deviceName);
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetOSPProfileConfig(std::string& json) {
    // Each of the three profile calls checks the firmware gate first and touches the camera only
    // when it passes.
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfile(json);
}

int KxQLSCamera::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfileFlag(flag);
}

int KxQLSCamera::SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) {
    if (!mcu.StoredProfileSupported(__func__)) {
        return -1;
    }
    return WriteStoredProfileFlag(flag);
}

// ---------------------------------------------------------------------------------------------
// Firmware services
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GetZEPSFirmwareVersion(std::string& version) {
    // This is the MCU firmware version that SetExposureMode compares with kAutoGainMCUVersion.
    return firmwareUpgrade.GetZEPSFirmwareVersion(version);
}

int KxQLSCamera::GetMCUType(KX_MCU_TYPE& type) {
    return firmwareUpgrade.GetMCUType(type);
}

// Product identification, calibration data and flash operations all go to the firmware-upgrade
// helper unchanged.
int KxQLSCamera::CheckProduct(std::string& productName, std::string& colorType) {
    return firmwareUpgrade.CheckProduct(productName, colorType);
}

int KxQLSCamera::GetIntrinsics(KxIntrinsics& intrinsics) {
    return firmwareUpgrade.GetIntrinsics(intrinsics);
}

int KxQLSCamera::WriteIntrinsics(KxIntrinsics intrinsics) {
    return firmwareUpgrade.WriteIntrinsics(intrinsics);
}

int KxQLSCamera::FlashEraseAllUnsecure() {
    return firmwareUpgrade.FlashEraseAllUnsecure();
}

int KxQLSCamera::UpgradeSensorFW(std::string path, std::function<void(int)> progress) {
    // The path and the progress callback are moved into the helper, which reports progress as an
    // int.
    return firmwareUpgrade.UpgradeSensorFW(std::move(path), std::move(progress));
}

int KxQLSCamera::WriteIntrinsicsFromBinary(std::string path) {
    return firmwareUpgrade.WriteIntrinsicsFromBinary(std::move(path));
}

int KxQLSCamera::FlashProductInfo(std::string path) {
    return firmwareUpgrade.FlashProductInfo(std::move(path));
}

// ---------------------------------------------------------------------------------------------
// eHDR
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::GeteHDRMode(int& value, int& flag) {
    // Each eHDR call is forwarded. Support comes from the constructor's predicate, and register
    // access goes through the AP1302 pass-through.
    return ehdr.GeteHDRMode(value, flag);
}

int KxQLSCamera::SeteHDRMode(int value) {
    return ehdr.SeteHDRMode(value);
}

int KxQLSCamera::GeteHDRMinimum(int& value, int& flag) {
    return ehdr.GeteHDRMinimum(value, flag);
}

int KxQLSCamera::SeteHDRMinimum(int value) {
    return ehdr.SeteHDRMinimum(value);
}

int KxQLSCamera::GeteHDRMaximum(int& value, int& flag) {
    return ehdr.GeteHDRMaximum(value, flag);
}

int KxQLSCamera::SeteHDRMaximum(int value) {
    return ehdr.SeteHDRMaximum(value);
}

int KxQLSCamera::GeteHDRRatioMin(int& value, int& flag) {
    return ehdr.GeteHDRRatioMin(value, flag);
}

int KxQLSCamera::SeteHDRRatioMin(int value) {
    return ehdr.SeteHDRRatioMin(value);
}

int KxQLSCamera::GeteHDRRatioMax(int& value, int& flag) {
    return ehdr.GeteHDRRatioMax(value, flag);
}

int KxQLSCamera::SeteHDRRatioMax(int value) {
    return ehdr.SeteHDRRatioMax(value);
}

int KxQLSCamera::GeteHDRAtmWeight(double& value, int& flag) {
    return ehdr.GeteHDRAtmWeight(value, flag);
}

int KxQLSCamera::SeteHDRAtmWeight(double value) {
    return ehdr.SeteHDRAtmWeight(value);
}

int KxQLSCamera::GeteHDRAtmMax(double& value, int& flag) {
    return ehdr.GeteHDRAtmMax(value, flag);
}

int KxQLSCamera::SeteHDRAtmMax(double value) {
    return ehdr.SeteHDRAtmMax(value);
}

// ---------------------------------------------------------------------------------------------
// IMU
// ---------------------------------------------------------------------------------------------

int KxQLSCamera::EnableIMUMode(KX_IMU_MODE mode) {
    // The IMU calls go to the helper built with the MCU address and the self-test settle time.
    return imu.EnableIMUMode(mode);
}

int KxQLSCamera::RebootIMUMode(KX_IMU_MODE mode) {
    return imu.RebootIMUMode(mode);
}

int KxQLSCamera::GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    return imu.GetIMUAccData(data, mode);
}

int KxQLSCamera::GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    return imu.GetIMUGyrData(data, mode);
}

int KxQLSCamera::GetISPUData(KxImuIspu& data) {
    return imu.GetISPUData(data);
}

int KxQLSCamera::GetIMUTemperature(float& temperature) {
    return imu.GetIMUTemperature(temperature);
}

int KxQLSCamera::GetIMUSensorTime(float& sensorTime) {
    return imu.GetIMUSensorTime(sensorTime);
}

int KxQLSCamera::EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode) {
    return imu.EnableIMUSelfTestMode(mode);
}

int KxQLSCamera::GetIMUSelfTestData(IMUSelfTest& result) {
    return imu.GetIMUSelfTestData(result);
}
