#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/MediaTopology.h"
#include "sim/SimMediaDevice.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// One media device laid out in a simulated system: its media node, and the sub-device and video
// nodes of its entities, each in /dev with the device number its interface carries in the
// topology. A board graph reads as a few lines:
//
//   MediaWorld world(system);
//   auto sensor = world.AddEntity("zeps 2-0042", MEDIA_ENT_F_CAM_SENSOR, {kSource});
//   auto video = world.AddEntity("capture", MEDIA_ENT_F_IO_V4L, {kSink});
//   world.AddSubdevice(sensor, "v4l-subdev0");
//   world.AddVideoNode(video, "video0");
//   world.Topology().AddLink(sensor, 0, video, 0);
class MediaWorld {
public:
    static constexpr uint32_t kSink = MEDIA_PAD_FL_SINK;
    static constexpr uint32_t kSource = MEDIA_PAD_FL_SOURCE;
    static constexpr uint32_t kV4L2Major = 81;

    explicit MediaWorld(SimSystem& system, std::string mediaPath = "/dev/media0",
                        SimMediaDevice::Identity identity = {},
                        dev_t mediaNumber = makedev(237, 0));

    SimMediaDevice& Media() { return *media_; }
    MediaTopology& Topology() { return media_->Topology(); }
    const std::string& MediaPath() const { return mediaPath_; }

    MediaTopology::Entity AddEntity(const std::string& name, uint32_t function,
                                    std::vector<uint32_t> padFlags);
    // A sub-device node /dev/`node` for `entity`, with the entity's pads. The number is the next
    // V4L2 minor of this world's own count unless given (give it when a SimBoard also makes nodes).
    std::shared_ptr<SimSubdevice> AddSubdevice(const MediaTopology::Entity& entity,
                                               const std::string& node,
                                               std::optional<dev_t> number = std::nullopt);
    // A video capture node /dev/`node` for `entity`.
    std::shared_ptr<SimV4L2Device> AddVideoNode(const MediaTopology::Entity& entity,
                                                const std::string& node,
                                                SimV4L2Device::Identity identity = {},
                                                std::optional<dev_t> number = std::nullopt);

    // Gives `entity` the node a board helper already made (SimBoard::AddSensor and friends), by
    // its device number; `interfaceType` is MEDIA_INTF_T_V4L_SUBDEV or MEDIA_INTF_T_V4L_VIDEO.
    void AttachNode(const MediaTopology::Entity& entity, uint32_t interfaceType, dev_t number);

private:
    dev_t NextNumber(std::optional<dev_t> number);

    SimSystem& system_;
    std::string mediaPath_;
    std::shared_ptr<SimMediaDevice> media_;
    unsigned nextMinor_ = 0;
};

}  // namespace sim
