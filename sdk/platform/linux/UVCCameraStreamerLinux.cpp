/*
 * Captures frames from a USB video node through a GStreamer pipeline that runs from the source
 * through a caps filter to an application sink. SetFormat builds that pipeline and leaves it
 * stopped, and StartStreaming registers the sink callbacks and moves it to PLAYING. StopStreaming
 * sets it to NULL and releases it. OnNewSample runs on the streaming thread and swaps each new
 * sample into latestSample under sampleMutex, sets newFrameAvailable and wakes sampleCondition.
 * GetImage waits on that condition and copies the stored frame out through
 * ProcessGstSampleForGetImage, and each older sample is released as a newer one replaces it.
 */
#include "platform/linux/UVCCameraStreamerLinux.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "core/KxLogger.h"
#include "platform/linux/PipelineElements.h"
#include "platform/linux/StreamFormats.h"
#include "platform/linux/SystemCalls.h"

namespace {

// The capture entries return int, so the KX_CAPTURE_RESULT values are converted once here.
constexpr int kSuccess = static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS);
constexpr int kTimeout = static_cast<int>(KX_CAPTURE_RESULT::KX_TIMEOUT);
constexpr int kOccupied = static_cast<int>(KX_CAPTURE_RESULT::KX_CAM_OCCUPIED);
constexpr int kOtherError = static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
constexpr int kCorrupted = static_cast<int>(KX_CAPTURE_RESULT::KX_BUFFER_CORRUPTED);

// Upper bound, three seconds, on each wait for a pipeline state change in StartStreaming,
// StopStreaming and GetImage.
constexpr GstClockTime kStateChangeTimeout = 3 * GST_SECOND;

// gst_object_ref_sink turns a new element's floating reference into one held here, so the bin
// takes its own reference when the element is added and ours can then be dropped with a plain
// unref.
GstElement* TakeOwnership(GstElement* element) {
    return element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr;
}

void ReleaseElement(GstElement* element) {
    if (element != nullptr) {
        gst_object_unref(element);
    }
}

}  // namespace

UVCCameraStreamerLinux::UVCCameraStreamerLinux(cameraInfo description)
    : CameraStreamer(description), info(std::move(description)) {
    deviceFd.Reset(SystemCalls::Current().Open(info.devicePath, O_RDWR | O_NONBLOCK));
}

// StopStreaming is called only when a pipeline exists, so the destructor does not log its warning;
// RemoveAppSinkCallbacks then drops any sample left in either case.
UVCCameraStreamerLinux::~UVCCameraStreamerLinux() {
    if (pipeline != nullptr) {
        StopStreaming();
    }
    RemoveAppSinkCallbacks();
}

std::size_t UVCCameraStreamerLinux::FrameCapacity(const KxFormat& format) {
    return FormatFrameCapacity(format);
}

int UVCCameraStreamerLinux::GetFormatList(std::vector<KxFormat>& formats) {
    return ListCaptureNodeFormats(deviceFd.Get(), formats);
}

GstCaps* UVCCameraStreamerLinux::CreateCaps(const KxFormat& format) {
    return CreateFormatCaps(format);
}

// appSink is cleared first because the pipeline owns it; std::exchange leaves pipeline null before
// the unref.
void UVCCameraStreamerLinux::ReleasePipeline() {
    appSink = nullptr;
    ReleaseElement(std::exchange(pipeline, nullptr));
}

int UVCCameraStreamerLinux::SetFormat(KxFormat format) {
    if (pipeline != nullptr) {
        StopStreaming();
    }
    ReleasePipeline();
    // gst_init runs on every SetFormat; calls after the first do nothing further.
    gst_init(nullptr, nullptr);
    GstElement* newPipeline = TakeOwnership(gst_pipeline_new("uvc-m_pipeline"));
    GstElement* source = TakeOwnership(
        MakeRequiredElement(pipeline_elements::kV4L2Source, "uvc-source", __func__, __LINE__));
    GstElement* filter = TakeOwnership(
        MakeRequiredElement(pipeline_elements::kCapsFilter, "capsfilter", __func__, __LINE__));
    GstElement* sink =
        TakeOwnership(MakeRequiredElement(pipeline_elements::kAppSink, "sink", __func__, __LINE__));
    // If any creation fails, every element made so far is released (ReleaseElement skips the null
    // ones). The old pipeline is already gone, so the object is left with none.
    if (newPipeline == nullptr || source == nullptr || filter == nullptr || sink == nullptr) {
        KXLOG_ERROR("Failed to create elements");
        for (GstElement* element : {newPipeline, source, filter, sink}) {
            ReleaseElement(element);
        }
        return -1;
    }
    // The members are set only once every element exists, so a failed build never leaves a partial
    // pipeline visible to GetImage.
    pipeline = newPipeline;
    appSink = sink;

    g_object_set(source, "device", info.devicePath.c_str(), nullptr);
    // The sink keeps at most two buffers and drops the oldest when full, and it does not wait on
    // the clock. A slow reader gets recent frames and does not hold up the source.
    g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    GstCaps* caps = CreateCaps(format);
    g_object_set(filter, "caps", caps, nullptr);
    // The filter keeps its own reference to the caps after g_object_set, so ours is dropped at
    // once.
    gst_caps_unref(caps);

    gst_bin_add_many(GST_BIN(pipeline), source, filter, sink, nullptr);
    // The pipeline holds the elements now.
    for (GstElement* element : {source, filter, sink}) {
        gst_object_unref(element);
    }
    // On a link failure the pipeline, together with the elements it now owns, is released, and
    // formatCapacity keeps its old value.
    if (!gst_element_link_many(source, filter, sink, nullptr)) {
        KXLOG_ERROR("Failed to link elements");
        ReleasePipeline();
        return -1;
    }
    formatCapacity = FrameCapacity(format);
    return 0;
}

