/*
 * Enumerates the Cypress-vendor USB devices through libusb and records those of a known kind as
 * cameraInfo entries. When a device can be opened, its product, manufacturer and serial strings
 * are read first and passed to KxClassifyCypressDevice. Each entry's location comes from
 * KxCypressDeviceLocation, which prefers the resolved sysfs directory and otherwise uses the
 * /dev/bus/usb node path built by UsbDevicePath.
 */
#include "firmware/KxCypressDeviceUtilLinux.h"

#include <libusb.h>

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/KxLogger.h"
#include "firmware/KxCypressDeviceUtil.h"
#include "platform/linux/CanonicalPath.h"
#include "platform/linux/LibusbHandles.h"
#include "platform/linux/UsbSpeedProbe.h"

namespace {

constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr int kStringDescriptorSize = 256;

std::string ReadStringDescriptor(libusb_device_handle* handle, uint8_t index) {
    // In USB a string index of 0 means the device has no such string, so no read is tried; a null
    // handle likewise gives an empty string.
    if (handle == nullptr || index == 0) {
        return {};
    }
    std::array<unsigned char, kStringDescriptorSize> buffer{};
    const int length =
        libusb_get_string_descriptor_ascii(handle, index, buffer.data(), kStringDescriptorSize);
    // A negative libusb error and a zero-length string both yield an empty result, which the
    // classifier sees as no text.
    if (length < 1) {
        return {};
    }
    // libusb never reports more than it was given room for; the bound keeps that so.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

std::string UsbDevicePath(libusb_device* device) {
    // Bus and address are zero-padded to three digits: bus 1, address 5 gives
    // /dev/bus/usb/001/005.
    return fmt::format("/dev/bus/usb/{:03d}/{:03d}", libusb_get_bus_number(device),
                       libusb_get_device_address(device));
}

}  // namespace

std::string KxCypressDeviceLocation(libusb_device* device) {
    const std::string name = UsbLocationText(device);
    if (name.empty()) {
        return UsbDevicePath(device);
    }
    const std::string joined = "/sys/bus/usb/devices/" + name;
    std::string resolved = WeaklyCanonicalPath(joined);
    // An empty resolution falls back to the joined, unresolved sysfs path.
    return resolved.empty() ? joined : resolved;
}

int KxEnumerateCypressDevices(std::vector<cameraInfo>& devices) {
    // Cleared first, so every failure return below leaves the list empty.
    devices.clear();
    libusb_context* rawContext = nullptr;
    const int initResult = libusb_init(&rawContext);
    if (initResult < 0) {
        KXLOG_ERROR("Failed to initialize libusb: {}", libusb_error_name(initResult));
        return initResult;
    }
    LibusbContext context(rawContext);
    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &rawList);
    if (count < 0) {
        KXLOG_ERROR("Failed to get USB device list: {}",
                    libusb_error_name(static_cast<int>(count)));
        return static_cast<int>(count);
    }
    LibusbDeviceList list(rawList);

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list.get()[i];
        libusb_device_descriptor descriptor{};
        // Devices whose descriptor cannot be read are skipped together with those of other
        // vendors.
        if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
            descriptor.idVendor != kCypressVendorId) {
            continue;
        }
        // A device that cannot be opened (no permission, say) is classified by its id alone.
        std::string product;
        std::string manufacturer;
        std::string serial;
        libusb_device_handle* rawHandle = nullptr;
        if (libusb_open(device, &rawHandle) == 0) {
            LibusbDeviceHandle handle(rawHandle);
            product = ReadStringDescriptor(handle.get(), descriptor.iProduct);
            manufacturer = ReadStringDescriptor(handle.get(), descriptor.iManufacturer);
            serial = ReadStringDescriptor(handle.get(), descriptor.iSerialNumber);
        }
        KxCypressDeviceType type = KxCypressDeviceType::Unknown;
        // Only a known kind is recorded; with empty strings, only the two FX3 product ids can
        // still match.
        if (!KxClassifyCypressDevice(descriptor.idProduct, product, manufacturer, type)) {
            continue;
        }
        cameraInfo record;
        // Taken before the push, so indices run 0, 1, 2… over recorded devices only, not over
        // libusb's full list.
        record.index = static_cast<int32_t>(devices.size());
        record.cardName = KxSelectCypressDeviceName(product, manufacturer, type);
        record.deviceName = record.cardName;
        record.devicePath = UsbDevicePath(device);
        record.locationPath = KxCypressDeviceLocation(device);
        record.serialNumber = serial;
        record.vendorId = descriptor.idVendor;
        record.productId = descriptor.idProduct;
        devices.push_back(std::move(record));
    }
    return static_cast<int>(devices.size());
}
