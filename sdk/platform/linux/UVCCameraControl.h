#pragma once

#include "core/CameraControl.h"

// The control transport of cameras on the USB interface.
class UVCCameraControl : public CameraControl {
public:
    explicit UVCCameraControl(cameraInfo info);
    ~UVCCameraControl() override;
};
