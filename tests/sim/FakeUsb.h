#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The USB devices that the fake libusb (linked into every test binary in place of the real one)
// lists while this object lives. The fake checks ownership as it goes: a context exited twice or
// never, a device list freed twice or never, a device reference or handle left behind all fail
// the running test. Without a FakeUsb the bus is empty.
class FakeUsb {
public:
    struct Device {
        uint8_t bus = 1;
        std::vector<uint8_t> ports;  // the port chain from the root hub
        uint8_t address = 2;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        int speed = 0;  // a libusb_speed value
        // String descriptors; an empty one is absent (index 0 in the device descriptor).
        std::string manufacturer;
        std::string product;
        std::string serial;
        int openError = 0;  // libusb_open answers this negative libusb_error when set
    };

    FakeUsb();
    ~FakeUsb();
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    void AddDevice(const Device& device);
    // A device at a location text such as "1-1.4" (bus 1, ports 1 and 4).
    void AddDevice(const std::string& location, uint16_t vendorId, uint16_t productId, int speed);
    // libusb_init answers `error` (a negative libusb_error) from now on; 0 restores success.
    void FailInit(int error);
    // libusb_get_device_list answers `error` from now on; 0 restores success.
    void FailDeviceList(int error);

    int InitCount() const;     // successful libusb_init calls while this object lives
    int OpenContexts() const;  // contexts not exited yet
};

}  // namespace sim
