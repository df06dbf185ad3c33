#pragma once

#include <gst/gst.h>

// The GStreamer elements the library builds its pipelines from, each with what installs it on a
// machine: GStreamer finds them in the machine's registry at run time, so a missing plugin shows
// only when a pipeline is built.
struct PipelineElement {
    const char* factory;
    // The Debian package that installs the element; null for a board vendor's element.
    const char* package;
};

namespace pipeline_elements {

inline constexpr PipelineElement kV4L2Source{"v4l2src", "gstreamer1.0-plugins-good"};
inline constexpr PipelineElement kCapsFilter{"capsfilter", "libgstreamer1.0-0"};
inline constexpr PipelineElement kAppSink{"appsink", "gstreamer1.0-plugins-base"};
inline constexpr PipelineElement kFakeSink{"fakesink", "libgstreamer1.0-0"};
// Only on boards whose cameras libcamera also serves.
inline constexpr PipelineElement kLibcameraSource{"libcamerasrc", "gstreamer1.0-libcamera"};
inline constexpr PipelineElement kJetsonSource{"nvv4l2camerasrc", nullptr};
inline constexpr PipelineElement kJetsonConverter{"nvvidconv", nullptr};
inline constexpr PipelineElement kIntelSource{"icamerasrc", nullptr};

}  // namespace pipeline_elements

// A new element (a floating reference, as gst_element_factory_make gives it), or null. Silent:
// for elements whose absence the caller handles as a choice of pipeline.
GstElement* MakePipelineElement(const PipelineElement& element, const char* name);

// The same for an element the pipeline cannot do without: when it cannot be made, an error
// naming the element and what installs it is logged for `caller` (function name and line).
GstElement* MakeRequiredElement(const PipelineElement& element, const char* name,
                                const char* caller, int line);
