/*
 * Create always builds the Linux manager; no other platform is chosen.
 */
#include "core/KxCameraManager.h"

#include "core/KxCameraManagerLinux.h"

std::unique_ptr<KxCameraManager> KxCameraManager::Create() {
    return std::make_unique<KxCameraManagerLinux>();
}
