/*
 * Runs a one-shot activation pass over libcamera cameras and adds no camera to the list. Enumerate
 * first looks in the media graph for sensor entities whose names contain "zeps". With none, it
 * closes the media device and returns 0. Otherwise it starts GStreamer with its debug output
 * silenced and lists the Video/Source devices from a device monitor. ActivateLibcameraDevices
 * turns each device into a libcamera path through TryGetLibcameraPath, and ActivateLibcameraPath
 * briefly plays a libcamerasrc-to-fakesink pipeline on that path. A failed device is counted and
 * the remaining devices are still tried.
 */
#include "platform/linux/KxMIPIEnumeratorLibcam.h"

#include <cstring>

#include "core/KxLogger.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/PipelineElements.h"

namespace {

// How long a camera gets to report an error or completion before it counts as activated.
constexpr GstClockTime kActivationWait = 50 * GST_MSECOND;

// GStreamer's default debug threshold is process-wide: quiet while the pass runs, restored on
// every way out.
class QuietGstDebug {
public:
    // Reads the threshold before lowering it, so the destructor puts back exactly the level that
    // was in force; copying is deleted so that only one object restores it.
    QuietGstDebug() : saved_(gst_debug_get_default_threshold()) {
        gst_debug_set_default_threshold(GST_LEVEL_NONE);
    }
    ~QuietGstDebug() { gst_debug_set_default_threshold(saved_); }
    QuietGstDebug(const QuietGstDebug&) = delete;
    QuietGstDebug& operator=(const QuietGstDebug&) = delete;

private:
    GstDebugLevel saved_;
};

// Looks the name up on the element's class, so a libcamerasrc build without the property is
// detected before g_object_set is asked to set it.
bool HasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

}  // namespace

namespace kx::mipi::libcam {

bool TryGetLibcameraPath(const GstStructure* properties, const std::string& fallback,
                         std::string& cameraPath) {
    // Cleared first, so every false return leaves the output empty.
    cameraPath.clear();
    if (properties == nullptr) {
        return false;
    }
    // When "device.api" is present as a string it decides alone: "v4l2" gives false even if
    // api.libcamera.* fields exist. Without it, any one of the four api.libcamera.* fields marks
    // the device as libcamera's.
    if (gst_structure_has_field_typed(properties, "device.api", G_TYPE_STRING)) {
        const char* api = gst_structure_get_string(properties, "device.api");
        if (api == nullptr || std::strcmp(api, "libcamera") != 0) {
            return false;
        }
    } else if (!gst_structure_has_field(properties, "api.libcamera.path") &&
               !gst_structure_has_field(properties, "api.libcamera.Model") &&
               !gst_structure_has_field(properties, "api.libcamera.SystemDevices") &&
               !gst_structure_has_field(properties, "api.libcamera.PixelArraySize")) {
        return false;
    }
    const char* path = gst_structure_get_string(properties, "api.libcamera.path");
    // An empty "api.libcamera.path" counts as absent and falls through to the fallback.
    if (path != nullptr && *path != '\0') {
        cameraPath = path;
        return true;
    }
    if (!fallback.empty()) {
        cameraPath = fallback;
        return true;
    }
    return false;
}

}  // namespace kx::mipi::libcam

KxMIPIEnumeratorLibcam::KxMIPIEnumeratorLibcam() {
    // Cleared first so that an empty path after GetMediaDevice means no device was selected, in
    // which case OpenMediaDevice is not tried.
    mediaInfo.path = "";
    GetMediaDevice(mediaInfo);
    if (!mediaInfo.path.empty()) {
        OpenMediaDevice();
    }
}

KxMIPIEnumeratorLibcam::~KxMIPIEnumeratorLibcam() = default;

std::vector<std::string> KxMIPIEnumeratorLibcam::GetSensorEntities() {
    std::vector<std::string> names;
    if (!mediaDevice) {
        KXLOG_DEBUG("No media device available for libcamera sensor enumeration");
        return names;
    }
    // Substring match, so any entity whose name contains "zeps" anywhere is returned, in the
    // graph's entity order.
    for (const libCamera::MediaEntity* entity : mediaDevice->entities) {
        if (entity->name.find("zeps") != std::string::npos) {
            names.push_back(entity->name);
        }
    }
    return names;
}

int KxMIPIEnumeratorLibcam::Enumerate(std::vector<cameraInfo>&) {
    // Skips the whole GStreamer pass when the graph has no such sensor, so boards without one
    // never start a device monitor.
    if (GetSensorEntities().empty()) {
        CloseMediaDevice();
        return 0;
    }
    // GStreamer is initialised before QuietGstDebug is built, because the guard reads and sets the
    // debug threshold at construction.
    gst_init(nullptr, nullptr);
    // Lives until return, so the threshold is restored on the error returns below as well.
    QuietGstDebug quiet;

    GstDeviceMonitor* monitor = gst_device_monitor_new();
    if (monitor == nullptr) {
        KXLOG_ERROR("Failed to create GstDeviceMonitor");
        return -1;
    }
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (!gst_device_monitor_start(monitor)) {
        KXLOG_ERROR("Failed to start GstDeviceMonitor");
        gst_object_unref(monitor);
        return -1;
    }
    // The returned list holds a reference to each device; g_list_free_full drops those references
    // after activation, before the monitor is stopped.
    GList* devices = gst_device_monitor_get_devices(monitor);
    KXLOG_DEBUG("GstDeviceMonitor discovered {} video source device(s)", g_list_length(devices));
    const int result = ActivateLibcameraDevices(devices);
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    CloseMediaDevice();
    return result;
}

