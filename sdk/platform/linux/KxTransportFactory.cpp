/*
 * Builds a camera's Linux streamer and control transport from its description. A MIPI CSI-2
 * interface type selects the MIPI classes and any other value selects the UVC ones. The streamer
 * comes back with sole ownership and the control comes back shared.
 */
#include "platform/linux/KxTransportFactory.h"

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "platform/linux/MIPICameraControl.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/UVCCameraControlLinux.h"
#include "platform/linux/UVCCameraStreamerLinux.h"

std::unique_ptr<CameraStreamer> MakeCameraStreamer(cameraInfo info) {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        return std::make_unique<MIPICameraStreamer>(std::move(info));
    }
    return std::make_unique<UVCCameraStreamerLinux>(std::move(info));
}

std::shared_ptr<CameraControl> MakeCameraControl(cameraInfo info) {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        return std::make_shared<MIPICameraControl>(std::move(info));
    }
    return std::make_shared<UVCCameraControlLinux>(std::move(info));
}
