#pragma once

#include <memory>

#include "core/CameraControl.h"
#include "sim/I2cBus.h"
#include "sim/SimSensorControls.h"

namespace sim {

// A MIPI camera's control that hands its I2C messages straight to a simulated bus (each message
// as the adapter puts it on the wire; the first one not acknowledged fails the transfer with
// ENXIO) and its V4L2 controls straight to the sensor sub-device, without device nodes. For
// tests of the cameras above the control; the control itself is tested on its own.
class DirectMipiControl : public CameraControl {
public:
    DirectMipiControl(cameraInfo info, std::shared_ptr<I2cBus> bus,
                      std::shared_ptr<SimSensorControls> controls);

    int SetV4L2Control(v4l2_control* control) override;
    int GetV4L2Control(v4l2_control* control) override;
    int I2CWrite(TransferRequest request) override;
    int I2CRead(TransferRequest request) override;

private:
    int Transfer(TransferRequest request);

    std::shared_ptr<I2cBus> bus_;
    std::shared_ptr<SimSensorControls> controls_;
};

}  // namespace sim
