#include "sim/SimV4L2Src.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/linux/SystemCalls.h"
#include "sim/SimFrameFilter.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Caps.h"
#include "sim/SimVideoSource.h"

namespace sim {

namespace {

std::atomic<int> liveSimV4L2Sources{0};

constexpr const char* kDefaultDevice = "/dev/video0";  // the real element's default

struct SimV4L2Src {
    GstBin parent;
    gchar* device;
    GstElement* pattern;  // the wrapped "videotestsrc"
    GstElement* offered;  // the caps the simulated camera can produce
    GstElement* frames;   // the frame filter
    GstElement* node;     // what the node enumerates, from the time the element opens it
    std::shared_ptr<SimVideoSource>* controller;
};

struct SimV4L2SrcClass {
    GstBinClass parent_class;
};

G_DEFINE_TYPE(SimV4L2Src, sim_v4l2_src, GST_TYPE_BIN)

enum { PROP_0, PROP_DEVICE };

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw; image/jpeg"));

SimV4L2Src* Self(gpointer object) {
    return reinterpret_cast<SimV4L2Src*>(object);
}

void ApplyOfferedCaps(SimV4L2Src* self) {
    std::string text = (*self->controller)->RestrictedCaps();
    GstCaps* caps = text.empty() ? gst_caps_new_any() : gst_caps_from_string(text.c_str());
    if (caps == nullptr) {
        caps = gst_caps_new_empty();  // an unreadable restriction offers nothing
    }
    g_object_set(self->offered, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void BindDevice(SimV4L2Src* self, const char* device) {
    if (self->controller != nullptr) {
        (*self->controller)->RemoveElement(GST_ELEMENT(self));
        delete self->controller;
    }
    g_free(self->device);
    self->device = g_strdup(device != nullptr ? device : kDefaultDevice);
    self->controller = new std::shared_ptr<SimVideoSource>(SimVideoSource::ForDevice(self->device));
    (*self->controller)->AddElement(GST_ELEMENT(self));
    SimFrameFilterSetController(self->frames, *self->controller);
    ApplyOfferedCaps(self);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    // Not under the object lock: binding sets properties of the children, which notify upwards.
    if (id == PROP_DEVICE) {
        BindDevice(Self(object), g_value_get_string(value));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == PROP_DEVICE) {
        g_value_set_string(value, Self(object)->device);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// The caps the node itself offers; nothing for a node outside a simulated system.
GstCaps* NodeCaps(const char* device) {
    auto* system = dynamic_cast<SimSystem*>(&SystemCalls::Current());
    std::shared_ptr<SimDevice> node = system != nullptr ? system->DeviceAt(device) : nullptr;
    return node != nullptr ? CaptureNodeCaps(*node) : gst_caps_new_empty();
}

void SetNodeCaps(SimV4L2Src* self, GstCaps* caps) {
    g_object_set(self->node, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// The state the wrapped source follows the bin to on `transition` (GST_STATE_VOID_PENDING: it
// stays where it is). It is held in READY while the bin is only PAUSED. The real source negotiates
// after probing its node, which takes longer than the pipeline needs to take its sinks to PLAYING,
// so caps it cannot give always fail the pipeline's change to PLAYING. A live "videotestsrc"
// started in PAUSED negotiates at once: its refusal (an error, then end of stream, on which the
// sink prerolls) could come before the sinks went to PLAYING, and that change, then complete at
// once, would cover the error and leave the pipeline PLAYING without frames.
GstState PatternState(GstStateChange transition) {
    const GstState next = GST_STATE_TRANSITION_NEXT(transition);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED ||
        next == GST_STATE_TRANSITION_CURRENT(transition)) {
        return GST_STATE_VOID_PENDING;
    }
    return next;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    SimV4L2Src* self = Self(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        // Like the real source, which opens its node here: a node that is not there fails.
        struct stat status {};
        if (SystemCalls::Current().Stat(self->device, &status) != 0) {
            GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
                              ("Cannot identify device '%s'.", self->device), (NULL));
            return GST_STATE_CHANGE_FAILURE;
        }
        g_object_set(self->pattern, "pattern", (*self->controller)->Pattern(), nullptr);
        // From here on it offers only what the node enumerates, as the real source does once it
        // has opened the node: a rate the node does not list cannot be negotiated.
        SetNodeCaps(self, NodeCaps(self->device));
    }
    GstStateChangeReturn result =
        GST_ELEMENT_CLASS(sim_v4l2_src_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) {
        return result;
    }
    // The bin leaves the wrapped source alone (its state is locked), so it follows here, last,
    // as the most upstream element would; going to PLAYING it needs the bin's times as well.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
        gst_element_set_base_time(self->pattern, gst_element_get_base_time(element));
        gst_element_set_start_time(self->pattern, gst_element_get_start_time(element));
    }
    const GstState patternState = PatternState(transition);
    if (patternState != GST_STATE_VOID_PENDING &&
        gst_element_set_state(self->pattern, patternState) == GST_STATE_CHANGE_FAILURE) {
        return GST_STATE_CHANGE_FAILURE;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        SetNodeCaps(self, gst_caps_new_any());  // closed: any caps its pad template allows
    }
    // A live source: PAUSED holds no frame back for the sinks to preroll on.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED ||
        transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED) {
        return GST_STATE_CHANGE_NO_PREROLL;
    }
    return result;
}

void Finalize(GObject* object) {
    SimV4L2Src* self = Self(object);
    (*self->controller)->RemoveElement(GST_ELEMENT(self));
    delete self->controller;
    g_free(self->device);
    liveSimV4L2Sources.fetch_sub(1);
    G_OBJECT_CLASS(sim_v4l2_src_parent_class)->finalize(object);
}

void sim_v4l2_src_class_init(SimV4L2SrcClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    g_object_class_install_property(
        objectClass, PROP_DEVICE,
        g_param_spec_string("device", "Device", "Device location", kDefaultDevice,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = ChangeState;
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Simulated V4L2 source", "Source/Video",
                                          "Frames of a simulated camera node", "KestroSDK tests");
}

void sim_v4l2_src_init(SimV4L2Src* self) {
    liveSimV4L2Sources.fetch_add(1);
    self->pattern = gst_element_factory_make("videotestsrc", "pattern");
    self->offered = gst_element_factory_make("capsfilter", "offered");
    self->frames = GST_ELEMENT(g_object_new(SimFrameFilterGetType(), "name", "frames", nullptr));
    self->node = gst_element_factory_make("capsfilter", "node");
    g_object_set(self->pattern, "is-live", TRUE, nullptr);
    gst_element_set_locked_state(self->pattern, TRUE);  // ChangeState moves it
    gst_bin_add_many(GST_BIN(self), self->pattern, self->offered, self->frames, self->node,
                     nullptr);
    gst_element_link_many(self->pattern, self->offered, self->frames, self->node, nullptr);
    GstPad* target = gst_element_get_static_pad(self->node, "src");
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("src", target));
    gst_object_unref(target);
    BindDevice(self, kDefaultDevice);
}

}  // namespace

GType SimV4L2SrcGetType() {
    return sim_v4l2_src_get_type();
}

int SimV4L2SrcLiveCount() {
    return liveSimV4L2Sources.load();
}

}  // namespace sim
