/*
 * Keeps a process-wide map from device names to the operation holding each one, guarded by one
 * mutex. A constructor builds the claim's device names, and Claim checks all of them before
 * recording any, so a claim gets every device or none. The destructor erases exactly the names the
 * claim still lists, which is none after a refusal.
 */
#include "firmware/KxFirmwareClaim.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/KxCamera.h"
#include "core/KxLogger.h"

namespace {

struct Registry {
    std::mutex mutex;
    // Device -> the interface function that holds it.
    std::map<std::string, const char*> holders;
};

Registry& Held() {
    // Never destroyed: a thread may still be inside an upgrade while the program ends.
    static auto* registry = new Registry();
    return *registry;
}

}  // namespace

// Address 5 on bus 1 gives "I2C bus 1 address 0x05", so both routes to one MCU produce the same
// string.
std::string KxFirmwareClaim::I2CDevice(int bus, int address) {
    return fmt::format("I2C bus {} address 0x{:02x}", bus, address);
}

std::string KxFirmwareClaim::CameraDevice(const KxCamera& camera) {
    const cameraInfo& info = camera.GetInfo();
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        return I2CDevice(info.i2cBus, info.i2cAddress);
    }
    if (!info.locationPath.empty()) {
        return "USB device " + info.locationPath;
    }
    if (!info.devicePath.empty()) {
        return "video device " + info.devicePath;
    }
    // As a last resort the name uses the object's address, which is unique for each live camera
    // but shared with no other route to the device.
    return fmt::format("camera {}", static_cast<const void*>(&camera));
}

KxFirmwareClaim::KxFirmwareClaim(const char* operation, const std::shared_ptr<KxCamera>& camera,
                                 bool withUsbBridges) {
    if (camera) {
        devices.push_back(CameraDevice(*camera));
        if (withUsbBridges) {
            devices.push_back(kUsbBridges);
        }
    }
    Claim(operation);
}

KxFirmwareClaim::KxFirmwareClaim(const char* operation, std::string device)
    : devices{std::move(device)} {
    Claim(operation);
}

void KxFirmwareClaim::Claim(const char* operation) {
    const char* holder = nullptr;
    std::string busy;
    {
        Registry& registry = Held();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const std::string& device : devices) {
            const auto held = registry.holders.find(device);
            if (held != registry.holders.end()) {
                holder = held->second;
                busy = device;
                break;
            }
        }
        if (holder == nullptr) {
            for (const std::string& device : devices) {
                registry.holders.emplace(device, operation);
            }
            granted = true;
            return;
        }
    }
    // Logged outside the registry's lock: the application's log callback may itself start a
    // firmware operation.
    devices.clear();
    KxLogger::error("{}: Refused while {} is in progress on {}", operation, holder, busy);
}

// Runs for refused claims too; their list is empty, so they erase nothing.
KxFirmwareClaim::~KxFirmwareClaim() {
    Registry& registry = Held();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const std::string& device : devices) {
        registry.holders.erase(device);
    }
}
