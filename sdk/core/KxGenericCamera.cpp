/*
 * Implements the camera for generic UVC and V4L2 devices on Linux. The constructor copies the USB
 * vendor and product ids from the camera record and then probes the USB speed through udev; either
 * step leaves the defaults when it fails. Stream calls go to the streamer member, and control
 * reads and writes go to the control member; each returns -1 (GetImage returns the capture error)
 * when that member is null. UVC image properties are numbered 0 to 16 and mapped through a table
 * to V4L2 control ids. White balance temperature and absolute exposure also drive their
 * automatic-mode control through the flag, and every property call refuses numbers outside the
 * table and any camera that is not on USB.
 */
#include "core/KxGenericCamera.h"

#include <fmt/format.h>
#include <linux/videodev2.h>

#include <optional>

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "core/KxLogger.h"
#include "platform/linux/UsbSpeedProbe.h"

namespace {

// The highest property number; the table holds kLastProperty + 1 entries and is indexed by the
// property's numeric value.
constexpr unsigned kLastProperty = 16;

// Entry i is the control for property number i, so entries must keep this order, and a new
// property needs both an entry and a larger kLastProperty.
constexpr uint32_t kPropertyControls[kLastProperty + 1] = {
    V4L2_CID_BRIGHTNESS,
    V4L2_CID_CONTRAST,
    V4L2_CID_HUE,
    V4L2_CID_SATURATION,
    V4L2_CID_SHARPNESS,
    V4L2_CID_GAMMA,
    V4L2_CID_COLORFX_CBCR,
    V4L2_CID_WHITE_BALANCE_TEMPERATURE,
    V4L2_CID_BACKLIGHT_COMPENSATION,
    V4L2_CID_GAIN,
    V4L2_CID_PAN_ABSOLUTE,
    V4L2_CID_TILT_ABSOLUTE,
    V4L2_CID_ROTATE,
    V4L2_CID_ZOOM_ABSOLUTE,
    V4L2_CID_EXPOSURE_ABSOLUTE,
    V4L2_CID_IRIS_ABSOLUTE,
    V4L2_CID_FOCUS_ABSOLUTE,
};

// The cast is to unsigned, so a negative enum value wraps to a huge number and counts as out of
// range too.
bool PropertyOutOfRange(KX_UVC_IMAGE_PROPERTIES prop) {
    return static_cast<unsigned>(prop) > kLastProperty;
}

int PropertyNumber(KX_UVC_IMAGE_PROPERTIES prop) {
    return static_cast<int>(prop);
}

int InterfaceNumber(const cameraInfo& info) {
    return static_cast<int>(info.interfaceType);
}

}  // namespace

// Out-of-range values fall back to brightness; the property methods below check the range first,
// so only other callers ever reach the fallback.
uint32_t PropIdToV4L2Control(KX_UVC_IMAGE_PROPERTIES prop) {
    if (PropertyOutOfRange(prop)) {
        return V4L2_CID_BRIGHTNESS;
    }
    return kPropertyControls[static_cast<unsigned>(prop)];
}

// The identity probe runs first because the speed probe searches with the usbVendorId and
// usbProductId that it stores; both return codes are ignored.
KxGenericCamera::KxGenericCamera(cameraInfo info) : KxCamera(info) {
    GetUSBHardwareIDPrivate();
    GetUSBDeviceSpeedPrivate();
}

bool KxGenericCamera::OnUsb() const {
    return info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
}

// The ids are stored before the zero check, so a vendor id of 0 still leaves both ids in the
// fields while hardwareId stays empty. Vendor 0x1234 with product 0x5678 gives
// "vid_1234&pid_5678".
int KxGenericCamera::GetUSBHardwareIDPrivate() {
    if (!OnUsb()) {
        return -1;
    }
    usbVendorId = info.vendorId;
    usbProductId = info.productId;
    if (usbVendorId == 0 || usbProductId == 0) {
        return -1;
    }
    hardwareId = fmt::format("vid_{:04x}&pid_{:04x}", usbVendorId, usbProductId);
    return 0;
}

