/*
 * Defines a GStreamer base-transform element that takes raw video from the wrapped test source and
 * hands it on as the simulated camera's frames. Caps negotiation offers each raw input both
 * unchanged and as "image/jpeg" of the same geometry. SetCaps then picks in-place work for raw
 * output or a separate smaller output buffer for JPEG. Both transform paths end in FinishFrame,
 * which asks the bound SimVideoSource for the frame's number and faults. It then applies counting
 * content, the corrupted flag or DMA-buffer memory. The controller must be bound through
 * SimFrameFilterSetController before frames flow.
 */
#include "sim/SimFrameFilter.h"

#include <gst/allocators/gstdmabuf.h>
#include <gst/base/gstbasetransform.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sim/SimVideoSource.h"

namespace sim {
namespace {

// The instance struct starts with its GstBaseTransform, so the GObject, GstElement and
// GstBaseTransform pointers can all be cast to it. The controller is held as a heap-allocated
// shared_ptr because GLib allocates the instance without running C++ constructors or destructors.
struct SimFrameFilter {
    GstBaseTransform parent;
    std::shared_ptr<SimVideoSource>* controller;  // owned; set before the element starts
    gboolean jpeg;                                // the output is "image/jpeg"
};

struct SimFrameFilterClass {
    GstBaseTransformClass parent_class;
};

// Generates sim_frame_filter_get_type and the parent-class pointer that Finalize chains to, and
// requires the class_init and init functions below.
G_DEFINE_TYPE(SimFrameFilter, sim_frame_filter, GST_TYPE_BASE_TRANSFORM)

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw; image/jpeg"));

SimFrameFilter* Self(GstBaseTransform* transform) {
    return reinterpret_cast<SimFrameFilter*>(transform);
}

// A compressed frame is an eighth of the raw one it is made from: small enough to tell apart.
gsize CompressedSize(gsize rawSize) {
    // The 16-byte floor leaves room for the two-byte markers that Transform writes at each end.
    // For example, a 640x480 GRAY8 frame of 307200 bytes compresses to 38400 bytes.
    return std::max<gsize>(16, rawSize / 8);
}

// "image/jpeg" with the frame geometry of a raw structure, and back (the compressed frames are
// made from grey raw frames).
GstStructure* RetypedStructure(const GstStructure* structure, const char* name) {
    // Only the geometry fields are carried over. Going back to raw sets GRAY8, so a JPEG request
    // makes the test source produce grey frames.
    GstStructure* result = gst_structure_new_empty(name);
    for (const char* field : {"width", "height", "framerate", "pixel-aspect-ratio"}) {
        if (const GValue* value = gst_structure_get_value(structure, field)) {
            gst_structure_set_value(result, field, value);
        }
    }
    if (std::strcmp(name, "video/x-raw") == 0) {
        gst_structure_set(result, "format", G_TYPE_STRING, "GRAY8", nullptr);
    }
    return result;
}

// Toward the sink pad, raw caps pass unchanged and JPEG caps become GRAY8 raw caps of the same
// size. Toward the source pad, each raw structure yields itself first and then a JPEG version. Any
// other structure is dropped.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter) {
    GstCaps* result = nullptr;
    if (gst_caps_is_any(caps)) {
        result = gst_caps_new_any();
    } else {
        result = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            const GstStructure* structure = gst_caps_get_structure(caps, i);
            bool raw = gst_structure_has_name(structure, "video/x-raw");
            if (direction == GST_PAD_SRC) {  // what the sink pad takes for these output caps
                if (raw) {
                    gst_caps_append_structure(result, gst_structure_copy(structure));
                } else if (gst_structure_has_name(structure, "image/jpeg")) {
                    gst_caps_append_structure(result, RetypedStructure(structure, "video/x-raw"));
                }
            } else if (raw) {  // what the source pad makes of these input caps
                gst_caps_append_structure(result, gst_structure_copy(structure));
                gst_caps_append_structure(result, RetypedStructure(structure, "image/jpeg"));
            }
        }
    }
    if (filter != nullptr) {
        // Intersecting with the filter first keeps the filter's order of preference.
        GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

// Only the first output structure decides the mode. JPEG turns off in-place work, so the base
// class allocates an output buffer sized by TransformSize and calls Transform. Raw output goes
// through TransformInPlace.
gboolean SetCaps(GstBaseTransform* transform, GstCaps*, GstCaps* outCaps) {
    const GstStructure* structure = gst_caps_get_structure(outCaps, 0);
    Self(transform)->jpeg = gst_structure_has_name(structure, "image/jpeg");
    gst_base_transform_set_in_place(transform, !Self(transform)->jpeg);
    return TRUE;
}

gboolean TransformSize(GstBaseTransform* transform, GstPadDirection direction, GstCaps*, gsize size,
                       GstCaps*, gsize* otherSize) {
    if (!Self(transform)->jpeg) {
        *otherSize = size;
    } else {
        *otherSize = direction == GST_PAD_SINK ? CompressedSize(size) : size * 8;
    }
    return TRUE;
}

void FillCountingFrame(GstBuffer* buffer, uint64_t number) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        return;
    }
    // Overwrites the whole mapped frame. If mapping fails, the frame is left as it was.
    std::vector<uint8_t> frame = SimVideoSource::CountingFrame(number, map.size);
    std::memcpy(map.data, frame.data(), map.size);
    gst_buffer_unmap(buffer, &map);
}

