#include "api/KestroSDKApiInternal.h"

std::mutex& CameraManagerMutex() {
    static std::mutex camMgrMutex;
    return camMgrMutex;
}

std::string CameraProductName(const std::shared_ptr<KxCamera>& camera) {
    if (!camera) {
        return "<null camera>";
    }
    const std::string& name = camera->GetInfo().deviceName;
    return name.empty() ? "<unknown camera>" : name;
}

int LogInvalidCamera(const char* functionName) {
    KxLogger::error("{}: Invalid Camera Pointer", functionName);
    return -1;
}
