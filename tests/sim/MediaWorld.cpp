/*
 * Puts one SimMediaDevice into a SimSystem and keeps its /dev nodes in step with the topology. The
 * constructor registers the media node itself. Each sub-device or video node then gets a device
 * number, an interface in the topology carrying that number, and a registration under /dev.
 * Numbers come from the world's own minor count unless the caller gives them.
 */
#include "sim/MediaWorld.h"

#include <sys/sysmacros.h>

#include <algorithm>

namespace sim {

MediaWorld::MediaWorld(SimSystem& system, std::string mediaPath, SimMediaDevice::Identity identity,
                       dev_t mediaNumber)
    : system_(system),
      mediaPath_(std::move(mediaPath)),
      media_(std::make_shared<SimMediaDevice>(std::move(identity))) {
    system_.AddDevice(mediaPath_, media_, mediaNumber);
}

MediaTopology::Entity MediaWorld::AddEntity(const std::string& name, uint32_t function,
                                            std::vector<uint32_t> padFlags) {
    return Topology().AddEntity(name, function, std::move(padFlags));
}

dev_t MediaWorld::NextNumber(std::optional<dev_t> number) {
    if (number) {
        // A given number pushes the automatic count past its minor, so later nodes added without a
        // number don't reuse it. For example, given 81:128 the next automatic minor is 129; the
        // count never moves down, and the given number's major is not looked at.
        nextMinor_ = std::max(nextMinor_, ::minor(*number) + 1);
        return *number;
    }
    // Automatic numbers start at 81:0 and go up by one minor per node.
    return makedev(kV4L2Major, nextMinor_++);
}

std::shared_ptr<SimSubdevice> MediaWorld::AddSubdevice(const MediaTopology::Entity& entity,
                                                       const std::string& node,
                                                       std::optional<dev_t> number) {
    std::vector<uint32_t> padFlags;
    // The pad flags are read back from the topology in the entity's pad order, so the sub-device
    // gets the same pads, sink or source, as the entity; a pad id missing from the topology is
    // skipped.
    for (uint32_t padId : entity.pads) {
        for (const media_v2_pad& pad : Topology().pads) {
            if (pad.id == padId) {
                padFlags.push_back(pad.flags);
            }
        }
    }
    auto subdevice = std::make_shared<SimSubdevice>(std::move(padFlags));
    dev_t device = NextNumber(number);
    Topology().AddInterface(entity, MEDIA_INTF_T_V4L_SUBDEV, ::major(device), ::minor(device));
    system_.AddDevice("/dev/" + node, subdevice, device);
    return subdevice;
}

std::shared_ptr<SimV4L2Device> MediaWorld::AddVideoNode(const MediaTopology::Entity& entity,
                                                        const std::string& node,
                                                        SimV4L2Device::Identity identity,
                                                        std::optional<dev_t> number) {
    auto video = SimV4L2Device::Capture(std::move(identity));
    dev_t device = NextNumber(number);
    Topology().AddInterface(entity, MEDIA_INTF_T_V4L_VIDEO, ::major(device), ::minor(device));
    system_.AddDevice("/dev/" + node, video, device);
    return video;
}

void MediaWorld::AttachNode(const MediaTopology::Entity& entity, uint32_t interfaceType,
                            dev_t number) {
    Topology().AddInterface(entity, interfaceType, ::major(number), ::minor(number));
}

}  // namespace sim
