// The per-board half of MIPICameraStreamer::SetFormat: the active formats of the sub-devices
// between the sensor and the capture node.

#include <fcntl.h>
#include <linux/media-bus-format.h>
#include <linux/media.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <vector>

#include "core/KxLogger.h"
#include "platform/linux/BoardDetection.h"
#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/MediaEntity.h"
#include "platform/linux/MediaLink.h"
#include "platform/linux/MediaPad.h"
#include "platform/linux/SystemCalls.h"

namespace {

// A routing table longer than this is read only this far.
constexpr uint32_t kMaxRoutes = 256;

// Substring test the board setters use to pick entities by name, for example "csi2rx" or
// "mxc_isi".
bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Linear search of the codes the sensor enumerated; an empty list always gives false.
bool Listed(const std::vector<uint32_t>& codes, uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The image formats the ISI makes from RGB on its source pad.
bool NeedsRGBFromISI(KX_IMAGE_FORMAT format) {
    return format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA ||
           format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX ||
           format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16;
}

// One frame period as a fraction of a second: 30 fps gives 1/30. A framerate of 0 gives 1/1, so
// the denominator is never zero.
v4l2_fract IntervalOf(const KxFormat& format) {
    return v4l2_fract{1, format.framerate == 0 ? 1u : format.framerate};
}

// The media graph a setter walks; released (its node closed) when the setter returns.
class PopulatedMedia {
public:
    explicit PopulatedMedia(const std::string& path) : media(path) {}
    // release closes the media node if it is still open and drops the acquired mark; the entity,
    // pad and link objects live until the member itself is destroyed.
    ~PopulatedMedia() { media.release(); }
    PopulatedMedia(const PopulatedMedia&) = delete;
    PopulatedMedia& operator=(const PopulatedMedia&) = delete;

    libCamera::MediaDevice media;
};

}  // namespace

// Picks the board's setter from boardCode and kernelAtLeast66, which GetFormatList learns, so
// GetFormatList must run first. Boards not listed, and i.MX boards on older kernels, keep the
// sub-device formats they already had and count as success.
int MIPICameraStreamer::SetBoardActiveFormat(const KxFormat& format) {
    int result = 0;
    switch (boardCode) {
        case BOARD_RPI4: {
            std::string release = GetKernelVersion();
            // Raspberry Pi 4 kernels before 6.12 are left untouched; 6.12 itself and later go on
            // to the setter.
            if (!IsKernelVersionAtLeast(release, 6, 12)) {
                // A step of SetFormat, and named so in the log.
                KxLogger::trace("[{}][{}] Skip setting Raspberry Pi active format for kernel {}",
                                "SetFormat", __LINE__, release);
                return 0;
            }
            result = SetRaspberryPiActiveFormat(format);
            break;
        }
        case BOARD_RPI5:
            result = SetRaspberryPiActiveFormat(format);
            break;
        case BOARD_BEAGLEY_AI:
        case BOARD_BEAGLEPLAY:
            result = SetBeagleActiveFormat(format);
            break;
        case BOARD_IMX95:
        case BOARD_IMX93:
            result = kernelAtLeast66 ? SetIMX66ActiveFormat(format) : 0;
            break;
        case BOARD_IMX8MM:
            result = kernelAtLeast66 ? SetIMX8MMFormat(format) : 0;
            break;
        default:
            break;
    }
    // Any nonzero setter result, -1 or another code, collapses to -1.
    return result == 0 ? 0 : -1;
}

// Builds the media-bus format for a request from the codes the sensor lists for TRY formats. The
// preferred codes for each image format are tried in order; when none of them is listed, or the
// format has no preference, the sensor's first code is used. Example: UYVY on a sensor listing
// only UYVY8_2X8 and YUYV8_2X8 gives UYVY8_2X8, and NV12 on the same sensor also gives UYVY8_2X8,
// its first code. With no sensor sub-device open the list is empty and the code stays 0.
int MIPICameraStreamer::ConvertV4L2Format(KxFormat format, v4l2_mbus_framefmt& out) {
    std::vector<uint32_t> codes;
    SystemCalls& system = SystemCalls::Current();
    // Enumerates index 0, 1, 2 and on until the driver refuses an index, which ends the list; the
    // loop condition only keeps an invalid descriptor from being queried.
    for (uint32_t index = 0; subdevFd.IsValid(); ++index) {
        KxSubdevMbusCodeEnum request{};
        request.index = index;
        request.which = V4L2_SUBDEV_FORMAT_TRY;
        if (system.Ioctl(subdevFd.Get(), KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE, &request) != 0) {
            break;
        }
        codes.push_back(request.code);
    }
    uint32_t code = 0;
    switch (format.format) {
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY:
            code = Listed(codes, MEDIA_BUS_FMT_UYVY8_1X16)  ? MEDIA_BUS_FMT_UYVY8_1X16
                   : Listed(codes, MEDIA_BUS_FMT_UYVY8_2X8) ? MEDIA_BUS_FMT_UYVY8_2X8
                                                            : 0;
            break;
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2:
            code = Listed(codes, MEDIA_BUS_FMT_YUYV8_2X8) ? MEDIA_BUS_FMT_YUYV8_2X8 : 0;
            break;
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG:
            code = Listed(codes, MEDIA_BUS_FMT_JPEG_1X8) ? MEDIA_BUS_FMT_JPEG_1X8 : 0;
            break;
        default:
            break;
    }
    if (code == 0 && !codes.empty()) {
        code = codes.front();
    }
    // Zeroed first so reserved and flag fields reach the driver as 0; the colorimetry is fixed to
    // sRGB with full-range BT.601 encoding whatever the request.
    out = v4l2_mbus_framefmt{};
    out.width = format.width;
    out.height = format.height;
    out.code = code;
    out.field = V4L2_FIELD_NONE;
    out.colorspace = V4L2_COLORSPACE_SRGB;
    out.ycbcr_enc = V4L2_YCBCR_ENC_601;
    out.quantization = V4L2_QUANTIZATION_FULL_RANGE;
    out.xfer_func = V4L2_XFER_FUNC_SRGB;
    return 0;
}

// Opens the node for this one request and closes it on every return, so on an interval failure the
// format is already set while the interval is not. The path is opened as given, so callers pass a
// full /dev path.
int MIPICameraStreamer::SetActiveRouteFormat(std::string subdevPath, v4l2_mbus_framefmt format,
                                             v4l2_fract interval, int pad, int stream,
                                             bool setInterval) {
    SystemCalls& system = SystemCalls::Current();
    UniqueFd node(system.Open(subdevPath, O_RDWR));
    if (!node) {
        KXLOG_ERROR("Failed to open subdevice");
        return -1;
    }
    // Streams other than 0 are seen only by an open file that declared it understands them.
    if (stream > 0) {
        KxSubdevClientCapability capability{};
        capability.capabilities = KX_SUBDEV_CLIENT_CAP_STREAMS;
        if (system.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_CLIENT_CAP, &capability) != 0) {
            KXLOG_ERROR("Failed to enable {} pad{}/stream{} setting.", subdevPath, pad, stream);
            return -1;
        }
    }
    KxSubdevFormat request{};
    // ACTIVE changes what the hardware uses, unlike the TRY formats ConvertV4L2Format enumerates.
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.pad = static_cast<uint32_t>(pad);
    request.stream = static_cast<uint32_t>(stream);
    request.format = format;
    if (system.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_FMT, &request) != 0) {
        KXLOG_ERROR("Failed to set format to subdevice {} pad{}/stream{}", subdevPath, pad, stream);
        return -1;
    }
    // Only sensors are given an interval by the setters; bridges, ISI and receivers are called
    // with setInterval false.
    if (setInterval) {
        KxSubdevFrameInterval rate{};
        rate.pad = static_cast<uint32_t>(pad);
        rate.interval = interval;
        rate.stream = static_cast<uint32_t>(stream);
        rate.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        if (system.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL, &rate) != 0) {
            KXLOG_ERROR("Failed to set framerate to subdevice {}", subdevPath);
            return -1;
        }
    }
    return 0;
}

