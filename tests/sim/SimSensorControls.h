#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/SimSystem.h"

namespace sim {

// The V4L2 controls of a MIPI camera's sensor sub-device as the maker's sensor driver offers
// them: VIDIOC_S_CTRL and VIDIOC_G_CTRL on the ids it holds, EINVAL for any other id, and a
// chosen errno for a refused id. Takes any value (the driver judges nothing here) and records
// every accepted write.
class SimSensorControls : public SimDevice {
public:
    struct Write {
        uint32_t id = 0;
        int32_t value = 0;
        bool operator==(const Write&) const = default;
    };

    // Holds `id` from now on, with `value`.
    void Define(uint32_t id, int32_t value = 0);
    void SetValue(uint32_t id, int32_t value);
    int32_t Value(uint32_t id) const;
    // Faults: setting (or reading) `id` fails with `error` while set; 0 clears it.
    void RefuseSet(uint32_t id, int error);
    void RefuseGet(uint32_t id, int error);

    // Told every value an accepted VIDIOC_S_CTRL stores in `id`.
    void SetListener(uint32_t id, std::function<void(int32_t)> listener);

    std::vector<Write> Writes() const;
    void ClearWrites();

    int Ioctl(unsigned long request, void* argument) override;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, int32_t> values_;
    std::map<uint32_t, int> refusedSets_;
    std::map<uint32_t, int> refusedGets_;
    std::vector<Write> writes_;
    std::map<uint32_t, std::function<void(int32_t)>> listeners_;
};

}  // namespace sim
