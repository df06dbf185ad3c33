/*
 * Default transport operations, each failing with -1, so a subclass overrides only what its
 * transport supports.
 */
#include "core/CameraControl.h"

#include <utility>

// Keeps its own copy of the camera's info for subclasses.
CameraControl::CameraControl(cameraInfo info) : baseInfo(std::move(info)) {}

CameraControl::~CameraControl() = default;

int CameraControl::SetV4L2Control(v4l2_control*) {
    return -1;
}
int CameraControl::GetV4L2Control(v4l2_control*) {
    return -1;
}
int CameraControl::QueryV4L2Control(v4l2_queryctrl*) {
    return -1;
}
int CameraControl::I2CWrite(TransferRequest) {
    return -1;
}
int CameraControl::I2CRead(TransferRequest) {
    return -1;
}
int CameraControl::SetExtensionUnit(TransferRequest) {
    return -1;
}
int CameraControl::GetExtensionUnit(TransferRequest) {
    return -1;
}
