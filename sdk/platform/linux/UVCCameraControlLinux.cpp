/*
 * Forwards V4L2 control reads, writes and queries, and UVC extension-unit queries, as ioctl calls
 * on a descriptor the constructor opens on the camera's node. Every call passes through Request,
 * which refuses a null argument with EFAULT and a missing descriptor with EBADF before any ioctl.
 * Callers therefore see one -1-and-errno convention throughout.
 */
#include "platform/linux/UVCCameraControlLinux.h"

#include <fcntl.h>
#include <linux/usb/video.h>

#include <cerrno>

UVCCameraControlLinux::UVCCameraControlLinux(cameraInfo info)
    : UVCCameraControl(info), info(std::move(info)) {
    // If Open returns a negative value, deviceFd holds none and every later request fails with
    // EBADF; the open is not retried.
    deviceFd.Reset(SystemCalls::Current().Open(this->info.devicePath, O_RDWR | O_NONBLOCK));
}

UVCCameraControlLinux::~UVCCameraControlLinux() = default;

int UVCCameraControlLinux::Request(unsigned long request, void* argument) {
    if (argument == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (!deviceFd) {
        errno = EBADF;
        return -1;
    }
    return SystemCalls::Current().Ioctl(deviceFd.Get(), request, argument);
}

int UVCCameraControlLinux::SetV4L2Control(v4l2_control* control) {
    return Request(VIDIOC_S_CTRL, control);
}

int UVCCameraControlLinux::GetV4L2Control(v4l2_control* control) {
    return Request(VIDIOC_G_CTRL, control);
}

int UVCCameraControlLinux::QueryV4L2Control(v4l2_queryctrl* query) {
    return Request(VIDIOC_QUERYCTRL, query);
}

int UVCCameraControlLinux::ExtensionUnitQuery(TransferRequest request, uint8_t allowedQuery) {
    uvc_xu_control_query* query = std::get<uvc_xu_control_query*>(request);
    if (query == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // A mismatched query code gives EINVAL with no ioctl sent; for example, a UVC_GET_CUR query
    // passed to SetExtensionUnit is refused.
    if (query->query != allowedQuery) {
        errno = EINVAL;
        return -1;
    }
    return Request(UVCIOC_CTRL_QUERY, query);
}

int UVCCameraControlLinux::SetExtensionUnit(TransferRequest request) {
    return ExtensionUnitQuery(request, UVC_SET_CUR);
}

int UVCCameraControlLinux::GetExtensionUnit(TransferRequest request) {
    return ExtensionUnitQuery(request, UVC_GET_CUR);
}
