/*
 * Routes each host access to the camera MCU to one of three places: the active ROM bootloader
 * model (TI or NXP), the AP1302 behind the pass-through prefix, or the inherited register map.
 * Write and Read decide under bootMutex_, then under passThroughMutex_, and only then fall through
 * to the register map. The register map's BeforeRead and AfterWrite hooks run the
 * sensor-identification, IMU-ready and reset-command countdowns. Entering the bootloader resets
 * both models; leaving it copies the calibration block from the active flash into the calibration
 * registers.
 */
#include "sim/SimMcu.h"

#include <bit>

namespace sim {

namespace {

constexpr uint32_t kFirmwareVersion = 0x3000;
constexpr uint32_t kSensorIdCommand = 0x3006;
constexpr uint32_t kSensorChipId = 0x3008;
constexpr uint32_t kSensorCustomerId = 0x300A;
constexpr uint32_t kMcuType = 0x3020;
constexpr uint32_t kWorkMode = 0x3176;
constexpr uint32_t kResetCommand = 0x3184;
constexpr uint32_t kTimestamp = 0x3186;
constexpr uint32_t kTimestampBytes = 8;
constexpr uint32_t kFrameCount = 0x318E;
constexpr uint32_t kCalibration = 0x4800;
constexpr uint32_t kImuMode = 0x5000;
constexpr uint8_t kImuModeReady = 8;

constexpr uint16_t kSensorIdStart = 0x0001;
constexpr uint8_t kPassThrough[2] = {0xF0, 0x00};

// True when the length bytes from reg include target; the sum is taken in 64 bits so it cannot
// wrap. A two-byte write at 0x3006 covers 0x3007; a one-byte write there does not.
bool Covers(uint32_t reg, std::size_t length, uint32_t target) {
    return reg <= target && uint64_t{reg} + length > target;
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

// The bootloader port at 0x10 of the NXP MCU.
class SimMcu::Port : public I2cTarget {
public:
    explicit Port(SimMcu& mcu) : mcu_(mcu) {}
    bool Write(const std::vector<uint8_t>& bytes) override { return mcu_.PortWrite(bytes); }
    bool Read(std::size_t length, std::vector<uint8_t>& bytes) override {
        return mcu_.PortRead(length, bytes);
    }

private:
    SimMcu& mcu_;
};

SimMcu::SimMcu() : I2cRegisterMap(2) {
    // A programmed application: its first bytes are not erased.
    for (uint32_t i = 0; i < 16; ++i) {
        // Byte 0 becomes 0x00 rather than the erased 0xFF, so ApplicationPresentLocked reports an
        // application for either personality.
        ti_.Flash()[kTIApplicationAddress + i] = static_cast<uint8_t>(i);
        nxp_.Flash()[kNXPApplicationAddress + i] = static_cast<uint8_t>(i);
    }
}

// Mode 1 enters the bootloader and resets both models even if the MCU is already there. Any other
// mode leaves only when the active flash still holds an application.
void SimMcu::SetBootloaderSwitch(uint8_t mode) {
    std::lock_guard<std::mutex> lock(bootMutex_);
    if (mode == 1) {
        EnterBootloaderLocked();
    } else if (inBootloader_ && ApplicationPresentLocked()) {
        LeaveBootloaderLocked();
    }
}

void SimMcu::SetBootloaderEntryProbe(std::function<bool()> probe) {
    std::lock_guard<std::mutex> lock(bootMutex_);
    entryProbe_ = std::move(probe);
}

bool SimMcu::InBootloader() const {
    std::lock_guard<std::mutex> lock(bootMutex_);
    return inBootloader_;
}

void SimMcu::SetNXPBootloaderOnlyAt0x10(bool only) {
    std::lock_guard<std::mutex> lock(bootMutex_);
    nxpOnlyAt0x10_ = only;
}

std::shared_ptr<I2cTarget> SimMcu::BootloaderPort() {
    return std::make_shared<Port>(*this);
}

bool SimMcu::NXPActiveLocked() const {
    return inBootloader_ && nxpPersonality_;
}

void SimMcu::EnterBootloaderLocked() {
    // The personality follows the MCU type byte, as the board is built.
    nxpPersonality_ = Bytes(kMcuType + 1, 1)[0] == 1;
    inBootloader_ = true;
    ti_.Reset();
    nxp_.Reset();
}

bool SimMcu::ApplicationPresentLocked() const {
    return nxpPersonality_ ? nxp_.Flash()[kNXPApplicationAddress] != 0xFF
                           : ti_.Flash()[kTIApplicationAddress] != 0xFF;
}

void SimMcu::LeaveBootloaderLocked() {
    inBootloader_ = false;
    const std::vector<uint8_t>& flash = nxpPersonality_ ? nxp_.Flash() : ti_.Flash();
    // The 40 bytes are width and height (2 bytes each) plus nine 4-byte floats, the layout
    // SetCalibration writes. An erased block is copied all the same, as 0xFF bytes.
    const uint32_t block = nxpPersonality_ ? 0x3F800 : 0x1F800;
    SetBytes(kCalibration, std::vector<uint8_t>(flash.begin() + block, flash.begin() + block + 40));
}

bool SimMcu::BootloaderWriteLocked(const std::vector<uint8_t>& bytes) {
    const bool acknowledged = nxpPersonality_ ? nxp_.Write(bytes) : ti_.Write(bytes);
    // Both calls run on every write, so a start request is consumed even when the application is
    // erased and the MCU stays in the bootloader.
    const bool start = nxpPersonality_ ? nxp_.TakeExecuteRequest() : ti_.TakeStartRequest();
    if (start && ApplicationPresentLocked()) {
        LeaveBootloaderLocked();
    }
    return acknowledged;
}

bool SimMcu::PortWrite(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(bootMutex_);
    // Silent unless the NXP bootloader runs and is restricted to 0x10.
    return NXPActiveLocked() && nxpOnlyAt0x10_ && BootloaderWriteLocked(bytes);
}

bool SimMcu::PortRead(std::size_t length, std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(bootMutex_);
    return NXPActiveLocked() && nxpOnlyAt0x10_ && nxp_.Read(length, bytes);
}

void SimMcu::SetFirmwareVersion(std::array<uint8_t, 4> version) {
    SetBytes(kFirmwareVersion, {version.begin(), version.end()});
}

void SimMcu::SetMcuType(uint8_t type, uint8_t boardId) {
    SetBytes(kMcuType, {boardId, type});
}

void SimMcu::SetSensorIds(uint16_t chipId, uint16_t customerId) {
    SetWord(kSensorChipId, chipId);
    SetWord(kSensorCustomerId, customerId);
}

void SimMcu::SetWorkMode(bool working) {
    SetBytes(kWorkMode, {static_cast<uint8_t>(working ? 1 : 0), 0x00});
}

void SimMcu::SetTimestamp(int32_t seconds, uint32_t fraction) {
    std::vector<uint8_t> bytes;
    // -1 seconds is stored as FF FF FF FF; the two words fill the 8 bytes the reset command
    // clears.
    PutBigEndian32(bytes, static_cast<uint32_t>(seconds));
    PutBigEndian32(bytes, fraction);
    SetBytes(kTimestamp, bytes);
}

void SimMcu::SetFrameCount(uint8_t count) {
    SetBytes(kFrameCount, {count, 0x00});
}

void SimMcu::SetCalibration(const KxIntrinsics& intrinsics) {
    std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(intrinsics.w >> 8), static_cast<uint8_t>(intrinsics.w),
        static_cast<uint8_t>(intrinsics.h >> 8), static_cast<uint8_t>(intrinsics.h)};
    for (float value :
         {intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy, intrinsics.coeffs[0],
          intrinsics.coeffs[1], intrinsics.coeffs[2], intrinsics.coeffs[3], intrinsics.coeffs[4]}) {
        PutBigEndian32(bytes, std::bit_cast<uint32_t>(value));
    }
    SetBytes(kCalibration, bytes);
}

void SimMcu::SetSensorIdBusyReads(int reads) {
    std::lock_guard<std::mutex> lock(Mutex());
    sensorIdBusyReads_ = reads;
}

void SimMcu::SetImuAckReads(int reads) {
    std::lock_guard<std::mutex> lock(Mutex());
    imuAckReads_ = reads;
}

void SimMcu::ConnectAp1302(std::shared_ptr<I2cTarget> ap1302) {
    std::lock_guard<std::mutex> lock(passThroughMutex_);
    ap1302_ = std::move(ap1302);
}

bool SimMcu::Write(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(bootMutex_);
        // Once the probe returns true, this very access is already served by the bootloader.
        if (!inBootloader_ && entryProbe_ && entryProbe_()) {
            EnterBootloaderLocked();
        }
        if (inBootloader_) {
            // Restricted to 0x10, the NXP bootloader leaves this address silent.
            return !(nxpPersonality_ && nxpOnlyAt0x10_) && BootloaderWriteLocked(bytes);
        }
    }
    {
        std::lock_guard<std::mutex> lock(passThroughMutex_);
        // Any other write clears the flag, so only the read right after a pass-through write
        // reaches the AP1302.
        passThroughRead_ = false;
        if (ap1302_ && bytes.size() >= 4 && bytes[0] == kPassThrough[0] &&
            bytes[1] == kPassThrough[1]) {
            passThroughRead_ = true;
            // The AP1302 receives its two register bytes first, without the prefix.
            return ap1302_->Write({bytes.begin() + 2, bytes.end()});
        }
    }
    return I2cRegisterMap::Write(bytes);
}

bool SimMcu::Read(std::size_t length, std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(bootMutex_);
        if (!inBootloader_ && entryProbe_ && entryProbe_()) {
            EnterBootloaderLocked();
        }
        if (inBootloader_) {
            if (nxpPersonality_) {
                return !nxpOnlyAt0x10_ && nxp_.Read(length, bytes);
            }
            return ti_.Read(length, bytes);
        }
    }
    {
        std::lock_guard<std::mutex> lock(passThroughMutex_);
        if (passThroughRead_) {
            passThroughRead_ = false;
            return ap1302_->Read(length, bytes);
        }
    }
    return I2cRegisterMap::Read(length, bytes);
}

