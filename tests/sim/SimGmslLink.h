#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "core/KxClock.h"

namespace sim {

// The physical side of one GMSL link between a serializer and one link of a deserializer: the
// forward amplitude (serializer to deserializer) follows the serializer's TX code, the reverse
// amplitude the deserializer's TX register for that link. Lock and errors are worked out when a
// chip register is read, never latched: the link is locked while both amplitudes are at or above
// their lock thresholds; below its error threshold a direction counts errors at `errorsPerSecond`
// of virtual time, and reading a counter clears it. Scripted error counts are answered first.
// The thresholds default to an ideal link that never fails.
class SimGmslLink {
public:
    static constexpr int kNominalForwardMv = 409;  // the serializer's TX code at power-on
    static constexpr int kNominalReverseMv = 250;  // the deserializer's automatic TX amplitude

    SimGmslLink();

    // Fluent set-up: the amplitude below which the link drops lock or counts errors.
    SimGmslLink& ForwardLockBelow(int mv);
    SimGmslLink& ForwardErrorsBelow(int mv);
    SimGmslLink& ReverseLockBelow(int mv);
    SimGmslLink& ReverseErrorsBelow(int mv);
    SimGmslLink& ErrorsPerSecond(int rate);
    // The next reads of a counter answer these values, one each, before the model's own count.
    SimGmslLink& ScriptForwardErrors(std::vector<uint8_t> counts);
    SimGmslLink& ScriptReverseErrors(std::vector<uint8_t> counts);

    // Called by the chips.
    void SetForwardAmplitude(int mv);
    void SetReverseAmplitude(int mv);
    int ForwardAmplitude() const;
    int ReverseAmplitude() const;
    bool Locked() const;
    // The counter's value, which the read clears.
    uint8_t TakeForwardErrors();
    uint8_t TakeReverseErrors();

    // Every forward and reverse amplitude the chips applied, in order.
    std::vector<int> ForwardHistory() const;
    std::vector<int> ReverseHistory() const;

private:
    struct Direction {
        int amplitude = 0;
        int lockMv = std::numeric_limits<int>::min();
        int errorMv = std::numeric_limits<int>::min();
        std::deque<uint8_t> scripted;
        KxClock::TimePoint lastRead;
        std::vector<int> history;
    };
    uint8_t Take(Direction& direction);

    mutable std::mutex mutex_;
    Direction forward_;
    Direction reverse_;
    int errorsPerSecond_ = 10;
};

}  // namespace sim