// Sets the sensor first, using info.sensorEntityName as its node path, then finds the sensor in
// the media graph and walks downstream from it. When the name has no "/dev/" part, only the sensor
// is set and the result is 0.
int MIPICameraStreamer::SetIMX66ActiveFormat(KxFormat format) {
    v4l2_mbus_framefmt busFormat{};
    ConvertV4L2Format(format, busFormat);
    const v4l2_fract interval = IntervalOf(format);
    if (SetActiveRouteFormat(info.sensorEntityName, busFormat, interval, 0, 0, true) != 0) {
        KXLOG_ERROR("Failed to set active format");
        return -1;
    }
    PopulatedMedia graph(info.mediaDevicePath);
    if (graph.media.populate() < 0) {
        KXLOG_ERROR("Failed to populate media");
        return -1;
    }
    // "/dev/" is five characters, so "/dev/v4l-subdev2" yields the sysfs directory "v4l-subdev2".
    const std::string::size_type dev = info.sensorEntityName.find("/dev/");
    if (dev == std::string::npos) {
        return 0;
    }
    // The sensor's entity carries the sub-device's name, which sysfs keeps for its node.
    std::ifstream nameFile(
        SystemPath("/sys/class/video4linux/" + info.sensorEntityName.substr(dev + 5) + "/name"));
    if (!nameFile.is_open()) {
        KXLOG_ERROR("Failed to read entity name");
        return -1;
    }
    std::string name;
    // Only the first line counts, and getline drops its trailing newline before the name is
    // compared with entity names.
    std::getline(nameFile, name);
    libCamera::MediaEntity* sensor = graph.media.getEntityByName(name);
    if (sensor == nullptr) {
        KXLOG_ERROR("Failed to find sensor entity {}", name);
        return -1;
    }
    std::set<libCamera::MediaEntity*> visited;
    // For each sensor pad only its first enabled link is followed; the walk starts at that link's
    // sink pad on stream 0.
    for (libCamera::MediaPad* pad : sensor->pads) {
        for (libCamera::MediaLink* link : pad->links) {
            if ((link->flags & MEDIA_LNK_FL_ENABLED) == 0) {
                continue;
            }
            SetIMX66ActiveFormatHelper(busFormat, interval, link->sink->entity, visited,
                                       format.format, static_cast<int>(link->sink->index), 0);
            break;
        }
    }
    // A branch that could not be configured has logged why; the sensor itself is set.
    return 0;
}

