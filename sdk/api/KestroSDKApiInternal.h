#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KestroSDK.h"
#include "core/CameraStreamer.h"
#include "core/KxCamera.h"
#include "core/KxGenericCamera.h"
#include "core/KxLogger.h"

class KxCameraManager;

// The frame shared by the exported functions: camera checks with their messages and the guarded
// access to the camera manager.

// The outermost lock of the library: held by every interface function that reaches the camera
// manager, for the whole call.
std::mutex& CameraManagerMutex();

// The camera manager, created on first use; the caller holds CameraManagerMutex().
KxCameraManager* CameraManagerLocked();

// Where the camera manager lives; the caller holds CameraManagerMutex(). The interface fills it
// on first use and keeps the manager for the rest of the process: neither is destroyed when the
// program ends, since calls may still be in flight on other threads then. Tests empty it to start
// again from the world as it is then.
std::unique_ptr<KxCameraManager>& CameraManagerSlot();

// The camera's device name for messages: "<unknown camera>" when empty, "<null camera>" for an
// empty pointer.
std::string CameraProductName(const std::shared_ptr<KxCamera>& camera);

// Logs "<function>: Invalid Camera Pointer"; returns -1.
int LogInvalidCamera(const char* functionName);

// Logs "<function>: Camera Not Open", for a camera that has no transport (never opened, or
// closed); returns -1.
int LogCameraNotOpen(const char* functionName);

// The camera as a T, sharing ownership; empty (with the message logged) when the pointer is
// empty or the camera is not a T.
template <class T>
std::shared_ptr<T> RequireCameraAs(const std::shared_ptr<KxCamera>& camera,
                                   const char* functionName) {
    if (!camera) {
        LogInvalidCamera(functionName);
        return nullptr;
    }
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(camera);
    if (!typed) {
        KxLogger::error("{}: Cannot Support this Function: {}", CameraProductName(camera),
                        functionName);
    }
    return typed;
}

// `operation` applied to the camera as a T, its result unchanged; -1 when RequireCameraAs refuses
// the camera (the refusal is logged there).
template <class T, class Operation>
int WithCameraAs(const std::shared_ptr<KxCamera>& camera, const char* functionName,
                 Operation&& operation) {
    std::shared_ptr<T> typed = RequireCameraAs<T>(camera, functionName);
    if (!typed) {
        return -1;
    }
    return operation(*typed);
}

// The camera as a generic camera on the USB interface; empty (with the message logged) otherwise.
std::shared_ptr<KxGenericCamera> RequireUsbCamera(const std::shared_ptr<KxCamera>& camera,
                                                  const char* functionName);

// Logs "<function>: Invalid Output Pointer" for a null pointer the function would write through.
void LogInvalidOutputPointer(const char* functionName);

// Whether `path` holds a NUL byte; logs "<function>: Invalid Path (holds a NUL byte): <path>" when
// it does. The system would take the path as ending at its first NUL and act on a file the caller
// never named, so such a path is refused before anything is touched.
bool PathHoldsNul(const std::string& path, const char* functionName);

// The same for a command the library would start: "<function>: Invalid Hook Command (holds a NUL
// byte): <command>". The program started would be named by the text before the NUL alone.
bool CommandHoldsNul(const std::string& command, const char* functionName);

// KxGetImage for callers that know the size of their buffer: a frame larger than `capacity` bytes
// is refused with KX_OTHER_ERROR and an error message, nothing is written and the frame is
// consumed. Messages name KxGetImage, the function the caller thinks of.
KX_API int KxGetImageBounded(std::shared_ptr<KxCamera> camera, uint8_t* buffer,
                             std::size_t capacity, int* size, uint16_t timeoutMs);

// The same into memory that `destination` hands out once the frame's size is known and fits its
// capacity (the Python binding allocates each frame's array at the frame's own size). An
// exception of the destination passes through, with the frame consumed.
KX_API int KxGetImageBounded(std::shared_ptr<KxCamera> camera, FrameDestination& destination,
                             int* size, uint16_t timeoutMs);
