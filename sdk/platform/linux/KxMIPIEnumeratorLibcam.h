#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "platform/linux/KxMIPIDeviceEnumerator.h"

// The libcamera activation pass: runs a short libcamerasrc pipeline on every libcamera camera
// once, so that the media links libcamera sets up for a running camera are enabled before the
// MIPI cameras are enumerated. Appends no camera.
class KxMIPIEnumeratorLibcam : public KxMIPIDeviceEnumerator {
public:
    // Selects and opens the board's media device.
    KxMIPIEnumeratorLibcam();
    ~KxMIPIEnumeratorLibcam() override;

    // 0, or -1 when the device monitor failed or some camera did not activate.
    int Enumerate(std::vector<cameraInfo>& cameras) override;

    // The names of the media graph's maker sensors.
    std::vector<std::string> GetSensorEntities();
    // Activates every libcamera device of the list; -1 when any activation failed.
    int ActivateLibcameraDevices(GList* devices);
    // Plays a one-buffer libcamerasrc pipeline on `cameraPath` briefly; 0, or -1.
    int ActivateLibcameraPath(const std::string& cameraPath, const std::string& displayName);
};

namespace kx::mipi::libcam {

// The libcamera camera path of a monitored device: its "api.libcamera.path", else `fallback`
// (its display name); false for devices that are not libcamera's or have neither.
bool TryGetLibcameraPath(const GstStructure* properties, const std::string& fallback,
                         std::string& cameraPath);

}  // namespace kx::mipi::libcam
