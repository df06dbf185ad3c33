#pragma once

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <string>

#include "firmware/KxFX20UsbDevice.h"

namespace KxFX20Internal {

// The FX20 bridge over a libusb context of its own, which lives as long as the object.
class LinuxUsbDevice : public UsbDevice {
public:
    LinuxUsbDevice();
    ~LinuxUsbDevice() override;
    LinuxUsbDevice(const LinuxUsbDevice&) = delete;
    LinuxUsbDevice& operator=(const LinuxUsbDevice&) = delete;

    bool open(uint16_t vendorId, uint16_t productId) override;
    void close() override;
    bool isOpen() const override;
    int transferFpgaBitstream(const uint8_t* data, uint32_t size,
                              std::function<void(int)> progress) override;
    int transferFx20Firmware(const uint8_t* data, uint32_t size,
                             std::function<void(int)> progress) override;
    std::string getLastError() const override;

    // Keeps the message as the last error and logs it.
    void setError(const std::string& message);

private:
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    std::string lastError;
    bool opened = false;
    int contextError = 0;  // libusb_init's answer when the context could not be created
};

}  // namespace KxFX20Internal
