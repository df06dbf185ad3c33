#pragma once

#include <gst/gst.h>

#include "sim/SimSystem.h"

namespace sim {

// The caps a real "v4l2src" offers for a V4L2 capture node, made from the node's own answers:
// each pixel format GStreamer knows, at each enumerated frame size, with exactly the enumerated
// frame intervals as frame-rate fractions (a frame interval of 2/15 is offered as 15/2 and
// nothing else). As the real element does for a driver that does not enumerate them, a format
// without sizes is offered at any size up to 32768 x 32768, and a size without intervals at any
// rate. Empty for a node that lists no format for capture (or answers no V4L2 request at all).
GstCaps* CaptureNodeCaps(SimDevice& node);

}  // namespace sim
