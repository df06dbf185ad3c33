#pragma once

#include <cstdint>

namespace libCamera {

class MediaDevice;

// Base of every object of a media graph: an entity, a pad or a data link, known to the kernel by
// an id that is unique within its media device.
class MediaObject {
public:
    MediaObject(MediaDevice* device, uint32_t id) : device(device), id(id) {}
    virtual ~MediaObject() = default;
    MediaObject(const MediaObject&) = delete;
    MediaObject& operator=(const MediaObject&) = delete;

    MediaDevice* device;
    uint32_t id;
};

}  // namespace libCamera
