#pragma once

#include <vector>

#include "platform/linux/KxMIPIDeviceEnumerator.h"

// The libcamera activation pass: starts libcamera's cameras once so that the media links
// libcamera sets up are enabled before the MIPI cameras are enumerated. Appends no camera. The
// pass itself is not part of the library yet, so it activates nothing.
class KxMIPIEnumeratorLibcam : public KxMIPIDeviceEnumerator {
public:
    KxMIPIEnumeratorLibcam();
    ~KxMIPIEnumeratorLibcam() override;

    int Enumerate(std::vector<cameraInfo>& cameras) override;
};
