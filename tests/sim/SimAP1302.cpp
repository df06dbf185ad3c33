/*
 * Simulates the AP1302 on top of I2cRegisterMap, which holds the register bytes. BeforeRead
 * rewrites the status, sensor-state and chip-id registers just before they are read, so the
 * busyLeft_, wakeCountdown_ and silentChipIdReads_ counters advance once per read. AfterWrite acts
 * once the last byte of the command, sensor-state, bring-up or go register is written: it runs a
 * sensor-bus transaction, arms a wake, sets the boot-data stage or runs the sensor interface. The
 * setters take Mutex(), while the hooks call only the ...Locked accessors and take no lock
 * themselves.
 */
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

constexpr uint32_t kSipmGo = 0xE000;
constexpr uint32_t kSipmControl = 0xE004;
constexpr uint32_t kSipmAddress = 0xE008;
constexpr uint32_t kSipmRegister = 0xE00C;
constexpr uint32_t kSipmResult = 0xE010;
constexpr uint32_t kSipmSendRegister = 0x08;
constexpr uint32_t kSipmReadValue = 0x01;
constexpr uint16_t kStartBringUp = 0x0014;

constexpr uint16_t kAsleep = 0x0200;
constexpr uint16_t kWakeRequest = 0x0380;
constexpr uint16_t kReadCommand = 0x6032;
constexpr uint16_t kWriteCommand = 0x0301;
constexpr uint16_t kBusy = 0x0001;
constexpr uint16_t kFree = 0x0000;

// Whether the bytes [reg, reg + length) include `target`.
bool Covers(uint32_t reg, std::size_t length, uint32_t target) {
    // Widening to 64 bits keeps reg + length from wrapping; reg 0x60AC with length 2 covers 0x60AC
    // and 0x60AD but not 0x60AE.
    return reg <= target && uint64_t{reg} + length > target;
}

std::vector<uint8_t> Address(uint16_t reg) {
    // High byte first: 0x3000 becomes {0x30, 0x00}.
    return {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
}

}  // namespace

SimAP1302::SimAP1302() : I2cRegisterMap(2) {
    SetWord(kChipIdRegister, kDefaultChipId);
}

std::shared_ptr<I2cRegisterMap> SimAP1302::AddSensor(uint8_t sid, uint16_t chipId) {
    auto sensor = std::make_shared<I2cRegisterMap>(2);
    // Each sensor's identifier lives at its register 0x3000.
    sensor->SetWord(0x3000, chipId);
    sensorBus_.Attach(sid, sensor);
    return sensor;
}

void SimAP1302::SetBusyReads(int reads) {
    // Zeroing busyLeft_ makes the engine idle at once, and the new count applies from the next
    // command.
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
    // Any pending wake is dropped.
    wakeCountdown_ = -1;
}

void SimAP1302::AnswerChipIdFromRead(int read) {
    std::lock_guard<std::mutex> lock(Mutex());
    // The real identifier is saved only while it is showing, so a second call during hiding does
    // not capture the 0x0000 placeholder.
    if (!chipIdHidden_) {
        chipId_ = WordLocked(kChipIdRegister);
    }
    // read = 3 hides the identifier for two reads and restores it on the third; any read of 1 or
    // less shows it at once.
    silentChipIdReads_ = read > 1 ? read - 1 : 0;
    chipIdHidden_ = silentChipIdReads_ > 0;
    SetWordLocked(kChipIdRegister, chipIdHidden_ ? 0x0000 : chipId_);
}

void SimAP1302::SetBringUpStage(uint16_t stage) {
    std::lock_guard<std::mutex> lock(Mutex());
    bringUpStage_ = stage;
}

void SimAP1302::SetGoBitStuck(bool stuck) {
    std::lock_guard<std::mutex> lock(Mutex());
    goBitStuck_ = stuck;
}

void SimAP1302::BeforeRead(uint32_t reg, std::size_t length) {
    // The identifier is restored before the read is served, so the counted read itself answers it.
    if (Covers(reg, length, kChipIdRegister) && chipIdHidden_) {
        if (silentChipIdReads_ > 0) {
            --silentChipIdReads_;
        } else {
            SetWordLocked(kChipIdRegister, chipId_);
            chipIdHidden_ = false;
        }
    }
    // With busy reads of 2, the two status reads after a command return busy and the third returns
    // free; a stuck engine consumes no count.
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
        // With readsToWake 2, the state reads 2 to 1, then 1 to 0, and wakes on the third read; -1
        // never counts down, so the sensor never wakes.
        if (wakeCountdown_ == 0) {
            asleep_ = false;
            wakeCountdown_ = -1;
        } else if (wakeCountdown_ > 0) {
            --wakeCountdown_;
        }
        // Every state read rewrites the register, so a written 0x0380 is replaced by asleep or 0
        // on the next read.
        SetWordLocked(kSensorState, asleep_ ? kAsleep : 0x0000);
    }
}

