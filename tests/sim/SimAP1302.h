#pragma once

#include <cstdint>
#include <memory>

#include "sim/I2cBus.h"
#include "sim/I2cRegisterMap.h"

namespace sim {

// The AP1302 image signal processor as its host sees it: 16-bit registers with 16-bit values
// (big-endian), and a transaction engine that runs reads and writes on the AP1302's own sensor
// bus. The engine takes its parameters from 0x60A0-0x60AA and its command from 0x60AC; reading
// 0x60AC gives its status, busy while any of the low three bits is set. Register 0x601A holds
// the sensor's state (bit 9: asleep); writing 0x0380 there asks the sensor to wake.
//
// Before it has booted from its boot data the host brings it up by hand: 0x6002 holds the
// boot-data stage (FF FF once booted; whatever the test set before), which turns 00 00 when
// 0xF05A is written 00 14; 0x0006 is the error status (00 00: none). The page register 0xF038
// (page in its high half) selects the advanced window 0xE000-0xE02B; on page 0x0029 the window
// is the sensor I2C master: 0xE008 takes the sensor's address in its last byte, 0xE00C the
// sensor register in its last two, 0xE004 the control word and 0xE000 the go bit. A go with
// control 8 sends the register address (control reads 0 after), one with control 1 reads two
// bytes into the last two of 0xE010 (control reads 1 after); a sensor that does not acknowledge
// leaves kSensorNack set in the control word. The go bit clears when the transaction is done.
// The window's registers of the other pages share its memory; only page 0x0029 acts.
class SimAP1302 : public I2cRegisterMap {
public:
    static constexpr uint8_t kAddress = 0x3D;
    static constexpr uint16_t kDefaultChipId = 0x0265;
    static constexpr uint16_t kErrorStatus = 0x0006;
    static constexpr uint16_t kBootDataStage = 0x6002;
    static constexpr uint16_t kBooted = 0xFFFF;
    static constexpr uint16_t kBringUp = 0xF05A;
    static constexpr uint16_t kPage = 0xF038;
    static constexpr uint16_t kSensorInterfacePage = 0x0029;
    static constexpr uint32_t kSensorNack = 0x00000100;

    SimAP1302();

    // The sensor bus: image sensors answer at their identifiers (0x20, 0x6C, 0x6E on the maker's
    // boards), each a map of 16-bit registers.
    I2cBus& SensorBus() { return sensorBus_; }
    std::shared_ptr<I2cRegisterMap> AddSensor(uint8_t sid, uint16_t chipId);

    // From now on the engine reports busy for this many status reads after each command (0: done
    // at once); it is idle now.
    void SetBusyReads(int reads);
    // The engine never reports free again.
    void SetStuckBusy(bool stuck);
    // Puts the sensor to sleep; a wake request clears bit 9 after `readsToWake` further reads
    // of the state register (-1: the sensor never wakes).
    void SetAsleep(bool asleep, int readsToWake = 0);
    // From now on the chip identifier (0x0000) reads 00 00 until its `read`-th read, which and
    // every later one answer the identifier (1: at once, as before the call).
    void AnswerChipIdFromRead(int read);
    // Faults: the boot-data stage shows `stage` instead of 00 00 once the bring-up started.
    void SetBringUpStage(uint16_t stage);
    // Faults: the sensor interface's go bit never clears.
    void SetGoBitStuck(bool stuck);

protected:
    void BeforeRead(uint32_t reg, std::size_t length) override;
    void AfterWrite(uint32_t reg, std::size_t length) override;

private:
    void RunCommand(uint16_t command);
    void RunSensorInterface();
    uint32_t Word32Locked(uint32_t reg) const;
    void SetWord32Locked(uint32_t reg, uint32_t value);

    I2cBus sensorBus_;
    int busyReads_ = 0;
    int busyLeft_ = 0;
    bool stuckBusy_ = false;
    bool asleep_ = false;
    int readsToWake_ = 0;
    int wakeCountdown_ = -1;  // -1: no wake pending
    uint16_t chipId_ = kDefaultChipId;
    int silentChipIdReads_ = 0;
    bool chipIdHidden_ = false;
    bool goBitStuck_ = false;
    uint16_t bringUpStage_ = 0x0000;
};

}  // namespace sim
