#include "sim/SimGStreamer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace sim {

namespace {

// Plugins are admitted by the source package they name: GStreamer itself (capsfilter, fakesink)
// and its base plugins (videotestsrc, appsink, videoconvert).
constexpr const char* kAdmittedPlugins = "gstreamer:gst-plugins-base";

bool Isolated() {
    const char* admitted = std::getenv("GST_PLUGIN_LOADING_WHITELIST");
    return admitted != nullptr && std::strcmp(admitted, kAdmittedPlugins) == 0;
}

}  // namespace

void IsolateGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gst_is_initialized()) {
            if (!Isolated()) {
                ADD_FAILURE() << "GStreamer was initialised before the simulated world could "
                                 "keep the machine's plugins out";
            }
            return;
        }
        ::setenv("GST_PLUGIN_LOADING_WHITELIST", kAdmittedPlugins, 1);
        // A cache of its own: the machine's cache lists every plugin, and writing the admitted
        // ones into it would make every other GStreamer program scan them all again.
        // It lies in the tests' build folder, beside the probe programs.
        const std::filesystem::path registry =
            std::filesystem::path(KX_TEST_PROBE_DIR).parent_path() / "gst-registry.bin";
        ::setenv("GST_REGISTRY", registry.c_str(), 1);
    });
}

void InitGStreamer() {
    IsolateGStreamer();
    gst_init(nullptr, nullptr);
}

HiddenGstElement::HiddenGstElement(const char* factoryName) {
    InitGStreamer();
    GstRegistry* registry = gst_registry_get();
    feature_ = gst_registry_lookup_feature(registry, factoryName);
    if (feature_ != nullptr) {
        gst_registry_remove_feature(registry, feature_);
    }
}

HiddenGstElement::~HiddenGstElement() {
    if (feature_ != nullptr) {
        gst_registry_add_feature(gst_registry_get(), feature_);  // takes a reference of its own
        gst_object_unref(feature_);
    }
}

}  // namespace sim
