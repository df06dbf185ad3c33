/*
 * Streams frames from a MIPI camera through a GStreamer pipeline that ends in an app sink, and
 * lists the formats the camera offers. GetFormatList chooses by media platform, board and kernel
 * version between the sensor sub-device's enumeration, the capture node's, or a mix of both.
 * SetFormat applies the format to the board, tears down any old pipeline and builds a source, caps
 * filter and app sink chain (with converters on Jetson); StartStreaming then installs the sink
 * callbacks and plays it. On the streaming thread, OnNewSample keeps only the newest sample under
 * sampleMutex and wakes waiters; GetImage copies that sample out and GetImageFd hands out a
 * duplicated DMA-buf descriptor for it.
 */
#include "platform/linux/MIPICameraStreamer.h"

#include <fcntl.h>
#include <gst/allocators/gstdmabuf.h>
#include <linux/media-bus-format.h>
#include <linux/v4l2-subdev.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <set>
#include <tuple>
#include <utility>

#include "core/KxLogger.h"
#include "platform/linux/BoardDetection.h"
#include "platform/linux/IPUSensorMap.h"
#include "platform/linux/PipelineElements.h"
#include "platform/linux/StreamFormats.h"
#include "platform/linux/SystemCalls.h"

namespace {

// The capture calls return these KX_CAPTURE_RESULT values as plain ints, the same type the -1
// failures of the other methods use.
constexpr int kSuccess = static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS);
constexpr int kTimeout = static_cast<int>(KX_CAPTURE_RESULT::KX_TIMEOUT);
constexpr int kOccupied = static_cast<int>(KX_CAPTURE_RESULT::KX_CAM_OCCUPIED);
constexpr int kOtherError = static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
constexpr int kCorrupted = static_cast<int>(KX_CAPTURE_RESULT::KX_BUFFER_CORRUPTED);

// Board pipelines can take long to change state (sensor power-up, receiver reset).
constexpr GstClockTime kStateChangeTimeout = 10 * GST_SECOND;
// How long OnNewSample waits for the sample it was signalled about; if none comes in time it
// returns a flow error.
constexpr GstClockTime kPullTimeout = 10 * GST_MSECOND;

// Passed through SystemPath before loading; the parsed keys are cached in ipuCameraMap, so the
// file is read again only while that map is still empty.
constexpr const char* kIPUSensorMapPath = "/etc/camera/ipu_adl/sensors/zeps.xml";

// Compared with info.mediaPlatform; only TI, NVIDIA, IPU6 and RPI are matched by name here, and
// NXP always takes the default branches.
enum MediaPlatform : int32_t {
    MEDIA_PLATFORM_TI = 0,
    MEDIA_PLATFORM_NXP = 1,
    MEDIA_PLATFORM_NVIDIA = 2,
    MEDIA_PLATFORM_IPU6 = 3,
    MEDIA_PLATFORM_RPI = 4,
};

// Wider or taller than this the i.MX95 receiver cannot take a stream once enough cameras share it.
constexpr uint16_t kIMX95ResolutionLimit = 2048;

// Predicate for remove_if: true when either side exceeds the limit, e.g. 2592x1944 is dropped for
// its width while 1920x1080 stays.
bool IsGreaterThanIMX95ResolutionLimit(const KxFormat& format) {
    return format.width > kIMX95ResolutionLimit || format.height > kIMX95ResolutionLimit;
}

// Both UYVY bus layouts give UYVY; an unlisted code gives NONE, and GetV4L2SubdevFormatList still
// lists entries with it.
KX_IMAGE_FORMAT FormatFromMbusCode(uint32_t code) {
    switch (code) {
        case MEDIA_BUS_FMT_UYVY8_1X16:
        case MEDIA_BUS_FMT_UYVY8_2X8:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY;
        case MEDIA_BUS_FMT_YUYV8_2X8:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        case MEDIA_BUS_FMT_JPEG_1X8:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG;
        default:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE;
    }
}

// The combined list offers only what the i.MX95/93 ISI can produce from any sensor format.
KX_IMAGE_FORMAT CombinedFormatFromPixelFormat(uint32_t pixelFormat) {
    // A pixel format outside these five maps to NONE and is still listed by GetIMX66FormatList.
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        case V4L2_PIX_FMT_NV12:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12;
        case V4L2_PIX_FMT_ABGR32:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA;
        case V4L2_PIX_FMT_XBGR32:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX;
        case V4L2_PIX_FMT_RGB565:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16;
        default:
            return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE;
    }
}

// Sinks a new element's floating reference so the caller holds one plain reference, later released
// by ReleaseElement or handed over to the bin in AddAndLink; null passes through.
GstElement* TakeOwnership(GstElement* element) {
    return element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr;
}

