/*
 * Builds the simulated media graph of one MIPI camera on a simulated board: the constructor picks
 * a layout by the board profile's name, and each layout registers a sensor, the receiver's
 * sub-devices and its capture nodes on the board, adds a matching entity for each to the
 * MediaWorld at "/dev/media0", then links their pads. AddSensor, AddSubdevice and AddCapture
 * record each entity, its node path and, for sub-devices, its SimSubdevice under the entity name,
 * in the maps that Subdevice, NodePath and Entity read back. The first capture node added is the
 * one CameraRecord reports, together with the sensor's name and node path.
 */
#include "sim/BoardMediaGraph.h"

#include <linux/media-bus-format.h>
#include <sys/stat.h>

#include <stdexcept>

namespace sim {

namespace {

// A pad's index is its position in the flag vector given to AddEntity, and that index is what
// AddLink takes.
constexpr uint32_t kSink = MEDIA_PAD_FL_SINK;
constexpr uint32_t kSource = MEDIA_PAD_FL_SOURCE;

// One format entry for the sensor: the given bus code at 640x480 with frame intervals 1/30 and
// 1/15, that is 30 and 15 frames per second.
SimSubdevice::Code SensorCode(uint32_t code) {
    SimSubdevice::Code entry;
    entry.code = code;
    entry.sizes = {{640, 480, {{1, 30}, {1, 15}}}};
    return entry;
}

}  // namespace

// board_ is a reference, so the board must outlive the graph; the world is made before any layout
// runs because every Add method writes into it.
BoardMediaGraph::BoardMediaGraph(SimBoard& board)
    : board_(board),
      world_(
          std::make_unique<MediaWorld>(board.System(), "/dev/media0", SimMediaDevice::Identity{})) {
    const std::string& name = board.Profile().name;
    if (name == "imx95" || name == "imx93") {
        LayOutIMX9();
    } else if (name == "imx8mm") {
        LayOutIMX8MM();
    } else if (name == "beagley-ai" || name == "beagleplay") {
        LayOutBeagle();
    } else if (name == "rpi5") {
        LayOutRaspberryPi5();
    } else if (name == "rpi4") {
        LayOutRaspberryPi4();
    } else {
        // Any other name throws here, so a board without a camera graph fails at construction
        // instead of yielding an empty graph.
        throw std::out_of_range("no camera media graph for board " + name);
    }
}

// Each layout calls this once, first, so sensor_, sensorPath_ and sensorName_ describe the graph's
// single sensor.
MediaTopology::Entity BoardMediaGraph::AddSensor(int subdevNumber) {
    sensor_ = std::make_shared<SimSubdevice>(std::vector<uint32_t>{kSource});
    sensor_->AddCode(SensorCode(MEDIA_BUS_FMT_UYVY8_2X8));
    sensor_->AddCode(SensorCode(MEDIA_BUS_FMT_YUYV8_2X8));
    SimBoard::Sensor sensor;
    sensor.subdevNumber = subdevNumber;
    sensor.device = sensor_;
    SimBoard::SensorNodes nodes = board_.AddSensor(sensor);
    sensorPath_ = nodes.subdevPath;
    // The entity name joins the Sensor record's driver field with the I2C client name the board
    // returned for the new nodes.
    sensorName_ = sensor.driver + " " + nodes.i2cClient;
    MediaTopology::Entity entity =
        world_->AddEntity(sensorName_, MEDIA_ENT_F_CAM_SENSOR, {kSource});
    world_->AttachNode(entity, MEDIA_INTF_T_V4L_SUBDEV, nodes.number);
    entities_[sensorName_] = entity;
    subdevices_[sensorName_] = sensor_;
    nodePaths_[sensorName_] = sensorPath_;
    subdevNames_.push_back(sensorName_);
    return entity;
}

MediaTopology::Entity BoardMediaGraph::AddSubdevice(int number, const std::string& name,
                                                    std::vector<uint32_t> padFlags) {
    // The SimSubdevice gets a copy of the flags before they are moved into AddEntity, so the
    // simulation and the entity have the same pads.
    auto device = std::make_shared<SimSubdevice>(padFlags);
    // The board returns the device number of the node it made, which becomes the entity's
    // interface; the path stored below is rebuilt from `number`.
    const dev_t made = board_.AddSubdevice(number, name, device);
    MediaTopology::Entity entity =
        world_->AddEntity(name, MEDIA_ENT_F_VID_IF_BRIDGE, std::move(padFlags));
    world_->AttachNode(entity, MEDIA_INTF_T_V4L_SUBDEV, made);
    entities_[name] = entity;
    subdevices_[name] = device;
    nodePaths_[name] = "/dev/v4l-subdev" + std::to_string(number);
    subdevNames_.push_back(name);
    return entity;
}

MediaTopology::Entity BoardMediaGraph::AddCapture(int number, const std::string& name) {
    std::shared_ptr<SimV4L2Device> device = board_.AddCaptureNode(number);
    const std::string path = "/dev/video" + std::to_string(number);
    // AddCaptureNode returns only the device, so the node's device number is read back through the
    // simulated system's Stat of its path; status starts zeroed.
    struct stat status {};
    board_.System().Stat(path, &status);
    MediaTopology::Entity entity = world_->AddEntity(name, MEDIA_ENT_F_IO_V4L, {kSink});
    world_->AttachNode(entity, MEDIA_INTF_T_V4L_VIDEO, status.st_rdev);
    entities_[name] = entity;
    nodePaths_[name] = path;
    // Only the first capture added becomes the camera's capture node; in LayOutIMX9, for example,
    // that is mxc_isi.0.capture, added before mxc_isi.1.capture.
    if (!capture_) {
        capture_ = device;
        capturePath_ = path;
    }
    return entity;
}

void BoardMediaGraph::LayOutIMX9() {
    MediaTopology::Entity sensor = AddSensor(0);
    MediaTopology::Entity csi = AddSubdevice(1, "csidev-4ad30000.csi", {kSink, kSource});
    // Pads 0 and 1 are sinks and 2 and 3 sources; sink pad 1 is left unlinked.
    MediaTopology::Entity crossbar = AddSubdevice(2, "crossbar", {kSink, kSink, kSource, kSource});
    MediaTopology::Entity isi0 = AddSubdevice(3, "mxc_isi.0", {kSink, kSource});
    MediaTopology::Entity isi1 = AddSubdevice(4, "mxc_isi.1", {kSink, kSource});
    MediaTopology::Entity capture0 = AddCapture(0, "mxc_isi.0.capture");
    MediaTopology::Entity capture1 = AddCapture(1, "mxc_isi.1.capture");
    // The current routes match the links below: the csi passes sink pad 0 to source pad 1, and the
    // crossbar passes sink pad 0 only to source pad 2, the one feeding mxc_isi.0.
    Subdevice("csidev-4ad30000.csi")
        ->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    Subdevice("crossbar")->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 2, 0)});
    MediaTopology& topology = Topology();
    // Each link names the source entity and pad, then the sink entity and pad.
    topology.AddLink(sensor, 0, csi, 0);
    topology.AddLink(csi, 1, crossbar, 0);
    topology.AddLink(crossbar, 2, isi0, 0);
    topology.AddLink(crossbar, 3, isi1, 0);
    topology.AddLink(isi0, 1, capture0, 0);
    topology.AddLink(isi1, 1, capture1, 0);
}

