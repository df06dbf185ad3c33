#include "platform/linux/KxTransportFactory.h"

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "platform/linux/UVCCameraControlLinux.h"

// The streamers and the MIPI control are not built into the library yet, so no camera can be
// opened for streaming; a USB camera's control is created all the same (Open keeps it).
std::unique_ptr<CameraStreamer> MakeCameraStreamer(cameraInfo) {
    return nullptr;
}

std::shared_ptr<CameraControl> MakeCameraControl(cameraInfo info) {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        return nullptr;
    }
    return std::make_shared<UVCCameraControlLinux>(std::move(info));
}
