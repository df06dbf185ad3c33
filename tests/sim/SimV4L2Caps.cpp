/*
 * Builds GStreamer caps for a simulated capture node from its Ioctl answers alone. CaptureNodeCaps
 * picks the buffer type and walks VIDIOC_ENUM_FMT, mapping each pixel format to a base structure.
 * AppendSizes copies that base once per enumerated frame size, and SetRates fills in the framerate
 * from VIDIOC_ENUM_FRAMEINTERVALS. Each enumeration counts its index up from 0 until the ioctl
 * fails. Appended structures pass to the caps; only the base is freed here.
 */
#include "sim/SimV4L2Caps.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

namespace sim {

namespace {

constexpr int kLargestSize = 32768;  // what the real element assumes when a driver lists none

// The caps structure of a V4L2 pixel format, or null for one GStreamer has no name for (the
// real element leaves those out).
GstStructure* StructureFor(uint32_t pixelFormat) {
    struct Name {
        uint32_t code;
        const char* format;  // null: "image/jpeg"
    };
    // MJPEG and JPEG both map to image/jpeg with no format field. The caller owns the returned
    // structure.
    static constexpr Name kNames[] = {
        {V4L2_PIX_FMT_YUYV, "YUY2"},   {V4L2_PIX_FMT_UYVY, "UYVY"},  {V4L2_PIX_FMT_NV12, "NV12"},
        {V4L2_PIX_FMT_MJPEG, nullptr}, {V4L2_PIX_FMT_JPEG, nullptr}, {V4L2_PIX_FMT_ABGR32, "BGRA"},
        {V4L2_PIX_FMT_XBGR32, "BGRx"}, {V4L2_PIX_FMT_BGR24, "BGR"},  {V4L2_PIX_FMT_RGB565, "RGB16"},
        {V4L2_PIX_FMT_RGB24, "RGB"},   {V4L2_PIX_FMT_GREY, "GRAY8"},
    };
    for (const Name& name : kNames) {
        if (name.code == pixelFormat) {
            return name.format == nullptr ? gst_structure_new_empty("image/jpeg")
                                          : gst_structure_new("video/x-raw", "format",
                                                              G_TYPE_STRING, name.format, nullptr);
        }
    }
    return nullptr;
}

// V4L2 gives an interval in seconds per frame, so the parts swap: an interval of 1/30 becomes a
// rate of 30/1.
void SetFraction(GValue* value, const v4l2_fract& interval) {
    g_value_init(value, GST_TYPE_FRACTION);
    gst_value_set_fraction(value, static_cast<int>(interval.denominator),
                           static_cast<int>(interval.numerator));
}

// The frame rates of one size: the enumerated intervals turned over, one fraction each; a range
// for a stepwise or continuous answer; any rate when the driver enumerates none.
void SetRates(SimDevice& node, uint32_t pixelFormat, uint32_t width, uint32_t height,
              GstStructure* structure) {
    std::vector<v4l2_fract> discrete;
    for (uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (node.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
            break;
        }
        // A stepwise or continuous answer ends the enumeration, and any discrete entries seen
        // before it are dropped. The longest interval gives the lowest rate, so min 1/60 and max
        // 1/5 become the range 5/1 to 60/1.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            const v4l2_fract& shortest = interval.stepwise.min;
            const v4l2_fract& longest = interval.stepwise.max;
            gst_structure_set(structure, "framerate", GST_TYPE_FRACTION_RANGE,
                              static_cast<int>(longest.denominator),
                              static_cast<int>(longest.numerator),
                              static_cast<int>(shortest.denominator),
                              static_cast<int>(shortest.numerator), nullptr);
            return;
        }
        // A zero part is skipped, since turning it over would give a zero rate or a zero
        // denominator.
        if (interval.discrete.numerator != 0 && interval.discrete.denominator != 0) {
            discrete.push_back(interval.discrete);
        }
    }
    if (discrete.empty()) {
        gst_structure_set(structure, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1,
                          nullptr);
        return;
    }
    GValue rates = G_VALUE_INIT;
    // A single rate is set as a plain fraction rather than as a list of one.
    if (discrete.size() == 1) {
        SetFraction(&rates, discrete.front());
    } else {
        g_value_init(&rates, GST_TYPE_LIST);
        for (const v4l2_fract& interval : discrete) {
            GValue rate = G_VALUE_INIT;
            SetFraction(&rate, interval);
            gst_value_list_append_and_take_value(&rates, &rate);
        }
    }
    // The structure takes over the value, so it is not unset here.
    gst_structure_take_value(structure, "framerate", &rates);
}

void AppendSizes(SimDevice& node, uint32_t pixelFormat, const GstStructure* base, GstCaps* caps) {
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        // The first failing index ends the sizes. Only a failure at index 0 means the driver lists
        // none, and then one copy of the base covers any size and rate.
        if (node.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
            if (index == 0) {
                GstStructure* any = gst_structure_copy(base);
                gst_structure_set(any, "width", GST_TYPE_INT_RANGE, 1, kLargestSize, "height",
                                  GST_TYPE_INT_RANGE, 1, kLargestSize, "framerate",
                                  GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
                gst_caps_append_structure(caps, any);
            }
            return;
        }
        // Each size gets its own copy of the base, which the caps own once it is appended.
        GstStructure* structure = gst_structure_copy(base);
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            gst_structure_set(structure, "width", G_TYPE_INT, static_cast<int>(size.discrete.width),
                              "height", G_TYPE_INT, static_cast<int>(size.discrete.height),
                              nullptr);
            SetRates(node, pixelFormat, size.discrete.width, size.discrete.height, structure);
            gst_caps_append_structure(caps, structure);
            continue;
        }
        // A range is offered whole, at the rates of its smallest size, as the real element does.
        const v4l2_frmsize_stepwise& range = size.stepwise;
        gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, static_cast<int>(range.min_width),
                          static_cast<int>(range.max_width), "height", GST_TYPE_INT_RANGE,
                          static_cast<int>(range.min_height), static_cast<int>(range.max_height),
                          nullptr);
        SetRates(node, pixelFormat, range.min_width, range.min_height, structure);
        gst_caps_append_structure(caps, structure);
        // A stepwise or continuous answer comes only at index 0, so nothing follows it.
        return;
    }
}

}  // namespace

GstCaps* CaptureNodeCaps(SimDevice& node) {
    // The buffer type the node lists its formats for, tried instead of asked: a query of the
    // capabilities would count against a node's scheduled failures of that query.
    uint32_t bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Index 0 of each buffer type is probed in turn. If neither answers, the type stays
    // single-plane capture and the loop below ends at once, returning empty caps.
    for (uint32_t type : {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
        v4l2_fmtdesc first{};
        first.type = type;
        if (node.Ioctl(VIDIOC_ENUM_FMT, &first) == 0) {
            bufferType = type;
            break;
        }
    }
    GstCaps* caps = gst_caps_new_empty();
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = bufferType;
        if (node.Ioctl(VIDIOC_ENUM_FMT, &description) < 0) {
            break;
        }
        // A format without a GStreamer name is skipped but does not end the enumeration.
        GstStructure* base = StructureFor(description.pixelformat);
        if (base == nullptr) {
            continue;
        }
        AppendSizes(node, description.pixelformat, base, caps);
        // AppendSizes only copies the base, so it is freed here.
        gst_structure_free(base);
    }
    return caps;
}

}  // namespace sim
