/*
 * Builds the i.MX95 camera graph on a MediaWorld. It adds five entities with their pad layouts, a
 * sub-device node for each of the four entities before the capture entity, a video node for the
 * capture entity, and four links chaining sensor to capture. Nodes and links take the entity
 * handles AddEntity returns, so the entities must be added first.
 */
#include "sim/Imx95CameraGraph.h"

namespace sim {

namespace {

SimMediaDevice::Identity Imx95Identity() {
    SimMediaDevice::Identity identity;
    identity.driver = "mxc-isi";
    identity.model = "FSL Capture Media Device";
    identity.busInfo = "platform:4ad50000.isi";
    return identity;
}

}  // namespace

Imx95CameraGraph::Imx95CameraGraph(SimSystem& system)
    : world(system, "/dev/media0", Imx95Identity()) {
    constexpr uint32_t kSink = MediaWorld::kSink;
    constexpr uint32_t kSource = MediaWorld::kSource;
    sensor = world.AddEntity("zeps 2-0048", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    csi = world.AddEntity("csidev-4ad30000.csi", MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource});
    crossbar = world.AddEntity("crossbar", MEDIA_ENT_F_VID_MUX, {kSink, kSink, kSource, kSource});
    isi = world.AddEntity("mxc_isi.0", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER, {kSink, kSource});
    capture = world.AddEntity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L, {kSink});
    sensorNode = world.AddSubdevice(sensor, "v4l-subdev0");
    csiNode = world.AddSubdevice(csi, "v4l-subdev1");
    crossbarNode = world.AddSubdevice(crossbar, "v4l-subdev2");
    isiNode = world.AddSubdevice(isi, "v4l-subdev3");
    SimV4L2Device::Identity captureIdentity;
    captureIdentity.driver = "mxc-isi";
    captureIdentity.card = "mxc-isi-cap";
    captureIdentity.busInfo = "platform:4ad50000.isi";
    captureNode = world.AddVideoNode(capture, "video0", captureIdentity);
    // Only the receiver and the crossbar get routing set to Current; the sensor and ISI nodes are
    // left as AddSubdevice made them.
    csiNode->SetRouting(SimSubdevice::Routing::Current);
    crossbarNode->SetRouting(SimSubdevice::Routing::Current);
    MediaTopology& topology = world.Topology();
    // Pad numbers index the pad lists given to AddEntity, so the crossbar's first source is its
    // pad 2 because pads 0 and 1 are sinks. Only the sensor's link passes a fifth argument, 0.
    topology.AddLink(sensor, 0, csi, 0, 0);
    topology.AddLink(csi, 1, crossbar, 0);
    topology.AddLink(crossbar, 2, isi, 0);
    topology.AddLink(isi, 1, capture, 0);
}

}  // namespace sim
