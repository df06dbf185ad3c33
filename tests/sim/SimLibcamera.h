#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

namespace sim {

// libcamera as the activation pass meets it: a "libcamerasrc" element and a device provider whose
// devices the GStreamer device monitor lists. Both are registered for the object's lifetime; one
// at a time per process.
class SimLibcamera {
public:
    // How a "libcamerasrc" behaves when its pipeline starts.
    enum class Mode {
        Silent,     // plays without a message
        PostError,  // posts an error on the bus
        FailStart,  // refuses the state change
    };

    // One monitored device. No display name: the device has none (GStreamer then reports an
    // empty one); no caps: the monitor drops it, with GStreamer's own critical warnings.
    // Properties are a GstStructure in text form ("props, device.api=libcamera, ...").
    struct Device {
        std::optional<std::string> displayName;
        std::string properties;
        bool caps = true;
    };

    struct Activation {
        std::string cameraName;
        int numBuffers = -1;           // as set; -1 when not set or the element has none
        GstDebugLevel debugThreshold;  // the default debug threshold while it started
    };

    // `numBuffers`: whether the element has the "num-buffers" property. `provider`: whether the
    // device provider is registered at all.
    explicit SimLibcamera(bool numBuffers = true, bool provider = true);
    ~SimLibcamera();
    SimLibcamera(const SimLibcamera&) = delete;
    SimLibcamera& operator=(const SimLibcamera&) = delete;

    void SetDevices(std::vector<Device> devices);
    // The mode of the element for camera `cameraName` (every other camera stays Silent).
    void SetMode(const std::string& cameraName, Mode mode);
    std::vector<Activation> Activations() const;
};

}  // namespace sim
