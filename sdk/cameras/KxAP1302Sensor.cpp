/*
 * Runs image-sensor reads and writes through the AP1302's transaction engine and builds the
 * sensor's unique ID from them. Each transaction waits until the engine's busy bits clear, writes
 * six parameter words and then a command word into the command-status register, and waits again. A
 * read then takes its result from the third parameter register. GetSensorUniqueID first tries a
 * version-3 boot-data header. Failing that, it confirms the ISP answers, wakes the sensor, finds
 * which of three sensor addresses returns a chip ID, sets up the fuse reads with two writes, and
 * reads eight fuse words.
 */
#include "cameras/KxAP1302Sensor.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "cameras/KxKestroCamera.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

using namespace std::chrono_literals;

// AP1302 registers.
constexpr uint16_t kChipId = 0x0000;
constexpr uint16_t kSensorState = 0x601A;
constexpr uint16_t kParam0 = 0x60A0;
constexpr uint16_t kParam1 = 0x60A2;
constexpr uint16_t kParam2 = 0x60A4;
constexpr uint16_t kParam3 = 0x60A6;
constexpr uint16_t kParam4 = 0x60A8;
constexpr uint16_t kParam5 = 0x60AA;
constexpr uint16_t kCommandStatus = 0x60AC;

constexpr uint16_t kEngineBusyMask = 0x0007;
// Bit tested in the sensor-state register by WakeSensor: while it is set the sensor counts as
// asleep, and writing kWakeSensor asks it to wake.
constexpr uint16_t kSensorAsleep = 0x0200;
constexpr uint16_t kWakeSensor = 0x0380;
constexpr uint16_t kReadCommand = 0x6032;
constexpr uint16_t kWriteCommand = 0x0301;

// The read polls once more than the write; both limits are what the cameras' firmware was
// qualified with.
constexpr int kReadPolls = 21;
constexpr int kWritePolls = 20;

// The ISP probe in GetSensorUniqueID makes up to 50 reads 10 ms apart, about 490 ms of sleeping
// before it gives up.
constexpr int kIspCheckAttempts = 50;
// WakeSensor rereads the state up to 10 times, 5 ms apart, about 45 ms in all.
constexpr int kWakeReads = 10;

// Sensor registers.
constexpr uint16_t kSensorChipId = 0x3000;
constexpr uint16_t kFuseSetupA = 0x304C;
constexpr uint16_t kFuseSetupB = 0x304A;
// Tried in this order; the first address whose chip-ID register reads back non-zero is used for
// every later sensor access.
constexpr std::array<uint16_t, 3> kSensorSids = {0x20, 0x6C, 0x6E};

constexpr const char* kRead = "AP1302SensorRegisterRead";
constexpr const char* kWrite = "AP1302SensorRegisterWrite";
constexpr const char* kUniqueId = "GetSensorUniqueID";

// A header whose fix checksum equals this value is not trusted for its fuse ID, and the sensor is
// read instead.
constexpr uint16_t kNoChecksum = 0xFFFF;

uint16_t FuseBase(uint16_t chipId) {
    // AR0821 and AR0822 keep their fuse words apart from the other sensors.
    return chipId == 0x2557 || chipId == 0x0F56 ? 0x34C0 : 0x3800;
}

}  // namespace

// Only the raw pointer is kept, and every method dereferences it without a check, so it must not
// be null.
KxAP1302Sensor::KxAP1302Sensor(KxKestroCamera* camera) : camera(camera) {}

KxAP1302Sensor::~KxAP1302Sensor() = default;

const std::string& KxAP1302Sensor::CameraName() const {
    return camera->GetInfo().deviceName;
}

// A single read of the AP1302 chip-ID register; only whether the read succeeds matters, and the ID
// is only logged.
bool KxAP1302Sensor::CheckIspAnswers(const char* operation) {
    uint16_t ispId = 0;
    if (camera->AP1302I2CRead(kChipId, ispId) != 0) {
        KxLogger::error("{}: {} Check ISP ID Fail!", CameraName(), operation);
        return false;
    }
    KxLogger::debug("{}: {} ISP IS WORKING! ISP_ID:0x{:x}", CameraName(), operation, ispId);
    return true;
}

bool KxAP1302Sensor::WriteTransaction(std::span<const RegisterWrite> writes,
                                      const char* operation) {
    // A lost parameter word would run the transaction on stale parameters, so the first failure
    // ends it before the command is sent.
    for (const RegisterWrite& write : writes) {
        if (camera->AP1302I2CWrite(write.reg, write.value) != 0) {
            KxLogger::error("{}: {} Write ISP Reg Fail! Addr:0x{:x}, Data:0x{:x}", CameraName(),
                            operation, write.reg, write.value);
            return false;
        }
    }
    return true;
}

