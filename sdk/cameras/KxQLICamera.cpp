/*
 * Drives an AP1302 ISP camera over UVC: each AP1302I2CRead or AP1302I2CWrite is a 5-byte request
 * on the kSelectorAP1302 extension-unit control, while the exposure limits and the timestamp go
 * through the base class's GenericI2CRead and GenericI2CWrite. Each image control reads or writes
 * one register word, or a pair for 32-bit values, range-checks with kx::CheckRange before any
 * write, and converts through the fixed-point helpers, the mode maps or bit shifts. Exposure, gain
 * and white-balance getters also read a mode to set their flag. eHDR calls go to the ehdr member
 * built in the constructor, stored-profile calls pass a USB firmware gate first, and CheckProduct
 * restarts the ISP before handing off to firmwareUpgrade.
 */
#include "cameras/KxQLICamera.h"

#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "cameras/CompareVersions.h"
#include "cameras/KxModeMaps.h"
#include "cameras/KxSensorConfigWriter.h"
#include "core/KxByteOrder.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "profiles/KxDecodeRegister.h"
#include "profiles/KxZEPIRegister.h"
#include "profiles/ZEPIOSPProfile.h"

namespace {

// AP1302 registers (16-bit words).
constexpr uint16_t kFrameCount = 0x0002;
// High word of the current exposure; ReadPair takes the low word from the next register, 0x00EA.
constexpr uint16_t kCurrentExposureHigh = 0x00E8;
constexpr uint16_t kCurrentGain = 0x0192;
constexpr uint16_t kFlip = 0x100C;
constexpr uint16_t kDigitalZoom = 0x1010;
constexpr uint16_t kSpecialEffects = 0x1016;
constexpr uint16_t kJPEGQuality = 0x1018;
constexpr uint16_t kPan = 0x118C;
constexpr uint16_t kTilt = 0x118E;
constexpr uint16_t kMaxFPS = 0x2020;
constexpr uint16_t kExposureMinimum = 0x2024;  // tunnel
constexpr uint16_t kExposureMaximum = 0x2028;  // tunnel
constexpr uint16_t kExposureMode = 0x5002;
// High word of the exposure time; WritePair puts the low word at 0x500E. SetExposure and the
// frame-paced rate changes both write here.
constexpr uint16_t kExposureHigh = 0x500C;
constexpr uint16_t kGain = 0x5006;
constexpr uint16_t kBacklightCompensation = 0x501A;
constexpr uint16_t kWhiteBalanceMode = 0x5100;
constexpr uint16_t kWhiteBalanceTemperature = 0x510A;
constexpr uint16_t kFlickMode = 0x5440;
constexpr uint16_t kProductCheck = 0x6002;
constexpr uint16_t kSensorState = 0x601A;
constexpr uint16_t kResetRegister = 0x6126;
constexpr uint16_t kTimestamp = 0x6128;  // tunnel, 8 bytes
constexpr uint16_t kThroughPut = 0x6132;
constexpr uint16_t kBrightness = 0x7000;
constexpr uint16_t kContrast = 0x7002;
constexpr uint16_t kSaturation = 0x7006;
constexpr uint16_t kGamma = 0x700A;
constexpr uint16_t kDenoise = 0x700C;
constexpr uint16_t kSharpness = 0x7010;

constexpr uint16_t kWidthRegister = 0x2000;
constexpr uint16_t kHeightRegister = 0x2002;
constexpr uint16_t kFormatRegister = 0x2012;

// Bits the ISP's mode words carry besides their mode code.
constexpr uint16_t kExposureModeBase = 0x0290;
// ORed onto the white-balance code before writing; the getter strips it again with kModeCodeMask.
constexpr uint16_t kWhiteBalanceModeBase = 0x1150;
// The high byte written with every JPEG quality, which itself sits in the low byte.
constexpr uint16_t kJPEGQualityBase = 0x4400;
// Keeps the low nibble, where the exposure, white-balance and effect words hold their mode code.
constexpr uint16_t kModeCodeMask = 0x000F;
// The exposure mode's low nibble while the ISP paces the frame period itself.
constexpr uint16_t kFramePacedNibble = 0x2;

// Set in the kSensorState word while the sensor is in standby.
constexpr uint16_t kSensorStandbyBit = 0x0200;
// Both reset bits are ORed into kResetRegister by SetResetBit, leaving its other bits as read.
constexpr uint16_t kResetTimestampBit = 0x0100;
constexpr uint16_t kResetFrameCountBit = 0x0200;

// Indices into AE_MODE_MAP, the values callers pass and getters return.
constexpr int kManualExposure = 0;
constexpr int kAutoExposure = 1;
constexpr int kAutoGainExposure = 2;
// Index of the auto entry in AWB_MODE_MAP.
constexpr int kAutoWhiteBalance = 1;

// Turns a frame rate into its period: 30 fps gives 1000000 / 30 = 33333.
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
// Wait after each of CheckProduct's two ResetISP calls.
constexpr auto kIspResetPause = std::chrono::milliseconds(50);

// USB firmware below this refuses the auto-gain exposure mode.
constexpr const char* kAutoGainUSBVersion = "24.07.03.01";
// USB firmware below this refuses every stored-profile call.
constexpr const char* kStoredProfileUSBVersion = "24.07.03.00";

// Signed 3.12: the word as a two's-complement number over 4096.
double DecodeSigned312(uint16_t word) {
    // For example 0x1000 gives 1.0, 0x0800 gives 0.5, and 0xF000, which is -4096 as int16_t, gives
    // -1.0.
    return static_cast<int16_t>(word) / 4096.0;
}

uint16_t EncodeSigned312(double value) {
    // Truncates toward zero, so 0.3 becomes 1228 (0x04CC) and reads back as about 0.2998. The
    // value must stay within about -8 to 8 to fit int16_t; every setter range-checks first.
    return static_cast<uint16_t>(static_cast<int16_t>(std::trunc(4096.0 * value)));
}

// The backlight word: an 8.8 number whose integer byte counts as negative above 15.
double DecodeBacklight(uint16_t word) {
    // Example: 0xF180 has integer byte 241, which becomes 241 - 256 = -15, plus 0x80 / 256 = 0.5,
    // giving -14.5.
    int whole = word >> 8;
    if (whole > 15) {
        whole -= 256;
    }
    return whole + (word & 0xFF) / 256.0;
}

uint16_t EncodeBacklight(double value) {
    // The inverse over the ±15 range: -14.5 becomes -3712, stored as 0xF180, and 2.25 becomes 576,
    // stored as 0x0240.
    return static_cast<uint16_t>(static_cast<int16_t>(std::trunc(256.0 * value)));
}

}  // namespace

