#pragma once

#include <libusb.h>

#include <vector>

// Owns the handles, the device list and the libusb initialisation of one enumeration of the
// Cypress device table; releases each once.
class KxCyUsbEnumeration {
public:
    KxCyUsbEnumeration() = default;
    KxCyUsbEnumeration(std::vector<libusb_device_handle*> handles, libusb_device** list,
                       bool libusbInitialised);
    ~KxCyUsbEnumeration();
    KxCyUsbEnumeration(KxCyUsbEnumeration&& other) noexcept;
    KxCyUsbEnumeration& operator=(KxCyUsbEnumeration&& other) noexcept;
    KxCyUsbEnumeration(const KxCyUsbEnumeration&) = delete;
    KxCyUsbEnumeration& operator=(const KxCyUsbEnumeration&) = delete;

    const std::vector<libusb_device_handle*>& Handles() const { return handles_; }

private:
    void Release();

    std::vector<libusb_device_handle*> handles_;
    libusb_device** list_ = nullptr;
    bool libusbInitialised_ = false;
};