bool KxAP1302Sensor::WaitForFreeEngine(int attempts, const char* operation, bool completion,
                                       bool logPolls) {
    // Polls run back to back with no delay, so `attempts` limits the number of reads, not a time
    // span.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        uint16_t status = 0;
        bool read = camera->AP1302I2CRead(kCommandStatus, status) == 0;
        // Both flags only choose the log wording; the poll itself is the same either way.
        if (logPolls && completion) {
            KxLogger::debug("{}: {} Check Status Addr:0x{:x}, Data:0x{:x}", CameraName(), operation,
                            kCommandStatus, status);
        } else if (logPolls) {
            KxLogger::debug("{}: {} I2C BUS 1 Check Addr:0x{:x}, Data:0x{:x}", CameraName(),
                            operation, kCommandStatus, status);
        }
        if (read && (status & kEngineBusyMask) == 0) {
            return true;
        }
    }
    if (completion) {
        KxLogger::error("{}: {} Check Status Fail!", CameraName(), operation);
    } else {
        KxLogger::error("{}: {} I2C BUS 1 Check Fail!", CameraName(), operation);
    }
    return false;
}

int KxAP1302Sensor::AP1302SensorRegisterRead(unsigned short sensorSid, unsigned short sensorReg,
                                             unsigned short& value) {
    KxLogger::debug("{}: {} Sen_SID:0x{:x}, Sen_AddrReg:0x{:x}", CameraName(), kRead, sensorSid,
                    sensorReg);
    // A read first checks that the ISP answers and the engine is idle; the write path skips the
    // ISP check.
    if (!CheckIspAnswers(kRead) || !WaitForFreeEngine(kReadPolls, kRead, false, true)) {
        return -1;
    }
    // The command word comes last because writing it starts the transaction, so all parameters
    // must already be in place. The sensor address, ORed with 0x0300, goes in the first parameter
    // and the sensor register in the second.
    const RegisterWrite setup[] = {{kParam4, 0x0000},
                                   {kParam5, 0x0002},
                                   {kParam0, static_cast<uint16_t>(sensorSid | 0x0300)},
                                   {kParam1, sensorReg},
                                   {kParam2, 0x0000},
                                   {kParam3, kParam2},
                                   {kCommandStatus, kReadCommand}};
    if (!WriteTransaction(setup, kRead) || !CheckIspAnswers(kRead) ||
        !WaitForFreeEngine(kReadPolls, kRead, true, true)) {
        return -1;
    }
    uint16_t result = 0;
    // The engine leaves the sensor's value in the third parameter register, which was sent as 0
    // above. The result is only valid after the busy bits cleared.
    if (camera->AP1302I2CRead(kParam2, result) != 0) {
        KxLogger::error("{}: {} Read Result Fail!", CameraName(), kRead);
        return -1;
    }
    value = result;
    return 0;
}

int KxAP1302Sensor::AP1302SensorRegisterWrite(unsigned short sensorSid, unsigned short sensorReg,
                                              unsigned short value) {
    // Polls are silent here, unlike in the read, so only failures are logged.
    if (!WaitForFreeEngine(kWritePolls, kWrite, false, false)) {
        return -1;
    }
    // This layout differs from the read's: the value goes in the second parameter, the ORed
    // address in the third and the sensor register in the fourth.
    const RegisterWrite setup[] = {{kParam4, 0x0000},
                                   {kParam5, 0x0002},
                                   {kParam0, 0x0000},
                                   {kParam1, value},
                                   {kParam2, static_cast<uint16_t>(sensorSid | 0xF300)},
                                   {kParam3, sensorReg},
                                   {kCommandStatus, kWriteCommand}};
    if (!WriteTransaction(setup, kWrite) || !WaitForFreeEngine(kWritePolls, kWrite, true, false)) {
        return -1;
    }
    KxLogger::debug("{}: {} AdvWriteSensorRegister Success. Sensor Reg=0x{:x}, Data=0x{:x}",
                    CameraName(), kWrite, sensorReg, value);
    return 0;
}

// Returns false with uid untouched when the version cannot be read or is not 3, when the header
// cannot be fetched, or when its fix checksum is kNoChecksum.
bool KxAP1302Sensor::ReadUniqueIDFromHeader(std::string& uid) {
    uint8_t version = 0;
    if (camera->GetHeaderVersion(version) != 0 || version != 3) {
        return false;
    }
    KxLogger::debug("{}: {} Check Header V3 SUCCESS!", CameraName(), kUniqueId);
    auto header = std::make_unique<KxHeaderV3>();
    if (camera->GetBootdataHeaderV3(header) == 0 && header && header->fixChecksum != kNoChecksum) {
        std::string text;
        // Each fuse-ID byte becomes two upper-case hex digits in header order; for example, bytes
        // 0x0A then 0xF3 give "0AF3".
        for (uint8_t byte : header->sensorFuseId) {
            text += fmt::format("{:02X}", byte);
        }
        KxLogger::debug("{}: {} Get Header V3 Fuse ID: {}", CameraName(), kUniqueId, text);
        uid = std::move(text);
        return true;
    }
    // The fetch may leave header null, and 0 is logged in that case.
    uint16_t checksum = header ? header->fixChecksum : 0;
    KxLogger::warn("{}: {} Check Header V3 Fix Checksum Fail: 0x{:x}", CameraName(), kUniqueId,
                   checksum);
    return false;
}

