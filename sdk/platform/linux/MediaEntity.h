#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/MediaObject.h"

namespace libCamera {

class MediaPad;

// An entity of the media graph (sensor, receiver, crossbar, capture node, ...) with its pads.
class MediaEntity : public MediaObject {
public:
    // What kind of interface the entity has.
    enum class Type : int {
        Invalid = 0,          // an interface of another kind
        MediaEntity = 1,      // none
        V4L2Subdevice = 2,    // a V4L2 sub-device node
        V4L2VideoDevice = 3,  // a V4L2 video node
    };

    MediaEntity(MediaDevice* device, uint32_t id, std::string name, uint32_t function, Type type)
        : MediaObject(device, id), name(std::move(name)), function(function), type(type) {}

    MediaPad* getPadByIndex(unsigned index) const;
    MediaPad* getPadById(unsigned id) const;

    // The name relative to /dev of the first character device in /dev (not its subfolders) with
    // these numbers; a symbolic link there stands for its target. Empty when none is found.
    std::string getDeviceNodeName(unsigned major, unsigned minor);
    // Takes `path` as the node when the process may read and write it: 0, else the negated errno.
    int setDeviceNode(const std::string& path);

    std::string name;
    uint32_t function;
    Type type;
    std::string deviceNode;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::vector<MediaPad*> pads;
    std::vector<MediaEntity*> ancillaryEntities;
};

// "Invalid", "MediaEntity", "V4L2Subdevice", "V4L2VideoDevice", or "Unknown".
std::string mediaEntityTypeToString(MediaEntity::Type type);

// The major and minor numbers of the character device at `path` (links followed): 0, or -1
// after a message on standard error.
int get_char_device(const char* path, unsigned* major, unsigned* minor);

}  // namespace libCamera
