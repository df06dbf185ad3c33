#pragma once

#include <cstdint>

#include "platform/linux/MediaObject.h"

namespace libCamera {

class MediaPad;

// A data link from a source pad to a sink pad.
class MediaLink : public MediaObject {
public:
    MediaLink(MediaDevice* device, uint32_t id, MediaPad* source, MediaPad* sink, uint32_t flags)
        : MediaObject(device, id), source(source), sink(sink), flags(flags) {}

    // Enables or disables the link on the held media node; the flags change only when the kernel
    // took the change. 0 or a negated errno.
    int setEnabled(bool enable);

    MediaPad* source;
    MediaPad* sink;
    uint32_t flags;  // MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_IMMUTABLE, the link type in the top bits
};

}  // namespace libCamera
