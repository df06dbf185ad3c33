#pragma once

#include <vector>

#include "KestroSDK.h"

// Lists the cameras of the machine.
class PlatformCameraList {
public:
    virtual ~PlatformCameraList() = default;
    // Replaces `cameras` with the current camera list; 0.
    virtual int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) = 0;
};
