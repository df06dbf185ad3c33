#pragma once

#include <chrono>

// The time seam: every protocol wait (device settle times, retry pauses, bootloader delays,
// dwell times) goes through SleepFor, and every protocol deadline reads Now, so tests can run
// them on a virtual clock and assert the waits.
class KxClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~KxClock() = default;
    virtual TimePoint Now() = 0;
    virtual void SleepFor(Duration duration) = 0;

    // The clock in use; the real steady clock unless a test installed another.
    static KxClock& Current();
    // Installs a clock (nullptr restores the real one). The caller keeps ownership.
    static void Install(KxClock* clock);
};

namespace kx {

inline KxClock::TimePoint Now() {
    return KxClock::Current().Now();
}

template <class Rep, class Period>
void SleepFor(std::chrono::duration<Rep, Period> duration) {
    KxClock::Current().SleepFor(std::chrono::duration_cast<KxClock::Duration>(duration));
}

}  // namespace kx
