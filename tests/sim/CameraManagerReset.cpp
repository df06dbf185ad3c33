/*
 * Empties the library's camera manager slot while holding the mutex that guards it.
 */
#include "sim/CameraManagerReset.h"

#include <mutex>

#include "api/KestroSDKApiInternal.h"
#include "core/KxCameraManager.h"

namespace sim {

void ResetCameraManager() {
    std::lock_guard<std::mutex> lock(CameraManagerMutex());
    CameraManagerSlot().reset();
}

}  // namespace sim
