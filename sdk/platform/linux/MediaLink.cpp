/*
 * Toggles one link's enabled bit through the owning device and mirrors the new flags only after
 * the kernel accepts them.
 */
#include "platform/linux/MediaLink.h"

#include <linux/media.h>

#include "platform/linux/MediaDevice.h"

namespace libCamera {

int MediaLink::setEnabled(bool enable) {
    uint32_t newFlags = (flags & ~MEDIA_LNK_FL_ENABLED) | (enable ? MEDIA_LNK_FL_ENABLED : 0u);
    int result = device->setupLink(this, newFlags);
    if (result == 0) {
        flags = newFlags;
    }
    return result;
}

}  // namespace libCamera
