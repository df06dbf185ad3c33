/*
 * Checks how Cypress USB devices (vendor 0x04B4) are classified, named and enumerated, using a
 * simulated filesystem and a fake libusb bus. Each test builds its own `sim::SimSystem` and
 * `sim::FakeUsb`, fills the bus with records made by `Cypress()`, and then calls the SDK
 * functions. Classification is checked case by case against product ids and product or
 * manufacturer text. Enumeration is checked through the `cameraInfo` entries it fills and the
 * count it returns. The failure tests check that libusb error codes come back to the caller and
 * are logged by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxCypressDeviceUtil.h"
#include "firmware/KxCypressDeviceUtilLinux.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"

namespace {

using T = KxCypressDeviceType;

// Every record gets vendor 0x04B4, so callers vary only bus, port chain, address, product id and
// strings; the strings default to empty, as for a device whose descriptors were not read.
sim::FakeUsb::Device Cypress(uint8_t bus, std::vector<uint8_t> ports, uint8_t address,
                             uint16_t productId, std::string product = {},
                             std::string manufacturer = {}) {
    sim::FakeUsb::Device device;
    device.bus = bus;
    device.ports = std::move(ports);
    device.address = address;
    device.vendorId = 0x04B4;
    device.productId = productId;
    device.product = std::move(product);
    device.manufacturer = std::move(manufacturer);
    return device;
}

}  // namespace

TEST(CypressDevices, Classification) {
    struct Case {
        uint16_t productId;
        const char* product;
        const char* manufacturer;
        T type;
    };
    // Product id 0x0053 counts as SD3Boot only together with "WestBridge", and 0x0054 does not.
    // 0x00F3 means FX3BootLoader and 0x4720 means FX3Programmer. Text matching ignores case and
    // may span product and manufacturer. When the text fits several kinds, SD3Boot is chosen.
    const Case cases[] = {
        {0x1234, "", "", T::Unknown},
        {0x1234, "Some Device", "Cypress", T::Unknown},
        {0x0053, "WestBridge", "", T::SD3Boot},
        {0x0054, "WestBridge", "", T::Unknown},  // the keyword alone is not enough
        {0x1234, "SD3 Boot Device", "", T::SD3Boot},
        {0x00F3, "", "", T::FX3BootLoader},
        {0x1234, "Cypress FX3 USB BootLoader Device", "", T::FX3BootLoader},
        {0x1234, "FX3", "BootLoader", T::FX3BootLoader},  // across the two strings
        {0x4720, "", "", T::FX3Programmer},
        {0x1234, "fx3 PROGRAMMER", "", T::FX3Programmer},
        {0x1234, "sd3 boot fx3 programmer", "", T::SD3Boot},  // the first rule wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        // The output starts as FX3Programmer rather than Unknown, so the Unknown rows prove a miss
        // overwrites it. The return value is true only for a known kind.
        T type = T::FX3Programmer;
        EXPECT_EQ(KxClassifyCypressDevice(c.productId, c.product, c.manufacturer, type),
                  c.type != T::Unknown);
        EXPECT_EQ(type, c.type);
    }
    // A value with no known kind falls back to the generic name.
    EXPECT_EQ(KxGetCypressDeviceTypeName(static_cast<T>(9)), "Unknown Cypress Device");
    // A non-empty second string is preferred over the kind's name; with both strings empty, the
    // kind's name is used.
    EXPECT_EQ(KxSelectCypressDeviceName("", "Cypress", T::FX3BootLoader), "Cypress");
    EXPECT_EQ(KxSelectCypressDeviceName("", "", T::FX3BootLoader), "FX3 BootLoader");
}

TEST(CypressDevices, EnumerationDescribesEachListedDevice) {
    sim::SimSystem system;
    // This directory and symlink let device 1-2 (bus 1, port 2) resolve its location to the full
    // PCI path.
    system.MakeDirectory("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    system.MakeSymlink("/sys/bus/usb/devices/1-2",
                       "../../../devices/pci0000:00/0000:00:14.0/usb1/1-2");
    sim::FakeUsb usb;
    sim::FakeUsb::Device loader = Cypress(1, {2}, 4, 0x00F3, "FX3 Loader", "Cypress");
    loader.serial = "0001";
    usb.AddDevice(loader);
    // It cannot be opened, but it is still listed because product id 0x00F3 alone identifies it.
    sim::FakeUsb::Device locked = Cypress(12, {3, 1}, 123, 0x00F3, "hidden");
    locked.openError = LIBUSB_ERROR_ACCESS;
    usb.AddDevice(locked);
    // Unknown product id and no open means nothing classifies it, so it is not listed; neither is
    // the next device, whose vendor is not 0x04B4.
    sim::FakeUsb::Device lockedOther = Cypress(1, {5}, 9, 0x1234);
    lockedOther.openError = LIBUSB_ERROR_ACCESS;
    usb.AddDevice(lockedOther);
    sim::FakeUsb::Device otherVendor = Cypress(1, {6}, 10, 0x00F3, "FX3 BootLoader");
    otherVendor.vendorId = 0x1234;
    usb.AddDevice(otherVendor);
    usb.AddDevice(Cypress(2, {}, 1, 0x4720));  // no port chain

    std::vector<cameraInfo> devices(3);
    // Only the loader, the locked bootloader and the programmer are counted, in bus order.
    ASSERT_EQ(KxEnumerateCypressDevices(devices), 3);
    ASSERT_EQ(devices.size(), 3u);

    EXPECT_EQ(devices[0].index, 0);
    EXPECT_EQ(devices[0].cardName, "FX3 Loader");
    EXPECT_EQ(devices[0].deviceName, "FX3 Loader");
    // Bus and address are zero-padded to three digits: bus 1, address 4 gives 001/004.
    EXPECT_EQ(devices[0].devicePath, "/dev/bus/usb/001/004");
    EXPECT_EQ(devices[0].locationPath, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(devices[0].serialNumber, "0001");
    EXPECT_EQ(devices[0].vendorId, 0x04B4);
    EXPECT_EQ(devices[0].productId, 0x00F3);
    EXPECT_EQ(devices[0].interfaceType, KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB);
    EXPECT_EQ(devices[0].productType, KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_NONE_CAMERA);

    // Not opened: named after its kind, no serial; its location cannot be resolved.
    EXPECT_EQ(devices[1].index, 1);
    EXPECT_EQ(devices[1].deviceName, "FX3 BootLoader");
    EXPECT_EQ(devices[1].serialNumber, "");
    EXPECT_EQ(devices[1].devicePath, "/dev/bus/usb/012/123");
    // No symlink exists for this device, so the unresolved sysfs name "bus-port.port" is kept: bus
    // 12, ports {3,1} give 12-3.1.
    EXPECT_EQ(devices[1].locationPath, "/sys/bus/usb/devices/12-3.1");

    EXPECT_EQ(devices[2].deviceName, "FX3 Programmer");
    // With no port chain there is no sysfs name, so the location falls back to the device path.
    EXPECT_EQ(devices[2].locationPath, "/dev/bus/usb/002/001");
}

TEST(CypressDevices, LibusbFailuresGiveTheirCodeAndAnEmptyList) {
    sim::SimSystem system;
    sim::FakeUsb usb;
    usb.AddDevice(Cypress(1, {2}, 4, 0x00F3));
    std::vector<cameraInfo> devices(2);
    {
        // The init failure code becomes the return value, and the list is emptied even though it
        // held two entries.
        usb.FailInit(LIBUSB_ERROR_NO_MEM);
        sim::LogCapture log;
        EXPECT_EQ(KxEnumerateCypressDevices(devices), LIBUSB_ERROR_NO_MEM);
        EXPECT_TRUE(devices.empty());
        EXPECT_THAT(log.Texts(),
                    testing::ElementsAre("Failed to initialize libusb: LIBUSB_ERROR_NO_MEM"));
        // Clearing the failure lets the next block reach the device-list step.
        usb.FailInit(0);
    }
    {
        usb.FailDeviceList(LIBUSB_ERROR_IO);
        sim::LogCapture log;
        EXPECT_EQ(KxEnumerateCypressDevices(devices), LIBUSB_ERROR_IO);
        EXPECT_THAT(log.Texts(),
                    testing::ElementsAre("Failed to get USB device list: LIBUSB_ERROR_IO"));
        // A device-list failure must still release the libusb context that was opened.
        EXPECT_EQ(usb.OpenContexts(), 0);
    }
}

TEST(CypressDevices, DiscoverFX3DevicesGivesNamesAndLocations) {
    sim::SimSystem system;
    sim::FakeUsb usb;
    // The stale pair proves the output is cleared even when no device is found.
    std::vector<std::pair<std::string, std::string>> devices = {{"stale", "entry"}};
    EXPECT_EQ(KxDiscoverFX3Devices(devices), 0);
    EXPECT_TRUE(devices.empty());

    usb.AddDevice(Cypress(1, {2}, 4, 0x00F3, "", "Cypress"));
    usb.AddDevice(Cypress(3, {1, 4}, 7, 0x4720, "FX3 Programmer Board"));
    ASSERT_EQ(KxDiscoverFX3Devices(devices), 2);
    // The empty product falls back to the manufacturer "Cypress"; locations stay as unresolved
    // sysfs names because no symlinks exist.
    EXPECT_THAT(devices,
                testing::ElementsAre(
                    std::pair<std::string, std::string>{"Cypress", "/sys/bus/usb/devices/1-2"},
                    std::pair<std::string, std::string>{"FX3 Programmer Board",
                                                        "/sys/bus/usb/devices/3-1.4"}));

    usb.FailInit(LIBUSB_ERROR_OTHER);
    // Unlike enumeration, discovery reports an init failure as a count of 0 and still clears the
    // list.
    EXPECT_EQ(KxDiscoverFX3Devices(devices), 0);
    EXPECT_TRUE(devices.empty());
}
