#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestroSDK.h"

// What the USB and MIPI streamers share about stream formats: the caps they ask their pipelines
// for, the frame size their callers allocate, and the listing of a V4L2 capture node.

// New caps for the format ("video/x-raw" with the format's name, "image/jpeg" for MJPG; width,
// height and framerate/1); the caller releases them. Formats without a name are asked for as UYVY.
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

// Copies the mapped frame of `sample` into the caller's `buffer` of `capacity` bytes and sets
// `*size` to the bytes written. Rows of RGB, BGR and RGB16 frames that GStreamer padded to 4 bytes
// are copied into packed rows, as the caller's buffer holds them; every other frame is copied as
// it is. A frame that does not fit, or whose buffer is shorter than its rows, writes nothing and
// gives -1 after a message naming `caller`; 0 otherwise.
int CopyFrameToBuffer(GstSample* sample, GstBuffer* frame, const GstMapInfo& map, uint8_t* buffer,
                      std::size_t capacity, int* size, const char* caller);
