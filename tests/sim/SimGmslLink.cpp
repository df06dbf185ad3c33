/*
 * Keeps the state of one simulated GMSL link behind one mutex. The fluent setters change
 * thresholds, rate and scripted counts. The chips push amplitudes, each of which is appended to
 * that direction's history, and pull lock and error counts. Error counts are worked out only when
 * read, in Take, from the virtual time since that direction's counter was last read.
 */
#include "sim/SimGmslLink.h"

#include <algorithm>
#include <utility>

namespace sim {

SimGmslLink::SimGmslLink() {
    forward_.amplitude = kNominalForwardMv;
    reverse_.amplitude = kNominalReverseMv;
    // Both directions start their error interval at construction, so the first counter read counts
    // from then.
    forward_.lastRead = reverse_.lastRead = KxClock::Current().Now();
}

SimGmslLink& SimGmslLink::ForwardLockBelow(int mv) {
    std::lock_guard lock(mutex_);
    forward_.lockMv = mv;
    return *this;
}

SimGmslLink& SimGmslLink::ForwardErrorsBelow(int mv) {
    std::lock_guard lock(mutex_);
    forward_.errorMv = mv;
    return *this;
}

SimGmslLink& SimGmslLink::ReverseLockBelow(int mv) {
    std::lock_guard lock(mutex_);
    reverse_.lockMv = mv;
    return *this;
}

SimGmslLink& SimGmslLink::ReverseErrorsBelow(int mv) {
    std::lock_guard lock(mutex_);
    reverse_.errorMv = mv;
    return *this;
}

SimGmslLink& SimGmslLink::ErrorsPerSecond(int rate) {
    std::lock_guard lock(mutex_);
    errorsPerSecond_ = rate;
    return *this;
}

SimGmslLink& SimGmslLink::ScriptForwardErrors(std::vector<uint8_t> counts) {
    std::lock_guard lock(mutex_);
    forward_.scripted.assign(counts.begin(), counts.end());
    return *this;
}

SimGmslLink& SimGmslLink::ScriptReverseErrors(std::vector<uint8_t> counts) {
    std::lock_guard lock(mutex_);
    reverse_.scripted.assign(counts.begin(), counts.end());
    return *this;
}

void SimGmslLink::SetForwardAmplitude(int mv) {
    std::lock_guard lock(mutex_);
    forward_.amplitude = mv;
    // Only amplitudes set through these calls land in the history; the nominal start values from
    // the constructor do not.
    forward_.history.push_back(mv);
}

void SimGmslLink::SetReverseAmplitude(int mv) {
    std::lock_guard lock(mutex_);
    reverse_.amplitude = mv;
    reverse_.history.push_back(mv);
}

int SimGmslLink::ForwardAmplitude() const {
    std::lock_guard lock(mutex_);
    return forward_.amplitude;
}

int SimGmslLink::ReverseAmplitude() const {
    std::lock_guard lock(mutex_);
    return reverse_.amplitude;
}

bool SimGmslLink::Locked() const {
    std::lock_guard lock(mutex_);
    // With the default INT_MIN thresholds this holds for any amplitude; lock needs both
    // directions, so either amplitude dropping below its threshold unlocks the link.
    return forward_.amplitude >= forward_.lockMv && reverse_.amplitude >= reverse_.lockMv;
}

uint8_t SimGmslLink::Take(Direction& direction) {
    const KxClock::TimePoint now = KxClock::Current().Now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - direction.lastRead).count();
    // The interval restarts on every read, scripted and error-free ones included, so errors never
    // pile up across reads.
    direction.lastRead = now;
    if (!direction.scripted.empty()) {
        const uint8_t count = direction.scripted.front();
        direction.scripted.pop_front();
        return count;
    }
    if (direction.amplitude >= direction.errorMv) {
        return 0;
    }
    // For example, 10 errors per second and 350 ms since the last read give 3500 / 1000 = 3; 30 s
    // give 300, which the clamp holds at the counter's 255.
    const long long count = static_cast<long long>(elapsed) * errorsPerSecond_ / 1000;
    return static_cast<uint8_t>(std::clamp<long long>(count, 0, 255));
}

uint8_t SimGmslLink::TakeForwardErrors() {
    std::lock_guard lock(mutex_);
    return Take(forward_);
}

uint8_t SimGmslLink::TakeReverseErrors() {
    std::lock_guard lock(mutex_);
    return Take(reverse_);
}

std::vector<int> SimGmslLink::ForwardHistory() const {
    std::lock_guard lock(mutex_);
    return forward_.history;
}

std::vector<int> SimGmslLink::ReverseHistory() const {
    std::lock_guard lock(mutex_);
    return reverse_.history;
}

}  // namespace sim