// The base class receives the AP1302 address and the header address and register. ehdr reaches
// registers only through these lambdas, which send a location's ap1302Register through the
// extension-unit path; its support check sends Mode and ExposureNumbers to HasEHDRNumbers and
// every other value to IsEHDRSupported.
KxQLICamera::KxQLICamera(cameraInfo info)
    : KxKestroUVCCamera(std::move(info), kAP1302Address, kHeaderAddress, kHeaderRegister),
      firmwareUpgrade(this, kHeaderAddress),
      ehdr({[this](KxEHDRControls::Location at, uint16_t& value) {
                return AP1302I2CRead(at.ap1302Register, value);
            },
            [this](KxEHDRControls::Location at, uint16_t value) {
                return AP1302I2CWrite(at.ap1302Register, value);
            },
            [this](KxEHDRControls::Value value) {
                return value == KxEHDRControls::Value::Mode ||
                               value == KxEHDRControls::Value::ExposureNumbers
                           ? HasEHDRNumbers()
                           : IsEHDRSupported();
            },
            true}) {
    // Created in the body, after every member is built, with this camera passed in.
    ospProfile = std::make_unique<ZEPIOSPProfile>(this);
}

KxQLICamera::~KxQLICamera() = default;

// ---------------------------------------------------------------------------------------------
// AP1302 registers
// ---------------------------------------------------------------------------------------------

int KxQLICamera::AP1302I2CRead(uint16_t reg, uint16_t& value) {
    // Byte 0 is 1 for a read, bytes 1–2 the register high byte first, bytes 3–4 room for the
    // value. The set sends the request, the get refills the same buffer, and the word is taken
    // from its bytes 3–4.
    std::array<uint8_t, 5> request = {0x01, static_cast<uint8_t>(reg >> 8),
                                      static_cast<uint8_t>(reg), 0x00, 0x00};
    if (SetExtensionUnitCurrent(kSelectorAP1302, request.data(), request.size()) != 0 ||
        GetExtensionUnitCurrent(kSelectorAP1302, request.data(), request.size()) != 0) {
        return -1;
    }
    value = kx::BigEndian16(&request[3]);
    return 0;
}

int KxQLICamera::AP1302I2CWrite(uint16_t reg, uint16_t value) {
    // Byte 0 is 0 for a write, then register and value each high byte first: writing 0x1E00 to
    // 0x2020 sends {0x00, 0x20, 0x20, 0x1E, 0x00}. One set suffices; nothing is read back.
    std::array<uint8_t, 5> request = {0x00, static_cast<uint8_t>(reg >> 8),
                                      static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                                      static_cast<uint8_t>(value)};
    return SetExtensionUnitCurrent(kSelectorAP1302, request.data(), request.size()) != 0 ? -1 : 0;
}

// A 32-bit value over two registers, the high word at high and the low word at high + 2, read in
// that order; on failure value is left unchanged.
int KxQLICamera::ReadPair(uint16_t high, uint32_t& value) {
    uint16_t upper = 0;
    uint16_t lower = 0;
    if (AP1302I2CRead(high, upper) != 0 ||
        AP1302I2CRead(static_cast<uint16_t>(high + 2), lower) != 0) {
        return -1;
    }
    value = static_cast<uint32_t>(upper) << 16 | lower;
    return 0;
}

