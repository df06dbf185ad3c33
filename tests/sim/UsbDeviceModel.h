#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The firmware side of a simulated USB device: answers the control transfers the fake libusb
// hands it and may re-enumerate (come back on the same port with another identity).
class UsbDeviceModel {
public:
    virtual ~UsbDeviceModel() = default;

    // Bytes transferred, or a negative libusb error. `data` holds `length` bytes (the data sent,
    // or room for the answer of a device-to-host request).
    virtual int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length) = 0;

    // The product id and product string the device enumerates with now.
    virtual uint16_t ProductId() const = 0;
    virtual std::string Product() const { return {}; }
    // Grows each time the device re-enumerates: handles opened before then are gone.
    virtual int Generation() const { return 0; }
};

}  // namespace sim