void SimAP1302::AfterWrite(uint32_t reg, std::size_t length) {
    // A register takes effect when its low byte has arrived.
    if (Covers(reg, length, kCommandStatus + 1)) {
        RunCommand(WordLocked(kCommandStatus));
    }
    // A wake request is armed only while asleep; to an awake sensor it does nothing.
    if (Covers(reg, length, kSensorState + 1) && WordLocked(kSensorState) == kWakeRequest &&
        asleep_) {
        wakeCountdown_ = readsToWake_;
    }
    if (Covers(reg, length, kBringUp + 1) && WordLocked(kBringUp) == kStartBringUp) {
        SetWordLocked(kBootDataStage, bringUpStage_);
    }
    // The go bit is bit 0 of the last byte of the big-endian 32-bit word at 0xE000, and it acts
    // only when the page word (the high half at 0xF038) selects the sensor interface.
    if (Covers(reg, length, kSipmGo + 3) && WordLocked(kPage) == kSensorInterfacePage &&
        (PeekLocked(kSipmGo + 3) & 0x01) != 0) {
        RunSensorInterface();
    }
}

uint32_t SimAP1302::Word32Locked(uint32_t reg) const {
    // The word at reg is the high half and the word at reg + 2 is the low half.
    return uint32_t{WordLocked(reg)} << 16 | WordLocked(reg + 2);
}

void SimAP1302::SetWord32Locked(uint32_t reg, uint32_t value) {
    SetWordLocked(reg, static_cast<uint16_t>(value >> 16));
    SetWordLocked(reg + 2, static_cast<uint16_t>(value));
}

void SimAP1302::RunSensorInterface() {
    // The sensor's address is the last byte of the 32-bit word at 0xE008.
    const uint8_t sid = PeekLocked(kSipmAddress + 3);
    const uint32_t control = Word32Locked(kSipmControl);
    // Control values other than 8 and 1 start no transaction, but the go bit is still cleared.
    if (control == kSipmSendRegister) {
        const bool acknowledged = sensorBus_.Write(sid, Address(WordLocked(kSipmRegister + 2)));
        // An acknowledged send clears the control word to 0; a refused one keeps the control value
        // with kSensorNack added.
        SetWord32Locked(kSipmControl, acknowledged ? 0 : control | kSensorNack);
    } else if (control == kSipmReadValue) {
        std::vector<uint8_t> value;
        if (sensorBus_.Read(sid, 2, value)) {
            // The two bytes land in the low half of 0xE010, and the control word keeps its 1.
            SetWord32Locked(kSipmResult, uint32_t{value[0]} << 8 | value[1]);
        } else {
            SetWord32Locked(kSipmControl, control | kSensorNack);
        }
    }
    if (!goBitStuck_) {
        // Clears the whole 32-bit go word, not only bit 0.
        SetWord32Locked(kSipmGo, 0);
    }
}

void SimAP1302::RunCommand(uint16_t command) {
    // Every command, including an unknown one, restarts the busy countdown.
    busyLeft_ = busyReads_;
    if (command == kReadCommand) {
        // The read command takes the sensor from the low byte of 0x60A0 and the register from
        // 0x60A2, and puts the result in 0x60A4.
        const uint8_t sid = static_cast<uint8_t>(WordLocked(kParam0));
        std::vector<uint8_t> value;
        // A sensor that does not answer leaves a zero result.
        if (sensorBus_.Write(sid, Address(WordLocked(kParam1))) && sensorBus_.Read(sid, 2, value)) {
            SetWordLocked(kParam2, static_cast<uint16_t>((value[0] << 8) | value[1]));
        } else {
            SetWordLocked(kParam2, 0x0000);
        }
    } else if (command == kWriteCommand) {
        // The write command takes the value from 0x60A2, the sensor from the low byte of 0x60A4
        // and the register from 0x60A6; the sensor's acknowledgement is not recorded.
        const uint8_t sid = static_cast<uint8_t>(WordLocked(kParam2));
        std::vector<uint8_t> bytes = Address(WordLocked(kParam3));
        const uint16_t value = WordLocked(kParam1);
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
        sensorBus_.Write(sid, bytes);
    }
}

}  // namespace sim