// Depth-first walk downstream from one sink pad and stream. It stops silently at a video device
// (the capture node), at an entity already visited, or where the node cannot be opened, the
// routing cannot be read, or no active route leaves the pad. Otherwise it sets the route's sink
// format and follows every link of the route's source pad, carrying the route's source stream.
void MIPICameraStreamer::SetIMX66ActiveFormatHelper(v4l2_mbus_framefmt format, v4l2_fract interval,
                                                    libCamera::MediaEntity* entity,
                                                    std::set<libCamera::MediaEntity*>& visited,
                                                    KX_IMAGE_FORMAT imageFormat, int pad,
                                                    int stream) {
    // insert fails for an entity already in the set, which ends cycles and keeps an entity reached
    // by two paths from being set twice.
    if (entity == nullptr || !visited.insert(entity).second) {
        return;
    }
    if (entity->type == libCamera::MediaEntity::Type::V4L2VideoDevice) {
        return;
    }
    // Opened here only to read the routing table.
    const std::string path = "/dev/" + entity->deviceNode;
    SystemCalls& system = SystemCalls::Current();
    UniqueFd node(system.Open(path, O_RDWR));
    if (!node) {
        return;
    }
    // ISI entities get sink pad 0 set, and for BGRA, BGRX and RGB16 also source pad 1 set to
    // RGB888, before the routing step. Only pad 1 gets the RGB code; the format passed further
    // downstream keeps the sensor's code.
    if (Contains(entity->name, "mxc_isi")) {
        if (SetActiveRouteFormat(path, format, interval, 0, 0, false) != 0) {
            return;
        }
        if (NeedsRGBFromISI(imageFormat)) {
            v4l2_mbus_framefmt rgb = format;
            rgb.code = MEDIA_BUS_FMT_RGB888_1X24;
            if (SetActiveRouteFormat(path, rgb, interval, 1, 0, false) != 0) {
                return;
            }
        }
    }
    // The first query learns the table's length: kernels that refuse a short array say ENOSPC.
    KxSubdevRouting routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    if (system.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_ROUTING, &routing) != 0 && errno != ENOSPC) {
        return;  // no routing: the walk ends here
    }
    // A reported length of zero leaves the vector empty, so no route matches and the walk ends
    // here; tables longer than kMaxRoutes get 256 slots.
    std::vector<KxSubdevRoute> routes(std::min(routing.num_routes, kMaxRoutes));
    if (!routes.empty()) {
        routing = KxSubdevRouting{};
        routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        routing.len_routes = static_cast<uint32_t>(routes.size());
        routing.routes = reinterpret_cast<uintptr_t>(routes.data());
        if (system.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_ROUTING, &routing) != 0) {
            return;
        }
        // A table that grew between the queries is read only as far as the array reaches.
        routes.resize(std::min<std::size_t>(routing.num_routes, routes.size()));
    }
    // Closed before any format is set, since SetActiveRouteFormat opens the same node on its own.
    node.Reset();
    // The route must start at the pad and stream the walk arrived on and must be active; the first
    // such route is used, so each arrival follows one route only.
    auto route = std::find_if(routes.begin(), routes.end(), [&](const KxSubdevRoute& candidate) {
        return candidate.sink_pad == static_cast<uint32_t>(pad) &&
               candidate.sink_stream == static_cast<uint32_t>(stream) &&
               (candidate.flags & KX_SUBDEV_ROUTE_FL_ACTIVE) != 0;
    });
    if (route == routes.end()) {
        return;
    }
    // Only the route's sink end is set here.
    if (SetActiveRouteFormat(path, format, interval, static_cast<int>(route->sink_pad),
                             static_cast<int>(route->sink_stream), false) != 0) {
        return;
    }
    libCamera::MediaPad* source = entity->getPadByIndex(route->source_pad);
    if (source == nullptr) {
        return;
    }
    // Every link of the source pad is followed, enabled or not, and each downstream entity gets
    // the route's source stream as its sink stream.
    for (libCamera::MediaLink* link : source->links) {
        if (link->sink != nullptr && link->sink->entity != nullptr) {
            SetIMX66ActiveFormatHelper(format, interval, link->sink->entity, visited, imageFormat,
                                       static_cast<int>(link->sink->index),
                                       static_cast<int>(route->source_stream));
        }
    }
}

