#pragma once

#include <string>
#include <vector>

#include "KestroSDK.h"

struct libusb_device;

// Lists the Cypress (vendor 0x04B4) USB devices that can take USB-bridge firmware, in libusb's
// order, as camera records: display name (as card and device name), device node path, resolved
// sysfs location, serial number and ids; every other field zero or empty. Replaces `devices` and
// returns the number listed, or the negative libusb error when libusb cannot be initialised or
// cannot list the devices (the list is then empty). Uses a libusb context of its own.
int KxEnumerateCypressDevices(std::vector<cameraInfo>& devices);

// The device's sysfs directory as the video-device lister records a camera's location, so a
// camera and the boot loader it turns into on the same port compare equal; the device node path
// when the port chain cannot be read.
std::string KxCypressDeviceLocation(libusb_device* device);