// Splits value into halves: 33333 (0x00008235) writes 0x0000 to high and 0x8235 to high + 2.
int KxQLICamera::WritePair(uint16_t high, uint32_t value) {
    // A failed half must not pass for a written value.
    if (AP1302I2CWrite(high, static_cast<uint16_t>(value >> 16)) != 0 ||
        AP1302I2CWrite(static_cast<uint16_t>(high + 2), static_cast<uint16_t>(value)) != 0) {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------------------------

int KxQLICamera::GetSigned312(uint16_t reg, double& value, int& flag) {
    // Shared by brightness, gamma, saturation, contrast, sharpness and denoise, whose flag is
    // always 0.
    uint16_t word = 0;
    if (AP1302I2CRead(reg, word) != 0) {
        return -1;
    }
    value = DecodeSigned312(word);
    flag = 0;
    return 0;
}

int KxQLICamera::SetSigned312(uint16_t reg, double value, double min, double max,
                              const kx::Setting& setting) {
    // kx::CheckRange refuses before any encoding, so an out-of-range value never reaches the
    // register.
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return AP1302I2CWrite(reg, EncodeSigned312(value));
}

// Shared by digital zoom, pan and tilt, whose flag is always 0.
int KxQLICamera::GetUnsigned88(uint16_t reg, double& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(reg, word) != 0) {
        return -1;
    }
    value = kx::DecodeFixedPoint88(word, 0.0);
    flag = 0;
    return 0;
}

int KxQLICamera::SetUnsigned88(uint16_t reg, double value, double min, double max,
                               const kx::Setting& setting) {
    if (!kx::CheckRange(setting, value, min, max)) {
        return -1;
    }
    return AP1302I2CWrite(reg, kx::EncodeFixedPoint88(value, 0.0));
}

// ---------------------------------------------------------------------------------------------
// Frame rate, throughput, current values
// ---------------------------------------------------------------------------------------------

int KxQLICamera::GetCurrentGain(uint8_t& gain) {
    uint16_t word = 0;
    if (AP1302I2CRead(kCurrentGain, word) != 0) {
        return -1;
    }
    // The ISP reports no gain as 0; the smallest gain is 1.
    gain = static_cast<uint8_t>(word >> 8);
    if (gain == 0) {
        gain = 1;
    }
    return 0;
}

int KxQLICamera::GetCurrentExposure(uint32_t& exposure) {
    return ReadPair(kCurrentExposureHigh, exposure);
}

int KxQLICamera::GetMaxFPS(uint8_t& fps) {
    uint16_t word = 0;
    if (AP1302I2CRead(kMaxFPS, word) != 0) {
        return -1;
    }
    // The rate is the high byte; the low byte is dropped.
    fps = static_cast<uint8_t>(word >> 8);
    return 0;
}

// The exposure mode is read first because a frame-paced mode also needs its exposure time set to
// the new frame period.
int KxQLICamera::SetMaxFPS(uint8_t fps) {
    uint16_t mode = 0;
    if (AP1302I2CRead(kExposureMode, mode) != 0) {
        return -1;
    }
    // A rate of 0 has no period; the rate register alone takes it.
    if ((mode & kModeCodeMask) == kFramePacedNibble && fps != 0) {
        // At 30 fps this writes 33333 to the exposure pair before the rate register changes; a
        // failure here leaves the rate untouched.
        if (WritePair(kExposureHigh, kMicrosecondsPerSecond / fps) != 0) {
            return -1;
        }
    }
    // The rate goes in the high byte: 30 becomes 0x1E00.
    return AP1302I2CWrite(kMaxFPS, static_cast<uint16_t>(fps << 8));
}

int KxQLICamera::GetThroughPut(uint16_t& value) {
    uint16_t word = 0;
    if (AP1302I2CRead(kThroughPut, word) != 0) {
        return -1;
    }
    // The throughput field starts at bit 6: 0x0C80 reads as 50.
    value = word >> 6;
    return 0;
}

int KxQLICamera::SetThroughPut(uint16_t value) {
    // Shifted back to bit 6 and up; only values 0–1023 fit the 16-bit word, and higher bits are
    // lost in the cast.
    return AP1302I2CWrite(kThroughPut, static_cast<uint16_t>(value << 6));
}

// ---------------------------------------------------------------------------------------------
// Exposure and gain
// ---------------------------------------------------------------------------------------------

int KxQLICamera::CurrentExposureMode(int& mode) {
    uint16_t word = 0;
    if (AP1302I2CRead(kExposureMode, word) != 0) {
        return -1;
    }
    // Only the low nibble is looked up: 0x029C gives 0xC, index 1 (auto). A frame-paced word
    // ending in 0x2 matches no entry, so mode becomes -1.
    mode = kx::ModeIndex(AE_MODE_MAP, word & kModeCodeMask);
    return 0;
}

int KxQLICamera::GetExposureMode(int& value, int& flag) {
    int mode = -1;
    if (CurrentExposureMode(mode) != 0) {
        return -1;
    }
    // An unknown code still succeeds, but value keeps whatever the caller passed in.
    if (mode >= 0) {
        value = mode;
    }
    flag = 0;
    return 0;
}

int KxQLICamera::SetExposureMode(int value) {
    if (!kx::CheckRange(KX_SETTING("Exposure Mode"), value, kManualExposure, kAutoGainExposure)) {
        return -1;
    }
    KXLOG_DEBUG("Set Auto Exposure Mode: {}", value);
    // Manual, auto and auto gain are written as 0x0290, 0x029C and 0x0299.
    const auto code =
        static_cast<uint16_t>(AE_MODE_MAP[static_cast<std::size_t>(value)] | kExposureModeBase);
    // Only auto gain needs the firmware check and the exposure period.
    if (value != kAutoGainExposure) {
        return AP1302I2CWrite(kExposureMode, code);
    }
    std::string usbVersion;
    GetUSBFirmwareVersion(usbVersion);
    // Only a comparison below zero refuses, so firmware equal to kAutoGainUSBVersion passes.
    if (CompareVersions(usbVersion, kAutoGainUSBVersion) < 0) {
        KXLOG_ERROR("UVC version not support AE mode AUTO_GAIN");
        return -1;
    }
    uint16_t word = 0;
    if (AP1302I2CRead(kMaxFPS, word) != 0) {
        return -1;
    }
    const uint32_t fps = word >> 8;
    KXLOG_DEBUG("Max FPS: {}", fps);
    // The exposure is set to the frame period before the mode switches, e.g. 33333 at 30 fps; a
    // rate of 0 skips this step.
    if (fps != 0 && WritePair(kExposureHigh, kMicrosecondsPerSecond / fps) != 0) {
        return -1;
    }
    return AP1302I2CWrite(kExposureMode, code);
}

int KxQLICamera::GetExposure(int& value, int& flag) {
    uint32_t exposure = 0;
    int mode = -1;
    if (ReadPair(kExposureHigh, exposure) != 0 || CurrentExposureMode(mode) != 0) {
        return -1;
    }
    value = static_cast<int>(exposure);
    // Only the auto index flags the exposure as driven; manual and auto gain both give 0.
    flag = mode == kAutoExposure ? 1 : 0;
    return 0;
}

int KxQLICamera::SetExposure(int value) {
    int min = 0;
    int max = 0;
    int step = 0;
    int defaultValue = 0;
    // The allowed exposure range is fetched on every call, not cached.
    if (GetISPImageProcessingRange(KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_EXPOSURE_TIME, min, max, step,
                                   defaultValue) != 0) {
        KxLogger::error("[{}][{}]Failed to get exposure time range.", __func__, __LINE__);
        return -1;
    }
    if (!kx::CheckRange(KX_SETTING("Exposure Time"), value, min, max)) {
        return -1;
    }
    // Written as a 32-bit pair at kExposureHigh and kExposureHigh + 2.
    return WritePair(kExposureHigh, static_cast<uint32_t>(value));
}

int KxQLICamera::GetExposureLimit(uint16_t reg, int& value, int& flag) {
    // Two 2-byte transfers through GenericI2CRead at kAP1302Address, not AP1302I2CRead; bytes 0–1
    // come from reg and 2–3 from reg + 2, and kx::BigEndian32 joins them.
    std::array<uint8_t, 4> bytes{};
    if (GenericI2CRead(kAP1302Address, 2, reg, 2, &bytes[0]) != 0 ||
        GenericI2CRead(kAP1302Address, 2, reg + 2u, 2, &bytes[2]) != 0) {
        return -1;
    }
    int mode = -1;
    if (CurrentExposureMode(mode) != 0) {
        return -1;
    }
    value = static_cast<int>(kx::BigEndian32(bytes.data()));
    // The limits apply only while the exposure is automatic.
    flag = mode == kAutoExposure ? 0 : 1;
    return 0;
}

int KxQLICamera::SetExposureLimit(uint16_t reg, int value, const kx::Setting& setting) {
    constexpr int kMin = 1;
    // The same range applies to both limits.
    constexpr int kMax = 1000000;
    if (!kx::CheckRange(setting, value, kMin, kMax)) {
        return -1;
    }
    const auto limit = static_cast<uint32_t>(value);
    // The high register gets 0x00 then bits 16–23; the low register gets bits 8–15 then 0–7. The
    // largest allowed value, 1000000 (0x0F4240), goes out as {0x00, 0x0F} and {0x42, 0x40}. Bits
    // above 23 are never sent, and the range check keeps them empty.
    std::array<uint8_t, 2> high = {0x00, static_cast<uint8_t>(limit >> 16)};
    std::array<uint8_t, 2> low = {static_cast<uint8_t>(limit >> 8), static_cast<uint8_t>(limit)};
    // The low half is skipped when the high half fails.
    if (GenericI2CWrite(kAP1302Address, 2, reg, high.size(), high.data()) != 0 ||
        GenericI2CWrite(kAP1302Address, 2, reg + 2u, low.size(), low.data()) != 0) {
        return -1;
    }
    return 0;
}

int KxQLICamera::GetExposureMinimum(int& value, int& flag) {
    return GetExposureLimit(kExposureMinimum, value, flag);
}

int KxQLICamera::SetExposureMinimum(int value) {
    return SetExposureLimit(kExposureMinimum, value, KX_SETTING("Exposure Time"));
}

int KxQLICamera::GetExposureMaximum(int& value, int& flag) {
    return GetExposureLimit(kExposureMaximum, value, flag);
}

int KxQLICamera::SetExposureMaximum(int value) {
    return SetExposureLimit(kExposureMaximum, value, KX_SETTING("Exposure Time"));
}

int KxQLICamera::GetGain(int& value, int& flag) {
    uint16_t word = 0;
    int mode = -1;
    if (AP1302I2CRead(kGain, word) != 0 || CurrentExposureMode(mode) != 0) {
        return -1;
    }
    // Gain is the high byte, 1–255 as SetGain allows.
    value = word >> 8;
    // Auto and auto gain both drive the gain.
    flag = mode == kAutoExposure || mode == kAutoGainExposure ? 1 : 0;
    return 0;
}

int KxQLICamera::SetGain(int value) {
    if (!kx::CheckRange(KX_SETTING("Gain"), value, 1, 255)) {
        return -1;
    }
    // 16 is written as 0x1000.
    return AP1302I2CWrite(kGain, static_cast<uint16_t>(value << 8));
}

// ---------------------------------------------------------------------------------------------
// White balance and the image controls
// ---------------------------------------------------------------------------------------------

int KxQLICamera::GetWhiteBalanceMode(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kWhiteBalanceMode, word) != 0) {
        return -1;
    }
    // Looked up by the low nibble only; the 0x1150 base bits are ignored.
    const int mode = kx::ModeIndex(AWB_MODE_MAP, word & kModeCodeMask);
    if (mode >= 0) {
        value = mode;
    }
    flag = 0;
    return 0;
}