// An element the pipeline may do without (a probe or a choice between sources).
GstElement* Make(const PipelineElement& element, const char* name) {
    return TakeOwnership(MakePipelineElement(element, name));
}

// An element the pipeline needs; a missing one is named in the log for `caller`.
GstElement* MakeRequired(const PipelineElement& element, const char* name, const char* caller,
                         int line) {
    return TakeOwnership(MakeRequiredElement(element, name, caller, line));
}

// Accepts null so the partial element sets of a failed build can be released in one call.
void ReleaseElement(GstElement* element) {
    if (element != nullptr) {
        gst_object_unref(element);
    }
}

void ReleaseAll(std::initializer_list<GstElement*> elements) {
    for (GstElement* element : elements) {
        ReleaseElement(element);
    }
}

void DropSample(GstSample* sample) {
    if (sample != nullptr) {
        gst_sample_unref(sample);
    }
}

// Caps holding only a format name, for the Jetson converter stages.
GstCaps* FormatOnlyCaps(const char* name, bool nvmm) {
    // Width, height and rate are left open, so negotiation settles them from the rest of the
    // chain; nvmm adds the NVMM memory feature.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, name, nullptr);
    if (nvmm) {
        gst_caps_set_features(caps, 0, gst_caps_features_new("memory:NVMM", nullptr));
    }
    return caps;
}

// Takes over the caller's caps reference; the filter keeps its own, so the caller must not touch
// the caps afterwards.
void SetCaps(GstElement* filter, GstCaps* caps) {
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

}  // namespace

// Both nodes are opened non-blocking; a failed open leaves its UniqueFd empty, which the
// sub-device listing reports as EBADF and the generic listing passes on to ListCaptureNodeFormats
// as is.
MIPICameraStreamer::MIPICameraStreamer(cameraInfo description)
    : CameraStreamer(description), info(std::move(description)) {
    SystemCalls& system = SystemCalls::Current();
    deviceFd.Reset(system.Open(info.devicePath, O_RDWR | O_NONBLOCK));
    subdevFd.Reset(system.Open(info.sensorEntityName, O_RDWR | O_NONBLOCK));
}

// A live pipeline is stopped first so it reaches NULL before release; the second drop covers the
// path where StopStreaming failed and released the pipeline without dropping the held sample.
MIPICameraStreamer::~MIPICameraStreamer() {
    if (pipeline != nullptr) {
        StopStreaming();
    }
    RemoveAppSinkCallbacks();
}

GstCaps* MIPICameraStreamer::CreateCaps(const KxFormat& format) {
    return CreateFormatCaps(format);
}

// ---- Format listing ----

int MIPICameraStreamer::GetFormatList(std::vector<KxFormat>& formats) {
    // Board and kernel are probed on every call and stored in members; the platform switch runs
    // first, so TI, IPU6 and RPI use the sub-device list whatever the board.
    boardCode = GetPlatform();
    kernelAtLeast66 = IsKernelVersionAtLeast(GetKernelVersion(), 6, 6);
    switch (info.mediaPlatform) {
        case MEDIA_PLATFORM_TI:
        case MEDIA_PLATFORM_IPU6:
        case MEDIA_PLATFORM_RPI:
            return GetV4L2SubdevFormatList(formats);
        default:
            break;
    }
    // Only the NXP and NVIDIA platforms, or any unlisted value, arrive here; the board decides
    // from now on.
    switch (boardCode) {
        case BOARD_IMX8MM:
            return kernelAtLeast66 ? GetV4L2SubdevFormatList(formats)
                                   : GetGenericFormatList(formats);
        case BOARD_IMX95: {
            if (!kernelAtLeast66) {
                return GetGenericFormatList(formats);
            }
            int result = GetIMX66FormatList(formats);
            if (result != 0) {
                return result;
            }
            int devices = info.activeDeviceCount;
            int links = info.activeLinkCount;
            // The size limit is lifted only for 1 to 8 active devices with devices plus links
            // under 8: 3 devices and 4 links (7) keep every size, while 3 and 5 (8) drop anything
            // wider or taller than 2048.
            if (!(devices >= 1 && devices <= 8 && devices + links < 8)) {
                formats.erase(std::remove_if(formats.begin(), formats.end(),
                                             IsGreaterThanIMX95ResolutionLimit),
                              formats.end());
            }
            return 0;
        }
        case BOARD_IMX93:
            return kernelAtLeast66 ? GetIMX66FormatList(formats) : GetGenericFormatList(formats);
        default:
            return GetGenericFormatList(formats);
    }
}

