#pragma once

#include <gst/gst.h>

namespace sim {

// Stand-ins for the board vendors' GStreamer elements, to register under their real names with
// FakeGstElement(name, type) for as long as a test wants them present.

// "nvv4l2camerasrc": a source with the "device" property whose pad offers any caps, NVMM memory
// included, so the Jetson chains link; it makes no frames (the Jetson chain is checked by its
// structure). It counts as an element of its node's SimVideoSource, so Pipeline() finds it.
GType SimNvV4L2CameraSrcGetType();

// "icamerasrc": the simulated "v4l2src" with the integer property "device-name" (default -2, so
// a test sees whether it was set). It streams from "/dev/video0" of the simulated system.
GType SimICameraSrcGetType();

// "nvvidconv": passes buffers through unchanged ("sink" and "src" pads of any caps).
GType SimPassThroughGetType();

}  // namespace sim