void BoardMediaGraph::LayOutIMX8MM() {
    MediaTopology::Entity sensor = AddSensor(0);
    MediaTopology::Entity csis = AddSubdevice(1, "csis-32e30000.mipi-csi", {kSink, kSource});
    MediaTopology::Entity csi = AddSubdevice(2, "csi", {kSink, kSource});
    MediaTopology::Entity capture = AddCapture(0, "csi capture");
    MediaTopology& topology = Topology();
    topology.AddLink(sensor, 0, csis, 0);
    topology.AddLink(csis, 1, csi, 0);
    topology.AddLink(csi, 1, capture, 0);
}

void BoardMediaGraph::LayOutBeagle() {
    MediaTopology::Entity sensor = AddSensor(0);
    MediaTopology::Entity bridge = AddSubdevice(1, "cdns_csi2rx.30101000.csi-bridge",
                                                {kSink, kSource, kSource, kSource, kSource});
    MediaTopology::Entity shim = AddSubdevice(2, "30102000.ticsi2rx", {kSink, kSource});
    MediaTopology::Entity context = AddCapture(0, "30102000.ticsi2rx context 0");
    MediaTopology& topology = Topology();
    topology.AddLink(sensor, 0, bridge, 0);
    topology.AddLink(bridge, 1, shim, 0);
    topology.AddLink(shim, 1, context, 0);
}

