/*
 * Camera control for a simulated MIPI sensor without a driver: V4L2 controls go to
 * SimSensorControls through its Ioctl, and both I2C reads and writes go through Transfer, which
 * plays each message of an i2c_rdwr_ioctl_data batch on the simulated I2cBus.
 */
#include "sim/DirectMipiControl.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace sim {

DirectMipiControl::DirectMipiControl(cameraInfo info, std::shared_ptr<I2cBus> bus,
                                     std::shared_ptr<SimSensorControls> controls)
    : CameraControl(std::move(info)), bus_(std::move(bus)), controls_(std::move(controls)) {}

int DirectMipiControl::SetV4L2Control(v4l2_control* control) {
    return controls_->Ioctl(VIDIOC_S_CTRL, control);
}

int DirectMipiControl::GetV4L2Control(v4l2_control* control) {
    return controls_->Ioctl(VIDIOC_G_CTRL, control);
}

int DirectMipiControl::I2CWrite(TransferRequest request) {
    return Transfer(request);
}

int DirectMipiControl::I2CRead(TransferRequest request) {
    return Transfer(request);
}

int DirectMipiControl::Transfer(TransferRequest request) {
    i2c_rdwr_ioctl_data* data = std::get<i2c_rdwr_ioctl_data*>(request);
    // Messages run in order; the first unacknowledged one ends the batch with ENXIO and -1, after
    // earlier messages have already been applied.
    for (uint32_t i = 0; i < data->nmsgs; ++i) {
        i2c_msg& message = data->msgs[i];
        // Only the low eight bits of the message address reach the bus.
        const auto address = static_cast<uint8_t>(message.addr);
        bool acknowledged = false;
        if ((message.flags & I2C_M_RD) != 0) {
            std::vector<uint8_t> bytes;
            acknowledged = bus_->Read(address, message.len, bytes);
            // The buffer is filled only when the bus returned exactly len bytes; an acknowledged
            // read of another size leaves buf unchanged.
            if (acknowledged && bytes.size() == message.len && message.len != 0) {
                std::memcpy(message.buf, bytes.data(), bytes.size());
            }
        } else {
            acknowledged =
                bus_->Write(address, std::vector<uint8_t>(message.buf, message.buf + message.len));
        }
        if (!acknowledged) {
            errno = ENXIO;
            return -1;
        }
    }
    return 0;
}

}  // namespace sim
