#include "core/KxClock.h"

#include <atomic>
#include <thread>

namespace {

class SteadyClock final : public KxClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

SteadyClock& RealClock() {
    static SteadyClock clock;
    return clock;
}

std::atomic<KxClock*> installedClock{nullptr};

}  // namespace

KxClock& KxClock::Current() {
    KxClock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : RealClock();
}

void KxClock::Install(KxClock* clock) {
    installedClock.store(clock, std::memory_order_release);
}
