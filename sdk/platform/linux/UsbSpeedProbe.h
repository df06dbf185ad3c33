#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KestroSDK.h"

struct libusb_device;

// The program that tells a video node's device path (Debian's package udev installs it); looked
// up in PATH.
inline constexpr const char* kUdevadmProgram = "udevadm";

// The sysfs device path of a video node as udev reports it ("udevadm info -q path -n <node>"),
// relative to the sysfs root, without trailing line ends. Empty when udevadm cannot be started
// or fails.
std::optional<std::string> QueryUdevDevicePath(const std::string& devicePath);

// Whether the USB location text (bus "-" port chain, such as 1-1.4) names a whole component of
// `udevPath`, so the device at 1-1 is never taken for the one at 1-10.
bool UsbLocationInPath(const std::string& location, const std::string& udevPath);

// The kernel's name of a USB device's location: bus "-" port chain (1-1.4); empty for a device
// without ports (a root hub) or whose port chain cannot be read.
std::string UsbLocationText(libusb_device* device);

// The speed of the first USB device (in libusb's list order) with the given ids whose location
// is a component of `udevPath`; empty when none is found or libusb cannot be used. Opens and
// closes a private libusb context.
std::optional<KX_USB_DEVICE_SPEED> FindUsbDeviceSpeed(const std::string& udevPath,
                                                      uint16_t vendorId, uint16_t productId);