int KxMIPIEnumeratorLibcam::ActivateLibcameraDevices(GList* devices) {
    int failures = 0;
    // Entries that are not GstDevice objects are skipped. Devices without a libcamera path are
    // skipped without counting as failures. Example: with three devices, one non-libcamera and one
    // whose pipeline fails, the result is -1.
    for (GList* item = devices; item != nullptr; item = item->next) {
        if (item->data == nullptr || !GST_IS_DEVICE(item->data)) {
            continue;
        }
        GstDevice* device = GST_DEVICE(item->data);
        gchar* displayName = gst_device_get_display_name(device);
        // The log name falls back to "<unknown>", but the path fallback stays empty, so a device
        // with neither display name nor "api.libcamera.path" is not activated.
        const std::string name = displayName != nullptr ? displayName : "<unknown>";
        const std::string fallback = displayName != nullptr ? displayName : "";
        // Freed right after both copies are taken; later code uses only the std::string copies.
        g_free(displayName);

        GstStructure* properties = gst_device_get_properties(device);
        std::string cameraPath;
        const bool found = kx::mipi::libcam::TryGetLibcameraPath(properties, fallback, cameraPath);
        // The properties are needed only to find the path, so they are freed before the pipeline
        // runs.
        if (properties != nullptr) {
            gst_structure_free(properties);
        }
        if (found && ActivateLibcameraPath(cameraPath, name) != 0) {
            ++failures;
        }
    }
    return failures > 0 ? -1 : 0;
}

int KxMIPIEnumeratorLibcam::ActivateLibcameraPath(const std::string& cameraPath,
                                                  const std::string& displayName) {
    GstElement* source = MakePipelineElement(pipeline_elements::kLibcameraSource, nullptr);
    if (source == nullptr) {
        KXLOG_WARN("Failed to create libcamerasrc for device {}", displayName);
        return -1;
    }
    // Held by us until the pipeline owns it.
    gst_object_ref_sink(source);
    if (!HasProperty(source, "camera-name")) {
        KXLOG_WARN("libcamerasrc does not expose camera-name for device {}", displayName);
        gst_object_unref(source);
        return -1;
    }
    g_object_set(source, "camera-name", cameraPath.c_str(), nullptr);
    if (HasProperty(source, "num-buffers")) {
        // One buffer lets the source end on its own after a single frame.
        g_object_set(source, "num-buffers", 1, nullptr);
    }

    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = MakePipelineElement(pipeline_elements::kFakeSink, nullptr);
    if (pipeline == nullptr || sink == nullptr) {
        KXLOG_WARN("Failed to create activation pipeline for device {}", displayName);
        if (pipeline != nullptr) {
            // Ref-sink before unref so that a floating object is actually released.
            gst_object_unref(gst_object_ref_sink(pipeline));
        }
        if (sink != nullptr) {
            gst_object_unref(gst_object_ref_sink(sink));
        }
        gst_object_unref(source);
        return -1;
    }
    gst_object_ref_sink(pipeline);
    // The fakesink neither waits on the clock nor holds the pipeline's state change for preroll.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    // The bin took its own reference when the source was added, so source stays valid for the link
    // below while only the pipeline keeps it alive.
    gst_object_unref(source);  // the pipeline holds it now
    if (!gst_element_link(source, sink)) {
        KXLOG_WARN("Failed to link libcamerasrc activation pipeline for device {}", displayName);
        gst_object_unref(pipeline);
        return -1;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        KXLOG_WARN("Failed to start libcamerasrc activation pipeline for device {}", displayName);
        // Returned to NULL before the final unref, because a pipeline must not be released while
        // its elements are still active.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return -1;
    }

    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits at most kActivationWait (50 ms) for an error or async-done. A timeout returns nullptr
    // and is still treated as success, so only an error reported within 50 ms makes the result -1.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kActivationWait,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
    int result = 0;
    if (message == nullptr) {
        KXLOG_DEBUG("Fast activation timed out for {}", displayName);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        KXLOG_WARN(
            "Activation pipeline failed for {} ({})", displayName,
            error != nullptr && error->message != nullptr ? error->message : "unknown error");
        result = -1;
        if (error != nullptr) {
            g_error_free(error);
        }
        g_free(debug);
    }
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // The pipeline is stopped on every path after it started, whatever message arrived.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}
