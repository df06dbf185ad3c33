#pragma once

#include "core/CameraControl.h"
#include "platform/linux/UniqueFd.h"

// The control transport of a MIPI camera: V4L2 controls on the image sensor's sub-device node and
// combined I2C transfers on the camera's I2C character device. Both nodes are opened by the
// constructor and held until destruction. A MIPI camera has no extension unit and no control
// query: those operations keep the base's -1 and touch no device.
class MIPICameraControl : public CameraControl {
public:
    explicit MIPICameraControl(cameraInfo info);
    ~MIPICameraControl() override;

    // One VIDIOC_S_CTRL / VIDIOC_G_CTRL on the sub-device; the ioctl's result unchanged.
    int SetV4L2Control(v4l2_control* control) override;
    int GetV4L2Control(v4l2_control* control) override;
    // Both send the transfer as it is: each message carries its own direction. The request must
    // hold the I2C alternative (std::bad_variant_access otherwise).
    int I2CWrite(TransferRequest request) override;
    int I2CRead(TransferRequest request) override;

    // One combined transfer with the adapter's retry count and time-out set first, tried up to
    // ten times; 0 on success, -1 (logged) on failure. Read messages are filled in place.
    int ReadWriteI2C(i2c_rdwr_ioctl_data* data);

private:
    int SubdeviceRequest(unsigned long request, v4l2_control* control);

    cameraInfo info;
    UniqueFd i2cFd;
    UniqueFd subdevFd;
    // Why the I2C device could not be opened, for the message of every later transfer.
    int i2cOpenError = 0;
};