void KxAP1302Sensor::WakeSensor() {
    uint16_t state = 0;
    // The result of this read is ignored: a failed read leaves state at 0, which counts as already
    // awake.
    camera->AP1302I2CRead(kSensorState, state);
    if ((state & kSensorAsleep) == 0) {
        return;
    }
    camera->AP1302I2CWrite(kSensorState, kWakeSensor);
    // The first reread follows the wake write at once, and later ones wait 5 ms. A sensor that
    // stays asleep is only logged, and the caller carries on.
    for (int read = 0; read < kWakeReads; ++read) {
        if (read > 0) {
            kx::SleepFor(5ms);
        }
        uint16_t now = 0;
        if (camera->AP1302I2CRead(kSensorState, now) == 0 && (now & kSensorAsleep) == 0) {
            KxLogger::info("{}: {} Wake Sensor Up Success!", CameraName(), kUniqueId);
            return;
        }
    }
    KxLogger::error("{}: {} Wake Sensor Up Fail!", CameraName(), kUniqueId);
}

int KxAP1302Sensor::GetSensorUniqueID(std::string& uid) {
    // A valid header ends the search before any sensor traffic on the bus.
    if (ReadUniqueIDFromHeader(uid)) {
        return 0;
    }
    KxLogger::debug("{}: {} Continue to read UID from sensor...", CameraName(), kUniqueId);

    bool ispAnswers = false;
    // The loop stops at the first successful read; the ID value itself is never compared.
    for (int attempt = 0; attempt < kIspCheckAttempts && !ispAnswers; ++attempt) {
        if (attempt > 0) {
            kx::SleepFor(10ms);
        }
        uint16_t ispId = 0;
        if (camera->AP1302I2CRead(kChipId, ispId) == 0) {
            KxLogger::debug("{}: {} Check ISP ID Success! ISP ID: 0x{:x}", CameraName(), kUniqueId,
                            ispId);
            ispAnswers = true;
        }
    }
    if (!ispAnswers) {
        KxLogger::error("{}: {} Check ISP ID Fail!", CameraName(), kUniqueId);
        return -1;
    }

    std::string usbVersion;
    // The USB firmware version is fetched only for the log, and its result is not checked.
    camera->GetUSBFirmwareVersion(usbVersion);
    KxLogger::debug("{}: {} Get USB FW Ver: {}", CameraName(), kUniqueId, usbVersion);

    WakeSensor();
    // The sensor gets 500 ms after the wake attempt before the first transaction is sent to it.
    kx::SleepFor(500ms);

    uint16_t sensorSid = 0;
    uint16_t chipId = 0;
    for (uint16_t candidate : kSensorSids) {
        uint16_t id = 0;
        // A read that succeeds but returns 0 counts as no sensor at that address.
        if (AP1302SensorRegisterRead(candidate, kSensorChipId, id) == 0 && id != 0) {
            sensorSid = candidate;
            chipId = id;
            break;
        }
    }
    if (chipId == 0) {
        KxLogger::error("{}: {} Check Sensor SID Fail!", CameraName(), kUniqueId);
        return -1;
    }

    // The eight fuse words are read from the base up in steps of 2; for example, base 0x3800
    // covers registers 0x3800 to 0x380E.
    const uint16_t fuseBase = FuseBase(chipId);
    // Without both set-up writes the fuse words read back as whatever the sensor held.
    for (auto [reg, word] :
         {std::pair<uint16_t, uint16_t>{kFuseSetupA, 0x0100}, {kFuseSetupB, 0x0210}}) {
        if (AP1302SensorRegisterWrite(sensorSid, reg, word) != 0) {
            KxLogger::error("{}: {} Fuse Setup Write Fail! Sensor Reg=0x{:x}", CameraName(),
                            kUniqueId, reg);
            return -1;
        }
    }
    // Gives the two set-up writes 500 ms to take effect before the fuse words are read.
    kx::SleepFor(500ms);

    std::array<uint16_t, 8> words{};
    for (std::size_t index = 0; index < words.size(); ++index) {
        uint16_t reg = static_cast<uint16_t>(fuseBase + 2 * index);
        if (AP1302SensorRegisterRead(sensorSid, reg, words[index]) != 0) {
            KxLogger::error("{}: {} Read FuseID[{}] Fail", CameraName(), kUniqueId, index);
            return -1;
        }
    }
    std::string text;
    // Words are emitted from last to first, four hex digits each, so words[7] leads and 8 x 4 = 32
    // digits result.
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        text += fmt::format("{:04X}", *word);
    }
    KxLogger::debug("{}: {} GetUniqueSensorID Success! Sensor UID = {}", CameraName(), kUniqueId,
                    text);
    uid = std::move(text);
    return 0;
}
