/*
 * Gives the MCU-based cameras one set of register operations, each a GenericI2CRead or
 * GenericI2CWrite on the owning camera at the stored MCU address with 2-byte register addresses.
 * Word and double-word helpers convert between big-endian bytes and integers, and the named
 * getters and setters build on them. The two resets first ask the camera for its work mode and
 * refuse in standby, then read the command word, OR a bit into its high byte and write it back.
 * The export turns fixed register ranges into a list for KxSensorConfigWriter, and the version
 * gate compares the camera's reported firmware with a fixed minimum.
 */
#include "cameras/KxMcuServices.h"

#include <array>
#include <vector>

#include "cameras/CompareVersions.h"
#include "cameras/KxControlEncoding.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxSensorConfigWriter.h"
#include "core/KxByteOrder.h"
#include "core/KxLogger.h"

namespace {

// Width in bytes of every register address sent to the MCU, not of the data that follows it.
constexpr uint8_t kRegisterLength = 2;

constexpr uint16_t kThroughPut = 0x3108;
constexpr uint16_t kCurrentExposure = 0x312A;
constexpr uint16_t kCurrentGain = 0x312E;
constexpr uint16_t kSensorWorkMode = 0x3176;
constexpr uint16_t kTimestamp = 0x3186;

// Reset bits for the high byte of the command word; SetResetBit shifts them left by 8, so 0x01
// becomes 0x0100 and 0x02 becomes 0x0200.
constexpr uint8_t kResetTimestampBit = 0x01;
constexpr uint8_t kResetFrameCountBit = 0x02;

// Minimum MCU firmware for the stored profile; StoredProfileSupported refuses only when
// CompareVersions puts the camera's version below it.
constexpr const char* kStoredProfileMCUVersion = "24.07.01.00";

// An inclusive span of register addresses; ExportSensorConfig walks it in steps of 2, one 16-bit
// word per step.
struct RegisterRange {
    uint16_t start;
    uint16_t end;  // inclusive
};

// infoStart..infoEnd, ctlStart..ctlEnd, imuCtlStart..imuCtlEnd, headerStart..headerEnd,
// imuMAGStart..imuMAGEnd: read on every camera, with an IMU or without.
constexpr std::array<RegisterRange, 5> kExportRanges = {{
    {0x3000, 0x300A},
    {0x3100, 0x318E},
    {0x5000, 0x503E},
    {0x4000, 0x414E},
    {0x5100, 0x513E},
}};

}  // namespace

// Only the pointers and the address are stored; neither camera nor firmwareName is copied or
// owned, so both must outlive this object.
KxMcuServices::KxMcuServices(KxKestroCamera* camera, uint8_t mcuAddress, const char* firmwareName)
    : camera(camera), mcuAddress(mcuAddress), firmwareName(firmwareName) {}

