#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/CameraStreamer.h"

namespace sim {

// A capture destination that records every size it is asked for and hands out memory of exactly
// that size (so a copy past it shows under the sanitizers), or throws std::bad_alloc as a caller
// out of memory does.
class RecordingDestination final : public FrameDestination {
public:
    explicit RecordingDestination(std::size_t capacity, bool throws = false)
        : FrameDestination(capacity), throws(throws) {}

    uint8_t* Reserve(std::size_t bytes) override {
        asked.push_back(bytes);
        if (throws) {
            throw std::bad_alloc();
        }
        frame.assign(bytes, 0);
        return frame.data();
    }

    std::vector<std::size_t> asked;
    std::vector<uint8_t> frame;

private:
    bool throws;
};

}  // namespace sim
