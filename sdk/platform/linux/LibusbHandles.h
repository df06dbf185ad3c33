#pragma once

#include <libusb.h>

#include <memory>

// Owners of the libusb objects a call opens, so that every path out of the call releases them.

struct LibusbContextExit {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using LibusbContext = std::unique_ptr<libusb_context, LibusbContextExit>;

// Frees the list and drops its references to the devices.
struct LibusbDeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using LibusbDeviceList = std::unique_ptr<libusb_device*, LibusbDeviceListFree>;

struct LibusbDeviceClose {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using LibusbDeviceHandle = std::unique_ptr<libusb_device_handle, LibusbDeviceClose>;
