#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/MediaObject.h"

namespace libCamera {

class MediaEntity;
class MediaLink;

// One pad of an entity. Its links are the data links that start or end here.
class MediaPad : public MediaObject {
public:
    MediaPad(MediaDevice* device, uint32_t id, uint32_t index, MediaEntity* entity, uint32_t flags)
        : MediaObject(device, id), index(index), entity(entity), flags(flags) {}

    uint32_t index;
    MediaEntity* entity;
    uint32_t flags;  // MEDIA_PAD_FL_SINK, MEDIA_PAD_FL_SOURCE
    std::vector<MediaLink*> links;
};

}  // namespace libCamera