int KxQLICamera::SetWhiteBalanceMode(int value) {
    const int last = static_cast<int>(AWB_MODE_MAP.size()) - 1;
    if (!kx::CheckRange(KX_SETTING("White Balance Mode"), value, 0, last)) {
        return -1;
    }
    // Auto is written as 0x000F | 0x1150 = 0x115F, manual temperature as 0x1157.
    return AP1302I2CWrite(kWhiteBalanceMode,
                          static_cast<uint16_t>(AWB_MODE_MAP[static_cast<std::size_t>(value)] |
                                                kWhiteBalanceModeBase));
}

int KxQLICamera::GetWhiteBalanceTemperature(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kWhiteBalanceTemperature, word) != 0) {
        return -1;
    }
    value = word;
    // The temperature is valid on its own; a mode that cannot be read only means "not auto".
    int mode = -1;
    int modeFlag = 0;
    flag = GetWhiteBalanceMode(mode, modeFlag) == 0 && mode == kAutoWhiteBalance ? 1 : 0;
    return 0;
}

int KxQLICamera::SetWhiteBalanceTemperature(int value) {
    if (!kx::CheckRange(KX_SETTING("White Balance Temperature"), value, 2300, 15000)) {
        return -1;
    }
    // Written as a plain 16-bit number: 6500 goes out as 0x1964.
    return AP1302I2CWrite(kWhiteBalanceTemperature, static_cast<uint16_t>(value));
}

