#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestroSDK.h"

// Where a capture puts its frame: memory of at most Capacity() bytes that the capturer hands out
// once the frame's size is known. A frame larger than the capacity, or one refused for any other
// reason, never asks for it.
class FrameDestination {
public:
    explicit FrameDestination(std::size_t capacity) : capacity(capacity) {}
    std::size_t Capacity() const { return capacity; }

    // Memory for the frame's `bytes` bytes (at most the capacity), asked for once per capture
    // that copies a frame. It is asked on the capturing thread with the streamer's sample lock
    // held, so it must not wait for anything that waits for frames. It never answers null: it
    // throws (std::bad_alloc) instead, and the capture then ends with that exception, the frame
    // taken and nothing written.
    virtual uint8_t* Reserve(std::size_t bytes) = 0;

protected:
    ~FrameDestination() = default;

private:
    std::size_t capacity;
};

// The caller's own buffer of `capacity` bytes.
class BufferDestination final : public FrameDestination {
public:
    BufferDestination(uint8_t* buffer, std::size_t capacity)
        : FrameDestination(capacity), buffer(buffer) {}
    uint8_t* Reserve(std::size_t) override { return buffer; }

private:
    uint8_t* buffer;
};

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

    // GetImage into `destination`: a frame larger than its capacity is refused (KX_OTHER_ERROR),
    // nothing is asked of the destination and nothing is written. GetImage itself bounds the
    // copy by the capacity the set format implies, which is what callers of the interface
    // allocate.
    virtual int GetImageBounded(FrameDestination& destination, int* size, uint16_t timeoutMs) = 0;

protected:
    cameraInfo baseInfo;
};
