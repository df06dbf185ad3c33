#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <variant>

#include "KestroSDK.h"

// A request for the I2C or extension-unit operations: a Linux I2C combined transfer or a UVC
// extension-unit query.
using TransferRequest = std::variant<i2c_rdwr_ioctl_data*, uvc_xu_control_query*>;

// The control transport of a camera. Every operation answers -1 unless the transport implements
// it, so asking a USB control for I2C, or a MIPI control for an extension unit, fails cleanly.
class CameraControl {
public:
    explicit CameraControl(cameraInfo info);
    virtual ~CameraControl();

    virtual int SetV4L2Control(v4l2_control* control);
    virtual int GetV4L2Control(v4l2_control* control);
    virtual int QueryV4L2Control(v4l2_queryctrl* query);
    virtual int I2CWrite(TransferRequest request);
    virtual int I2CRead(TransferRequest request);
    virtual int SetExtensionUnit(TransferRequest request);
    virtual int GetExtensionUnit(TransferRequest request);

protected:
    cameraInfo baseInfo;
};