int KxQLICamera::GetBacklightCompensation(double& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kBacklightCompensation, word) != 0) {
        return -1;
    }
    value = DecodeBacklight(word);
    flag = 0;
    return 0;
}

int KxQLICamera::SetBacklightCompensation(double value) {
    // This range keeps the integer byte within what DecodeBacklight reads back: 15 stays positive,
    // and -15 encodes to 0xF1 in the high byte.
    if (!kx::CheckRange(KX_SETTING("Backlight Compensation"), value, -15.0, 15.0)) {
        return -1;
    }
    return AP1302I2CWrite(kBacklightCompensation, EncodeBacklight(value));
}

int KxQLICamera::GetBrightness(double& value, int& flag) {
    return GetSigned312(kBrightness, value, flag);
}

int KxQLICamera::SetBrightness(double value) {
    return SetSigned312(kBrightness, value, -1.0, 1.0, KX_SETTING("Brightness"));
}

int KxQLICamera::GetGamma(double& value, int& flag) {
    return GetSigned312(kGamma, value, flag);
}

int KxQLICamera::SetGamma(double value) {
    return SetSigned312(kGamma, value, 0.4, 7.9, KX_SETTING("Gamma"));
}

int KxQLICamera::GetSaturation(double& value, int& flag) {
    return GetSigned312(kSaturation, value, flag);
}