int MIPICameraStreamer::GetV4L2SubdevFormatList(std::vector<KxFormat>& formats) {
    // Cleared first, so a failure returns only the entries read before it.
    formats.clear();
    SystemCalls& system = SystemCalls::Current();
    const int fd = subdevFd.Get();
    int endError = 0;
    // Walks codes, then the sizes of each code, then the intervals of each size, all in TRY mode
    // so the sensor's active format is not touched.
    for (uint32_t codeIndex = 0;; ++codeIndex) {
        v4l2_subdev_mbus_code_enum code{};
        code.index = codeIndex;
        code.which = V4L2_SUBDEV_FORMAT_TRY;
        // Checked inside the loop so a missing sub-device ends it with EBADF, which the final test
        // turns into -1.
        if (fd < 0) {
            endError = EBADF;
            break;
        }
        // The driver ends a list with EINVAL; only this outer query records its error, so a
        // failing size or interval query just ends that inner list.
        if (system.Ioctl(fd, VIDIOC_SUBDEV_ENUM_MBUS_CODE, &code) < 0) {
            endError = errno;
            break;
        }
        // Computed once per code; every size and interval below inherits it.
        KX_IMAGE_FORMAT format = FormatFromMbusCode(code.code);
        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_subdev_frame_size_enum size{};
            size.index = sizeIndex;
            size.code = code.code;
            size.which = V4L2_SUBDEV_FORMAT_TRY;
            if (system.Ioctl(fd, VIDIOC_SUBDEV_ENUM_FRAME_SIZE, &size) < 0) {
                break;
            }
            for (uint32_t intervalIndex = 0;; ++intervalIndex) {
                v4l2_subdev_frame_interval_enum interval{};
                interval.index = intervalIndex;
                interval.code = code.code;
                // Intervals are asked for the size's maximum, so a size range is represented only
                // by its largest frame.
                interval.width = size.max_width;
                interval.height = size.max_height;
                interval.which = V4L2_SUBDEV_FORMAT_TRY;
                if (system.Ioctl(fd, VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, &interval) < 0) {
                    break;
                }
                // A zero numerator would divide by zero, so that interval is skipped.
                if (interval.interval.numerator == 0) {
                    continue;
                }
                KxFormat entry;
                entry.width = static_cast<uint16_t>(size.max_width);
                entry.height = static_cast<uint16_t>(size.max_height);
                // The interval is seconds per frame, so the rate is denominator over numerator,
                // truncated: 1/30 gives 30, and 1001/30000 gives 29.
                entry.framerate = static_cast<uint16_t>(interval.interval.denominator /
                                                        interval.interval.numerator);
                entry.format = format;
                formats.push_back(entry);
            }
        }
    }
    // EINVAL from the code query is the normal end and counts as success, even with no entries;
    // EBADF or any other error gives -1.
    return endError == EINVAL ? 0 : -1;
}

int MIPICameraStreamer::GetGenericFormatList(std::vector<KxFormat>& formats) {
    return ListCaptureNodeFormats(deviceFd.Get(), formats);
}

// Keeps the sensor's sizes and rates but replaces its bus formats with the pixel formats the
// capture node offers, pairing each node format with each distinct size and rate.
int MIPICameraStreamer::GetIMX66FormatList(std::vector<KxFormat>& formats) {
    if (GetV4L2SubdevFormatList(formats) != 0) {
        KXLOG_ERROR("Failed to get the format from subdevice.");
        return -1;
    }
    // The set merges duplicates where several bus codes share a size and rate, and orders them by
    // width, height, then rate.
    std::set<std::tuple<uint16_t, uint16_t, uint16_t>> sizes;
    for (const KxFormat& entry : formats) {
        sizes.emplace(entry.width, entry.height, entry.framerate);
    }
    // Cleared before the node is queried, so any failure below returns an empty list.
    formats.clear();
    uint32_t bufferType = 0;
    // Finds the node's capture buffer type so that VIDIOC_ENUM_FMT queries the right queue.
    if (!CaptureBufferType(deviceFd.Get(), bufferType)) {
        return -1;
    }
    SystemCalls& system = SystemCalls::Current();
    int endError = 0;
    for (uint32_t formatIndex = 0;; ++formatIndex) {
        v4l2_fmtdesc description{};
        description.index = formatIndex;
        description.type = bufferType;
        if (system.Ioctl(deviceFd.Get(), VIDIOC_ENUM_FMT, &description) < 0) {
            endError = errno;
            break;
        }
        KX_IMAGE_FORMAT format = CombinedFormatFromPixelFormat(description.pixelformat);
        // E.g. two pixel formats and three size/rate triples give six entries.
        for (const auto& [width, height, framerate] : sizes) {
            KxFormat entry;
            entry.width = width;
            entry.height = height;
            entry.framerate = framerate;
            entry.format = format;
            formats.push_back(entry);
        }
    }
    // An empty node list still counts as success and yields no formats.
    return endError == EINVAL ? 0 : -1;
}