void UVCCameraStreamerLinux::SetupAppSinkCallbacks() {
    if (appSink == nullptr) {
        KXLOG_ERROR("AppSink not initialized");
        return;
    }
    // A sample left from an earlier run is dropped and the flag cleared before the callbacks are
    // set, so the first GetImage after a start cannot return a stale frame.
    GstSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(sampleMutex);
        dropped = std::exchange(latestSample, nullptr);
    }
    if (dropped != nullptr) {
        gst_sample_unref(dropped);
    }
    newFrameAvailable.store(false);
    appSinkCallbacks = GstAppSinkCallbacks{};
    appSinkCallbacks.eos = OnEOS;
    appSinkCallbacks.new_preroll = OnNewPreroll;
    appSinkCallbacks.new_sample = OnNewSample;
    // `this` is passed as the callbacks' user data with no destroy notify, so the streamer must
    // outlive any call the sink makes into OnNewSample.
    gst_app_sink_set_callbacks(GST_APP_SINK(appSink), &appSinkCallbacks, this, nullptr);
}

void UVCCameraStreamerLinux::RemoveAppSinkCallbacks() {
    newFrameAvailable.store(false);
    // The sample is taken out under the lock and unreferenced after the lock is released, so
    // OnNewSample is not held up by the unref.
    GstSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(sampleMutex);
        dropped = std::exchange(latestSample, nullptr);
    }
    if (dropped != nullptr) {
        gst_sample_unref(dropped);
    }
}

int UVCCameraStreamerLinux::StartStreaming() {
    if (pipeline == nullptr) {
        KXLOG_ERROR("Pipeline not initialized, please call KxSetFormat first");
        return -1;
    }
    SetupAppSinkCallbacks();
    // set_state may return ASYNC while the source starts up; the get_state below waits for that
    // change to finish.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        KxLogger::error("Failed to set pipeline to PLAYING state after format switch.");
        return -1;
    }
    // Only SUCCESS counts. A change still pending after three seconds comes back as ASYNC and is
    // reported as a failure, and the pipeline is left in whatever state it reached.
    if (gst_element_get_state(pipeline, nullptr, nullptr, kStateChangeTimeout) !=
        GST_STATE_CHANGE_SUCCESS) {
        KXLOG_ERROR("Failed to start streaming");
        return -1;
    }
    return 0;
}

int UVCCameraStreamerLinux::StopStreaming() {
    // The stored sample is dropped even when there is no pipeline, before the early return.
    RemoveAppSinkCallbacks();
    if (pipeline == nullptr) {
        KXLOG_WARN("Pipeline not initialized (already stopped)");
        return -1;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstStateChangeReturn result =
        gst_element_get_state(pipeline, nullptr, nullptr, kStateChangeTimeout);
    // The pipeline is released whatever the wait returned, so even after a failed stop the next
    // start needs SetFormat.
    ReleasePipeline();
    if (result != GST_STATE_CHANGE_SUCCESS) {
        KXLOG_ERROR("Failed to stop streaming");
        return -1;
    }
    return 0;
}

GstFlowReturn UVCCameraStreamerLinux::OnNewSample(GstAppSink* sink, gpointer streamer) {
    auto* self = static_cast<UVCCameraStreamerLinux*>(streamer);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_ERROR;
    }
    GstSample* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->sampleMutex);
        // latestSample gets its own reference, so the pulled reference can be dropped below. The
        // previous sample is unreferenced outside the lock.
        previous = std::exchange(self->latestSample, gst_sample_ref(sample));
        self->newFrameAvailable.store(true);
    }
    // Waiters are woken after the lock is released, so GetImage can take the lock at once.
    self->sampleCondition.notify_all();
    if (previous != nullptr) {
        gst_sample_unref(previous);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Preroll samples are left in the sink; only new_sample feeds latestSample.
GstFlowReturn UVCCameraStreamerLinux::OnNewPreroll(GstAppSink*, gpointer) {
    return GST_FLOW_OK;
}

void UVCCameraStreamerLinux::OnEOS(GstAppSink*, gpointer) {
    const KxStreamingThreadScope streamingThread;
    KXLOG_INFO("GStreamer EOS received (USB)");
}

int UVCCameraStreamerLinux::GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) {
    if (buffer == nullptr) {
        KXLOG_ERROR("Invalid buffer or size pointer");
        return kOtherError;
    }
    // The bound is formatCapacity from the last successful SetFormat. It is still 0 before any
    // SetFormat, but then pipeline is null and the shared path returns kOtherError before any
    // copy.
    BufferDestination destination(buffer, formatCapacity);
    return GetImage(destination, size, timeoutMs);
}

