/*
 * Builds the simulated media graph of one Raspberry Pi camera receiver. The constructor creates a
 * MediaWorld at /dev/media<mediaIndex> and adds four entities. It gives the sensor and the "csi2"
 * bridge sub-device nodes, gives the two capture entities video nodes, and then links them. Every
 * node name and minor derives from options.first, and the media node from options.mediaIndex.
 */
#include "sim/RaspberryPiCameraGraph.h"

#include <sys/sysmacros.h>

namespace sim {

namespace {

// Driver, model and bus info all come from the model string, so "unicam" gives bus info
// "platform:unicam".
SimMediaDevice::Identity ReceiverIdentity(const std::string& model) {
    SimMediaDevice::Identity identity;
    identity.driver = model;
    identity.model = model;
    identity.busInfo = "platform:" + model;
    return identity;
}

}  // namespace

RaspberryPiCameraGraph::RaspberryPiCameraGraph(SimSystem& system, Options options)
    : world(system, "/dev/media" + std::to_string(options.mediaIndex),
            ReceiverIdentity(options.model), makedev(237, options.mediaIndex)) {
    constexpr uint32_t kSink = MediaWorld::kSink;
    constexpr uint32_t kSource = MediaWorld::kSource;
    // Any model other than exactly "unicam" gets the rp1-cfe capture-node names.
    const bool unicam = options.model == "unicam";
    sensor = world.AddEntity(options.sensorName, MEDIA_ENT_F_CAM_SENSOR, {kSource});
    // The links below refer to pads by index, so this order makes pad 0 the bridge's sink and pads
    // 1 and 2 its sources.
    csi2 = world.AddEntity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource, kSource});
    image =
        world.AddEntity(unicam ? "unicam-image" : "rp1-cfe-csi2-ch0", MEDIA_ENT_F_IO_V4L, {kSink});
    embedded = world.AddEntity(unicam ? "unicam-embedded" : "rp1-cfe-csi2-ch1", MEDIA_ENT_F_IO_V4L,
                               {kSink});
    const unsigned first = options.first;
    auto v4l2 = [](unsigned minor) { return makedev(MediaWorld::kV4L2Major, minor); };
    // Sub-devices and video nodes share the V4L2 major, so the video nodes take minors above
    // every sub-device number a test is likely to use.
    sensorNode = world.AddSubdevice(sensor, "v4l-subdev" + std::to_string(first), v4l2(first));
    csi2Node = world.AddSubdevice(csi2, "v4l-subdev" + std::to_string(first + 1), v4l2(first + 1));
    // With first = 0 the sub-devices take minors 0 and 1 and the video nodes 64 and 65, while the
    // video node names still use first and first + 1.
    world.AddVideoNode(image, "video" + std::to_string(first), {}, v4l2(64 + first));
    world.AddVideoNode(embedded, "video" + std::to_string(first + 1), {}, v4l2(65 + first));
    MediaTopology& topology = world.Topology();
    // Only the sensor link starts enabled; the two capture links are added with no flags.
    topology.AddLink(sensor, 0, csi2, 0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
    topology.AddLink(csi2, 1, image, 0, 0);
    topology.AddLink(csi2, 2, embedded, 0, 0);
}

}  // namespace sim