int KxQLICamera::SetSaturation(double value) {
    return SetSigned312(kSaturation, value, 0.0, 5.0, KX_SETTING("Saturation"));
}

int KxQLICamera::GetContrast(double& value, int& flag) {
    return GetSigned312(kContrast, value, flag);
}

int KxQLICamera::SetContrast(double value) {
    return SetSigned312(kContrast, value, -5.0, 5.0, KX_SETTING("Contrast"));
}

int KxQLICamera::GetSharpness(double& value, int& flag) {
    return GetSigned312(kSharpness, value, flag);
}

int KxQLICamera::SetSharpness(double value) {
    return SetSigned312(kSharpness, value, -2.0, 2.0, KX_SETTING("Sharpness"));
}

int KxQLICamera::GetDenoise(double& value, int& flag) {
    return GetSigned312(kDenoise, value, flag);
}

int KxQLICamera::SetDenoise(double value) {
    return SetSigned312(kDenoise, value, -2.0, 2.0, KX_SETTING("Denoise"));
}

int KxQLICamera::GetDigitalZoom(double& value, int& flag) {
    return GetUnsigned88(kDigitalZoom, value, flag);
}

int KxQLICamera::SetDigitalZoom(double value) {
    return SetUnsigned88(kDigitalZoom, value, 1.0, 8.0, KX_SETTING("Digital Zoom"));
}

int KxQLICamera::GetPan(double& value, int& flag) {
    return GetUnsigned88(kPan, value, flag);
}

int KxQLICamera::SetPan(double value) {
    return SetUnsigned88(kPan, value, 0.0, 1.0, KX_SETTING("Pan"));
}

int KxQLICamera::GetTilt(double& value, int& flag) {
    return GetUnsigned88(kTilt, value, flag);
}

int KxQLICamera::SetTilt(double value) {
    return SetUnsigned88(kTilt, value, 0.0, 1.0, KX_SETTING("Tilt"));
}

int KxQLICamera::GetSpecialEffects(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kSpecialEffects, word) != 0) {
        return -1;
    }
    const int effect = kx::ModeIndex(EFFECT_MODE_MAP, word & kModeCodeMask);
    if (effect >= 0) {
        value = effect;
    }
    flag = 0;
    return 0;
}

int KxQLICamera::SetSpecialEffects(int value) {
    const int last = static_cast<int>(EFFECT_MODE_MAP.size()) - 1;
    if (!kx::CheckRange(KX_SETTING("Special Effects"), value, 0, last)) {
        return -1;
    }
    // Effect codes are written bare, without base bits; the getter looks up only the low nibble.
    return AP1302I2CWrite(kSpecialEffects, EFFECT_MODE_MAP[static_cast<std::size_t>(value)]);
}

int KxQLICamera::GetFlip(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kFlip, word) != 0) {
        return -1;
    }
    // Only the low two bits count, matching SetFlip's range of 0–3.
    value = word & 0x3;
    flag = 0;
    return 0;
}

int KxQLICamera::SetFlip(int value) {
    if (!kx::CheckRange(KX_SETTING("Flip"), value, 0, 3)) {
        return -1;
    }
    return AP1302I2CWrite(kFlip, static_cast<uint16_t>(value));
}

int KxQLICamera::GetJPEGQuality(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kJPEGQuality, word) != 0) {
        return -1;
    }
    // The quality is the low byte; the 0x44 base in the high byte is dropped.
    value = word & 0xFF;
    flag = 0;
    return 0;
}

int KxQLICamera::SetJPEGQuality(int value) {
    if (!kx::CheckRange(KX_SETTING("JPEG Quality"), value, 0, 255)) {
        return -1;
    }
    // 80 is written as 0x4450.
    return AP1302I2CWrite(kJPEGQuality, static_cast<uint16_t>(value | kJPEGQualityBase));
}

int KxQLICamera::GetFlickMode(int& value, int& flag) {
    uint16_t word = 0;
    if (AP1302I2CRead(kFlickMode, word) != 0) {
        return -1;
    }
    // The whole word is looked up, without kModeCodeMask, because the 50 Hz and 60 Hz codes use
    // the high byte.
    const int mode = kx::ModeIndex(FLICK_MODE_MAP, word);
    if (mode >= 0) {
        value = mode;
    }
    flag = 0;
    return 0;
}

