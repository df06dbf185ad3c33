#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/UsbDeviceModel.h"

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
        int claimError = 0;  // libusb_claim_interface answers this when set
        bool kernelDriverActive = false;
        // Device lists (and id look-ups) that do not show the device yet: at first, and after it
        // re-enumerated.
        int appearAfterLists = 0;
        int reappearAfterLists = 0;
        // Answers control transfers and may re-enumerate; its product id and string replace the
        // ones above. Without one every control transfer stalls.
        std::shared_ptr<UsbDeviceModel> model;
    };

    // One control transfer as it went over the bus: the data sent, or the answer received.
    struct Transfer {
        uint8_t bus = 0;
        uint8_t address = 0;
        uint16_t productId = 0;
        uint8_t requestType = 0;
        uint8_t request = 0;
        uint16_t value = 0;
        uint16_t index = 0;
        uint16_t length = 0;
        unsigned int timeout = 0;
        std::vector<uint8_t> data;
        int result = 0;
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

    // The `nth` (from 1) control transfer with this request type and request answers `result`
    // without reaching the device: a negative libusb error, or a byte count (a short transfer).
    void FailTransfer(uint8_t requestType, uint8_t request, int nth, int result);

    int InitCount() const;     // successful libusb_init calls while this object lives
    int ExitCount() const;     // libusb_exit calls while this object lives
    int OpenContexts() const;  // contexts not exited yet
    int OpenHandles() const;   // handles not closed yet, over all contexts
    int OpenCount() const;     // successful opens (libusb_open and by ids)
    int ClaimCount() const;
    int ReleaseCount() const;
    int DetachCount() const;
    std::vector<Transfer> Transfers() const;
    void ClearTransfers();
};

}  // namespace sim
