/*
 * Simulates a sensor's V4L2 controls: a value per control ID, answered through VIDIOC_S_CTRL and
 * VIDIOC_G_CTRL ioctls. A test must Define an ID first, since unknown IDs fail with EINVAL.
 * RefuseSet and RefuseGet can make either request fail with a chosen errno. Every accepted set is
 * logged for Writes and passed on to the listener for its ID. All state sits behind one mutex.
 */
#include "sim/SimSensorControls.h"

#include <linux/videodev2.h>

#include <cerrno>

namespace sim {

namespace {

// Follows the ioctl convention of returning -1 with errno set.
int Fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

void SimSensorControls::Define(uint32_t id, int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = value;
}

void SimSensorControls::SetValue(uint32_t id, int32_t value) {
    Define(id, value);
}

int32_t SimSensorControls::Value(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(id);
    // An unknown ID reads as 0 here, whereas Ioctl refuses it.
    return found == values_.end() ? 0 : found->second;
}

void SimSensorControls::RefuseSet(uint32_t id, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An error of 0 lifts the refusal.
    if (error == 0) {
        refusedSets_.erase(id);
    } else {
        refusedSets_[id] = error;
    }
}

void SimSensorControls::RefuseGet(uint32_t id, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error == 0) {
        refusedGets_.erase(id);
    } else {
        refusedGets_[id] = error;
    }
}

std::vector<SimSensorControls::Write> SimSensorControls::Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can read it without holding the lock.
    return writes_;
}

void SimSensorControls::ClearWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

int SimSensorControls::Ioctl(unsigned long request, void* argument) {
    if (request != VIDIOC_S_CTRL && request != VIDIOC_G_CTRL) {
        return Fail(ENOTTY);
    }
    if (argument == nullptr) {
        return Fail(EFAULT);
    }
    auto& control = *static_cast<v4l2_control*>(argument);
    std::function<void(int32_t)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto value = values_.find(control.id);
        if (value == values_.end()) {
            // The unknown-ID check runs before any refusal, so a refusal set on an undefined ID
            // never shows.
            return Fail(EINVAL);
        }
        const auto& refused = request == VIDIOC_S_CTRL ? refusedSets_ : refusedGets_;
        if (auto error = refused.find(control.id); error != refused.end()) {
            // A refused set stores no value and logs no write.
            return Fail(error->second);
        }
        if (request != VIDIOC_S_CTRL) {
            control.value = value->second;
            return 0;
        }
        value->second = control.value;
        writes_.push_back({control.id, control.value});
        if (auto found = listeners_.find(control.id); found != listeners_.end()) {
            // The listener is copied so it can be called after the lock is released.
            listener = found->second;
        }
    }
    // Outside the lock: the listener may act on other simulated devices.
    if (listener) {
        listener(control.value);
    }
    return 0;
}

void SimSensorControls::SetListener(uint32_t id, std::function<void(int32_t)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_[id] = std::move(listener);
}

}  // namespace sim
