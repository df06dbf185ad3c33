/*
 * Builds a USB camera control by moving the camera record into its CameraControl base.
 */
#include "platform/linux/UVCCameraControl.h"

#include <utility>

UVCCameraControl::UVCCameraControl(cameraInfo info) : CameraControl(std::move(info)) {}

UVCCameraControl::~UVCCameraControl() = default;
