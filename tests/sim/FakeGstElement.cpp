/*
 * Registers a test element factory in the default GStreamer registry under a chosen name, and
 * removes it again when the object is destroyed. The default type is a bin that is registered once
 * per process. Each instance of it builds a live videotestsrc child and exposes that child's src
 * pad through a ghost pad also named "src". GStreamer is initialised before the factory is
 * registered, so a test can create this object before making any other GStreamer call.
 */
#include "sim/FakeGstElement.h"

#include <gst/gst.h>

#include <stdexcept>

#include "sim/SimGStreamer.h"

namespace sim {

namespace {

// The class-level template that the ghost pad matches. Its caps are ANY, so it accepts whatever
// the inner source negotiates.
GstStaticPadTemplate sourceTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void ClassInit(gpointer klass, gpointer) {
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Simulated source", "Source/Video",
                                          "A live test source standing in for a device source",
                                          "KestroSDK tests");
    gst_element_class_add_static_pad_template(element, &sourceTemplate);
}

// If videotestsrc cannot be made, the bin is left with no child and no pad; creating the instance
// does not fail.
void InstanceInit(GTypeInstance* instance, gpointer) {
    GstElement* source = gst_element_factory_make("videotestsrc", "source");
    if (source == nullptr) {
        return;
    }
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_bin_add(GST_BIN(instance), source);
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_element_add_pad(GST_ELEMENT(instance), gst_ghost_pad_new("src", pad));
    // gst_element_get_static_pad returned a reference. The ghost pad holds its own, so this one is
    // dropped here.
    gst_object_unref(pad);
}

GType FakeSourceType() {
    // A function-local static, so the type is registered only on first use. The same type name
    // must not be registered twice.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BIN, "KxSimFakeSource", sizeof(GstBinClass), ClassInit, sizeof(GstBin),
        InstanceInit, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace

FakeGstElement::FakeGstElement(std::string factoryName)
    : FakeGstElement(std::move(factoryName), FakeSourceType()) {}

FakeGstElement::FakeGstElement(std::string factoryName, GType type)
    : name_(std::move(factoryName)) {
    InitGStreamer();
    // A null plugin puts the feature straight into the default registry. If this throws, the
    // object never exists and the destructor does not run.
    if (!gst_element_register(nullptr, name_.c_str(), GST_RANK_NONE, type)) {
        throw std::runtime_error("cannot register the element " + name_);
    }
}

FakeGstElement::~FakeGstElement() {
    GstRegistry* registry = gst_registry_get();
    // The lookup returns a new reference, which is released after removal. A name that is no
    // longer registered is skipped silently.
    if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name_.c_str())) {
        gst_registry_remove_feature(registry, feature);
        gst_object_unref(feature);
    }
}

}  // namespace sim
