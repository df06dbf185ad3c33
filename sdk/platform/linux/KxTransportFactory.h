#pragma once

#include <memory>

#include "KestroSDK.h"

class CameraControl;
class CameraStreamer;

// The Linux transports of a camera, chosen by its interface type: the MIPI pair for
// INTERFACE_MIPI_CSI2, the UVC pair for every other value. Empty when the transport for that
// interface cannot be built.
std::unique_ptr<CameraStreamer> MakeCameraStreamer(cameraInfo info);
std::shared_ptr<CameraControl> MakeCameraControl(cameraInfo info);
