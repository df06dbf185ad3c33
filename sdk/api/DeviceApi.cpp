/*
 * Answers camera discovery, creation, opening and closing, and the identity queries of the library
 * interface. Discovery and creation go to the shared camera manager while CameraManagerMutex is
 * held, so these manager calls from several threads run one at a time. The FX3 listing skips the
 * manager and lists what KxEnumerateCypressDevices finds. The identity getters copy a field of the
 * camera's GetInfo() record and return 0, or -1 for a null camera; USB speed and hardware ID go
 * through RequireUsbCamera.
 */
#include <climits>
#include <mutex>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxCameraManager.h"
#include "firmware/KxCypressDeviceUtilLinux.h"

namespace {

// Replaces the caller's list with the manager's and answers its size.
template <class List>
int HandOverDiscovered(List discovered, List& out, const char* functionName) {
    // The caller's earlier contents are dropped, not appended to, and the move avoids copying the
    // list.
    out = std::move(discovered);
    // The size is a size_t but the answer an int; past INT_MAX it could not be returned, so -1 is
    // logged and returned while out still holds the whole list.
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
        KxLogger::error("{}: Too many camera devices discovered: {}", functionName, out.size());
        return -1;
    }
    return static_cast<int>(out.size());
}

}  // namespace

std::shared_ptr<KxCamera> KxInitialCameraDevice(int index) {
    // The lock lives until the return statement has finished, so the manager call runs entirely
    // under it.
    const KxLibraryLock lock(CameraManagerMutex());
    // index goes to the manager unchecked here.
    return CameraManagerLocked()->InitialCameraDevice(index);
}

int KxDiscoverCameraDevices(std::vector<std::string>& names) {
    const KxLibraryLock lock(CameraManagerMutex());
    // On success the result is the number of names now in names.
    return HandOverDiscovered(CameraManagerLocked()->DiscoverCameraDevices(), names, __func__);
}

int KxDiscoverCameraDevicesWithLocation(std::vector<std::pair<std::string, std::string>>& devices) {
    const KxLibraryLock lock(CameraManagerMutex());
    // Same hand-over as above, with pairs from DiscoverCameraDevicePaths in place of names.
    return HandOverDiscovered(CameraManagerLocked()->DiscoverCameraDevicePaths(), devices,
                              __func__);
}

int KxDiscoverFX3Devices(std::vector<std::pair<std::string, std::string>>& devices) {
    // No camera manager and no lock: this lists USB devices, not cameras.
    devices.clear();
    std::vector<cameraInfo> cypress;
    KxEnumerateCypressDevices(cypress);  // a failure shows as an empty list
    // Each pair is a display name and the location path; an empty deviceName falls back to
    // cardName, and the location path is what the firmware code matches against a camera's own.
    for (const cameraInfo& device : cypress) {
        devices.emplace_back(device.deviceName.empty() ? device.cardName : device.deviceName,
                             device.locationPath);
    }
    return static_cast<int>(devices.size());
}

int KxOpen(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        // A null camera is logged under the caller's name, and that logger's result is returned.
        return LogInvalidCamera(__func__);
    }
    return camera->Open();
}

int KxClose(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->Close();
}

// Answers 0 for a maker product and -1 otherwise, so zero means yes.
int KxIsKestroCamera(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return -1;
    }
    // Any product type other than the two listed, such as ZEPS, counts as a maker camera.
    switch (camera->GetInfo().productType) {
        case KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_NONE_CAMERA:
        case KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA:
            return -1;
        default:
            return 0;
    }
}

int KxGetDevicePath(std::shared_ptr<KxCamera> camera, std::string& path) {
    if (!camera) {
        return -1;
    }
    // Read from the camera's info record; the function returns 0 whatever text that holds, even an
    // empty one.
    path = camera->GetInfo().devicePath;
    return 0;
}

int KxGetDeviceName(std::shared_ptr<KxCamera> camera, std::string& name) {
    if (!camera) {
        return -1;
    }
    name = camera->GetInfo().deviceName;
    return 0;
}

int KxGetDeviceInterfaceType(std::shared_ptr<KxCamera> camera, KX_CAMERA_INTERFACE_TYPE& type) {
    if (!camera) {
        return -1;
    }
    type = camera->GetInfo().interfaceType;
    return 0;
}

int KxGetDeviceProductType(std::shared_ptr<KxCamera> camera, KX_CAMERA_PRODUCT_TYPE& type) {
    if (!camera) {
        return -1;
    }
    type = camera->GetInfo().productType;
    return 0;
}

// -1 without touching speed when the camera is not a USB camera.
int KxGetUSBDeviceSpeed(std::shared_ptr<KxCamera> camera, KX_USB_DEVICE_SPEED& speed) {
    std::shared_ptr<KxGenericCamera> generic = RequireUsbCamera(camera, __func__);
    if (!generic) {
        return -1;
    }
    return generic->GetUSBDeviceSpeed(speed);
}

int KxGetHardwareID(std::shared_ptr<KxCamera> camera, std::string& id) {
    std::shared_ptr<KxGenericCamera> generic = RequireUsbCamera(camera, __func__);
    if (!generic) {
        return -1;
    }
    id = generic->GetHardwareID();
    // An empty ID counts as failure: id is still overwritten with the empty text and -1 returned.
    return id.empty() ? -1 : 0;
}
