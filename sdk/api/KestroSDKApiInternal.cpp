#include "api/KestroSDKApiInternal.h"

#include <utility>

#include "core/CameraStreamer.h"
#include "core/KxCameraManager.h"

namespace {

// The camera manager with its lists and locks, and the mutex that guards it, are never destroyed:
// another thread may still be inside a discovery (or any call that holds the mutex) when the
// program returns from main or calls exit(), and it must not find them gone.
struct CameraManagerState {
    std::mutex camMgrMutex;
    std::unique_ptr<KxCameraManager> camMgr;
};

CameraManagerState& ManagerState() {
    static auto* state = new CameraManagerState();
    return *state;
}

}  // namespace

std::unique_ptr<KxCameraManager>& CameraManagerSlot() {
    return ManagerState().camMgr;
}

std::mutex& CameraManagerMutex() {
    return ManagerState().camMgrMutex;
}

KxCameraManager* CameraManagerLocked() {
    std::unique_ptr<KxCameraManager>& camMgr = ManagerState().camMgr;
    if (!camMgr) {
        camMgr = KxCameraManager::Create();
    }
    return camMgr.get();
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

int LogCameraNotOpen(const char* functionName) {
    KxLogger::error("{}: Camera Not Open", functionName);
    return -1;
}

std::shared_ptr<KxGenericCamera> RequireUsbCamera(const std::shared_ptr<KxCamera>& camera,
                                                  const char* functionName) {
    std::shared_ptr<KxGenericCamera> generic =
        RequireCameraAs<KxGenericCamera>(camera, functionName);
    if (generic && generic->GetInfo().interfaceType != KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB) {
        KxLogger::error("{}: Cannot Support this Function: {}", CameraProductName(camera),
                        functionName);
        return nullptr;
    }
    return generic;
}

void LogInvalidOutputPointer(const char* functionName) {
    KxLogger::error("{}: Invalid Output Pointer", functionName);
}

namespace {

// Whether `text` holds a NUL byte; logs "<function>: Invalid <what> (holds a NUL byte): <text>",
// with each NUL shown as a backslash and a zero, when it does.
bool HoldsNul(const std::string& text, const char* what, const char* functionName) {
    if (text.find('\0') == std::string::npos) {
        return false;
    }
    std::string shown;
    for (const char c : text) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    KxLogger::error("{}: Invalid {} (holds a NUL byte): {}", functionName, what, shown);
    return true;
}

}  // namespace

bool PathHoldsNul(const std::string& path, const char* functionName) {
    return HoldsNul(path, "Path", functionName);
}

bool CommandHoldsNul(const std::string& command, const char* functionName) {
    return HoldsNul(command, "Hook Command", functionName);
}

int KxGetImageBounded(std::shared_ptr<KxCamera> camera, uint8_t* buffer, std::size_t capacity,
                      int* size, uint16_t timeoutMs) {
    // A missing camera is reported first, by the form below.
    if (camera && buffer == nullptr) {
        LogInvalidOutputPointer("KxGetImage");
        return static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
    }
    BufferDestination destination(buffer, capacity);
    return KxGetImageBounded(std::move(camera), destination, size, timeoutMs);
}

int KxGetImageBounded(std::shared_ptr<KxCamera> camera, FrameDestination& destination, int* size,
                      uint16_t timeoutMs) {
    constexpr int kOtherError = static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
    if (!camera) {
        LogInvalidCamera("KxGetImage");
        return kOtherError;
    }
    if (size == nullptr) {
        LogInvalidOutputPointer("KxGetImage");
        return kOtherError;
    }
    // Capture is the streamer's: a camera that is not open has none and captures nothing.
    CameraStreamer* streamer = camera->GetStreamer();
    if (streamer == nullptr) {
        return kOtherError;
    }
    return streamer->GetImageBounded(destination, size, timeoutMs);
}
