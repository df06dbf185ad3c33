#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "KestroSDK.h"
#include "core/KxReadConfig.h"

// Finds MIPI CSI-2 cameras behind the board's media controller. Enumerate appends the cameras it
// finds and may throw exceptions derived from std::exception.
class KxMIPIDeviceEnumerator {
public:
    virtual ~KxMIPIDeviceEnumerator() = default;
    virtual int Enumerate(std::vector<cameraInfo>& cameras) = 0;
};

// How a camera lister gets its MIPI enumerators: the media-controller enumerator, built once
// from the lister's configuration, and the libcamera activation pass, built for each MIPI pass.
struct KxMIPIEnumeratorSource {
    std::function<std::unique_ptr<KxMIPIDeviceEnumerator>(ConfigMap& config)> makeV4L2;
    std::function<std::unique_ptr<KxMIPIDeviceEnumerator>()> makeLibcam;

    // The platform's own enumerators.
    static KxMIPIEnumeratorSource Platform();
};