// Sets pad 0, stream 0 of every entity whose name lacks "capture", in the graph's entity order,
// and gives the interval only to names containing "zeps". The first failure returns -1 and leaves
// the earlier entities set.
int MIPICameraStreamer::SetIMX8MMFormat(KxFormat format) {
    v4l2_mbus_framefmt busFormat{};
    ConvertV4L2Format(format, busFormat);
    const v4l2_fract interval = IntervalOf(format);
    PopulatedMedia graph(info.mediaDevicePath);
    if (graph.media.populate() < 0) {
        KXLOG_ERROR("Failed to populate media");
        return -1;
    }
    for (libCamera::MediaEntity* entity : graph.media.entities) {
        if (Contains(entity->name, "capture")) {
            continue;
        }
        const bool sensor = Contains(entity->name, "zeps");
        if (SetActiveRouteFormat("/dev/" + entity->deviceNode, busFormat, interval, 0, 0, sensor) !=
            0) {
            KXLOG_ERROR("Failed to set active format");
            return -1;
        }
    }
    return 0;
}

// Sets only the sensor ("zeps") and the CSI-2 receiver itself, each on pad 0 stream 0 in entity
// order; only the sensor gets the interval.
int MIPICameraStreamer::SetBeagleActiveFormat(KxFormat format) {
    v4l2_mbus_framefmt busFormat{};
    ConvertV4L2Format(format, busFormat);
    const v4l2_fract interval = IntervalOf(format);
    PopulatedMedia graph(info.mediaDevicePath);
    if (graph.media.populate() < 0) {
        KXLOG_ERROR("Failed to populate media");
        return -1;
    }
    for (libCamera::MediaEntity* entity : graph.media.entities) {
        const bool sensor = Contains(entity->name, "zeps");
        // The receiver's DMA contexts take their format from the capture node.
        const bool receiver =
            Contains(entity->name, "csi2rx") && !Contains(entity->name, "context");
        if (!sensor && !receiver) {
            continue;
        }
        if (SetActiveRouteFormat("/dev/" + entity->deviceNode, busFormat, interval, 0, 0, sensor) !=
            0) {
            KXLOG_ERROR("Failed to set active format");
            return -1;
        }
    }
    return 0;
}

// Sets the sensor through its node path, then the first entity named "csi" followed by digits.
// Each of its pads that has an enabled link gets the format on stream 0 without an interval, once
// for each such link.
int MIPICameraStreamer::SetRaspberryPiActiveFormat(KxFormat format) {
    v4l2_mbus_framefmt busFormat{};
    ConvertV4L2Format(format, busFormat);
    const v4l2_fract interval = IntervalOf(format);
    if (SetActiveRouteFormat(info.sensorEntityName, busFormat, interval, 0, 0, true) != 0) {
        KXLOG_ERROR("Failed to set active format");
        return -1;
    }
    PopulatedMedia graph(info.mediaDevicePath);
    if (graph.media.populate() < 0) {
        KXLOG_ERROR("Failed to populate media");
        return -1;
    }
    // Never destroyed: a call may still be using it on another thread while the program ends.
    static const std::regex& receiverName = *new std::regex("^csi[0-9]+$", std::regex::ECMAScript);
    for (libCamera::MediaEntity* entity : graph.media.entities) {
        if (!std::regex_match(entity->name, receiverName)) {
            continue;
        }
        for (libCamera::MediaPad* pad : entity->pads) {
            for (libCamera::MediaLink* link : pad->links) {
                if ((link->flags & MEDIA_LNK_FL_ENABLED) == 0) {
                    continue;
                }
                if (SetActiveRouteFormat("/dev/" + entity->deviceNode, busFormat, interval,
                                         static_cast<int>(pad->index), 0, false) != 0) {
                    KXLOG_ERROR("Failed to set active format");
                    return -1;
                }
            }
        }
        // The break comes after the pad loop, so the first matching receiver ends the search even
        // when none of its links is enabled.
        break;  // only the first receiver
    }
    return 0;
}
