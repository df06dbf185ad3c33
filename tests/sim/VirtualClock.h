#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/KxClock.h"

namespace sim {

// A clock that only moves when the library sleeps (or a test advances it). Installs itself for
// its lifetime and records every sleep so tests can assert protocol waits.
class VirtualClock final : public KxClock {
public:
    VirtualClock();
    ~VirtualClock() override;

    TimePoint Now() override;
    void SleepFor(Duration duration) override;

    void Advance(Duration duration);
    std::vector<Duration> Sleeps() const;
    Duration TotalSlept() const;
    void ClearSleeps();

private:
    mutable std::mutex mutex_;
    TimePoint now_;
    std::vector<Duration> sleeps_;
};

}  // namespace sim
