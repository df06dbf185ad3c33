#pragma once

#include <cstdint>
#include <memory>

#include "KestroSDK.h"

class CameraControl;
class KxKestroCamera;

// One GMSL chip (serializer or deserializer) and its 8-bit registers behind 16-bit addresses.
// The chip is reached through a private maker-camera object used only as an I2C path: on MIPI
// it opens its own I2C control on the chip's bus, on USB it tunnels through the control of the
// camera that carries the chips. A device whose camera could not be built answers -1 to every
// register access.
class GmslDevice {
public:
    // `info` describes the chip: its `deviceName` is the chip's model, its `interfaceType` picks
    // the path. `control` is the USB camera's control and is not used for a MIPI chip.
    GmslDevice(uint8_t address, const cameraInfo& info, std::shared_ptr<CameraControl> control);
    ~GmslDevice();
    GmslDevice(const GmslDevice&) = delete;
    GmslDevice& operator=(const GmslDevice&) = delete;

    // The camera's transfer status unchanged: 0, or negative on failure; -1 without a camera.
    int WriteReg(uint16_t reg, uint8_t value) const;
    // `value` is written only by a read that reached the chip.
    int ReadReg(uint16_t reg, uint8_t& value) const;

    uint8_t GetAddress() const { return address; }
    const cameraInfo& GetInfo() const { return info; }
    bool HasCamera() const { return camera != nullptr; }

private:
    uint8_t address;
    cameraInfo info;
    std::shared_ptr<KxKestroCamera> camera;
};