// ---- Pipelines ----

int MIPICameraStreamer::SetFormat(KxFormat format) {
    // Set while the old pipeline still stands: a board that refuses the format keeps it.
    if (SetBoardActiveFormat(format) != 0) {
        KXLOG_ERROR("Failed to set format to entities");
        return -1;
    }
    // The old pipeline is stopped and released before the new one is built, so a failed build
    // leaves the streamer with no pipeline.
    if (pipeline != nullptr) {
        StopStreaming();
    }
    ReleasePipeline();
    // Runs on every format change; gst_init returns at once after the first initialisation.
    gst_init(nullptr, nullptr);
    int result = 0;
    switch (info.mediaPlatform) {
        case MEDIA_PLATFORM_TI:
            result = TISetFormat(format);
            break;
        case MEDIA_PLATFORM_NVIDIA:
            result = JetsonSetFormat(format);
            break;
        case MEDIA_PLATFORM_IPU6:
            result = IntelSetFormat(format);
            break;
        default:
            result = GenericSetFormat(format);
            break;
    }
    // GetImage uses this as the destination's capacity; it is zero after a failed build.
    formatCapacity = result == 0 ? FormatFrameCapacity(format) : 0;
    return result;
}

void MIPICameraStreamer::ReleasePipeline() {
    // The sink belongs to the pipeline, so only the pipeline reference is dropped; appSink is
    // cleared so it cannot point into a freed bin.
    appSink = nullptr;
    ReleaseElement(std::exchange(pipeline, nullptr));
}

// The member takes the pipeline reference, and the sink pointer borrows from the chain once it is
// added. With max-buffers 2 and drop, the oldest queued frames are discarded instead of blocking,
// and with sync off frames are handed over as they arrive rather than at their timestamps.
void MIPICameraStreamer::AdoptPipeline(GstElement* newPipeline, GstElement* sink) {
    pipeline = newPipeline;
    appSink = sink;
    g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
}

// Consumes every element's reference whatever the outcome. If any element is missing, all of them
// are released along with the pipeline; otherwise the bin takes them. A link failure also releases
// the pipeline, and with it the elements already added.
bool MIPICameraStreamer::AddAndLink(std::vector<GstElement*> chain) {
    bool complete = std::none_of(chain.begin(), chain.end(),
                                 [](GstElement* element) { return element == nullptr; });
    if (!complete) {
        for (GstElement* element : chain) {
            ReleaseElement(element);
        }
        ReleasePipeline();
        return false;
    }
    for (GstElement* element : chain) {
        gst_bin_add(GST_BIN(pipeline), element);
        gst_object_unref(element);  // the pipeline holds it now
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1])) {
            ReleasePipeline();
            return false;
        }
    }
    return true;
}

// Shared by TI and generic boards: v4l2src on devicePath, a caps filter holding the requested
// format, and the app sink. caller only labels the log lines.
int MIPICameraStreamer::V4L2SetFormat(const KxFormat& format, const char* caller) {
    GstElement* newPipeline = TakeOwnership(gst_pipeline_new("mipi-m_pipeline"));
    using namespace pipeline_elements;
    GstElement* source = MakeRequired(kV4L2Source, "mipi-source", caller, __LINE__);
    GstElement* filter = MakeRequired(kCapsFilter, "capsfilter", caller, __LINE__);
    GstElement* sink = MakeRequired(kAppSink, "sink", caller, __LINE__);
    if (newPipeline == nullptr || source == nullptr || filter == nullptr || sink == nullptr) {
        KxLogger::error("[{}][{}] Failed to create elements", caller, __LINE__);
        ReleaseAll({newPipeline, source, filter, sink});
        return -1;
    }
    // Adopted before linking so AddAndLink can add to it and release it on failure.
    AdoptPipeline(newPipeline, sink);
    g_object_set(source, "device", info.devicePath.c_str(), nullptr);
    GstCaps* caps = CreateCaps(format);
    gchar* text = gst_caps_to_string(caps);
    KxLogger::trace("[{}][{}] GstCaps: {}", caller, __LINE__, text);
    g_free(text);
    SetCaps(filter, caps);
    if (!AddAndLink({source, filter, sink})) {
        KxLogger::error("[{}][{}] Failed to link elements", caller, __LINE__);
        return -1;
    }
    return 0;
}

