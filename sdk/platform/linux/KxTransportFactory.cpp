#include "platform/linux/KxTransportFactory.h"

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"

// No Linux transport is built into the library yet: cameras cannot be opened.
std::unique_ptr<CameraStreamer> MakeCameraStreamer(cameraInfo) {
    return nullptr;
}

std::shared_ptr<CameraControl> MakeCameraControl(cameraInfo) {
    return nullptr;
}
