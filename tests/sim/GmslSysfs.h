#pragma once

#include <cstdint>
#include <string>

#include "sim/SimSystem.h"

namespace sim {

// The sysfs entries the GMSL discovery reads, laid out as the kernel shows them: I2C devices
// ("/sys/bus/i2c/devices/9-0040" with its "name"), I2C adapters ("/sys/bus/i2c/devices/i2c-9"
// listing its devices, with its "name"), a deserializer's channel directories ("channel-0" to
// "channel-3") listing the devices behind each link, and device links to an I2C supplier
// ("supplier:i2c:30-0040"). Adapters live where SimBoard puts them, so both can share a bus.
class GmslSysfs {
public:
    explicit GmslSysfs(SimSystem& system) : system_(system) {}

    // "<bus>-<address, 4 lower-case hex digits>".
    static std::string DeviceName(int bus, uint8_t address);
    // "/sys/bus/i2c/devices/" + DeviceName.
    static std::string DevicePath(int bus, uint8_t address);

    // A device with its driver name, in its adapter's directory (made when missing).
    GmslSysfs& AddDevice(int bus, uint8_t address, const std::string& name);
    // The adapter of `bus` with its name ("i2c-9-mux (chan_id 0)" for a multiplexer channel).
    GmslSysfs& AddAdapter(int bus, const std::string& name);
    // An entry named `entry` in channel `channel` of the deserializer, directly or inside
    // `subdirectory` of the channel directory.
    GmslSysfs& ListOnChannel(int bus, uint8_t address, int channel, const std::string& entry,
                             const std::string& subdirectory = "");
    // An empty channel directory.
    GmslSysfs& AddChannel(int bus, uint8_t address, int channel);
    // A device link from the device to its supplier (the device directory is made when missing).
    GmslSysfs& AddSupplierLink(int bus, uint8_t address, int supplierBus, uint8_t supplierAddress);
    // Any other entry in the device's directory.
    GmslSysfs& AddDeviceEntry(int bus, uint8_t address, const std::string& entry);

private:
    // `directory` (a /sys/devices path), made when missing, with `link` in /sys/bus/i2c/devices
    // pointing at it.
    std::string LinkedDirectory(const std::string& directory, const std::string& link);
    std::string AdapterDirectory(int bus);
    std::string DeviceDirectory(int bus, uint8_t address);

    SimSystem& system_;
};

}  // namespace sim