int MIPICameraStreamer::TISetFormat(KxFormat format) {
    return V4L2SetFormat(format, "TISetFormat");
}

int MIPICameraStreamer::GenericSetFormat(KxFormat format) {
    return V4L2SetFormat(format, "GenericSetFormat");
}

int MIPICameraStreamer::JetsonSetFormat(KxFormat format) {
    GstElement* newPipeline = TakeOwnership(gst_pipeline_new("mipi-m_pipeline"));
    // The Jetson camera source takes only widths in whole 64-pixel lines.
    using namespace pipeline_elements;
    // A width of 1920 (30 x 64) tries the Jetson source, while 1366 goes straight to v4l2src; a
    // Jetson source that cannot be made also falls back.
    GstElement* source = format.width % 64 == 0 ? Make(kJetsonSource, "nvv4l2camerasrc") : nullptr;
    // Records whether frames arrive in NVMM memory, which decides the converter chain below.
    const bool nvmmSource = source != nullptr;
    if (!nvmmSource) {
        source = MakeRequired(kV4L2Source, "v4l2src", __func__, __LINE__);
    }
    GstElement* filter = MakeRequired(kCapsFilter, "capsfilter", __func__, __LINE__);
    GstElement* sink = MakeRequired(kAppSink, "sink", __func__, __LINE__);
    if (newPipeline == nullptr || source == nullptr || filter == nullptr || sink == nullptr) {
        KXLOG_ERROR("Failed to create elements");
        ReleaseAll({newPipeline, source, filter, sink});
        return -1;
    }
    AdoptPipeline(newPipeline, sink);
    g_object_set(source, "device", info.devicePath.c_str(), nullptr);
    GstCaps* caps = CreateCaps(format);

    std::vector<GstElement*> chain;
    // Made only to test whether the converter exists, then released at once.
    GstElement* probe = Make(kJetsonConverter, nullptr);
    if (probe != nullptr) {
        ReleaseElement(probe);
        GstElement* filterNvmm = Make(kCapsFilter, "capsfilter_nvmm");
        GstElement* filterCpu = Make(kCapsFilter, "capsfilter_cpu");
        GstElement* convertNvmm = Make(kJetsonConverter, "nvvidconv_nvmm");
        GstElement* convertCpu = Make(kJetsonConverter, "nvvidconv_cpu");
        const char* name = FormatCapsName(format.format);
        if (filterCpu != nullptr) {
            SetCaps(filterCpu, FormatOnlyCaps(name, false));
        }
        // With an NVMM source, the filter requests NVMM caps and one converter brings frames to
        // system memory in the named format. With v4l2src, frames first go into NVMM in that
        // format and then back to system memory.
        if (nvmmSource) {
            gst_caps_set_features(caps, 0, gst_caps_features_new("memory:NVMM", nullptr));
            SetCaps(filter, caps);
            ReleaseAll({filterNvmm, convertNvmm});  // the source delivers NVMM memory itself
            chain = {source, filter, convertCpu, filterCpu, sink};
        } else {
            SetCaps(filter, caps);
            if (filterNvmm != nullptr) {
                SetCaps(filterNvmm, FormatOnlyCaps(name, true));
            }
            // Any optional element that failed to build leaves a null in the chain, and AddAndLink
            // then releases everything and reports failure.
            chain = {source, filter, convertNvmm, filterNvmm, convertCpu, filterCpu, sink};
        }
    } else {
        // Without the converter the source feeds the sink directly, so the requested format must
        // come from the source itself.
        SetCaps(filter, caps);
        chain = {source, filter, sink};
    }
    if (!AddAndLink(std::move(chain))) {
        KXLOG_ERROR("Failed to link elements");
        return -1;
    }
    return 0;
}

int MIPICameraStreamer::IntelSetFormat(KxFormat format) {
    GstElement* newPipeline = TakeOwnership(gst_pipeline_new("mipi-m_pipeline"));
    using namespace pipeline_elements;
    GstElement* source = MakeRequired(kIntelSource, "mipi-icamerasrc", __func__, __LINE__);
    GstElement* filter = MakeRequired(kCapsFilter, "capsfilter", __func__, __LINE__);
    GstElement* sink = MakeRequired(kAppSink, "sink", __func__, __LINE__);
    if (newPipeline == nullptr || source == nullptr || filter == nullptr || sink == nullptr) {
        KXLOG_ERROR("Failed to create elements");
        ReleaseAll({newPipeline, source, filter, sink});
        return -1;
    }
    AdoptPipeline(newPipeline, sink);
    // A camera missing from the map still gets its pipeline; the source then picks its default.
    g_object_set(source, "device-name", GetDeviceNameFromIPUCameraMap(info.deviceName, info.i2cBus),
                 nullptr);
    GstCaps* caps = CreateCaps(format);
    gchar* text = gst_caps_to_string(caps);
    KXLOG_TRACE("GstCaps: {}", text);
    g_free(text);
    SetCaps(filter, caps);
    if (!AddAndLink({source, filter, sink})) {
        KXLOG_ERROR("Failed to link elements");
        return -1;
    }
    return 0;
}