int KxMcuServices::ReadWord(uint16_t reg, uint16_t& value) {
    std::array<uint8_t, 2> bytes{};
    if (camera->GenericI2CRead(mcuAddress, kRegisterLength, reg, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    value = kx::BigEndian16(bytes.data());
    return 0;
}

int KxMcuServices::WriteWord(uint16_t reg, uint16_t value) {
    std::array<uint8_t, 2> bytes{};
    kx::PutBigEndian16(bytes.data(), value);
    return camera->GenericI2CWrite(mcuAddress, kRegisterLength, reg, bytes.size(), bytes.data()) !=
                   0
               ? -1
               : 0;
}

int KxMcuServices::ReadDoubleWord(uint16_t reg, uint32_t& value) {
    uint16_t high = 0;
    uint16_t low = 0;
    // The high half comes from reg and the low half from reg + 2, read in that order; for example
    // 0x0001 and 0x86A0 give 0x000186A0, which is 100000. Either read failing returns -1 and
    // leaves value unchanged.
    if (ReadWord(reg, high) != 0 || ReadWord(static_cast<uint16_t>(reg + 2), low) != 0) {
        return -1;
    }
    value = static_cast<uint32_t>(high) << 16 | low;
    return 0;
}

int KxMcuServices::WriteDoubleWord(uint16_t reg, uint16_t high, uint16_t low) {
    // A failed half must not pass for a written value.
    if (WriteWord(reg, high) != 0 || WriteWord(static_cast<uint16_t>(reg + 2), low) != 0) {
        return -1;
    }
    return 0;
}

int KxMcuServices::GetCurrentGain(uint8_t& gain) {
    uint16_t word = 0;
    if (ReadWord(kCurrentGain, word) != 0) {
        return -1;
    }
    // The ISP reports no gain as 0; the smallest gain is 1.
    gain = static_cast<uint8_t>(word & 0xFF);
    if (gain == 0) {
        gain = 1;
    }
    return 0;
}

int KxMcuServices::GetCurrentExposure(uint32_t& exposure) {
    return ReadDoubleWord(kCurrentExposure, exposure);
}

int KxMcuServices::GetThroughPut(uint16_t& value) {
    return ReadWord(kThroughPut, value);
}

int KxMcuServices::SetThroughPut(uint16_t value) {
    return WriteWord(kThroughPut, value);
}

int KxMcuServices::GetSensorWorkMode(KX_SENSOR_MODE& mode) {
    uint16_t word = 0;
    if (ReadWord(kSensorWorkMode, word) != 0) {
        return -1;
    }
    // Any nonzero high byte counts as working; only a high byte of 0 reads as standby, whatever
    // the low byte holds.
    mode = (word >> 8) != 0 ? KX_SENSOR_MODE::WORK : KX_SENSOR_MODE::STANDBY;
    return 0;
}

int KxMcuServices::GetTimestamp(float& seconds) {
    // Eight bytes in one transfer starting at kTimestamp, handed whole to kx::DecodeTimestamp.
    std::array<uint8_t, 8> bytes{};
    if (camera->GenericI2CRead(mcuAddress, kRegisterLength, kTimestamp, bytes.size(),
                               bytes.data()) != 0) {
        return -1;
    }
    seconds = kx::DecodeTimestamp(bytes);
    return 0;
}

int KxMcuServices::GetFrameCount(uint8_t& count) {
    uint16_t word = 0;
    if (ReadWord(kFrameCountRegister, word) != 0) {
        return -1;
    }
    // The count is the high byte only, so just 0–255 can be returned and the low byte is ignored.
    count = static_cast<uint8_t>(word >> 8);
    return 0;
}

int KxMcuServices::SetResetBit(uint16_t reg, uint8_t bit) {
    uint16_t word = 0;
    if (ReadWord(reg, word) != 0) {
        return -1;
    }
    // Read-modify-write keeps every other bit of the word; a word of 0x0004 with bit 0x02 is
    // written back as 0x0204.
    return WriteWord(reg, static_cast<uint16_t>(word | (bit << 8)));
}

int KxMcuServices::ResetTimestamp() {
    KX_SENSOR_MODE mode = KX_SENSOR_MODE::STANDBY;
    // The work mode is asked of the camera object, not of this class's own GetSensorWorkMode; a
    // failed read refuses just as standby does.
    if (camera->GetSensorWorkMode(mode) != 0) {
        return -1;
    }
    if (mode == KX_SENSOR_MODE::STANDBY) {
        KXLOG_ERROR("Fail to reset the Timestamp. Camera is in standby mode.");
        return -1;
    }
    // Always the shared kResetCommandRegister, unlike ResetFrameCount, whose register the caller
    // picks.
    return SetResetBit(kResetCommandRegister, kResetTimestampBit);
}

int KxMcuServices::ResetFrameCount(uint16_t commandRegister) {
    KX_SENSOR_MODE mode = KX_SENSOR_MODE::STANDBY;
    if (camera->GetSensorWorkMode(mode) != 0) {
        return -1;
    }
    if (mode == KX_SENSOR_MODE::STANDBY) {
        KXLOG_ERROR("Fail to reset the Frame Count. Camera is in standby mode.");
        return -1;
    }
    return SetResetBit(commandRegister, kResetFrameCountBit);
}

int KxMcuServices::ExportSensorConfig(const std::string& path, const std::string& productName) {
    std::vector<KxSensorConfigWriter::Register> registers;
    for (const RegisterRange& range : kExportRanges) {
        // A 32-bit counter keeps reg <= end able to fail even for an end of 0xFFFF. The five
        // ranges give 6 + 72 + 32 + 168 + 32 = 310 registers.
        for (uint32_t reg = range.start; reg <= range.end; reg += 2) {
            registers.push_back({mcuAddress, static_cast<uint16_t>(reg)});
        }
    }
    return KxSensorConfigWriter::ExportSensorConfig(*camera, path, productName, registers);
}

bool KxMcuServices::ExposureTimeInRange(int value, const char* function) {
    int min = 0;
    int max = 0;
    int step = 0;
    int defaultValue = 0;
    if (camera->GetISPImageProcessingRange(KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_EXPOSURE_TIME, min,
                                           max, step, defaultValue) != 0) {
        KxLogger::error("[{}][{}]Failed to get exposure time range.", function, __LINE__);
        return false;
    }
    // The setter's name from function and this line number go into the kx::Setting, so a refusal
    // is reported under the setter.
    return kx::CheckRange(kx::Setting{"Exposure Time", function, __LINE__}, value, min, max);
}

bool KxMcuServices::StoredProfileSupported(const char* function) {
    std::string version;
    if (camera->GetZEPSFirmwareVersion(version) != 0) {
        KxLogger::error("[{}][{}] Get {} firmware version failed.", function, __LINE__,
                        firmwareName);
        return false;
    }
    // Only a comparison below zero refuses, so a version equal to kStoredProfileMCUVersion passes.
    if (CompareVersions(version, kStoredProfileMCUVersion) < 0) {
        KxLogger::error(
            "[{}][{}] OSP profile only support ZEPS firmware version higher than 24.07.01.00.",
            function, __LINE__);
        return false;
    }
    return true;
}
