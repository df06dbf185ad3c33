/*
 * Lays out simulated cameras in a SimSystem. A USB location string is split into a bus and a port
 * chain, and the bus picks a fake PCI controller address; the V4L2 bus info and the sysfs paths
 * are built from these. AddUvcCamera writes the USB device's id, serial and interface files. Then,
 * for each capture and metadata node number, it adds the video4linux class entry, its symlinks and
 * a /dev/video node backed by a SimV4L2Device. AddCaptureNode skips sysfs and only adds the /dev
 * node.
 */
#include "sim/UvcCamera.h"

#include <fmt/format.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace sim {

namespace {

// Linux character-device major number of video4linux nodes.
constexpr unsigned kVideoMajor = 81;

struct UsbLocation {
    int bus = 0;
    std::string chain;  // ports joined by "."
};

UsbLocation ParseLocation(const std::string& port) {
    std::size_t dash = port.find('-');
    // "1-" and "-2" are rejected here; "x-1" passes this check, but std::stoi then throws
    // std::invalid_argument.
    if (dash == std::string::npos || dash == 0 || dash + 1 == port.size()) {
        throw std::invalid_argument("USB location must look like 1-2.3: " + port);
    }
    return {std::stoi(port.substr(0, dash)), port.substr(dash + 1)};
}

// One xHCI controller per bus keeps bus infos of equal port chains apart.
std::string Controller(int bus) {
    // Bus 1 gives 0x14, so "0000:00:14.0"; bus 2 gives "0000:00:15.0".
    return fmt::format("0000:00:{:02x}.0", 0x13 + bus);
}

std::shared_ptr<SimV4L2Device> AddNode(SimSystem& system, int number,
                                       std::shared_ptr<SimV4L2Device> device) {
    // The minor number equals the node number: /dev/video3 is makedev(81, 3).
    system.AddDevice("/dev/video" + std::to_string(number), device, makedev(kVideoMajor, number));
    return device;
}

}  // namespace

UvcCameraNodes AddUvcCamera(SimSystem& system, const UvcCamera& camera) {
    const UsbLocation location = ParseLocation(camera.port);
    const std::string controller = Controller(location.bus);
    UvcCameraNodes made;
    made.busInfo =
        camera.busInfo.empty() ? "usb-" + controller + "-" + location.chain : camera.busInfo;
    made.usbDevicePath =
        fmt::format("/sys/devices/pci0000:00/{}/usb{}/{}", controller, location.bus, camera.port);
    system.WriteFile(made.usbDevicePath + "/idVendor", fmt::format("{:04x}\n", camera.vendorId));
    system.WriteFile(made.usbDevicePath + "/idProduct", fmt::format("{:04x}\n", camera.productId));
    if (!camera.serial.empty()) {
        system.WriteFile(made.usbDevicePath + "/serial", camera.serial + "\n");
    }
    // Configuration 1, interface 0 of the device, e.g. "1-2.3:1.0".
    const std::string interfaceDir = camera.port + ":1.0";
    const std::string interfacePath = made.usbDevicePath + "/" + interfaceDir;
    system.MakeDirectory(interfacePath);
    if (!camera.interfaceName.empty()) {
        system.WriteFile(interfacePath + "/interface", camera.interfaceName + "\n");
    }

    SimV4L2Device::Identity identity;
    identity.driver = camera.driver;
    identity.card = camera.card;
    identity.busInfo = made.busInfo;
    auto addVideoNode = [&](int number, std::shared_ptr<SimV4L2Device> device) {
        const std::string name = "video" + std::to_string(number);
        const std::string classDir = interfacePath + "/video4linux/" + name;
        system.WriteFile(classDir + "/name", camera.card + "\n");
        // Resolved from classDir: three levels up is the USB device directory, so the link lands
        // on the interface directory.
        system.MakeSymlink(classDir + "/device", "../../../" + interfaceDir);
        // substr(4) drops the leading "/sys", and "../.." climbs from /sys/class/video4linux back
        // to /sys.
        system.MakeSymlink("/sys/class/video4linux/" + name, "../.." + classDir.substr(4));
        // A number given twice keeps only the last device in made.nodes.
        made.nodes[number] = AddNode(system, number, std::move(device));
    };
    for (int number : camera.captureNodes) {
        auto device = SimV4L2Device::Capture(identity);
        if (camera.standardControls) {
            // Only capture nodes can get the controls; metadata nodes never do.
            device->AddStandardUvcControls();
        }
        addVideoNode(number, std::move(device));
    }
    for (int number : camera.metadataNodes) {
        addVideoNode(number, SimV4L2Device::Metadata(identity));
    }
    return made;
}

std::shared_ptr<SimV4L2Device> AddCaptureNode(SimSystem& system, int number,
                                              SimV4L2Device::Identity identity) {
    return AddNode(system, number, SimV4L2Device::Capture(std::move(identity)));
}

std::shared_ptr<SimV4L2Device> AddCaptureNode(SimSystem& system, int number,
                                              const std::string& driver,
                                              const std::string& busInfo) {
    SimV4L2Device::Identity identity;
    identity.driver = driver;
    // The card name is set to the driver name.
    identity.card = driver;
    identity.busInfo = busInfo;
    return AddCaptureNode(system, number, std::move(identity));
}

}  // namespace sim
