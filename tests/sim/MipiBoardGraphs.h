#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/MediaWorld.h"
#include "sim/SimBoard.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// A board with its camera media graph laid over its nodes, as the MIPI discovery meets it. The
// builders below give each supported kind of graph in its smallest form; tests change what they
// need through the maps (entities by name, nodes by path).
class MipiBoardGraph {
public:
    MipiBoardGraph(SimSystem& system, BoardProfile profile);
    MipiBoardGraph(SimSystem& system, std::string_view board);

    SimBoard& Board() { return board_; }
    // The media device /dev/media<number>, made on first use with the board's media model (or
    // `model` when given).
    MediaWorld& Media(int number = 0, const std::string& model = "");

    // A maker sensor "<driver> <bus>-<address>" (a SimBoard sensor: sysfs name, I2C client,
    // /dev node) as an entity with one source pad on media `media`.
    MediaTopology::Entity AddSensor(const std::string& driver, int bus, uint16_t address,
                                    int media = 0);
    // A sub-device entity with a node /dev/v4l-subdev<number>.
    MediaTopology::Entity AddSubdevice(const std::string& name, std::vector<uint32_t> padFlags,
                                       int number, int media = 0);
    // A capture entity with one sink pad and the node /dev/video<number>, named as the board's
    // receiver names its nodes.
    MediaTopology::Entity AddCapture(const std::string& name, int number, int media = 0);
    // A link between pads, enabled unless said.
    void Link(const MediaTopology::Entity& source, unsigned sourcePad,
              const MediaTopology::Entity& sink, unsigned sinkPad, bool enabled = true,
              int media = 0);

    std::map<std::string, SimBoard::SensorNodes> sensors;             // by entity name
    std::map<std::string, std::shared_ptr<SimSubdevice>> subdevices;  // by entity name
    std::map<std::string, std::shared_ptr<SimV4L2Device>> captures;   // by node path

private:
    dev_t NextNumber();

    SimSystem& system_;
    SimBoard board_;
    std::map<int, std::unique_ptr<MediaWorld>> media_;
    unsigned nextMinor_ = 128;  // clear of the board's own sensor nodes
};

// The graphs, each on its board:
// i.MX8MP (link walk): zeps 1-0048 -> mxc-mipi-csi2.0 -> mxc_isi.0 -> mxc_isi.0.capture (video0).
void BuildLinkWalkGraph(MipiBoardGraph& graph);
// TI (routing walk): ov5640 2-003c -> csi-bridge -> ticsi2rx -> "context 0" (video0); both
// bridges route sink 0 to source 1.
void BuildRoutingWalkGraph(MipiBoardGraph& graph);
// IPU6: zeps 3-0048 -> "Intel IPU6 CSI2 0" -> "Intel IPU6 CSI-2 0 capture" (video0) and
// "Intel IPU6 ISYS Capture 1" (video1).
void BuildIpu6Graph(MipiBoardGraph& graph);
// Raspberry Pi 4: zeps 10-0048 -> unicam-image (video0), the link enabled or not.
void BuildRpi4Graph(MipiBoardGraph& graph, bool linkEnabled);
// Raspberry Pi 5: zeps 4-0048 -> csi2 -> rp1-cfe-csi2-ch0 (video0, enabled) and
// rp1-cfe-csi2-ch1 (video1, disabled).
void BuildRpi5Graph(MipiBoardGraph& graph);
// Beagle: zeps 4-0048 -> csi-bridge, whose source links to the shim ticsi2rx and to a capture
// context; the shim's source 1 (active format 1280x720) feeds "context 0" (video0), its source
// 2 (0 by 0) "context 1" (video1).
void BuildBeagleGraph(MipiBoardGraph& graph);
// i.MX95: zeps 2-0048 -> csidev 4ad30000 (routes on streams 0 and 1), zeps 3-0048 -> csidev
// 4ad40000 (one route), both into the crossbar, which routes them to ISI pipes 0, 1 and 2
// (video0..2); ISI pipe 3 (video3) is on no route.
void BuildImx95Graph(MipiBoardGraph& graph);

}  // namespace sim
