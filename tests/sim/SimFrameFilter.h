#pragma once

#include <gst/gst.h>

#include <memory>

namespace sim {

class SimVideoSource;

// The element inside the simulated "v4l2src" that turns the wrapped "videotestsrc" frames into
// the simulated camera's frames: raw frames pass through in place (with the controller's content
// and faults applied), and for "image/jpeg" it makes a smaller compressed-looking frame from each
// raw one. Not registered: only the source bin creates it.
GType SimFrameFilterGetType();

// Binds the filter to the controller it reports to; call before the element starts.
void SimFrameFilterSetController(GstElement* filter, std::shared_ptr<SimVideoSource> controller);

}  // namespace sim