// Maps the device node to its udev path, then searches by the ids. A failed first step leaves
// usbSpeed at its default, and a failed search stores the unknown speed explicitly.
int KxGenericCamera::GetUSBDeviceSpeedPrivate() {
    if (!OnUsb()) {
        return -1;
    }
    std::optional<std::string> udevPath = QueryUdevDevicePath(info.devicePath);
    if (!udevPath) {
        return -1;
    }
    std::optional<KX_USB_DEVICE_SPEED> speed =
        FindUsbDeviceSpeed(*udevPath, usbVendorId, usbProductId);
    usbSpeed = speed.value_or(KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_UNKNOWN);
    return speed ? 0 : -1;
}

std::string KxGenericCamera::GetHardwareID() {
    return OnUsb() ? hardwareId : std::string();
}

int KxGenericCamera::GetUSBDeviceSpeed(KX_USB_DEVICE_SPEED& speed) {
    // An unknown speed is reported as failure, so a return of 0 always comes with a known speed.
    if (!OnUsb() || usbSpeed == KX_USB_DEVICE_SPEED::USB_DEVICE_SPEED_UNKNOWN) {
        return -1;
    }
    speed = usbSpeed;
    return 0;
}

// There is no USB check here: off USB usbProductId stays 0 and gives "0000", and 0x1a gives
// "001a".
std::string KxGenericCamera::GetProductID() const {
    return fmt::format("{:04x}", usbProductId);
}

int KxGenericCamera::GetFormatList(std::vector<KxFormat>& formats) {
    return streamer ? streamer->GetFormatList(formats) : -1;
}

int KxGenericCamera::GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) {
    return streamer ? streamer->GetImage(buffer, size, timeoutMs)
                    : static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
}

int KxGenericCamera::SetFormat(KxFormat format) {
    return streamer ? streamer->SetFormat(format) : -1;
}

int KxGenericCamera::StartStreaming() {
    return streamer ? streamer->StartStreaming() : -1;
}

int KxGenericCamera::StopStreaming() {
    return streamer ? streamer->StopStreaming() : -1;
}

int KxGenericCamera::SetControl(uint32_t id, int32_t value) {
    if (!control) {
        return -1;
    }
    v4l2_control request{};
    request.id = id;
    request.value = value;
    // Any negative driver return becomes -1 and anything else becomes 0.
    return control->SetV4L2Control(&request) < 0 ? -1 : 0;
}

int KxGenericCamera::GetControl(uint32_t id, int32_t& value) {
    if (!control) {
        return -1;
    }
    v4l2_control request{};
    request.id = id;
    if (control->GetV4L2Control(&request) < 0) {
        return -1;
    }
    value = request.value;
    return 0;
}

