#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// A UVC camera as the kernel shows it: the USB device in sysfs (ids, serial, interface name),
// its video nodes under /sys/class/video4linux and /dev, each node a SimV4L2Device. Stated in one
// line with the setters: UvcCamera().Card("HD Webcam").Serial("SN1").Port("1-2").Nodes({0}).
struct UvcCamera {
    std::string card = "USB Camera";
    std::string serial;  // no "serial" file when empty
    uint16_t vendorId = 0x0c45;
    uint16_t productId = 0x6366;
    std::string port = "1-1";   // USB location: bus number "-" port chain, e.g. 2-1.4
    std::string busInfo;        // V4L2 bus info; derived from the port when empty
    std::string interfaceName;  // the video interface's "interface" file; none when empty
    std::string driver = "uvcvideo";
    std::vector<int> captureNodes = {0};
    std::vector<int> metadataNodes;
    bool standardControls = true;  // the capture nodes answer the standard UVC controls

    UvcCamera& Card(std::string text) { return Set(card, std::move(text)); }
    UvcCamera& Serial(std::string text) { return Set(serial, std::move(text)); }
    UvcCamera& Ids(uint16_t vendor, uint16_t product) {
        vendorId = vendor;
        return Set(productId, product);
    }
    UvcCamera& Port(std::string location) { return Set(port, std::move(location)); }
    UvcCamera& BusInfo(std::string text) { return Set(busInfo, std::move(text)); }
    UvcCamera& InterfaceName(std::string text) { return Set(interfaceName, std::move(text)); }
    UvcCamera& Driver(std::string text) { return Set(driver, std::move(text)); }
    UvcCamera& Nodes(std::vector<int> numbers) { return Set(captureNodes, std::move(numbers)); }
    UvcCamera& MetadataNodes(std::vector<int> numbers) {
        return Set(metadataNodes, std::move(numbers));
    }
    UvcCamera& StandardControls(bool answered) { return Set(standardControls, answered); }

private:
    template <class T>
    UvcCamera& Set(T& field, T value) {
        field = std::move(value);
        return *this;
    }
};

struct UvcCameraNodes {
    std::string usbDevicePath;  // the USB device's sysfs directory, e.g. /sys/devices/.../usb1/1-1
    std::string busInfo;
    std::map<int, std::shared_ptr<SimV4L2Device>> nodes;  // by node number

    std::shared_ptr<SimV4L2Device> Node(int number) const { return nodes.at(number); }
};

// Lays out the camera in `system`; capture nodes get the standard UVC controls unless the camera
// says otherwise.
UvcCameraNodes AddUvcCamera(SimSystem& system, const UvcCamera& camera);

// A capture node of another driver (a platform or MIPI receiver): /dev/video<number> only.
std::shared_ptr<SimV4L2Device> AddCaptureNode(SimSystem& system, int number,
                                              SimV4L2Device::Identity identity);
// The same with the driver's name as card name.
std::shared_ptr<SimV4L2Device> AddCaptureNode(SimSystem& system, int number,
                                              const std::string& driver,
                                              const std::string& busInfo);

}  // namespace sim
