#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "sim/MediaWorld.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"

namespace sim {

// One camera receiver of a Raspberry Pi on its own media node, with one camera:
//
//   sensor (v4l-subdev<first>) -0-> 0- "csi2" (v4l-subdev<first + 1>, sink 0, sources 1 and 2)
//   -1-> two capture nodes (video<first>, video<first + 1>) <-2-
//
// The capture nodes are "rp1-cfe-csi2-ch0" and "rp1-cfe-csi2-ch1" on a Pi 5 ("rp1-cfe"), and
// "unicam-image" and "unicam-embedded" on a Pi 4 ("unicam"). The sensor's link is immutable; the
// capture links are disabled until a route file enables them. Each receiver of a system takes its
// own media node and `first`, so their device numbers never meet.
class RaspberryPiCameraGraph {
public:
    struct Options {
        std::string model = "rp1-cfe";
        std::string sensorName = "zeps 4-0048";
        unsigned mediaIndex = 0;  // /dev/media<mediaIndex>
        unsigned first = 0;       // the first sub-device and video node number
    };

    RaspberryPiCameraGraph(SimSystem& system, Options options);

    MediaWorld world;
    MediaTopology::Entity sensor, csi2, image, embedded;
    std::shared_ptr<SimSubdevice> sensorNode, csi2Node;
};

}  // namespace sim
