#pragma once

#include <memory>
#include <string>
#include <vector>

class KxCamera;

// One firmware operation at a time on a device. An operation that writes firmware holds its
// device for its whole run; another one on the same device - from the first one's progress
// callback, or from another thread - is refused at once, since it would replace the upgrader
// state the first one is still reading, or mix two protocols on one boot loader. Operations on
// different devices never wait for each other.
//
// Devices are named by where their firmware is reached, so two routes to one device meet:
// - a MIPI camera's MCU by its I2C bus and address, the same for the camera opened as a video
//   device and for the direct I2C upgrade of it as a headless camera;
// - a USB camera by its USB location (its video node when it has none);
// - the USB bridges' downloads (FX3, FX20) all as one: they pick their devices off the bus by
//   vendor and product id, the FX3 ones through one process-wide device table, so none of them
//   can be tied to one camera and any of them may reach the device another one is writing.
class KxFirmwareClaim {
public:
    static std::string I2CDevice(int bus, int address);
    static std::string CameraDevice(const KxCamera& camera);
    static constexpr const char* kUsbBridges = "the USB bridges";

    // Claims the camera's device for `operation`, the interface function's name, and the USB
    // bridges as well when `withUsbBridges` is set; an empty handle claims nothing (the
    // function's own check reports it). A refusal names the operation in progress.
    KxFirmwareClaim(const char* operation, const std::shared_ptr<KxCamera>& camera,
                    bool withUsbBridges = false);
    KxFirmwareClaim(const char* operation, std::string device);
    ~KxFirmwareClaim();
    KxFirmwareClaim(const KxFirmwareClaim&) = delete;
    KxFirmwareClaim& operator=(const KxFirmwareClaim&) = delete;

    // False when refused; a refused claim holds nothing.
    explicit operator bool() const { return granted; }

private:
    void Claim(const char* operation);

    std::vector<std::string> devices;
    bool granted = false;
};
