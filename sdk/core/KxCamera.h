#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KestroSDK.h"

class CameraControl;
class CameraStreamer;

// The Python binding holds cameras as its own class over this type, so it needs the type's
// run-time identity (type information, and with it the virtual table) and, for its holder, the
// destructor. Those leave the library; every other member stays internal.
#define KX_CAMERA_TYPE_VISIBLE __attribute__((visibility("default")))
#define KX_CAMERA_MEMBER_INTERNAL __attribute__((visibility("hidden")))

// The camera handle behind every camera function of the interface. Destroyed only through the
// shared pointer that created it (the factory uses std::make_shared of the concrete class), so it
// needs no virtual destructor.
class KX_CAMERA_TYPE_VISIBLE KxCamera {
public:
    // Creates the streaming and control transports for the camera's interface; 0 or -1.
    KX_CAMERA_MEMBER_INTERNAL virtual int Open();
    KX_CAMERA_MEMBER_INTERNAL virtual int GetFormatList(std::vector<KxFormat>& formats);
    KX_CAMERA_MEMBER_INTERNAL virtual int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs);
    KX_CAMERA_MEMBER_INTERNAL virtual int GetImageFd(int* fd, uint16_t timeoutMs);
    KX_CAMERA_MEMBER_INTERNAL virtual int ReleaseImageFd(int fd);
    KX_CAMERA_MEMBER_INTERNAL virtual int SetFormat(KxFormat format);
    KX_CAMERA_MEMBER_INTERNAL virtual int StartStreaming();
    KX_CAMERA_MEMBER_INTERNAL virtual int StopStreaming();

    // Destroys the streamer and releases the control; the camera may be opened again. Always 0.
    KX_CAMERA_MEMBER_INTERNAL int Close();
    // Gives the camera a control built elsewhere (the direct I2C upgrade of a headless camera
    // and the link-margin test reach their chips without opening a streamer); replaces the one
    // it had. Close releases it like any other.
    KX_CAMERA_MEMBER_INTERNAL void InstallControl(std::shared_ptr<CameraControl> newControl);

    const cameraInfo& GetInfo() const { return info; }
    CameraStreamer* GetStreamer() const { return streamer.get(); }
    const std::shared_ptr<CameraControl>& GetControl() const { return control; }

    ~KxCamera();

protected:
    KX_CAMERA_MEMBER_INTERNAL explicit KxCamera(const cameraInfo& cameraInfo);
    KxCamera(const KxCamera&) = delete;
    KxCamera& operator=(const KxCamera&) = delete;

    cameraInfo info;
    std::unique_ptr<CameraStreamer> streamer;
    std::shared_ptr<CameraControl> control;
};
