/*
 * Answers the ioctls of a Linux i2c-dev node over an I2cBus, with fault injection and an event log
 * kept under one mutex. Ioctl dispatches each request, and I2C_RDWR goes to Transfer. Transfer
 * first checks every message, then applies any injected failure, then runs the messages in order
 * on the bus, and copies read data back only when all of them succeeded. Every retries, time-out
 * and transfer request, failed or not, adds one Event.
 */
#include "sim/SimI2cAdapter.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstring>
#include <string>

namespace sim {

namespace {

// The character-device major number of i2c-dev on Linux; AddI2cAdapter builds each node's device
// number from it.
constexpr unsigned kI2cMajor = 89;
constexpr uint16_t kMaxMessageLength = 8192;

}  // namespace

SimI2cAdapter::SimI2cAdapter(std::shared_ptr<I2cBus> bus) : bus_(std::move(bus)) {}

void SimI2cAdapter::FailNextTransfers(int count, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = count;
    failNextError_ = error;
}

void SimI2cAdapter::FailAllTransfers(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAlwaysError_ = error;
}

void SimI2cAdapter::SetNackError(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    nackError_ = error;
}

std::vector<SimI2cAdapter::Event> SimI2cAdapter::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void SimI2cAdapter::ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

unsigned long SimI2cAdapter::RetriesSetting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retries_;
}

unsigned long SimI2cAdapter::TimeoutSetting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeout_;
}

// Follows the syscall convention: errno carries the error and the return value is -1.
int SimI2cAdapter::Fail(int error) {
    errno = error;
    return -1;
}

int SimI2cAdapter::Ioctl(unsigned long request, void* argument) {
    // I2C_RETRIES and I2C_TIMEOUT carry their value in the argument itself.
    const auto value = reinterpret_cast<unsigned long>(argument);
    switch (request) {
        case I2C_RETRIES: {
            std::lock_guard<std::mutex> lock(mutex_);
            retries_ = value;
            events_.push_back({Event::Kind::Retries, value, 0});
            return 0;
        }
        case I2C_TIMEOUT: {
            std::lock_guard<std::mutex> lock(mutex_);
            // The event is logged before the range check, so a rejected time-out still appears,
            // with EINVAL, and leaves timeout_ unchanged.
            events_.push_back({Event::Kind::Timeout, value, value > INT_MAX ? EINVAL : 0});
            if (value > INT_MAX) {
                return Fail(EINVAL);
            }
            timeout_ = value;
            return 0;
        }
        case I2C_FUNCS: {
            if (argument == nullptr) {
                return Fail(EFAULT);
            }
            *static_cast<unsigned long*>(argument) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
            return 0;
        }
        case I2C_RDWR:
            return Transfer(argument);
        default:
            return SimDevice::Ioctl(request, argument);
    }
}

int SimI2cAdapter::Transfer(void* argument) {
    auto* data = static_cast<i2c_rdwr_ioctl_data*>(argument);
    const unsigned long count = data == nullptr ? 0 : data->nmsgs;
    // finish logs one Transfer event with the message count and turns error 0 into a return of
    // that count, for example 2 for a write-then-read pair.
    auto finish = [&](int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({Event::Kind::Transfer, count, error});
        return error == 0 ? static_cast<int>(count) : Fail(error);
    };
    if (data == nullptr) {
        return finish(EFAULT);
    }
    if (data->msgs == nullptr || data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return finish(EINVAL);
    }
    // All messages are checked before anything reaches the bus, so a bad third message fails the
    // transfer without the first two being sent.
    for (unsigned i = 0; i < data->nmsgs; ++i) {
        const i2c_msg& message = data->msgs[i];
        if (message.len > kMaxMessageLength) {
            return finish(EINVAL);
        }
        if (message.buf == nullptr && message.len > 0) {
            return finish(EFAULT);
        }
        // Block reads whose length comes from the chip are not spoken by this adapter.
        if ((message.flags & I2C_M_RECV_LEN) != 0) {
            return finish(EOPNOTSUPP);
        }
    }
    int nackError;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nackError = nackError_;
        int injected = failAlwaysError_;
        // A permanent failure takes precedence and does not use up the counted one; with
        // FailNextTransfers(2, EIO) the next two valid transfers fail and the third reaches the
        // bus, while invalid transfers are rejected above without using a count.
        if (injected == 0 && failNext_ > 0) {
            --failNext_;
            injected = failNextError_;
        }
        if (injected != 0) {
            events_.push_back({Event::Kind::Transfer, count, injected});
            return Fail(injected);
        }
    }
    // The kernel copies read data back only when the whole transfer succeeded.
    std::vector<std::vector<uint8_t>> reads(data->nmsgs);
    for (unsigned i = 0; i < data->nmsgs; ++i) {
        const i2c_msg& message = data->msgs[i];
        const bool tenBit = (message.flags & I2C_M_TEN) != 0;
        // Ten-bit addresses and addresses above 7 bits are answered as a missing chip, with the
        // NACK errno.
        if (tenBit || message.addr > 0x7f) {
            return finish(nackError);
        }
        const auto address = static_cast<uint8_t>(message.addr);
        bool acknowledged;
        if ((message.flags & I2C_M_RD) != 0) {
            acknowledged = bus_->Read(address, message.len, reads[i]);
            // Pads a short answer with zeros, or trims a long one, so each read copies exactly len
            // bytes.
            reads[i].resize(message.len);
        } else {
            acknowledged =
                bus_->Write(address, std::vector<uint8_t>(message.buf, message.buf + message.len));
        }
        // Messages before the unacknowledged one have already run on the bus, so their writes stay
        // applied while no read data is returned.
        if (!acknowledged) {
            return finish(nackError);
        }
    }
    for (unsigned i = 0; i < data->nmsgs; ++i) {
        if ((data->msgs[i].flags & I2C_M_RD) != 0 && !reads[i].empty()) {
            std::memcpy(data->msgs[i].buf, reads[i].data(), reads[i].size());
        }
    }
    return finish(0);
}

std::shared_ptr<SimI2cAdapter> AddI2cAdapter(SimSystem& system, int number,
                                             std::shared_ptr<I2cBus> bus) {
    auto adapter =
        std::make_shared<SimI2cAdapter>(bus ? std::move(bus) : std::make_shared<I2cBus>());
    // Number 3, for example, gives /dev/i2c-3 with device number 89:3.
    system.AddDevice("/dev/i2c-" + std::to_string(number), adapter,
                     makedev(kI2cMajor, static_cast<unsigned>(number)));
    return adapter;
}

}  // namespace sim
