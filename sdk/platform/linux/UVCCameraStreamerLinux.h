#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KestroSDK.h"
#include "core/CameraStreamer.h"
#include "platform/linux/UniqueFd.h"

// The streamer of every USB camera: lists the node's formats through V4L2 and captures through a
// GStreamer pipeline from the node through a caps filter to an application sink. Frames arrive on
// GStreamer's streaming thread; the newest one is handed to GetImage on the caller's thread.
class UVCCameraStreamerLinux : public CameraStreamer {
public:
    explicit UVCCameraStreamerLinux(cameraInfo info);
    ~UVCCameraStreamerLinux() override;
    UVCCameraStreamerLinux(const UVCCameraStreamerLinux&) = delete;
    UVCCameraStreamerLinux& operator=(const UVCCameraStreamerLinux&) = delete;

    // Returns a KX_CAPTURE_RESULT value. The copy is bounded by the capacity the set format
    // implies (width x height x 4 for BGRA and BGRx, x 3 otherwise).
    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int GetFormatList(std::vector<KxFormat>& formats) override;
    // Builds the pipeline and leaves it stopped; a pipeline built before is stopped and replaced.
    int SetFormat(KxFormat format) override;
    int StartStreaming() override;
    // Releases the pipeline; the next start needs SetFormat again.
    int StopStreaming() override;
    int GetImageBounded(FrameDestination& destination, int* size, uint16_t timeoutMs) override;

    // New caps for the format; the caller releases them.
    GstCaps* CreateCaps(const KxFormat& format);
    void SetupAppSinkCallbacks();
    void RemoveAppSinkCallbacks();
    // Copies the sample's frame into `destination` when it fits its capacity; a
    // KX_CAPTURE_RESULT value.
    int ProcessGstSampleForGetImage(GstSample* sample, FrameDestination& destination, int* size);

    // The buffer size the interface's callers allocate for a format.
    static std::size_t FrameCapacity(const KxFormat& format);

private:
    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer streamer);
    static GstFlowReturn OnNewPreroll(GstAppSink* sink, gpointer streamer);
    static void OnEOS(GstAppSink* sink, gpointer streamer);

    // Both capture entries, so their messages name GetImage.
    int GetImage(FrameDestination& destination, int* size, uint16_t timeoutMs);
    // Forgets the pipeline and the sink, releasing the pipeline (which owns the sink).
    void ReleasePipeline();

    UniqueFd
        deviceFd;  // used only to enumerate formats; the pipeline's source opens the node itself
    GstElement* pipeline = nullptr;
    GstElement* appSink = nullptr;  // owned by the pipeline
    cameraInfo info;
    std::mutex sampleMutex;
    std::condition_variable sampleCondition;
    GstSample* latestSample = nullptr;  // owned; guarded by sampleMutex
    std::atomic<bool> newFrameAvailable{false};
    GstAppSinkCallbacks appSinkCallbacks{};
    std::size_t formatCapacity = 0;  // of the format the pipeline was built for
};
