/*
 * Lays out a kernel-style I2C sysfs tree inside a SimSystem. Real directories go under
 * /sys/devices/platform/soc/i2c.N/i2c-N, with relative links in /sys/bus/i2c/devices. Each builder
 * finds its adapter or device directory through AdapterDirectory or DeviceDirectory, which create
 * the directory and its link on first use. Calls can therefore come in any order and may repeat.
 * Builders return *this so they can be chained.
 */
#include "sim/GmslSysfs.h"

#include <fmt/format.h>

#include <filesystem>

namespace sim {

std::string GmslSysfs::DeviceName(int bus, uint8_t address) {
    // Bus 9, address 0x40 gives "9-0040".
    return fmt::format("{}-{:04x}", bus, address);
}

std::string GmslSysfs::DevicePath(int bus, uint8_t address) {
    return "/sys/bus/i2c/devices/" + DeviceName(bus, address);
}

std::string GmslSysfs::LinkedDirectory(const std::string& directory, const std::string& link) {
    system_.MakeDirectory(directory);
    // An existing link is kept, so a repeated call does not try to create it again.
    if (!std::filesystem::exists(system_.HostPath(link))) {
        // Relative, as the kernel's /sys/bus links are: the target stays inside the private root.
        system_.MakeSymlink(link, "../../.." + directory.substr(4));
    }
    return directory;
}

std::string GmslSysfs::AdapterDirectory(int bus) {
    // {0} fills both places with the bus number.
    const std::string directory = fmt::format("/sys/devices/platform/soc/i2c.{0}/i2c-{0}", bus);
    return LinkedDirectory(directory, "/sys/bus/i2c/devices/i2c-" + std::to_string(bus));
}

std::string GmslSysfs::DeviceDirectory(int bus, uint8_t address) {
    // The device directory sits inside the adapter's, so adding a device also creates the adapter
    // directory and its link.
    const std::string directory = AdapterDirectory(bus) + "/" + DeviceName(bus, address);
    return LinkedDirectory(directory, DevicePath(bus, address));
}

GmslSysfs& GmslSysfs::AddDevice(int bus, uint8_t address, const std::string& name) {
    // The name is written with a trailing newline, as kernel attribute files end.
    system_.WriteFile(DeviceDirectory(bus, address) + "/name", name + "\n");
    return *this;
}

GmslSysfs& GmslSysfs::AddAdapter(int bus, const std::string& name) {
    system_.WriteFile(AdapterDirectory(bus) + "/name", name + "\n");
    return *this;
}

GmslSysfs& GmslSysfs::ListOnChannel(int bus, uint8_t address, int channel, const std::string& entry,
                                    const std::string& subdirectory) {
    std::string directory = DeviceDirectory(bus, address) + "/channel-" + std::to_string(channel);
    if (!subdirectory.empty()) {
        directory += "/" + subdirectory;
    }
    system_.MakeDirectory(directory + "/" + entry);
    return *this;
}

GmslSysfs& GmslSysfs::AddChannel(int bus, uint8_t address, int channel) {
    system_.MakeDirectory(DeviceDirectory(bus, address) + "/channel-" + std::to_string(channel));
    return *this;
}

GmslSysfs& GmslSysfs::AddSupplierLink(int bus, uint8_t address, int supplierBus,
                                      uint8_t supplierAddress) {
    // For supplier bus 30, address 0x40, the entry is "supplier:i2c:30-0040".
    return AddDeviceEntry(bus, address, "supplier:i2c:" + DeviceName(supplierBus, supplierAddress));
}

GmslSysfs& GmslSysfs::AddDeviceEntry(int bus, uint8_t address, const std::string& entry) {
    system_.MakeDirectory(DeviceDirectory(bus, address) + "/" + entry);
    return *this;
}

}  // namespace sim
