#pragma once

#include <memory>

#include "sim/MediaWorld.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// The camera pipeline of an i.MX95 board as its media controller shows it, with one camera:
//
//   "zeps 2-0048" (v4l-subdev0) -0-> 0- "csidev-4ad30000.csi" (v4l-subdev1) -1-> 0- "crossbar"
//   (v4l-subdev2, sinks 0 and 1, sources 2 and 3) -2-> 0- "mxc_isi.0" (v4l-subdev3) -1-> 0-
//   "mxc_isi.0.capture" (video0)
//
// on /dev/media0 of model "FSL Capture Media Device". The sensor's link is disabled until a route
// file enables it; the other links are enabled and mutable. The receiver and the crossbar route
// streams; the sensor and the ISI pipe do not.
class Imx95CameraGraph {
public:
    explicit Imx95CameraGraph(SimSystem& system);

    MediaWorld world;
    MediaTopology::Entity sensor, csi, crossbar, isi, capture;
    std::shared_ptr<SimSubdevice> sensorNode, csiNode, crossbarNode, isiNode;
    std::shared_ptr<SimV4L2Device> captureNode;
};

}  // namespace sim