int KxQLICamera::SetFlickMode(int value) {
    const int last = static_cast<int>(FLICK_MODE_MAP.size()) - 1;
    if (!kx::CheckRange(KX_SETTING("Flick Mode"), value, 0, last)) {
        return -1;
    }
    return AP1302I2CWrite(kFlickMode, FLICK_MODE_MAP[static_cast<std::size_t>(value)]);
}

// ---------------------------------------------------------------------------------------------
// Timestamp, frame counter, work mode
// ---------------------------------------------------------------------------------------------

int KxQLICamera::GetTimestamp(float& seconds) {
    std::array<uint8_t, 8> bytes{};
    // Eight bytes in one transfer through GenericI2CRead, decoded whole by kx::DecodeTimestamp.
    if (GenericI2CRead(kAP1302Address, 2, kTimestamp, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    seconds = kx::DecodeTimestamp(bytes);
    return 0;
}

int KxQLICamera::GetFrameCount(uint8_t& count) {
    uint16_t word = 0;
    if (AP1302I2CRead(kFrameCount, word) != 0) {
        return -1;
    }
    // The count is the high byte of kFrameCount, so only 0–255 can be returned.
    count = static_cast<uint8_t>(word >> 8);
    return 0;
}

int KxQLICamera::GetSensorWorkMode(KX_SENSOR_MODE& mode) {
    uint16_t word = 0;
    if (AP1302I2CRead(kSensorState, word) != 0) {
        return -1;
    }
    // Any word with 0x0200 set is standby; all others count as working.
    mode = (word & kSensorStandbyBit) != 0 ? KX_SENSOR_MODE::STANDBY : KX_SENSOR_MODE::WORK;
    return 0;
}

// Shared by both resets: a camera in standby, or one whose work mode cannot be read, is refused
// before any write. The reset register is read and the bit ORed in, so 0x0004 becomes 0x0104 for
// the timestamp and 0x0204 for the frame count.
int KxQLICamera::SetResetBit(uint16_t bit, const char* refusal, const char* function) {
    KX_SENSOR_MODE mode = KX_SENSOR_MODE::STANDBY;
    if (GetSensorWorkMode(mode) != 0) {
        return -1;
    }
    if (mode == KX_SENSOR_MODE::STANDBY) {
        KxLogger::error("[{}][{}] {}", function, __LINE__, refusal);
        return -1;
    }
    uint16_t word = 0;
    if (AP1302I2CRead(kResetRegister, word) != 0) {
        return -1;
    }
    return AP1302I2CWrite(kResetRegister, static_cast<uint16_t>(word | bit));
}

int KxQLICamera::ResetTimestamp() {
    return SetResetBit(kResetTimestampBit,
                       "Fail to reset the Timestamp. Camera is in standby mode.", __func__);
}

int KxQLICamera::ResetFrameCount() {
    return SetResetBit(kResetFrameCountBit,
                       "Fail to reset the Frame Count. Camera is in standby mode.", __func__);
}

// ---------------------------------------------------------------------------------------------
// Sensor format registers
// ---------------------------------------------------------------------------------------------

uint16_t KxQLICamera::GetWidthRegisterAddr() const {
    return kWidthRegister;
}

uint16_t KxQLICamera::GetHeightRegisterAddr() const {
    return kHeightRegister;
}

uint16_t KxQLICamera::GetFormatRegisterAddr() const {
    return kFormatRegister;
}

// ---------------------------------------------------------------------------------------------
// eHDR
// ---------------------------------------------------------------------------------------------

bool KxQLICamera::HasEHDRNumbers() const {
    // Only product IDs 0821 and 0822 give true; the eHDR support lambda uses this for the Mode and
    // ExposureNumbers values.
    const std::string productId = GetProductID();
    return productId == "0821" || productId == "0822";
}

// Every eHDR getter and setter below forwards to ehdr unchanged; register access and support
// checks come from the lambdas given to it in the constructor.
int KxQLICamera::GeteHDRMode(int& value, int& flag) {
    return ehdr.GeteHDRMode(value, flag);
}

int KxQLICamera::SeteHDRMode(int value) {
    return ehdr.SeteHDRMode(value);
}

int KxQLICamera::GeteHDRMinimum(int& value, int& flag) {
    return ehdr.GeteHDRMinimum(value, flag);
}

int KxQLICamera::SeteHDRMinimum(int value) {
    return ehdr.SeteHDRMinimum(value);
}

int KxQLICamera::GeteHDRMaximum(int& value, int& flag) {
    return ehdr.GeteHDRMaximum(value, flag);
}

int KxQLICamera::SeteHDRMaximum(int value) {
    return ehdr.SeteHDRMaximum(value);
}

int KxQLICamera::GeteHDRRatioMin(int& value, int& flag) {
    return ehdr.GeteHDRRatioMin(value, flag);
}

int KxQLICamera::SeteHDRRatioMin(int value) {
    return ehdr.SeteHDRRatioMin(value);
}

int KxQLICamera::GeteHDRRatioMax(int& value, int& flag) {
    return ehdr.GeteHDRRatioMax(value, flag);
}

int KxQLICamera::SeteHDRRatioMax(int value) {
    return ehdr.SeteHDRRatioMax(value);
}

int KxQLICamera::GeteHDRAtmWeight(double& value, int& flag) {
    return ehdr.GeteHDRAtmWeight(value, flag);
}

int KxQLICamera::SeteHDRAtmWeight(double value) {
    return ehdr.SeteHDRAtmWeight(value);
}

int KxQLICamera::GeteHDRAtmMax(double& value, int& flag) {
    return ehdr.GeteHDRAtmMax(value, flag);
}

int KxQLICamera::SeteHDRAtmMax(double value) {
    return ehdr.SeteHDRAtmMax(value);
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration export
// ---------------------------------------------------------------------------------------------

int KxQLICamera::ExportSensorConfig(std::string path) {
    KxDecodeRegister::RegisterIndex index;
    // Index of register fields from three groups, keyed by start address; one address may list
    // several matching fields.
    KxDecodeRegister::BuildRegisterIndex(index, {{"CameraProfile", KxZEPIRegister::CameraProfile},
                                                 {"ISPProfiles", KxZEPIRegister::ISPCtrl},
                                                 {"ISPHeader", KxZEPIRegister::ISPHeader}});
    std::vector<KxSensorConfigWriter::Register> registers;
    for (const auto& [address, matches] : index) {
        if (matches.empty()) {
            continue;
        }
        // The widest field that starts here decides how many words follow.
        const KxDecodeRegister::KxRegisterMatch* widest = &matches.front();
        for (const auto& match : matches) {
            if (match.width > widest->width) {
                widest = &match;
            }
        }
        // Signed on purpose: a narrow field low in its word gives a negative span, which
        // must not wrap into billions of reads.
        const int span =
            (static_cast<int>(widest->width) - static_cast<int>(widest->startBit) - 1) / 16 + 1;
        // Fields from the ISPHeader group are read at headerDeviceAddress, every other group at
        // sensorDeviceAddress.
        const uint8_t device =
            widest->groupName == "ISPHeader" ? headerDeviceAddress : sensorDeviceAddress;
        // For a widest field of width 16 at startBit 0, span is 15 / 16 + 1 = 1, so words 0 and 1
        // are listed, address and address + 2; width 32 at startBit 0 gives span 2 and three
        // words.
        for (int word = 0; word <= span; ++word) {
            registers.push_back({device, static_cast<uint16_t>(address + 2u * word)});
        }
    }
    // The product name written to the file is info.deviceName.
    return KxSensorConfigWriter::ExportSensorConfig(*this, path, info.deviceName, registers);
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile
// ---------------------------------------------------------------------------------------------

bool KxQLICamera::StoredProfileSupported(const char* function) {
    std::string version;
    if (GetUSBFirmwareVersion(version) != 0) {
        KxLogger::error("[{}][{}] Get USB firmware version failed.", function, __LINE__);
        return false;
    }
    if (CompareVersions(version, kStoredProfileUSBVersion) < 0) {
        KxLogger::error(
            "[{}][{}] OSP profile only support USB firmware version higher than 24.07.03.00.",
            function, __LINE__);
        return false;
    }
    return true;
}

int KxQLICamera::GetOSPProfileConfig(std::string& json) {
    // Each stored-profile call checks the firmware gate first and touches the camera only when it
    // passes.
    if (!StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfile(json);
}

int KxQLICamera::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    if (!StoredProfileSupported(__func__)) {
        return -1;
    }
    return ReadStoredProfileFlag(flag);
}

int KxQLICamera::SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) {
    if (!StoredProfileSupported(__func__)) {
        return -1;
    }
    return WriteStoredProfileFlag(flag);
}

// ---------------------------------------------------------------------------------------------
// Product check and sensor firmware
// ---------------------------------------------------------------------------------------------

int KxQLICamera::CheckProduct(std::string& productName, std::string& colorType) {
    uint16_t word = 0;
    if (AP1302I2CRead(kProductCheck, word) != 0) {
        return -1;
    }
    // All zeros or all ones: no ISP answers, so there is nothing to restart.
    if (word != 0x0000 && word != 0xFFFF) {
        // Two ResetISP calls, false then true, each followed by a 50 ms pause, before the product
        // is identified.
        ResetISP(false);
        kx::SleepFor(kIspResetPause);
        ResetISP(true);
        kx::SleepFor(kIspResetPause);
    }
    // The result is firmwareUpgrade's alone, whether or not the restart ran.
    return firmwareUpgrade.CheckProduct(productName, colorType);
}

// Forwarded to firmwareUpgrade, which the constructor built with kHeaderAddress.
int KxQLICamera::UpgradeSensorFW(std::string path, std::function<void(int)> progress) {
    return firmwareUpgrade.UpgradeSensorFW(std::move(path), std::move(progress));
}
