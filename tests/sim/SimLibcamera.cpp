/*
 * Stands in for libcamera inside GStreamer with two parts: a bin type registered under the name
 * libcamerasrc that wraps a live videotestsrc, and a device provider whose probe turns the
 * configured device list into GstDevice objects. A SimLibcamera object resets the process-wide
 * State and registers both features, and its destructor removes them. Its setters fill State,
 * which the element reads when its pipeline goes from READY to PAUSED, to log an Activation and
 * pick its Mode; the provider reads State on each probe. Every access to State takes its mutex.
 */
#include "sim/SimLibcamera.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "sim/SimGStreamer.h"

namespace sim {

namespace {

constexpr const char* kSourceName = "libcamerasrc";
constexpr const char* kProviderName = "kxsimlibcameraprovider";

// Process-wide because GStreamer creates the element and the provider itself, with no pointer back
// to the SimLibcamera object; modes are keyed by camera name.
struct State {
    std::mutex mutex;
    std::vector<SimLibcamera::Device> devices;
    std::map<std::string, SimLibcamera::Mode> modes;
    std::vector<SimLibcamera::Activation> activations;
};

State& Shared() {
    static State state;
    return state;
}

// ---- the element ----

struct SimSource {
    // The GstBin must come first: the casts below treat the GObject instance pointer as a
    // SimSource pointer.
    GstBin parent;
    GstElement* inner;
    gchar* cameraName;
    int numBuffers;
};

struct SimSourceClass {
    GstBinClass parent;
};

enum { kPropCameraName = 1, kPropNumBuffers };

GstStaticPadTemplate sourceTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstElementClass* sourceParentClass = nullptr;

void SourceSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    SimSource* self = reinterpret_cast<SimSource*>(object);
    if (id == kPropCameraName) {
        // Frees the previous name before duplicating the new one, so setting the name twice keeps
        // only one copy.
        g_free(self->cameraName);
        self->cameraName = g_value_dup_string(value);
    } else if (id == kPropNumBuffers) {
        self->numBuffers = g_value_get_int(value);
        // The value is forwarded to the inner videotestsrc, which stops after that many buffers;
        // the stored copy is what an Activation reports.
        if (self->inner != nullptr) {
            g_object_set(self->inner, "num-buffers", self->numBuffers, nullptr);
        }
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void SourceGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    SimSource* self = reinterpret_cast<SimSource*>(object);
    if (id == kPropCameraName) {
        g_value_set_string(value, self->cameraName);
    } else if (id == kPropNumBuffers) {
        g_value_set_int(value, self->numBuffers);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void SourceFinalize(GObject* object) {
    g_free(reinterpret_cast<SimSource*>(object)->cameraName);
    G_OBJECT_CLASS(sourceParentClass)->finalize(object);
}

GstStateChangeReturn SourceChangeState(GstElement* element, GstStateChange transition) {
    SimSource* self = reinterpret_cast<SimSource*>(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        const std::string name = self->cameraName != nullptr ? self->cameraName : "";
        SimLibcamera::Mode mode = SimLibcamera::Mode::Silent;
        {
            State& state = Shared();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.activations.push_back(
                {name, self->numBuffers, gst_debug_get_default_threshold()});
            // The Activation record and the mode lookup happen under one lock, which is released
            // before any GStreamer call below.
            if (auto found = state.modes.find(name); found != state.modes.end()) {
                mode = found->second;
            }
        }
        // Returning before chaining to the parent keeps the bin and its inner source from
        // starting; the activation is still recorded.
        if (mode == SimLibcamera::Mode::FailStart) {
            return GST_STATE_CHANGE_FAILURE;
        }
        if (mode == SimLibcamera::Mode::PostError) {
            // The error goes on the bus and the state change then proceeds, so the pipeline starts
            // but its bus carries the failure.
            GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("camera %s failed", name.c_str()),
                              (nullptr));
        }
    }
    return sourceParentClass->change_state(element, transition);
}

void SourceClassInit(gpointer klass, gpointer withNumBuffers) {
    sourceParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SourceSetProperty;
    object->get_property = SourceGetProperty;
    object->finalize = SourceFinalize;
    g_object_class_install_property(
        object, kPropCameraName,
        g_param_spec_string("camera-name", "Camera name", "libcamera camera", nullptr,
                            G_PARAM_READWRITE));
    // class_data is only tested for null: SourceType passes the address of its types array for the
    // num-buffers variant, so the other variant has no such property and its Activation keeps -1.
    if (withNumBuffers != nullptr) {
        g_object_class_install_property(
            object, kPropNumBuffers,
            g_param_spec_int("num-buffers", "Buffers", "Buffers to make", -1, G_MAXINT, -1,
                             G_PARAM_READWRITE));
    }
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = SourceChangeState;
    gst_element_class_set_static_metadata(element, "Simulated libcamera source", "Source/Video",
                                          "Stands in for libcamerasrc", "KestroSDK tests");
    gst_element_class_add_static_pad_template(element, &sourceTemplate);
}

void SourceInit(GTypeInstance* instance, gpointer) {
    SimSource* self = reinterpret_cast<SimSource*>(instance);
    self->cameraName = nullptr;
    self->numBuffers = -1;
    // If videotestsrc cannot be made, the bin stays empty and has no src pad.
    self->inner = gst_element_factory_make("videotestsrc", "source");
    if (self->inner == nullptr) {
        return;
    }
    g_object_set(self->inner, "is-live", TRUE, nullptr);
    gst_bin_add(GST_BIN(instance), self->inner);
    GstPad* pad = gst_element_get_static_pad(self->inner, "src");
    // The ghost pad exposes the inner source's src pad as the bin's own, matching the
    // always-present pad template.
    gst_element_add_pad(GST_ELEMENT(instance), gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
}

GType SourceType(bool numBuffers) {
    // Each variant is registered at most once per process under its own type name, since GType
    // names must be unique; later SimLibcamera objects reuse it.
    static GType types[2] = {0, 0};
    static std::once_flag once[2];
    const int which = numBuffers ? 1 : 0;
    std::call_once(once[which], [&] {
        GTypeInfo info{};
        info.class_size = sizeof(SimSourceClass);
        info.class_init = SourceClassInit;
        info.class_data = numBuffers ? &types : nullptr;
        info.instance_size = sizeof(SimSource);
        info.instance_init = SourceInit;
        types[which] = g_type_register_static(
            GST_TYPE_BIN, numBuffers ? "KxSimLibcameraSrc" : "KxSimLibcameraSrcNoBuffers", &info,
            static_cast<GTypeFlags>(0));
    });
    return types[which];
}

// ---- the devices and their provider ----

GstElement* DeviceCreateElement(GstDevice*, const gchar* name) {
    // Makes whichever element is currently registered as libcamerasrc, so a device the monitor
    // creates behaves like a source made directly.
    return gst_element_factory_make(kSourceName, name);
}

void DeviceClassInit(gpointer klass, gpointer) {
    GST_DEVICE_CLASS(klass)->create_element = DeviceCreateElement;
}

GType DeviceType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE, "KxSimLibcameraDevice", sizeof(GstDeviceClass), DeviceClassInit,
        sizeof(GstDevice), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

GList* ProviderProbe(GstDeviceProvider*) {
    std::vector<SimLibcamera::Device> devices;
    {
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The list is copied under the lock, and the GstDevice objects are built outside it.
        devices = state.devices;
    }
    GList* list = nullptr;
    for (const SimLibcamera::Device& device : devices) {
        // caps false leaves the device without caps; an empty properties string passes no
        // structure.
        GstCaps* caps = device.caps ? gst_caps_from_string("video/x-raw") : nullptr;
        GstStructure* properties =
            device.properties.empty()
                ? nullptr
                : gst_structure_from_string(device.properties.c_str(), nullptr);
        GstDevice* made = GST_DEVICE(
            g_object_new(DeviceType(), "display-name",
                         device.displayName ? device.displayName->c_str() : nullptr, "caps", caps,
                         "device-class", "Video/Source", "properties", properties, nullptr));
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
        if (properties != nullptr) {
            gst_structure_free(properties);
        }
        list = g_list_append(list, made);
    }
    return list;
}

void ProviderClassInit(gpointer klass, gpointer) {
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = ProviderProbe;
    gst_device_provider_class_set_static_metadata(provider, "Simulated libcamera provider",
                                                  "Source/Video", "Lists simulated cameras",
                                                  "KestroSDK tests");
}

GType ProviderType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE_PROVIDER, "KxSimLibcameraProvider", sizeof(GstDeviceProviderClass),
        ProviderClassInit, sizeof(GstDeviceProvider), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

void RemoveFeature(const char* name) {
    GstRegistry* registry = gst_registry_get();
    // A feature that is not registered, such as the provider when it was turned off, is skipped.
    if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
        gst_registry_remove_feature(registry, feature);
        gst_object_unref(feature);
    }
}

}  // namespace

SimLibcamera::SimLibcamera(bool numBuffers, bool provider) {
    InitGStreamer();
    {
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Clears what an earlier instance left in the shared State, so devices, modes and
        // activations start empty.
        state.devices.clear();
        state.modes.clear();
        state.activations.clear();
    }
    // A false result throws, so a constructed SimLibcamera always has libcamerasrc registered.
    if (!gst_element_register(nullptr, kSourceName, GST_RANK_NONE, SourceType(numBuffers))) {
        throw std::runtime_error("cannot register libcamerasrc");
    }
    // With provider false only the element is registered, so the monitor lists none of the
    // configured devices.
    if (provider &&
        !gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY, ProviderType())) {
        throw std::runtime_error("cannot register the libcamera device provider");
    }
}

SimLibcamera::~SimLibcamera() {
    // Removing both features lets the next SimLibcamera register them again; the GTypes themselves
    // stay registered.
    RemoveFeature(kSourceName);
    RemoveFeature(kProviderName);
}

void SimLibcamera::SetDevices(std::vector<Device> devices) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.devices = std::move(devices);
}

void SimLibcamera::SetMode(const std::string& cameraName, Mode mode) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A later call for the same camera replaces its mode.
    state.modes[cameraName] = mode;
}

std::vector<SimLibcamera::Activation> SimLibcamera::Activations() const {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.activations;
}

}  // namespace sim