// Replaces the frame's memory with one memfd-backed DMA buffer holding the same bytes.
bool MoveIntoDmaBuf(GstBuffer* buffer) {
    // Created on the first call and then shared by every frame.
    static GstAllocator* allocator = gst_dmabuf_allocator_new();  // lives as long as the process
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return false;
    }
    int fd = memfd_create("kx-sim-frame", MFD_CLOEXEC);
    // A zero-length frame or a short write fails the move, and the descriptor is closed below.
    bool written = fd >= 0 && map.size > 0 &&
                   write(fd, map.data, map.size) == static_cast<ssize_t>(map.size);
    gsize size = map.size;
    gst_buffer_unmap(buffer, &map);
    if (!written) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    GstMemory* memory = gst_dmabuf_allocator_alloc(allocator, fd, size);  // takes the descriptor
    if (memory == nullptr) {
        return false;
    }
    // The buffer's old memory is dropped only once the DMA-buffer memory exists.
    gst_buffer_remove_all_memory(buffer);
    gst_buffer_append_memory(buffer, memory);
    return true;
}

// Applies the controller's content and faults to a frame about to leave the source.
GstFlowReturn FinishFrame(SimFrameFilter* self, GstBuffer* buffer) {
    if (self->controller == nullptr) {
        return GST_FLOW_OK;
    }
    SimVideoSource& source = **self->controller;
    uint64_t number = 0;
    // Each call takes the next frame's number and faults from the controller. End of stream is
    // checked before failure, so a frame marked with both ends the stream.
    SimVideoSource::FrameFaults faults = source.NextFrame(number);
    if (faults.endStream) {
        return GST_FLOW_EOS;  // the wrapped source then sends the end-of-stream event
    }
    if (faults.fail) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Simulated device failure."), (NULL));
        return GST_FLOW_ERROR;
    }
    // Counting content is written before the DMA move so that the memfd copy carries it. The
    // corrupted flag is set on the buffer, so it stays after the memory is replaced.
    if (source.CountingFrames()) {
        FillCountingFrame(buffer, number);
    }
    if (faults.corrupt) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    }
    if (source.DmaBufFrames() && !MoveIntoDmaBuf(buffer)) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Cannot make DMA-buffer memory."), (NULL));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

GstFlowReturn TransformInPlace(GstBaseTransform* transform, GstBuffer* buffer) {
    return FinishFrame(Self(transform), buffer);
}

GstFlowReturn Transform(GstBaseTransform* transform, GstBuffer* in, GstBuffer* out) {
    GstMapInfo input;
    GstMapInfo output;
    if (!gst_buffer_map(in, &input, GST_MAP_READ)) {
        return GST_FLOW_ERROR;
    }
    if (!gst_buffer_map(out, &output, GST_MAP_WRITE)) {
        gst_buffer_unmap(in, &input);
        return GST_FLOW_ERROR;
    }
    // Start and end markers around bytes of the raw frame: looks like a compressed frame to
    // anything that only checks the markers.
    std::memset(output.data, 0, output.size);
    // The output is zeroed first, so the bytes past a short copy stay zero. Then up to its size of
    // raw bytes are copied in before the markers overwrite the first two and last two bytes.
    std::memcpy(output.data, input.data, std::min(input.size, output.size));
    output.data[0] = 0xFF;
    output.data[1] = 0xD8;
    output.data[output.size - 2] = 0xFF;
    output.data[output.size - 1] = 0xD9;
    gst_buffer_unmap(out, &output);
    gst_buffer_unmap(in, &input);
    // The compressed buffer, not the input, receives the controller's content and faults.
    return FinishFrame(Self(transform), out);
}

void Finalize(GObject* object) {
    auto* self = reinterpret_cast<SimFrameFilter*>(object);
    // Releases the element's share of the controller.
    delete self->controller;
    self->controller = nullptr;
    G_OBJECT_CLASS(sim_frame_filter_parent_class)->finalize(object);
}

void sim_frame_filter_class_init(SimFrameFilterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Simulated camera frames", "Filter/Video",
                                          "Frames of a simulated camera", "KestroSDK tests");
    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    transformClass->transform_caps = TransformCaps;
    transformClass->set_caps = SetCaps;
    transformClass->transform_size = TransformSize;
    // The base class calls transform_ip while the element is in place and transform otherwise, as
    // SetCaps decides.
    transformClass->transform_ip = TransformInPlace;
    transformClass->transform = Transform;
}

void sim_frame_filter_init(SimFrameFilter* self) {
    self->controller = nullptr;
    self->jpeg = FALSE;
    // The element works in place until SetCaps sees JPEG output.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

}  // namespace

// Gives code outside this file access to the type without registering a factory.
GType SimFrameFilterGetType() {
    return sim_frame_filter_get_type();
}

void SimFrameFilterSetController(GstElement* filter, std::shared_ptr<SimVideoSource> controller) {
    auto* self = reinterpret_cast<SimFrameFilter*>(filter);
    // Any earlier controller is released. A null controller leaves the filter passing frames
    // through unchanged.
    delete self->controller;
    self->controller =
        controller ? new std::shared_ptr<SimVideoSource>(std::move(controller)) : nullptr;
}

}  // namespace sim
