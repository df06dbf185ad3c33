#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/KxCamera.h"

// The camera for generic UVC and V4L2 devices, and the base of the maker's cameras: forwards the
// stream operations to the streamer, knows the camera's USB identity and speed, and reads and
// sets the standard UVC image controls through V4L2.
class KxGenericCamera : public KxCamera {
public:
    // Probes the USB identity and speed once; the probes only leave the defaults on failure.
    explicit KxGenericCamera(cameraInfo info);

    int GetFormatList(std::vector<KxFormat>& formats) override;
    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int SetFormat(KxFormat format) override;
    int StartStreaming() override;
    int StopStreaming() override;

    // "vid_xxxx&pid_xxxx" of a USB camera; empty for any other camera or when an id is 0.
    std::string GetHardwareID();
    // The speed found at construction; -1 when the camera is not on USB or it is unknown.
    int GetUSBDeviceSpeed(KX_USB_DEVICE_SPEED& speed);
    // The USB product id as 4 lower-case hexadecimal digits; "0000" off USB.
    std::string GetProductID() const;

    int SetUVCImageProcessing(KX_UVC_IMAGE_PROPERTIES prop, long value, int flag);
    int GetUVCImageProcessing(KX_UVC_IMAGE_PROPERTIES prop, long& value, int& flag);
    int GetUVCImageProcessingRange(KX_UVC_IMAGE_PROPERTIES prop, long& min, long& max, long& step,
                                   long& def);

protected:
    int GetUSBHardwareIDPrivate();
    int GetUSBDeviceSpeedPrivate();

    KX_USB_DEVICE_SPEED usbSpeed = KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_UNKNOWN;
    std::string hardwareId;
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;

private:
    bool OnUsb() const;
    int SetControl(uint32_t id, int32_t value);
    int GetControl(uint32_t id, int32_t& value);
};

// The V4L2 control behind a UVC image property; brightness for 0 and for every value outside
// the table.
uint32_t PropIdToV4L2Control(KX_UVC_IMAGE_PROPERTIES prop);