void SimMcu::BeforeRead(uint32_t reg, std::size_t length) {
    // With k reads set, the first k covering reads count down. The (k+1)th writes the ready value
    // before its data is taken, so that read already returns 8. A count of -1 matches neither
    // branch and never becomes ready.
    if (Covers(reg, length, kImuMode) && imuAckPending_) {
        if (imuAckLeft_ == 0) {
            PokeLocked(kImuMode, kImuModeReady);
            imuAckPending_ = false;
        } else if (imuAckLeft_ > 0) {
            --imuAckLeft_;
        }
    }
    // At zero the command word is cleared just before the read, so that read already reports done;
    // -1 stays busy.
    if (Covers(reg, length, kSensorIdCommand) && sensorIdRunning_) {
        if (sensorIdBusyLeft_ == 0) {
            SetWordLocked(kSensorIdCommand, 0x0000);
            sensorIdRunning_ = false;
        } else if (sensorIdBusyLeft_ > 0) {
            --sensorIdBusyLeft_;
        }
    }
}

void SimMcu::AfterWrite(uint32_t reg, std::size_t length) {
    // A register takes effect when its low byte has arrived.
    if (Covers(reg, length, kSensorIdCommand + 1) &&
        WordLocked(kSensorIdCommand) == kSensorIdStart) {
        sensorIdBusyLeft_ = sensorIdBusyReads_;
        sensorIdRunning_ = true;
    }
    if (Covers(reg, length, kImuMode + 1)) {
        imuAckLeft_ = imuAckReads_;
        imuAckPending_ = true;
    }
    if (Covers(reg, length, kResetCommand + 1)) {
        const uint8_t command = PeekLocked(kResetCommand);
        // Bit 0 zeroes all 8 timestamp bytes, bit 1 the frame counter's first byte; both may come
        // in one write.
        if (command & 0x01) {
            for (uint32_t i = 0; i < kTimestampBytes; ++i) {
                PokeLocked(kTimestamp + i, 0);
            }
        }
        if (command & 0x02) {
            PokeLocked(kFrameCount, 0);
        }
        // Other bits of the command byte read back as written.
        PokeLocked(kResetCommand, static_cast<uint8_t>(command & ~0x03));
    }
}

}  // namespace sim