// For white balance temperature the flag is written as the automatic white balance value; for
// absolute exposure any nonzero flag selects automatic exposure. Only flag 1 stops before the
// value is written, so flag 0 or 2 also writes the value. For every other property the flag is
// only logged.
int KxGenericCamera::SetUVCImageProcessing(KX_UVC_IMAGE_PROPERTIES prop, long value, int flag) {
    if (PropertyOutOfRange(prop)) {
        KXLOG_ERROR("SetUVCImageProcessing failed: PropID: {}", PropertyNumber(prop));
        return -1;
    }
    if (!OnUsb()) {
        KXLOG_ERROR("SetUVCImageProcessing failed: Interface Type: {}", InterfaceNumber(info));
        return -1;
    }
    KXLOG_TRACE("SetUVCImageProcessing: PropID: {}, Value: {}, Flag: {}", PropertyNumber(prop),
                value, flag);
    const uint32_t id = PropIdToV4L2Control(prop);
    if (id == V4L2_CID_WHITE_BALANCE_TEMPERATURE) {
        if (SetControl(V4L2_CID_AUTO_WHITE_BALANCE, flag) != 0) {
            KXLOG_DEBUG("SetUVCImageProcessing failed: Auto White Balance: {}", flag);
            return -1;
        }
        if (flag == 1) {
            return 0;  // the temperature is the camera's own in automatic mode
        }
    }
    if (id == V4L2_CID_EXPOSURE_ABSOLUTE) {
        // Any nonzero flag chooses V4L2_EXPOSURE_AUTO, and zero chooses V4L2_EXPOSURE_MANUAL.
        int32_t mode = flag != 0 ? V4L2_EXPOSURE_AUTO : V4L2_EXPOSURE_MANUAL;
        if (SetControl(V4L2_CID_EXPOSURE_AUTO, mode) != 0) {
            KXLOG_DEBUG("SetUVCImageProcessing failed: Auto Exposure: {}", flag);
            return -1;
        }
        if (flag == 1) {
            return 0;
        }
    }
    // V4L2 control values are 32 bits wide.
    if (SetControl(id, static_cast<int32_t>(value)) != 0) {
        KXLOG_DEBUG("SetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                    PropertyNumber(prop), value, flag);
        return -1;
    }
    return 0;
}

int KxGenericCamera::GetUVCImageProcessing(KX_UVC_IMAGE_PROPERTIES prop, long& value, int& flag) {
    if (PropertyOutOfRange(prop)) {
        KXLOG_ERROR("GetUVCImageProcessing failed: PropID: {}", PropertyNumber(prop));
        return -1;
    }
    if (!OnUsb()) {
        KXLOG_ERROR("GetUVCImageProcessing failed: Interface Type: {}", InterfaceNumber(info));
        return -1;
    }
    KXLOG_TRACE("GetUVCImageProcessing: PropID: {}", PropertyNumber(prop));
    const uint32_t id = PropIdToV4L2Control(prop);
    // Cleared first, so properties without an automatic mode always report flag 0.
    flag = 0;
    if (id == V4L2_CID_WHITE_BALANCE_TEMPERATURE) {
        int32_t automatic = 0;
        if (GetControl(V4L2_CID_AUTO_WHITE_BALANCE, automatic) != 0) {
            KXLOG_DEBUG("GetUVCImageProcessing failed: Auto White Balance: {}", flag);
            return -1;
        }
        // The automatic white balance control's raw value becomes the flag.
        flag = automatic;
    }
    if (id == V4L2_CID_EXPOSURE_ABSOLUTE) {
        int32_t mode = 0;
        if (GetControl(V4L2_CID_EXPOSURE_AUTO, mode) != 0) {
            KXLOG_DEBUG("GetUVCImageProcessing failed: Auto Exposure: {}", flag);
            return -1;
        }
        // Shutter and aperture priority leave the exposure time to the caller: not automatic.
        flag = mode == V4L2_EXPOSURE_AUTO ? 1 : 0;
    }
    int32_t current = 0;
    // On failure value keeps the caller's contents, and the log prints that incoming value.
    if (GetControl(id, current) != 0) {
        KXLOG_DEBUG("GetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                    PropertyNumber(prop), value, flag);
        return -1;
    }
    value = current;
    return 0;
}

int KxGenericCamera::GetUVCImageProcessingRange(KX_UVC_IMAGE_PROPERTIES prop, long& min, long& max,
                                                long& step, long& def) {
    if (PropertyOutOfRange(prop)) {
        KXLOG_ERROR("GetUVCImageProcessingRange failed: PropID: {}", PropertyNumber(prop));
        return -1;
    }
    if (!OnUsb()) {
        // This one logs at debug level, where the other two property methods log this refusal as
        // an error.
        KXLOG_DEBUG("GetUVCImageProcessingRange failed: Interface Type: {}", InterfaceNumber(info));
        return -1;
    }
    v4l2_queryctrl query{};
    query.id = PropIdToV4L2Control(prop);
    // The control member is checked here because the query bypasses SetControl and GetControl,
    // which do their own null check.
    if (!control || control->QueryV4L2Control(&query) < 0) {
        KXLOG_DEBUG(
            "GetUVCImageProcessingRange failed: PropID: {}, Min: {}, Max: {}, Step: {}, Def: {}",
            PropertyNumber(prop), min, max, step, def);
        return -1;
    }
    // The driver's limits are copied as they are: a query giving 0, 255, 1 and 128 sets min 0, max
    // 255, step 1 and def 128.
    min = query.minimum;
    max = query.maximum;
    step = query.step;
    def = query.default_value;
    return 0;
}
