#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/I2cBus.h"
#include "sim/SimSystem.h"

namespace sim {

// A Linux I2C adapter as its character device /dev/i2c-N answers: I2C_RETRIES and I2C_TIMEOUT
// are taken and recorded, I2C_RDWR is checked as the kernel checks it (1 to 42 messages, each at
// most 8192 bytes with its buffer present) and carried out message by message on a simulated
// bus; a message that is not acknowledged ends the transfer. Success answers the number of
// messages; read buffers are filled only then.
class SimI2cAdapter : public SimDevice {
public:
    struct Event {
        enum class Kind { Retries, Timeout, Transfer };
        Kind kind;
        unsigned long value = 0;  // the retries or time-out value; the message count of a transfer
        int error = 0;            // a transfer's errno, 0 when it succeeded
        bool operator==(const Event&) const = default;
    };

    explicit SimI2cAdapter(std::shared_ptr<I2cBus> bus = std::make_shared<I2cBus>());

    const std::shared_ptr<I2cBus>& Bus() const { return bus_; }

    // Faults: the next `count` transfers fail with `error` before reaching the bus.
    void FailNextTransfers(int count, int error = EIO);
    // Every transfer fails with `error` before reaching the bus; 0 clears.
    void FailAllTransfers(int error = EIO);
    // The errno of a transfer that a chip does not acknowledge (ENXIO unless set).
    void SetNackError(int error);

    // Every retries, time-out and transfer request in order, failed ones included.
    std::vector<Event> Events() const;
    void ClearEvents();
    // The values the adapter holds now (the kernel's defaults until set).
    unsigned long RetriesSetting() const;
    unsigned long TimeoutSetting() const;

    int Ioctl(unsigned long request, void* argument) override;

private:
    int Transfer(void* argument);
    int Fail(int error);

    std::shared_ptr<I2cBus> bus_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    unsigned long retries_ = 0;
    unsigned long timeout_ = 100;  // 1 s, in units of 10 ms
    int failNext_ = 0;
    int failNextError_ = EIO;
    int failAlwaysError_ = 0;
    int nackError_ = ENXIO;
};

// Adds /dev/i2c-<number> (character device 89:<number>) over `bus` (a new bus when null).
std::shared_ptr<SimI2cAdapter> AddI2cAdapter(SimSystem& system, int number,
                                             std::shared_ptr<I2cBus> bus = nullptr);

}  // namespace sim
