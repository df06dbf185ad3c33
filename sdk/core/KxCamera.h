#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KestroSDK.h"

class CameraControl;
class CameraStreamer;

// The camera handle behind every camera function of the interface. Destroyed only through the
// shared pointer that created it (the factory uses std::make_shared of the concrete class), so it
// needs no virtual destructor.
class KxCamera {
public:
    // Creates the streaming and control transports for the camera's interface; 0 or -1.
    virtual int Open();
    virtual int GetFormatList(std::vector<KxFormat>& formats);
    virtual int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs);
    virtual int GetImageFd(int* fd, uint16_t timeoutMs);
    virtual int ReleaseImageFd(int fd);
    virtual int SetFormat(KxFormat format);
    virtual int StartStreaming();
    virtual int StopStreaming();

    // Destroys the streamer and releases the control; the camera may be opened again. Always 0.
    int Close();

    const cameraInfo& GetInfo() const { return info; }
    CameraStreamer* GetStreamer() const { return streamer.get(); }
    const std::shared_ptr<CameraControl>& GetControl() const { return control; }

    ~KxCamera();

protected:
    explicit KxCamera(const cameraInfo& cameraInfo);
    KxCamera(const KxCamera&) = delete;
    KxCamera& operator=(const KxCamera&) = delete;

    cameraInfo info;
    std::unique_ptr<CameraStreamer> streamer;
    std::shared_ptr<CameraControl> control;
};
