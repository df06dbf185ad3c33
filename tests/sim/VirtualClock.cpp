/*
 * Stands in for the global KxClock while it lives, with time that starts one hour past the epoch
 * and moves only through SleepFor or Advance. Each member takes the mutex, so library threads and
 * the test can share the clock.
 */
#include "sim/VirtualClock.h"

namespace sim {

// Subtracting up to an hour from the first reading stays at or after the epoch.
VirtualClock::VirtualClock() : now_(TimePoint{} + std::chrono::hours(1)) {
    KxClock::Install(this);
}

VirtualClock::~VirtualClock() {
    // Installs null, not any clock that was installed before this one.
    KxClock::Install(nullptr);
}

KxClock::TimePoint VirtualClock::Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualClock::SleepFor(Duration duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns at once. Advance moves time without a record, so TotalSlept counts sleeps only.
    sleeps_.push_back(duration);
    now_ += duration;
}

void VirtualClock::Advance(Duration duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
}

std::vector<KxClock::Duration> VirtualClock::Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

KxClock::Duration VirtualClock::TotalSlept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Duration total{};
    for (Duration sleep : sleeps_) {
        total += sleep;
    }
    return total;
}

void VirtualClock::ClearSleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}

}  // namespace sim
