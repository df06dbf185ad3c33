/*
 * Registers three GObject types that stand in for vendor elements. The first is a plain GstElement
 * source whose "device" property binds it to that node's SimVideoSource. The second subclasses the
 * simulated "v4l2src" and adds an integer "device-name" kept as object qdata. The third pushes
 * every buffer from its sink pad straight out of its src pad. Each GetType function registers its
 * type once through a function-local static. The Jetson source holds a controller only while
 * "device" is set, and drops it again on reset or finalize.
 */
#include "sim/SimVendorElements.h"

#include <memory>

#include "sim/SimV4L2Src.h"
#include "sim/SimVideoSource.h"

namespace sim {

namespace {

// Subclasses of the simulated "v4l2src", whose instance and class records are its own business:
// their sizes come from the type system.
GType DeriveFromSimV4L2Src(const char* name, GClassInitFunc classInit) {
    // The instance and class structs of the simulated "v4l2src" are private to its own file, so
    // both sizes come from the type system's record of that type.
    GTypeQuery query;
    g_type_query(SimV4L2SrcGetType(), &query);
    // A null instance init is enough: GObject runs the parent's init first, so every instance is a
    // complete simulated "v4l2src" already bound to "/dev/video0".
    return g_type_register_static_simple(SimV4L2SrcGetType(), name, query.class_size, classInit,
                                         query.instance_size, nullptr,
                                         static_cast<GTypeFlags>(0));
}

// GObject zero-fills new instances, so device and controller start null. The shared_ptr sits
// behind a heap pointer because this C-allocated struct never runs C++ constructors.
struct SimNvSource {
    GstElement parent;
    gchar* device;
    std::shared_ptr<SimVideoSource>* controller;
};

struct SimNvSourceClass {
    GstElementClass parent_class;
};

GstStaticPadTemplate anySrc =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

enum { NV_PROP_0, NV_PROP_DEVICE };

// Set in NvClassInit so that NvFinalize can chain to GstElement's finalize.
GObjectClass* nvParentClass = nullptr;

// The element leaves the controller's list before the holder is deleted. Resetting the pointer
// makes a later call a no-op, for example a property change followed by finalize.
void NvUnbind(SimNvSource* self) {
    if (self->controller != nullptr) {
        (*self->controller)->RemoveElement(GST_ELEMENT(self));
        delete self->controller;
        self->controller = nullptr;
    }
}

// The old binding is always dropped first. A null string leaves the element unbound, so no
// controller's Pipeline() can find it.
void NvSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<SimNvSource*>(object);
    if (id == NV_PROP_DEVICE) {
        NvUnbind(self);
        g_free(self->device);
        self->device = g_value_dup_string(value);
        if (self->device != nullptr) {
            self->controller =
                new std::shared_ptr<SimVideoSource>(SimVideoSource::ForDevice(self->device));
            (*self->controller)->AddElement(GST_ELEMENT(self));
        }
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void NvGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == NV_PROP_DEVICE) {
        g_value_set_string(value, reinterpret_cast<SimNvSource*>(object)->device);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// Unbinding here means no controller keeps a pointer to a finalized element, which is what lets
// WaitForRelease return.
void NvFinalize(GObject* object) {
    auto* self = reinterpret_cast<SimNvSource*>(object);
    NvUnbind(self);
    g_free(self->device);
    nvParentClass->finalize(object);
}

void NvClassInit(gpointer klass, gpointer) {
    nvParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = NvSetProperty;
    objectClass->get_property = NvGetProperty;
    objectClass->finalize = NvFinalize;
    g_object_class_install_property(
        objectClass, NV_PROP_DEVICE,
        g_param_spec_string("device", "Device", "Device location", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &anySrc);
    gst_element_class_set_static_metadata(element, "Simulated Jetson source", "Source/Video",
                                          "Stands in for the Jetson camera source",
                                          "KestroSDK tests");
}

// The pad gets no functions and nothing drives it, so this element makes no frames.
void NvInstanceInit(GTypeInstance* instance, gpointer) {
    gst_element_add_pad(GST_ELEMENT(instance),
                        gst_pad_new_from_static_template(&anySrc, "src"));
}

// Property ids are per class: GObject sends "device" to the parent's handler and only
// "device-name" to ICameraSetProperty.
enum { PROP_0, PROP_DEVICE_NAME };

GQuark DeviceNameQuark() {
    static const GQuark quark = g_quark_from_static_string("kx-sim-device-name");
    return quark;
}

// Kept as qdata, offset so that no stored value is a null pointer (the property's minimum is -2).
constexpr int kStoredOffset = 3;

// Setting -2 stores pointer 1 and setting 0 stores pointer 3, so every valid value stores a
// non-null pointer.
void ICameraSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    if (id == PROP_DEVICE_NAME) {
        g_object_set_qdata(object, DeviceNameQuark(),
                           GINT_TO_POINTER(g_value_get_int(value) + kStoredOffset));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void ICameraGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == PROP_DEVICE_NAME) {
        // No qdata means the property was never set, which reads as the default -2. Otherwise the
        // offset is taken back off, so a stored 3 reads as 0.
        gpointer stored = g_object_get_qdata(object, DeviceNameQuark());
        g_value_set_int(value, stored == nullptr ? -2 : GPOINTER_TO_INT(stored) - kStoredOffset);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// No pads are added here: the parent's "src" template and ghost pad are inherited, and only the
// metadata is replaced.
void ICameraClassInit(gpointer klass, gpointer) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = ICameraSetProperty;
    objectClass->get_property = ICameraGetProperty;
    g_object_class_install_property(
        objectClass, PROP_DEVICE_NAME,
        g_param_spec_int("device-name", "Device name", "Index of the sensor in the configuration",
                         -2, G_MAXINT, -2,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Simulated IPU source",
                                          "Source/Video", "Frames of a simulated camera node",
                                          "KestroSDK tests");
}

GstStaticPadTemplate passSink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Both pads take any caps on their own, as a converter between memory kinds does; buffers pass
// through unchanged.
void PassClassInit(gpointer klass, gpointer) {
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Simulated converter", "Filter/Converter/Video",
                                          "Passes buffers through", "KestroSDK tests");
    gst_element_class_add_static_pad_template(element, &passSink);
    gst_element_class_add_static_pad_template(element, &anySrc);
}

// The src pad is looked up for every buffer, and that reference is dropped after the push.
// gst_pad_push takes ownership of the buffer, and its flow return goes back upstream unchanged.
GstFlowReturn PassChain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    GstPad* src = gst_element_get_static_pad(GST_ELEMENT(parent), "src");
    GstFlowReturn result = gst_pad_push(src, buffer);
    gst_object_unref(src);
    return result;
}

// The chain function is set before the pad is added, so no buffer can reach a pad without it.
void PassInstanceInit(GTypeInstance* instance, gpointer) {
    GstPad* sink = gst_pad_new_from_static_template(&passSink, "sink");
    gst_pad_set_chain_function(sink, PassChain);
    gst_element_add_pad(GST_ELEMENT(instance), sink);
    gst_element_add_pad(GST_ELEMENT(instance), gst_pad_new_from_static_template(&anySrc, "src"));
}

}  // namespace

// The C++ static initialisation is thread-safe, so concurrent first calls register the type only
// once.
GType SimNvV4L2CameraSrcGetType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "KxSimNvV4L2CameraSrc", sizeof(SimNvSourceClass), NvClassInit,
        sizeof(SimNvSource), NvInstanceInit, static_cast<GTypeFlags>(0));
    return type;
}

GType SimICameraSrcGetType() {
    static const GType type = DeriveFromSimV4L2Src("KxSimICameraSrc", ICameraClassInit);
    return type;
}

GType SimPassThroughGetType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "KxSimPassThrough", sizeof(GstElementClass), PassClassInit,
        sizeof(GstElement),
        PassInstanceInit, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace sim
