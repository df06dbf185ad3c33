/*
 * Finds the USB speed of a camera from its video node. udevadm supplies the node's sysfs device
 * path, and each libusb device with matching vendor and product ids is tested by turning its bus
 * and port chain into location text and looking for that text as a whole path component. The first
 * device that passes has its libusb speed mapped onto KX_USB_DEVICE_SPEED.
 */
#include "platform/linux/UsbSpeedProbe.h"

#include <libusb.h>

#include <memory>
#include <string_view>

#include "platform/linux/ChildProcess.h"
#include "platform/linux/LibusbHandles.h"

namespace {

// USB allows at most seven tiers below the root hub.
constexpr int kMaxPortDepth = 7;

// Values not listed, including LIBUSB_SPEED_UNKNOWN, map to USB_DEVICE_SPEED_UNKNOWN, so a matched
// device always yields a value rather than nullopt.
KX_USB_DEVICE_SPEED SpeedFromLibusb(int speed) {
    switch (speed) {
        case LIBUSB_SPEED_LOW:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_LOW;
        case LIBUSB_SPEED_FULL:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_FULL;
        case LIBUSB_SPEED_HIGH:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_HIGH;
        case LIBUSB_SPEED_SUPER:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_SUPER;
        case LIBUSB_SPEED_SUPER_PLUS:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_SUPER_PLUS;
        default:
            return KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_UNKNOWN;
    }
}

}  // namespace

std::string UsbLocationText(libusb_device* device) {
    uint8_t ports[kMaxPortDepth];
    // libusb returns the number of ports written, 0 for a root hub, or a negative error such as a
    // chain deeper than the array; the last two give empty text. Example: bus 1 with ports {1, 4}
    // gives "1-1.4".
    int count = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    if (count <= 0) {
        return {};
    }
    std::string location = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            location += '.';
        }
        location += std::to_string(ports[i]);
    }
    return location;
}

std::optional<std::string> QueryUdevDevicePath(const std::string& devicePath) {
    ChildProcessResult udevadm =
        RunChildProcess({kUdevadmProgram, "info", "-q", "path", "-n", devicePath});
    // Only a reported failure discards the answer; a status nobody could collect says nothing
    // against the output read.
    if (!udevadm.started || (udevadm.exitedNormally && udevadm.exitCode != 0)) {
        return std::nullopt;
    }
    std::string path = std::move(udevadm.output);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
        path.pop_back();
    }
    return path;
}

bool UsbLocationInPath(const std::string& location, const std::string& udevPath) {
    if (location.empty()) {
        return false;
    }
    std::string_view rest = udevPath;
    // Example: for location "1-1" and a path holding ".../1-1/1-1:1.0/...", the component
    // "1-1:1.0" does not match but "1-1" does. A leading slash only yields an empty first
    // component, which never matches because an empty location has already returned false.
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == location) {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return false;
}

std::optional<KX_USB_DEVICE_SPEED> FindUsbDeviceSpeed(const std::string& udevPath,
                                                      uint16_t vendorId, uint16_t productId) {
    libusb_context* rawContext = nullptr;
    if (libusb_init(&rawContext) != 0) {
        return std::nullopt;
    }
    LibusbContext context(rawContext);
    libusb_device** rawList = nullptr;
    ssize_t count = libusb_get_device_list(context.get(), &rawList);
    if (count < 0) {
        return std::nullopt;
    }
    LibusbDeviceList list(rawList);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list.get()[i];
        libusb_device_descriptor descriptor{};
        // A device whose descriptor cannot be read is skipped just like one with other ids.
        if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
            descriptor.idVendor != vendorId || descriptor.idProduct != productId ||
            !UsbLocationInPath(UsbLocationText(device), udevPath)) {
            continue;
        }
        return SpeedFromLibusb(libusb_get_device_speed(device));
    }
    return std::nullopt;
}
