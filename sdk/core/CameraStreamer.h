#pragma once

#include <cstddef>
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

    // GetImage into a buffer of `capacity` bytes: a frame that does not fit is refused
    // (KX_OTHER_ERROR) and nothing is written. GetImage itself bounds the copy by the capacity
    // the set format implies, which is what callers of the interface allocate.
    virtual int GetImageBounded(uint8_t* buffer, std::size_t capacity, int* size,
                                uint16_t timeoutMs) = 0;

protected:
    cameraInfo baseInfo;
};
