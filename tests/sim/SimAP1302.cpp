#include "sim/SimAP1302.h"

#include <mutex>

namespace sim {

namespace {

constexpr uint32_t kChipIdRegister = 0x0000;
constexpr uint32_t kSensorState = 0x601A;
constexpr uint32_t kParam0 = 0x60A0;
constexpr uint32_t kParam1 = 0x60A2;
constexpr uint32_t kParam2 = 0x60A4;
constexpr uint32_t kParam3 = 0x60A6;
constexpr uint32_t kCommandStatus = 0x60AC;

constexpr uint16_t kAsleep = 0x0200;
constexpr uint16_t kWakeRequest = 0x0380;
constexpr uint16_t kReadCommand = 0x6032;
constexpr uint16_t kWriteCommand = 0x0301;
constexpr uint16_t kBusy = 0x0001;
constexpr uint16_t kFree = 0x0000;

// Whether the bytes [reg, reg + length) include `target`.
bool Covers(uint32_t reg, std::size_t length, uint32_t target) {
    return reg <= target && uint64_t{reg} + length > target;
}

std::vector<uint8_t> Address(uint16_t reg) {
    return {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
}

}  // namespace

SimAP1302::SimAP1302() : I2cRegisterMap(2) {
    SetWord(kChipIdRegister, kDefaultChipId);
}

std::shared_ptr<I2cRegisterMap> SimAP1302::AddSensor(uint8_t sid, uint16_t chipId) {
    auto sensor = std::make_shared<I2cRegisterMap>(2);
    sensor->SetWord(0x3000, chipId);
    sensorBus_.Attach(sid, sensor);
    return sensor;
}

void SimAP1302::SetBusyReads(int reads) {
    std::lock_guard<std::mutex> lock(Mutex());
    busyReads_ = reads;
    busyLeft_ = 0;
}

void SimAP1302::SetStuckBusy(bool stuck) {
    std::lock_guard<std::mutex> lock(Mutex());
    stuckBusy_ = stuck;
}

void SimAP1302::SetAsleep(bool asleep, int readsToWake) {
    std::lock_guard<std::mutex> lock(Mutex());
    asleep_ = asleep;
    readsToWake_ = readsToWake;
    wakeCountdown_ = -1;
}

void SimAP1302::BeforeRead(uint32_t reg, std::size_t length) {
    if (Covers(reg, length, kCommandStatus)) {
        uint16_t status = kFree;
        if (stuckBusy_) {
            status = kBusy;
        } else if (busyLeft_ > 0) {
            --busyLeft_;
            status = kBusy;
        }
        SetWordLocked(kCommandStatus, status);
    }
    if (Covers(reg, length, kSensorState)) {
        if (wakeCountdown_ == 0) {
            asleep_ = false;
            wakeCountdown_ = -1;
        } else if (wakeCountdown_ > 0) {
            --wakeCountdown_;
        }
        SetWordLocked(kSensorState, asleep_ ? kAsleep : 0x0000);
    }
}

void SimAP1302::AfterWrite(uint32_t reg, std::size_t length) {
    // A register takes effect when its low byte has arrived.
    if (Covers(reg, length, kCommandStatus + 1)) {
        RunCommand(WordLocked(kCommandStatus));
    }
    if (Covers(reg, length, kSensorState + 1) && WordLocked(kSensorState) == kWakeRequest &&
        asleep_) {
        wakeCountdown_ = readsToWake_;
    }
}

void SimAP1302::RunCommand(uint16_t command) {
    busyLeft_ = busyReads_;
    if (command == kReadCommand) {
        const uint8_t sid = static_cast<uint8_t>(WordLocked(kParam0));
        std::vector<uint8_t> value;
        // A sensor that does not answer leaves a zero result.
        if (sensorBus_.Write(sid, Address(WordLocked(kParam1))) && sensorBus_.Read(sid, 2, value)) {
            SetWordLocked(kParam2, static_cast<uint16_t>((value[0] << 8) | value[1]));
        } else {
            SetWordLocked(kParam2, 0x0000);
        }
    } else if (command == kWriteCommand) {
        const uint8_t sid = static_cast<uint8_t>(WordLocked(kParam2));
        std::vector<uint8_t> bytes = Address(WordLocked(kParam3));
        const uint16_t value = WordLocked(kParam1);
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
        sensorBus_.Write(sid, bytes);
    }
}

}  // namespace sim