// An unreadable file, or one with no sensors, gives -1 and is parsed again on the next call.
int MIPICameraStreamer::CreateIPUCameraMapFromXML() {
    if (!ipuCameraMap.empty()) {
        return 0;
    }
    pugi::xml_document document;
    if (!document.load_file(SystemPath(kIPUSensorMapPath).c_str())) {
        KXLOG_ERROR("Failed to load zeps.xml");
        return -1;
    }
    AddIPUSensorKeys(document, ipuCameraMap);
    if (ipuCameraMap.empty()) {
        KXLOG_ERROR("No sensors found in XML");
        return -1;
    }
    return 0;
}

// The key is the name in lower case, cut at its last dash when it holds exactly two dashes, then
// '-' and the bus: 'Ab-Cd-1' on bus 3 looks up 'ab-cd-3'. A missing key gives -1.
int MIPICameraStreamer::GetDeviceNameFromIPUCameraMap(const std::string& deviceName, int i2cBus) {
    if (ipuCameraMap.empty() && CreateIPUCameraMapFromXML() < 0) {
        return -1;
    }
    std::string name = deviceName;
    if (std::count(name.begin(), name.end(), '-') == 2) {
        name.resize(name.rfind('-'));
    }
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto found = ipuCameraMap.find(name + "-" + std::to_string(i2cBus));
    if (found == ipuCameraMap.end()) {
        KXLOG_ERROR("No matching sensor found in XML for devName: {} and i2cIdx: {}", deviceName,
                    i2cBus);
        return -1;
    }
    return found->second;
}

// ---- Streaming ----

void MIPICameraStreamer::SetupAppSinkCallbacks() {
    if (appSink == nullptr) {
        KXLOG_ERROR("AppSink not initialized");
        return;
    }
    // A sample from an earlier run is dropped and the flag cleared, so a capture never returns a
    // frame from before this start.
    GstSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(sampleMutex);
        dropped = std::exchange(latestSample, nullptr);
    }
    // Unreferenced after the lock is released, so the streaming thread is not held up by the free.
    DropSample(dropped);
    newFrameAvailable.store(false);
    appSinkCallbacks = GstAppSinkCallbacks{};
    appSinkCallbacks.eos = OnEOS;
    appSinkCallbacks.new_preroll = OnNewPreroll;
    appSinkCallbacks.new_sample = OnNewSample;
    // this is the user data with no destroy notify, so the streamer must outlive the sink's use of
    // these callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(appSink), &appSinkCallbacks, this, nullptr);
}

// Leaves the sink's callbacks installed; only the pending frame and its flag are cleared.
void MIPICameraStreamer::RemoveAppSinkCallbacks() {
    newFrameAvailable.store(false);
    GstSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(sampleMutex);
        dropped = std::exchange(latestSample, nullptr);
    }
    DropSample(dropped);
}

int MIPICameraStreamer::StartStreaming() {
    if (pipeline == nullptr) {
        KXLOG_ERROR("Pipeline not initialized, please call KxSetFormat first");
        return -1;
    }
    // Installed before PLAYING, so no sample arrives before the callbacks are in place.
    SetupAppSinkCallbacks();
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        KxLogger::error("Failed to set pipeline to PLAYING state after format switch.");
        return -1;
    }
    // Waits up to 10 s; anything but SUCCESS, including ASYNC when the wait runs out, is reported
    // as a failure, and the pipeline is left in place.
    if (gst_element_get_state(pipeline, nullptr, nullptr, kStateChangeTimeout) !=
        GST_STATE_CHANGE_SUCCESS) {
        KXLOG_ERROR("Failed to start streaming");
        return -1;
    }
    return 0;
}