void BoardMediaGraph::LayOutRaspberryPi5() {
    MediaTopology::Entity sensor = AddSensor(0);
    // One sink and four sources; source pad 3 stays unlinked.
    MediaTopology::Entity csi2 =
        AddSubdevice(1, "csi2", {kSink, kSource, kSource, kSource, kSource});
    MediaTopology::Entity frontEnd = AddSubdevice(2, "pisp-fe", {kSink, kSource});
    MediaTopology::Entity channel0 = AddCapture(0, "rp1-cfe-csi2-ch0");
    MediaTopology::Entity channel1 = AddCapture(1, "rp1-cfe-csi2-ch1");
    MediaTopology& topology = Topology();
    topology.AddLink(sensor, 0, csi2, 0);
    topology.AddLink(csi2, 1, channel0, 0);
    // The trailing 0 is passed only on the ch1 and pisp-fe links, the two the class comment lists
    // as disabled, while the ch0 link keeps AddLink's default.
    topology.AddLink(csi2, 2, channel1, 0, 0);
    topology.AddLink(csi2, 4, frontEnd, 0, 0);
}

void BoardMediaGraph::LayOutRaspberryPi4() {
    MediaTopology::Entity sensor = AddSensor(0);
    // Source pad 2 stays unlinked; only pad 1 feeds the capture node.
    MediaTopology::Entity unicam = AddSubdevice(1, "unicam", {kSink, kSource, kSource});
    MediaTopology::Entity image = AddCapture(0, "unicam-image");
    MediaTopology& topology = Topology();
    topology.AddLink(sensor, 0, unicam, 0);
    topology.AddLink(unicam, 1, image, 0);
}

// Holds only the sensor and the AddSubdevice entries, so a capture entity's name, like an unknown
// one, gives null.
std::shared_ptr<SimSubdevice> BoardMediaGraph::Subdevice(const std::string& entityName) const {
    auto found = subdevices_.find(entityName);
    return found == subdevices_.end() ? nullptr : found->second;
}

// Covers sensor, sub-devices and captures; an unknown name gives an empty string.
std::string BoardMediaGraph::NodePath(const std::string& entityName) const {
    auto found = nodePaths_.find(entityName);
    return found == nodePaths_.end() ? std::string() : found->second;
}

// Unlike Subdevice and NodePath, an unknown name throws std::out_of_range from at().
MediaTopology::Entity BoardMediaGraph::Entity(const std::string& entityName) const {
    return entities_.at(entityName);
}

// Built from the graph's own state: the device path is the first capture node, the names come from
// the sensor, the I2C bus from the board profile, and activeDeviceCount is 1 for the single
// camera.
cameraInfo BoardMediaGraph::CameraRecord(int mediaPlatform) const {
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.devicePath = capturePath_;
    info.deviceName = sensorName_;
    info.mediaDevicePath = MediaPath();
    info.mediaPlatform = mediaPlatform;
    info.sensorEntityName = sensorPath_;
    info.i2cBus = board_.Profile().cameraI2cBus;
    info.activeDeviceCount = 1;
    return info;
}

}  // namespace sim
