#include "platform/linux/MIPICameraControl.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

// The adapter retries a transfer this often on lost arbitration before it reports failure.
constexpr uintptr_t kAdapterRetries = 5;
// In the kernel's unit of 10 ms: 1.5 s.
constexpr uintptr_t kAdapterTimeout = 150;
constexpr int kTransferAttempts = 10;
// Between failed attempts, and after every successful transfer so that the camera's MCU has
// taken the message before the next one arrives.
constexpr std::chrono::milliseconds kTransferPause{1};

// I2C_RETRIES and I2C_TIMEOUT take their value as the argument itself, not through a pointer.
void* ValueArgument(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

}  // namespace

MIPICameraControl::MIPICameraControl(cameraInfo info) : CameraControl(info), info(std::move(info)) {
    SystemCalls& calls = SystemCalls::Current();
    i2cFd.Reset(calls.Open(this->info.i2cDevicePath, O_RDWR | O_NONBLOCK));
    if (!i2cFd) {
        i2cOpenError = errno;
    }
    subdevFd.Reset(calls.Open(this->info.sensorEntityName, O_RDWR | O_NONBLOCK));
}

MIPICameraControl::~MIPICameraControl() = default;

int MIPICameraControl::SubdeviceRequest(unsigned long request, v4l2_control* control) {
    if (!subdevFd) {
        errno = EBADF;
        return -1;
    }
    return SystemCalls::Current().Ioctl(subdevFd.Get(), request, control);
}

int MIPICameraControl::SetV4L2Control(v4l2_control* control) {
    return SubdeviceRequest(VIDIOC_S_CTRL, control);
}

int MIPICameraControl::GetV4L2Control(v4l2_control* control) {
    return SubdeviceRequest(VIDIOC_G_CTRL, control);
}

int MIPICameraControl::I2CWrite(TransferRequest request) {
    return ReadWriteI2C(std::get<i2c_rdwr_ioctl_data*>(request));
}

int MIPICameraControl::I2CRead(TransferRequest request) {
    return ReadWriteI2C(std::get<i2c_rdwr_ioctl_data*>(request));
}

int MIPICameraControl::ReadWriteI2C(i2c_rdwr_ioctl_data* data) {
    if (!i2cFd) {
        KXLOG_ERROR("Failed to open I2C device '{}'. error: {}", info.i2cDevicePath,
                    std::strerror(i2cOpenError));
        return -1;
    }
    SystemCalls& calls = SystemCalls::Current();
    // Set again before every transfer: another program may have changed the adapter's settings.
    if (calls.Ioctl(i2cFd.Get(), I2C_RETRIES, ValueArgument(kAdapterRetries)) < 0) {
        KXLOG_ERROR("Failed to set retry times: {}", std::strerror(errno));
        return -1;
    }
    if (calls.Ioctl(i2cFd.Get(), I2C_TIMEOUT, ValueArgument(kAdapterTimeout)) < 0) {
        KXLOG_ERROR("Failed to set timeout: {}", std::strerror(errno));
        return -1;
    }
    for (int attempt = 1;; ++attempt) {
        if (calls.Ioctl(i2cFd.Get(), I2C_RDWR, data) >= 0) {
            kx::SleepFor(kTransferPause);
            return 0;
        }
        const int error = errno;
        if (attempt == kTransferAttempts) {
            KXLOG_ERROR("Failed to write to the i2c bus: {}", std::strerror(error));
            return -1;
        }
        kx::SleepFor(kTransferPause);
    }
}
