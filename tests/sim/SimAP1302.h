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
class SimAP1302 : public I2cRegisterMap {
public:
    static constexpr uint8_t kAddress = 0x3D;
    static constexpr uint16_t kDefaultChipId = 0x0265;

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

protected:
    void BeforeRead(uint32_t reg, std::size_t length) override;
    void AfterWrite(uint32_t reg, std::size_t length) override;

private:
    void RunCommand(uint16_t command);

    I2cBus sensorBus_;
    int busyReads_ = 0;
    int busyLeft_ = 0;
    bool stuckBusy_ = false;
    bool asleep_ = false;
    int readsToWake_ = 0;
    int wakeCountdown_ = -1;  // -1: no wake pending
};

}  // namespace sim
