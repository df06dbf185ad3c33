/*
 * Route functions act on the process-wide camera manager while holding the library mutex, and
 * create the manager on first use.
 */
#include <filesystem>
#include <mutex>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxCameraManager.h"

int KxResetActiveRoutes() {
    // The lock spans creation and use, so no other thread meets a half-built manager.
    const KxLibraryLock lock(CameraManagerMutex());
    return CameraManagerLocked()->ResetActiveRoute();
}

std::shared_ptr<KxRoute> KxLoadRouteYaml(const std::string& path) {
    // A NUL is refused first.
    if (PathHoldsNul(path, __func__)) {
        return nullptr;
    }
    // Checked before the manager exists, so a wrong path costs no camera scan.
    if (!std::filesystem::exists(path)) {
        KXLOG_ERROR("Fail to read the YAML file. Please ensure the YAML file path is correct.");
        return nullptr;
    }
    const KxLibraryLock lock(CameraManagerMutex());
    return CameraManagerLocked()->LoadRouteYamlConfig(path);
}

int KxActivateYamlRoutes(std::shared_ptr<KxRoute> route) {
    const KxLibraryLock lock(CameraManagerMutex());
    // Any nonzero result, positive included, is reported as -1 with the message.
    if (CameraManagerLocked()->ActivateYamlRouteConfig(std::move(route)) != 0) {
        KXLOG_ERROR("Fail to activate the routes from YAML file.");
        return -1;
    }
    return 0;
}
