/*
 * Lays camera media graphs over a SimBoard for the MIPI discovery tests. MipiBoardGraph makes
 * media devices lazily, one MediaWorld per number. It gives sub-device and capture nodes V4L2
 * minors from its own counter. Sensors get their nodes and numbers from the SimBoard, and the
 * graph only attaches them to a topology. Each Build* function puts together one board's graph in
 * a set order: sensors, bridge sub-devices and capture nodes first, then links, and last the
 * routes or active formats. Those last calls look sub-devices up by name with at(), so they throw
 * unless the sub-device was added first.
 */
#include "sim/MipiBoardGraphs.h"

#include <fmt/format.h>
#include <sys/sysmacros.h>

namespace sim {

namespace {

constexpr uint32_t kSink = MediaWorld::kSink;
constexpr uint32_t kSource = MediaWorld::kSource;

}  // namespace

MipiBoardGraph::MipiBoardGraph(SimSystem& system, BoardProfile profile)
    : system_(system), board_(system, std::move(profile)) {}

MipiBoardGraph::MipiBoardGraph(SimSystem& system, std::string_view board)
    : MipiBoardGraph(system, sim::Board(board)) {}

MediaWorld& MipiBoardGraph::Media(int number, const std::string& model) {
    // Only the first call for a number uses `model`; later calls return the existing world and
    // ignore it.
    auto found = media_.find(number);
    if (found != media_.end()) {
        return *found->second;
    }
    SimMediaDevice::Identity identity;
    identity.model = model.empty() ? board_.Profile().mediaModel : model;
    identity.driver = board_.Profile().captureDriver;
    // Media number n becomes /dev/media<n> with device number 237:n.
    auto world = std::make_unique<MediaWorld>(system_, "/dev/media" + std::to_string(number),
                                              identity, makedev(237, number));
    // The reference is taken before the move; the MediaWorld keeps its address because the map
    // owns it through a unique_ptr.
    MediaWorld& made = *world;
    media_[number] = std::move(world);
    return made;
}

dev_t MipiBoardGraph::NextNumber() {
    // Starting from 128, the numbers 81:128, 81:129 and so on go out in call order across all
    // media devices of this graph.
    return makedev(MediaWorld::kV4L2Major, nextMinor_++);
}

MediaTopology::Entity MipiBoardGraph::AddSensor(const std::string& driver, int bus,
                                                uint16_t address, int media) {
    SimBoard::Sensor sensor;
    sensor.driver = driver;
    sensor.bus = bus;
    sensor.address = address;
    SimBoard::SensorNodes nodes = board_.AddSensor(sensor);
    // The entity name is the driver, a space, and the client name SimBoard returned; the same
    // string keys `sensors`. Adding the same sensor twice overwrites that entry but leaves two
    // entities in the topology.
    const std::string name = driver + " " + nodes.i2cClient;
    MediaTopology::Entity entity = Media(media).AddEntity(name, MEDIA_ENT_F_CAM_SENSOR, {kSource});
    // The board already made the sensor's /dev node, so only the interface carrying the board's
    // number is added here.
    Media(media).AttachNode(entity, MEDIA_INTF_T_V4L_SUBDEV, nodes.number);
    sensors[name] = nodes;
    return entity;
}

MediaTopology::Entity MipiBoardGraph::AddSubdevice(const std::string& name,
                                                   std::vector<uint32_t> padFlags, int number,
                                                   int media) {
    MediaTopology::Entity entity =
        Media(media).AddEntity(name, MEDIA_ENT_F_VID_IF_BRIDGE, std::move(padFlags));
    // The node name's number and the device minor are independent: v4l-subdev10, if made first,
    // gets 81:128 from NextNumber, not minor 10.
    subdevices[name] =
        Media(media).AddSubdevice(entity, "v4l-subdev" + std::to_string(number), NextNumber());
    return entity;
}

MediaTopology::Entity MipiBoardGraph::AddCapture(const std::string& name, int number, int media) {
    MediaTopology::Entity entity = Media(media).AddEntity(name, MEDIA_ENT_F_IO_V4L, {kSink});
    SimV4L2Device::Identity identity;
    identity.driver = board_.Profile().captureDriver;
    identity.card = board_.Profile().captureCard;
    identity.busInfo = board_.Profile().captureBusInfo;
    // Captures are keyed by path, so the same `number` used on two media devices overwrites the
    // first entry.
    const std::string path = "/dev/video" + std::to_string(number);
    captures[path] =
        Media(media).AddVideoNode(entity, "video" + std::to_string(number), identity, NextNumber());
    return entity;
}

void MipiBoardGraph::Link(const MediaTopology::Entity& source, unsigned sourcePad,
                          const MediaTopology::Entity& sink, unsigned sinkPad, bool enabled,
                          int media) {
    // When `enabled` is false the flags are 0, which gives a disabled data link. Both entities
    // must belong to media `media`, or PadOf throws.
    Media(media).Topology().AddLink(source, sourcePad, sink, sinkPad,
                                    enabled ? MEDIA_LNK_FL_ENABLED : 0);
}

// Each hop runs from source pad 1 to sink pad 0, except the sensor, whose only pad is 0; no routes
// are set.
void BuildLinkWalkGraph(MipiBoardGraph& graph) {
    auto sensor = graph.AddSensor("zeps", 1, 0x48);
    auto csi = graph.AddSubdevice("mxc-mipi-csi2.0", {kSink, kSource}, 10);
    auto isi = graph.AddSubdevice("mxc_isi.0", {kSink, kSource}, 11);
    auto capture = graph.AddCapture("mxc_isi.0.capture", 0);
    graph.Link(sensor, 0, csi, 0);
    graph.Link(csi, 1, isi, 0);
    graph.Link(isi, 1, capture, 0);
}

void BuildRoutingWalkGraph(MipiBoardGraph& graph) {
    auto sensor = graph.AddSensor("ov5640", 2, 0x3c);
    auto bridge = graph.AddSubdevice("cdns_csi2rx.30101000.csi-bridge", {kSink, kSource}, 10);
    auto shim = graph.AddSubdevice("30102000.ticsi2rx", {kSink, kSource, kSource}, 11);
    auto capture = graph.AddCapture("30102000.ticsi2rx context 0", 0);
    graph.Link(sensor, 0, bridge, 0);
    graph.Link(bridge, 1, shim, 0);
    graph.Link(shim, 1, capture, 0);
    // Routes are set only after all links exist, and they use the exact names given to
    // AddSubdevice. The shim's source pad 2 stays unlinked.
    graph.subdevices.at("cdns_csi2rx.30101000.csi-bridge")
        ->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    graph.subdevices.at("30102000.ticsi2rx")
        ->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
}

void BuildIpu6Graph(MipiBoardGraph& graph) {
    auto sensor = graph.AddSensor("zeps", 3, 0x48);
    auto csi = graph.AddSubdevice("Intel IPU6 CSI2 0", {kSink, kSource, kSource}, 10);
    auto capture = graph.AddCapture("Intel IPU6 CSI-2 0 capture", 0);
    // The CSI sub-device's two source pads, 1 and 2, each feed their own capture node.
    auto other = graph.AddCapture("Intel IPU6 ISYS Capture 1", 1);
    graph.Link(sensor, 0, csi, 0);
    graph.Link(csi, 1, capture, 0);
    graph.Link(csi, 2, other, 0);
}

void BuildRpi4Graph(MipiBoardGraph& graph, bool linkEnabled) {
    auto sensor = graph.AddSensor("zeps", 10, 0x48);
    // There is no sub-device: the sensor links straight to the capture, and linkEnabled false
    // leaves that single link disabled.
    auto image = graph.AddCapture("unicam-image", 0);
    graph.Link(sensor, 0, image, 0, linkEnabled);
}

void BuildRpi5Graph(MipiBoardGraph& graph) {
    auto sensor = graph.AddSensor("zeps", 4, 0x48);
    auto csi2 = graph.AddSubdevice("csi2", {kSink, kSource, kSource}, 10);
    auto channel0 = graph.AddCapture("rp1-cfe-csi2-ch0", 0);
    auto channel1 = graph.AddCapture("rp1-cfe-csi2-ch1", 1);
    graph.Link(sensor, 0, csi2, 0);
    graph.Link(csi2, 1, channel0, 0);
    // Channel 1 is linked but disabled, so only channel 0 carries an enabled path.
    graph.Link(csi2, 2, channel1, 0, false);
}

void BuildBeagleGraph(MipiBoardGraph& graph) {
    auto sensor = graph.AddSensor("zeps", 4, 0x48);
    auto bridge = graph.AddSubdevice("cdns_csi2rx.30101000.csi-bridge", {kSink, kSource}, 10);
    auto shim = graph.AddSubdevice("30102000.ticsi2rx", {kSink, kSource, kSource}, 11);
    auto context0 = graph.AddCapture("30102000.ticsi2rx context 0", 0);
    auto context1 = graph.AddCapture("30102000.ticsi2rx context 1", 1);
    auto stray = graph.AddCapture("30102000.ticsi2rx context 7", 7);
    graph.Link(sensor, 0, bridge, 0);
    graph.Link(bridge, 1, shim, 0);
    // The bridge's source pad 1 carries two data links, one to the shim and one straight to
    // video7.
    graph.Link(bridge, 1, stray, 0);
    graph.Link(shim, 1, context0, 0);
    graph.Link(shim, 2, context1, 0);
    v4l2_mbus_framefmt active{};
    active.width = 1280;
    active.height = 720;
    graph.subdevices.at("30102000.ticsi2rx")->SetActiveFormat(1, 0, active);
    // Source 2 gets a value-initialized format, width and height 0, while source 1 has 1280x720.
    graph.subdevices.at("30102000.ticsi2rx")->SetActiveFormat(2, 0, v4l2_mbus_framefmt{});
}

void BuildImx95Graph(MipiBoardGraph& graph) {
    auto sensorA = graph.AddSensor("zeps", 2, 0x48);
    auto sensorB = graph.AddSensor("zeps", 3, 0x48);
    auto csi0 = graph.AddSubdevice("csidev-4ad30000.csi", {kSink, kSource}, 10);
    auto csi1 = graph.AddSubdevice("csidev-4ad40000.csi", {kSink, kSource}, 11);
    // Pads 0 and 1 are the crossbar's sinks; pads 2 to 5 are its sources, one for each ISI pipe.
    auto crossbar =
        graph.AddSubdevice("crossbar", {kSink, kSink, kSource, kSource, kSource, kSource}, 12);
    graph.Link(sensorA, 0, csi0, 0);
    graph.Link(sensorB, 0, csi1, 0);
    graph.Link(csi0, 1, crossbar, 0);
    graph.Link(csi1, 1, crossbar, 1);
    for (int pipe = 0; pipe < 4; ++pipe) {
        // Pipe p gets node v4l-subdev<13+p> and capture video<p>, fed from crossbar pad 2+p; pipe
        // 3, for example, is v4l-subdev16 on crossbar pad 5 into video3.
        auto isi = graph.AddSubdevice(fmt::format("mxc_isi.{}", pipe), {kSink, kSource}, 13 + pipe);
        auto capture = graph.AddCapture(fmt::format("mxc_isi.{}.capture", pipe), pipe);
        graph.Link(crossbar, static_cast<unsigned>(2 + pipe), isi, 0);
        graph.Link(isi, 1, capture, 0);
    }
    graph.subdevices.at("csidev-4ad30000.csi")
        ->SetRouting(SimSubdevice::Routing::Current,
                     {ActiveRoute(0, 0, 1, 0), ActiveRoute(0, 1, 1, 1)});
    graph.subdevices.at("csidev-4ad40000.csi")
        ->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    // Three routes cover crossbar sources 2, 3 and 4; source 5 is in none of them, so pipe 3 has
    // no route.
    graph.subdevices.at("crossbar")
        ->SetRouting(SimSubdevice::Routing::Current,
                     {ActiveRoute(0, 0, 2, 0), ActiveRoute(0, 1, 3, 0), ActiveRoute(1, 0, 4, 0)});
}

}  // namespace sim
