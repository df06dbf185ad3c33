#include "core/KxClock.h"

#include <atomic>
#include <thread>

namespace {

class SteadyClock final : public KxClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

// Never destroyed, like the logger's state and the system-call object: code that runs while the
// program ends (the destructor of a camera handle it still holds, closing the camera) may still
// wait.
SteadyClock& RealClock() {
    static SteadyClock* const clock = new SteadyClock;
    return *clock;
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
