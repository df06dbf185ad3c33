#pragma once

#include <cstdint>
#include <vector>

#include "KestroSDK.h"

// The streaming transport of a camera. Note that the slot order differs from KxCamera's.
class CameraStreamer {
public:
    explicit CameraStreamer(cameraInfo info);
    virtual ~CameraStreamer();

    virtual int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) = 0;
    virtual int GetImageFd(int* fd, uint16_t timeoutMs);
    virtual int ReleaseImageFd(int fd);
    virtual int GetFormatList(std::vector<KxFormat>& formats) = 0;
    virtual int SetFormat(KxFormat format) = 0;
    virtual int StartStreaming() = 0;
    virtual int StopStreaming() = 0;

protected:
    cameraInfo baseInfo;
};