// Gives -1 with no pipeline; the destructor and SetFormat check for one first.
int MIPICameraStreamer::StopStreaming() {
    if (pipeline == nullptr) {
        KXLOG_WARN("Pipeline not initialized (already stopped)");
        return -1;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstStateChangeReturn result =
        gst_element_get_state(pipeline, nullptr, nullptr, kStateChangeTimeout);
    // On a failed or unfinished stop the pipeline is released anyway, but the held sample stays
    // until the callbacks are set up again or the streamer is destroyed.
    if (result != GST_STATE_CHANGE_SUCCESS) {
        ReleasePipeline();
        KXLOG_ERROR("Failed to stop streaming");
        return -1;
    }
    RemoveAppSinkCallbacks();
    ReleasePipeline();
    return 0;
}

// Runs on the streaming thread. The newest frame replaces the previous one, so a slow reader sees
// only the latest; the member takes its own reference, the old sample is freed outside the lock,
// and the pulled reference is dropped at the end.
GstFlowReturn MIPICameraStreamer::OnNewSample(GstAppSink* sink, gpointer streamer) {
    auto* self = static_cast<MIPICameraStreamer*>(streamer);
    GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
    if (sample == nullptr) {
        return GST_FLOW_ERROR;
    }
    GstSample* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->sampleMutex);
        previous = std::exchange(self->latestSample, gst_sample_ref(sample));
        self->newFrameAvailable.store(true);
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    self->sampleCondition.notify_all();
    DropSample(previous);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn MIPICameraStreamer::OnNewPreroll(GstAppSink*, gpointer) {
    const KxStreamingThreadScope streamingThread;
    KXLOG_TRACE("GStreamer preroll received");
    return GST_FLOW_OK;
}

void MIPICameraStreamer::OnEOS(GstAppSink*, gpointer) {
    const KxStreamingThreadScope streamingThread;
    KXLOG_INFO("GStreamer EOS received");
}

// ---- Capture ----

int MIPICameraStreamer::WaitForFrame(std::unique_lock<std::mutex>& lock, uint16_t timeoutMs,
                                     const char* caller) {
    // Checks the pipeline state first (up to 10 s) and maps it to a capture result; only PLAYING
    // and READY go on to wait for a frame.
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // ASYNC means the state change did not finish within the wait and is reported as a timeout;
    // NO_PREROLL, which a live source reports, is accepted.
    switch (gst_element_get_state(pipeline, &current, &pending, kStateChangeTimeout)) {
        case GST_STATE_CHANGE_FAILURE:
            KxLogger::error("[{}][{}] Failed to get pipeline state", caller, __LINE__);
            return kOtherError;
        case GST_STATE_CHANGE_ASYNC:
            KxLogger::warn("[{}][{}] Pipeline state change is asynchronous", caller, __LINE__);
            return kTimeout;
        case GST_STATE_CHANGE_NO_PREROLL:
            KxLogger::info("[{}][{}] Pipeline in live mode (no preroll)", caller, __LINE__);
            break;
        case GST_STATE_CHANGE_SUCCESS:
            break;
    }
    switch (current) {
        case GST_STATE_VOID_PENDING:
            KxLogger::error("[{}][{}] Pipeline is GST_STATE_VOID_PENDING", caller, __LINE__);
            return kTimeout;
        case GST_STATE_NULL:
            KxLogger::error("[{}][{}] Pipeline is GST_STATE_NULL", caller, __LINE__);
            return kOtherError;
        case GST_STATE_READY:
            // A ready pipeline delivers nothing, but a frame may already be waiting.
            KxLogger::error("[{}][{}] Pipeline is GST_STATE_READY", caller, __LINE__);
            break;
        case GST_STATE_PAUSED:
            KxLogger::error("[{}][{}] Pipeline is GST_STATE_PAUSED", caller, __LINE__);
            return kOccupied;
        case GST_STATE_PLAYING:
            break;
        default:
            KxLogger::error("[{}][{}] Unexpected state value: {}", caller, __LINE__,
                            static_cast<int>(current));
            return kOtherError;
    }
    // Held by the caller through the copy or the duplication, so the streaming thread cannot
    // replace the frame while it is read.
    lock = std::unique_lock<std::mutex>(sampleMutex);
    // The wait is bounded by timeoutMs from now; with 0, the flag is checked once and the call
    // returns at once if no frame is pending.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate guards against spurious wake-ups and catches a frame that arrived before the
    // wait began.
    if (!sampleCondition.wait_until(lock, deadline, [this] { return newFrameAvailable.load(); })) {
        return kTimeout;
    }
    // Even with the flag set, a missing sample is reported as a timeout.
    return latestSample != nullptr ? kSuccess : kTimeout;
}

// The destination is sized by formatCapacity, the value SetFormat stored for the current format,
// so buffer is expected to hold that many bytes.
int MIPICameraStreamer::GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) {
    if (buffer == nullptr) {
        KxLogger::error("[{}][{}] Invalid buffer or size pointer", "GetImage", __LINE__);
        return kOtherError;
    }
    BufferDestination destination(buffer, formatCapacity);
    return GetImageBounded(destination, size, timeoutMs);
}