int UVCCameraStreamerLinux::GetImageBounded(FrameDestination& destination, int* size,
                                            uint16_t timeoutMs) {
    return GetImage(destination, size, timeoutMs);
}

int UVCCameraStreamerLinux::GetImage(FrameDestination& destination, int* size, uint16_t timeoutMs) {
    if (size == nullptr) {
        KXLOG_ERROR("Invalid buffer or size pointer");
        return kOtherError;
    }
    if (pipeline == nullptr) {
        KXLOG_ERROR("Pipeline not initialized, please call KxSetFormat first");
        return kOtherError;
    }
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // The query can itself block for up to three seconds while a change is in progress, and an
    // ASYNC answer is reported as a timeout rather than an error.
    switch (gst_element_get_state(pipeline, &current, &pending, kStateChangeTimeout)) {
        case GST_STATE_CHANGE_FAILURE:
            KXLOG_ERROR("Failed to get pipeline state");
            return kOtherError;
        case GST_STATE_CHANGE_ASYNC:
            KXLOG_WARN("Pipeline state change is asynchronous");
            return kTimeout;
        case GST_STATE_CHANGE_NO_PREROLL:
            KXLOG_INFO("Pipeline in live mode (no preroll)");
            break;
        case GST_STATE_CHANGE_SUCCESS:
            break;
    }
    // Only READY and PLAYING go on to wait for a frame; PAUSED counts as occupied and NULL as an
    // error.
    switch (current) {
        case GST_STATE_VOID_PENDING:
            KXLOG_ERROR("Pipeline is GST_STATE_VOID_PENDING");
            return kTimeout;
        case GST_STATE_NULL:
            KXLOG_ERROR("Pipeline is GST_STATE_NULL");
            return kOtherError;
        case GST_STATE_READY:
            // A ready pipeline delivers nothing, but a frame may already be waiting.
            KXLOG_ERROR("Pipeline is GST_STATE_READY");
            break;
        case GST_STATE_PAUSED:
            KXLOG_ERROR("Pipeline is GST_STATE_PAUSED");
            return kOccupied;
        case GST_STATE_PLAYING:
            break;
        default:
            KXLOG_ERROR("Unexpected state value: {}", static_cast<int>(current));
            return kOtherError;
    }

    // Held through the copy, so the streaming thread cannot replace the frame while it is read.
    const KxLibraryLockScope lockHeld;
    std::unique_lock<std::mutex> lock(sampleMutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked before waiting, so a frame signalled before the call is not missed,
    // and spurious wakeups are absorbed. With timeoutMs 0 the deadline is now, and the call
    // returns kTimeout unless a frame is already flagged.
    if (!sampleCondition.wait_until(lock, deadline, [this] { return newFrameAvailable.load(); })) {
        return kTimeout;
    }
    if (latestSample == nullptr) {
        return kTimeout;
    }
    FrameTaken taken(newFrameAvailable);  // a refused frame is consumed as well
    return ProcessGstSampleForGetImage(latestSample, destination, size);
}

int UVCCameraStreamerLinux::ProcessGstSampleForGetImage(GstSample* sample,
                                                        FrameDestination& destination, int* size) {
    if (sample == nullptr) {
        return kOtherError;
    }
    if (size == nullptr) {
        KXLOG_ERROR("Invalid buffer or size pointer");
        return kOtherError;
    }
    GstBuffer* frame = gst_sample_get_buffer(sample);
    if (frame == nullptr) {
        KXLOG_ERROR("Failed to get buffer from sample");
        return kOtherError;
    }
    // The corruption flag is checked before mapping, so a flagged frame is never copied and the
    // caller gets kCorrupted.
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_CORRUPTED)) {
        KXLOG_WARN("Buffer has corruption flag");
        return kCorrupted;
    }
    FrameMapping map(frame);
    if (!map.Mapped()) {
        KXLOG_ERROR("Failed to map buffer");
        return kOtherError;
    }
    // Only a 0 from CopyFrameToBuffer gives kSuccess; any other value becomes kOtherError.
    int result = CopyFrameToBuffer(sample, frame, map.Info(), destination, size, __func__);
    return result == 0 ? kSuccess : kOtherError;
}
