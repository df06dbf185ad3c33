#pragma once

#include <gst/gst.h>

namespace sim {

// The simulated "v4l2src": a bin holding a live "videotestsrc", a caps filter for the caps the
// simulated camera offers and the frame filter, with the real element's "device" property. Its
// behaviour comes from the SimVideoSource of its node.
GType SimV4L2SrcGetType();

// Simulated source elements alive in the process.
int SimV4L2SrcLiveCount();

}  // namespace sim
