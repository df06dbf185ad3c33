#pragma once

#include "platform/linux/UVCCameraControl.h"
#include "platform/linux/UniqueFd.h"

// V4L2 controls and UVC extension-unit queries on a camera's video node. The node is opened by
// the constructor and stays open for the control's life, independently of the streamer. Nothing
// is logged: every failure is -1 with errno set, and callers report it in their own words.
class UVCCameraControlLinux : public UVCCameraControl {
public:
    explicit UVCCameraControlLinux(cameraInfo info);
    ~UVCCameraControlLinux() override;

    int SetV4L2Control(v4l2_control* control) override;
    int GetV4L2Control(v4l2_control* control) override;
    int QueryV4L2Control(v4l2_queryctrl* query) override;
    // Only a UVC_SET_CUR query is sent; any other query code gives -1. The request must hold the
    // extension-unit alternative (std::bad_variant_access otherwise).
    int SetExtensionUnit(TransferRequest request) override;
    // Only a UVC_GET_CUR query is sent; the answer lands in the caller's buffer.
    int GetExtensionUnit(TransferRequest request) override;

private:
    int Request(unsigned long request, void* argument);
    int ExtensionUnitQuery(TransferRequest request, uint8_t allowedQuery);

    cameraInfo info;
    UniqueFd deviceFd;
};
