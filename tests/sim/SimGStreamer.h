#pragma once

#include <gst/gst.h>

namespace sim {

// GStreamer as every test process meets it: only the plugins of GStreamer's own core and base
// packages (which the set-up installs to build the library), with a registry cache of the tests'
// own in the build folder. Whatever else the machine has installed (its real V4L2 source and
// device provider, libcamera, PipeWire, vendor plugins) stays out, so the simulated elements are
// the only device sources and device providers a test meets, on any machine. Has its effect only
// before GStreamer is initialised in the process (test mains and the scenario build call it
// first); later it reports a test failure instead. Idempotent.
void IsolateGStreamer();

// IsolateGStreamer, then gst_init: what the kit calls instead of gst_init.
void InitGStreamer();

// Takes a registered element factory out of the registry for the object's lifetime, so that
// elements of that name cannot be made (as on a machine without the plugin), then puts it back.
class HiddenGstElement {
public:
    explicit HiddenGstElement(const char* factoryName);
    ~HiddenGstElement();
    HiddenGstElement(const HiddenGstElement&) = delete;
    HiddenGstElement& operator=(const HiddenGstElement&) = delete;

private:
    GstPluginFeature* feature_ = nullptr;  // held while hidden; null when none was registered
};

}  // namespace sim
