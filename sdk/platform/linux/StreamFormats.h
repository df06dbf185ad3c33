#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestroSDK.h"
#include "core/CameraStreamer.h"

// What the USB and MIPI streamers share about stream formats: the caps they ask their pipelines
// for, the frame size their callers allocate, the listing of a V4L2 capture node, and the copy of
// a frame to its caller.

// New caps for the format ("video/x-raw" with the format's name, "image/jpeg" for MJPG; width,
// height, and every frame rate whose whole part is the format's framerate, framerate/1 first); the
// caller releases them. Formats without a name are asked for as UYVY.
GstCaps* CreateFormatCaps(const KxFormat& format);

// The caps format name of the format; "MJPG" for KX_IMAGE_FORMAT_MJPG, "UYVY" for formats without
// a name.
const char* FormatCapsName(KX_IMAGE_FORMAT format);

// The buffer size the interface's callers allocate for a format: width x height x 4 for BGRA and
// BGRx, x 3 otherwise.
std::size_t FormatFrameCapacity(const KxFormat& format);

// The image format a V4L2 pixel format lists as; KX_IMAGE_FORMAT_NONE for unknown ones.
KX_IMAGE_FORMAT FormatFromPixelFormat(uint32_t pixelFormat);

// Lists the capture node's pixel formats, frame sizes and intervals into `formats` (emptied
// first). A stepwise or continuous size is listed at its maximum, a range of intervals at its
// shortest interval. 0 when the format enumeration ended normally (EINVAL), else -1; what was
// found stays listed.
int ListCaptureNodeFormats(int fd, std::vector<KxFormat>& formats);

// The buffer type to enumerate the node's formats with, from VIDIOC_QUERYCAP; false when the
// query fails or reports no capability.
bool CaptureBufferType(int fd, uint32_t& bufferType);

// Copies the mapped frame of `sample` into memory reserved from `destination` and sets `*size`
// to the bytes written. Rows of RGB, BGR and RGB16 frames that GStreamer padded to 4 bytes are
// copied into packed rows, as the caller's buffer holds them; every other frame is copied as it
// is. A frame larger than the destination's capacity, or whose buffer is shorter than its rows,
// reserves and writes nothing and gives -1 after a message naming `caller`; 0 otherwise. An
// exception of the destination passes through.
int CopyFrameToBuffer(GstSample* sample, GstBuffer* frame, const GstMapInfo& map,
                      FrameDestination& destination, int* size, const char* caller);

// A read mapping of a frame's buffer, given back when it goes, also when the copy throws.
class FrameMapping {
public:
    explicit FrameMapping(GstBuffer* frame)
        : frame(frame), mapped(gst_buffer_map(frame, &info, GST_MAP_READ)) {}
    ~FrameMapping() {
        if (mapped) {
            gst_buffer_unmap(frame, &info);
        }
    }
    FrameMapping(const FrameMapping&) = delete;
    FrameMapping& operator=(const FrameMapping&) = delete;

    bool Mapped() const { return mapped; }
    const GstMapInfo& Info() const { return info; }

private:
    GstBuffer* frame;
    GstMapInfo info{};
    bool mapped;
};

// Clears a streamer's new-frame flag when a capture ends, however it ends: a refused frame, and
// one whose destination threw, count as taken.
class FrameTaken {
public:
    explicit FrameTaken(std::atomic<bool>& newFrameAvailable) : flag(newFrameAvailable) {}
    ~FrameTaken() { flag.store(false); }
    FrameTaken(const FrameTaken&) = delete;
    FrameTaken& operator=(const FrameTaken&) = delete;

private:
    std::atomic<bool>& flag;
};
