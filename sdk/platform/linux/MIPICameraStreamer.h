#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <linux/v4l2-subdev.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/CameraStreamer.h"
#include "platform/linux/UniqueFd.h"

namespace libCamera {
class MediaEntity;
}

// The streamer of every MIPI camera. Lists formats from the sensor's sub-device, the capture node
// or both, by receiver, board and kernel; builds one GStreamer pipeline per receiver kind (V4L2
// source, Jetson camera source with its converters, Intel IPU camera source), each ending in an
// application sink; hands frames out as a copy or as a duplicated DMA-buffer descriptor.
class MIPICameraStreamer : public CameraStreamer {
public:
    explicit MIPICameraStreamer(cameraInfo info);
    ~MIPICameraStreamer() override;
    MIPICameraStreamer(const MIPICameraStreamer&) = delete;
    MIPICameraStreamer& operator=(const MIPICameraStreamer&) = delete;

    // KX_CAPTURE_RESULT values. GetImage bounds the copy by the capacity the set format implies.
    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int GetImageBounded(FrameDestination& destination, int* size, uint16_t timeoutMs) override;
    // On success `*fd` is a new descriptor of the frame's DMA buffer, owned by the caller.
    int GetImageFd(int* fd, uint16_t timeoutMs) override;
    int ReleaseImageFd(int dmaBufferFd) override;
    // Also detects the board and the kernel that SetFormat needs.
    int GetFormatList(std::vector<KxFormat>& formats) override;
    // Builds the pipeline for the camera's receiver and leaves it stopped.
    int SetFormat(KxFormat format) override;
    int StartStreaming() override;
    // Releases the pipeline, also when it does not stop in time; the next start needs SetFormat.
    int StopStreaming() override;

    // New caps for the format; the caller releases them.
    GstCaps* CreateCaps(const KxFormat& format);

    int GetV4L2SubdevFormatList(std::vector<KxFormat>& formats);
    int GetGenericFormatList(std::vector<KxFormat>& formats);
    int GetIMX66FormatList(std::vector<KxFormat>& formats);

    int TISetFormat(KxFormat format);
    int GenericSetFormat(KxFormat format);
    int JetsonSetFormat(KxFormat format);
    int IntelSetFormat(KxFormat format);

    int CreateIPUCameraMapFromXML();
    // The sensor's index in the IPU configuration, or -1.
    int GetDeviceNameFromIPUCameraMap(const std::string& deviceName, int i2cBus);

    // Active formats of the board's sub-devices, set before a pipeline is built: the capture node
    // delivers frames only when every sub-device on the camera's path carries the requested size
    // and media-bus format. Each setter answers 0 or -1.

    // The media-bus format for the request, its code picked from the sensor's codes; always 0.
    int ConvertV4L2Format(KxFormat format, v4l2_mbus_framefmt& out);
    // One format (and the interval when asked) on one pad and stream of one sub-device node.
    int SetActiveRouteFormat(std::string subdevPath, v4l2_mbus_framefmt format, v4l2_fract interval,
                             int pad, int stream, bool setInterval);
    // i.MX95 and i.MX93: the sensor, then along enabled links and the active routes.
    int SetIMX66ActiveFormat(KxFormat format);
    void SetIMX66ActiveFormatHelper(v4l2_mbus_framefmt format, v4l2_fract interval,
                                    libCamera::MediaEntity* entity,
                                    std::set<libCamera::MediaEntity*>& visited,
                                    KX_IMAGE_FORMAT imageFormat, int pad, int stream);
    int SetIMX8MMFormat(KxFormat format);
    int SetBeagleActiveFormat(KxFormat format);
    int SetRaspberryPiActiveFormat(KxFormat format);

    void SetupAppSinkCallbacks();
    void RemoveAppSinkCallbacks();
    int ProcessGstSampleForGetImage(GstSample* sample, FrameDestination& destination, int* size);
    int ProcessGstSampleForGetImageFd(GstSample* sample, int* fd);

private:
    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer streamer);
    static GstFlowReturn OnNewPreroll(GstAppSink* sink, gpointer streamer);
    static void OnEOS(GstAppSink* sink, gpointer streamer);

    // The capture steps GetImage and GetImageFd share, up to a fresh frame under the held lock:
    // 0 with the lock held and a sample stored, else the capture result.
    int WaitForFrame(std::unique_lock<std::mutex>& lock, uint16_t timeoutMs, const char* caller);
    // The V4L2 source pipeline of TI and unknown receivers; `caller` names it in messages.
    int V4L2SetFormat(const KxFormat& format, const char* caller);
    // Makes the new pipeline and its sink (not yet added to it) the streamer's.
    void AdoptPipeline(GstElement* newPipeline, GstElement* sink);
    // Adds the elements (taken over) to the pipeline and links them in order; false, with all of
    // them released, when one is missing or a link fails.
    bool AddAndLink(std::vector<GstElement*> chain);
    void ReleasePipeline();
    // The board's sub-device formats for SetFormat: 0, or -1 when the board's setter failed.
    int SetBoardActiveFormat(const KxFormat& format);

    UniqueFd deviceFd;  // capture node, for listing pixel formats
    UniqueFd subdevFd;  // sensor sub-device, for listing media-bus codes
    GstElement* pipeline = nullptr;
    GstElement* appSink = nullptr;  // owned by the pipeline
    cameraInfo info;
    std::map<std::string, int> ipuCameraMap;
    int boardCode = 0;
    bool kernelAtLeast66 = false;
    std::mutex sampleMutex;
    std::condition_variable sampleCondition;
    GstSample* latestSample = nullptr;  // owned; guarded by sampleMutex
    std::atomic<bool> newFrameAvailable{false};
    GstAppSinkCallbacks appSinkCallbacks{};
    std::size_t formatCapacity = 0;  // of the format the pipeline was built for
};
