#pragma once

#include <gst/gst.h>

#include <string>

namespace sim {

// Registers a GStreamer element factory under a real element's name (for example
// "libcamerasrc") for the object's lifetime. The element is a bin around a live "videotestsrc"
// with one "src" pad.
class FakeGstElement {
public:
    explicit FakeGstElement(std::string factoryName);
    // The same with an element type of the test's choice.
    FakeGstElement(std::string factoryName, GType type);
    ~FakeGstElement();
    FakeGstElement(const FakeGstElement&) = delete;
    FakeGstElement& operator=(const FakeGstElement&) = delete;

private:
    std::string name_;
};

}  // namespace sim
