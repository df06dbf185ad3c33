#pragma once

#include <gst/gst.h>

namespace sim {

// The simulated "v4l2src": a bin holding a live "videotestsrc", a caps filter for the caps the
// simulated camera offers, the frame filter and a caps filter for what the node enumerates, with
// the real element's "device" property. Its behaviour comes from the SimVideoSource of its node;
// once started (READY) it offers only the node's own formats, sizes and frame intervals, and a
// pipeline that asks for anything else fails its change to PLAYING, every time.
GType SimV4L2SrcGetType();

// Simulated source elements alive in the process.
int SimV4L2SrcLiveCount();

}  // namespace sim
