#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"

int KxOpen(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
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

int KxIsKestroCamera(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return -1;
    }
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