int MIPICameraStreamer::GetImageBounded(FrameDestination& destination, int* size,
                                        uint16_t timeoutMs) {
    if (size == nullptr) {
        KxLogger::error("[{}][{}] Invalid buffer or size pointer", "GetImage", __LINE__);
        return kOtherError;
    }
    if (pipeline == nullptr) {
        KxLogger::error("[{}][{}] Pipeline not initialized, please call KxSetFormat first",
                        "GetImage", __LINE__);
        return kOtherError;
    }
    const KxLibraryLockScope lockHeld;  // for the sample lock WaitForFrame takes
    std::unique_lock<std::mutex> lock;
    int waited = WaitForFrame(lock, timeoutMs, "GetImage");
    if (waited != kSuccess) {
        return waited;
    }
    FrameTaken taken(newFrameAvailable);  // a refused frame is consumed as well
    return ProcessGstSampleForGetImage(latestSample, destination, size);
}

// A missing buffer gives OTHER_ERROR, and the corruption flag gives BUFFER_CORRUPTED before any
// mapping is tried.
int MIPICameraStreamer::ProcessGstSampleForGetImage(GstSample* sample,
                                                    FrameDestination& destination, int* size) {
    if (sample == nullptr) {
        return kOtherError;
    }
    GstBuffer* frame = gst_sample_get_buffer(sample);
    if (frame == nullptr) {
        KXLOG_ERROR("Failed to get buffer from sample");
        return kOtherError;
    }
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_CORRUPTED)) {
        KXLOG_WARN("Buffer has corruption flag");
        return kCorrupted;
    }
    FrameMapping map(frame);
    if (!map.Mapped()) {
        KXLOG_ERROR("Failed to map buffer");
        return kOtherError;
    }
    // Any nonzero result from the copy is reported as OTHER_ERROR.
    int result = CopyFrameToBuffer(sample, frame, map.Info(), destination, size, __func__);
    return result == 0 ? kSuccess : kOtherError;
}

int MIPICameraStreamer::GetImageFd(int* fd, uint16_t timeoutMs) {
    if (fd == nullptr) {
        KXLOG_ERROR("Invalid fd pointer");
        return kOtherError;
    }
    if (pipeline == nullptr) {
        KXLOG_ERROR("Pipeline not initialized");
        return kOtherError;
    }
    const KxLibraryLockScope lockHeld;  // for the sample lock WaitForFrame takes
    std::unique_lock<std::mutex> lock;
    int waited = WaitForFrame(lock, timeoutMs, "GetImageFd");
    if (waited != kSuccess) {
        return waited;
    }
    int result = ProcessGstSampleForGetImageFd(latestSample, fd);
    // Cleared whatever the result, so a frame that could not be exported is not offered again.
    newFrameAvailable.store(false);
    return result;
}

int MIPICameraStreamer::ProcessGstSampleForGetImageFd(GstSample* sample, int* fd) {
    if (sample == nullptr) {
        return kOtherError;
    }
    GstBuffer* frame = gst_sample_get_buffer(sample);
    if (frame == nullptr) {
        KXLOG_ERROR("Failed to get buffer from sample");
        return kOtherError;
    }
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_CORRUPTED)) {
        KXLOG_WARN("Buffer has corruption flag");
        return kCorrupted;
    }
    // Only the first memory block is checked; a buffer with no memory is treated like one without
    // dmabuf memory.
    GstMemory* memory = gst_buffer_n_memory(frame) > 0 ? gst_buffer_peek_memory(frame, 0) : nullptr;
    if (memory == nullptr || !gst_is_dmabuf_memory(memory)) {
        KXLOG_WARN("Buffer is not dmabuf - consider using GetImage() instead");
        return kOtherError;
    }
    int source = gst_dmabuf_memory_get_fd(memory);
    if (source < 0) {
        KXLOG_ERROR("Invalid DMA buffer fd");
        return kOtherError;
    }
    // The caller owns the copy; the buffer's own descriptor stays with GStreamer.
    *fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (*fd < 0) {
        KXLOG_ERROR("Failed to duplicate DMA buffer fd");
        return kOtherError;
    }
    return kSuccess;
}

// Closes a descriptor handed out by GetImageFd; a value of zero or less is refused with -1.
int MIPICameraStreamer::ReleaseImageFd(int dmaBufferFd) {
    if (dmaBufferFd <= 0) {
        KXLOG_ERROR("Invalid dmaBufferFd ");
        return -1;
    }
    if (close(dmaBufferFd) != 0) {
        KXLOG_ERROR("Can't close dmaBufferFd ");
        return -1;
    }
    return 0;
}
