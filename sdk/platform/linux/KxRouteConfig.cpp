/*
 * Turns a YAML route file into a KxRoute and applies it to the camera receiver's media controller.
 * ReadRouteConfig picks the receiver's media device among /dev/mediaN through CreateMediaDevice,
 * plus CreateRPiMedia for a second Raspberry Pi camera. It checks every named entity against that
 * graph and records sub-device routes and media links. ActivateConfigRoutes then writes one
 * routing table per sub-device, enables the links per media device and sets default formats, while
 * ResetActiveRoutes empties active tables again. The held media devices are shared state, and
 * ReadRouteConfig, ActivateConfigRoutes and ResetActiveRoutes drop them through a local guard when
 * they return.
 */
#include "platform/linux/KxRouteConfig.h"

#include <fcntl.h>
#include <linux/media.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "core/KxInputFile.h"
#include "core/KxLogger.h"
#include "core/KxReadConfig.h"
#include "platform/linux/BoardDetection.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"

namespace {

// MEDIA_BUS_FMT_UYVY8_1X16 at 640x480, progressive sRGB: a format every receiver path accepts,
// so each routed stream and each sensor starts from a consistent state.
v4l2_mbus_framefmt DefaultFormat() {
    // Zero-initialising first leaves every reserved and unset field of the record at 0, as the
    // kernel expects.
    v4l2_mbus_framefmt format{};
    format.width = 640;
    format.height = 480;
    format.code = 0x200F;
    format.field = V4L2_FIELD_NONE;
    format.colorspace = V4L2_COLORSPACE_SRGB;
    format.ycbcr_enc = V4L2_YCBCR_ENC_601;
    format.quantization = V4L2_QUANTIZATION_FULL_RANGE;
    format.xfer_func = V4L2_XFER_FUNC_SRGB;
    return format;
}

// A plain case-sensitive substring test; every entity and model match below relies on it, so "isi"
// also matches any longer name that contains it.
bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Receivers whose routes and formats this configurator sets itself.
bool IsConfigurableReceiver(const std::string& model) {
    // The first known substring found in the model decides; an unknown receiver makes
    // CreateMediaDevice move on to the next node.
    for (const char* known :
         {"TI-CSI2RX", "FSL Capture Media Device", "NVIDIA Tegra Video Input Device", "ipu6"}) {
        if (Contains(model, known)) {
            return true;
        }
    }
    return false;
}

// Raspberry Pi receivers: libcamera configures their pipelines, only links are ours to set.
bool IsRaspberryPiReceiver(const std::string& model) {
    // Either name is enough here, but CreateMediaDevice also requires a "zeps" entity before
    // treating the device as a Raspberry Pi receiver.
    return Contains(model, "rp1-cfe") || Contains(model, "unicam");
}

bool IsMediaNodeName(const std::string& name) {
    // Only "media" followed by one or more digits passes: "media0" and "media12" do, while
    // "media", "media0a" and "mediactl" do not.
    constexpr std::string_view prefix = "media";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// True when any entity's name contains `part`; a device with no entities gives false.
bool HasEntityContaining(const libCamera::MediaDevice& device, const char* part) {
    return std::any_of(
        device.entities.begin(), device.entities.end(),
        [part](const libCamera::MediaEntity* entity) { return Contains(entity->name, part); });
}

// Names are taken in the device's entity order and are later compared whole by Listed, not by
// substring.
std::vector<std::string> EntityNames(const libCamera::MediaDevice& device) {
    std::vector<std::string> names;
    for (const libCamera::MediaEntity* entity : device.entities) {
        names.push_back(entity->name);
    }
    return names;
}

// Exact, whole-string membership; duplicates in `names` do not matter.
bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Logs why a media device could not be populated, naming the operation that tried.
void LogPopulateFailure(const char* operation, int line, const std::string& path, int result) {
    if (result == -EBUSY) {
        KxLogger::debug("[{}][{}] MediaDevice already open: {}", operation, line, path);
    } else {
        KxLogger::debug("[{}][{}] error to open media device at {} : {}", operation, line, path,
                        std::strerror(-result));
    }
}

// A pad or stream number of a route file, by the standard string-to-int rules.
int FileNumber(const std::string& part, const std::string& whole) {
    // std::stoi skips leading blanks and stops at the first non-digit, so "3x" reads as 3 while
    // "x3" or "" throws.
    try {
        // Both invalid_argument and out_of_range from stoi land in the catch below, becoming one
        // runtime_error that quotes the whole text; ReadRouteConfig catches it and returns empty.
        return std::stoi(part);
    } catch (const std::exception&) {
        throw std::runtime_error("'" + whole + "' holds no number where '" + part + "' stands");
    }
}

// A pad index of a media link: the kernel takes 16 bits, and a wider number would name another pad.
int LinkPad(const std::string& part, const std::string& whole) {
    // For example "csi:70000" passes FileNumber but is rejected here, because 70000 > 0xFFFF; the
    // cast to uint16_t in SetMediaLink therefore never truncates.
    const int pad = FileNumber(part, whole);
    if (pad < 0 || pad > 0xFFFF) {
        throw std::out_of_range("pad of '" + whole + "' is out of range");
    }
    return pad;
}

// "P/S" or "E:P", split into at least its first two parts.
std::vector<std::string> FileParts(const std::string& text, char delimiter) {
    // Callers use only parts[0] and parts[1], so "0/1/2" is accepted with its third part ignored;
    // "0" alone throws.
    std::vector<std::string> parts = KxReadConfig().split(text, delimiter);
    if (parts.size() < 2) {
        throw std::runtime_error("'" + text + "' is not of the form " +
                                 (delimiter == '/' ? "pad/stream" : "entity:pad"));
    }
    return parts;
}

// The items of an optional sequence; a present entry of another kind makes the file unreadable.
YAML::Node Items(const YAML::Node& parent, const char* key) {
    // The parent is const, so a missing key is looked up without being inserted and comes back
    // undefined; iterating it then yields no items.
    YAML::Node items = parent[key];
    // A missing key or a key with no value is an empty list, while a scalar or map under the key
    // throws and makes ReadRouteConfig return empty.
    if (items.IsDefined() && !items.IsNull() && !items.IsSequence()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    }
    return items;
}

int OpenNode(const std::string& path) {
    // Opened read-write because the routing, format and link requests all write to the node.
    return SystemCalls::Current().Open(path, O_RDWR);
}

}  // namespace

void KxRouteConfig::DeviceDropper::operator()(libCamera::MediaDevice* device) const {
    // The device is released before it is deleted, so whatever it still holds open is given back
    // before the object goes away.
    device->release();
    delete device;
}

KxRouteConfig::KxRouteConfig() = default;

KxRouteConfig::~KxRouteConfig() = default;

void KxRouteConfig::DropMediaDevices() {
    // Resetting runs DeviceDropper, so each device is released and freed; an empty holder is left
    // alone.
    mediaDevice.reset();
    secondMediaDevice.reset();
}

int KxRouteConfig::CreateMediaDevice() {
    // Starting empty matters: CreateRPiMedia only fills secondMediaDevice while it is unset, so a
    // leftover one would block the new search.
    DropMediaDevices();
    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> names;
    if (calls.ListDirectory("/dev/", names) != 0) {
        return -1;
    }
    std::vector<std::string> candidates;
    for (const std::string& name : names) {
        if (!IsMediaNodeName(name)) {
            continue;
        }
        const std::string path = "/dev/" + name;
        // The UniqueFd is a temporary, so this only probes that the node opens and closes it at
        // once; nodes that cannot be opened are never populated.
        if (UniqueFd(OpenNode(path))) {
            candidates.push_back(path);
        }
    }
    // The sort is by string, so "/dev/media10" is tried before "/dev/media2"; the first node that
    // qualifies wins.
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& path : candidates) {
        mediaDevice.reset(new libCamera::MediaDevice(path));
        // Reset for each candidate so a rejected earlier node never leaves the flag set.
        isRaspberryPi = false;
        if (int result = mediaDevice->populate(); result < 0) {
            LogPopulateFailure(__func__, __LINE__, path, result);
            mediaDevice.reset();
            continue;
        }
        // A configurable receiver is taken as soon as it is found, before any Raspberry Pi check
        // on later nodes.
        if (IsConfigurableReceiver(mediaDevice->model)) {
            return 0;
        }
        if (IsRaspberryPiReceiver(mediaDevice->model) &&
            HasEntityContaining(*mediaDevice, "zeps")) {
            isRaspberryPi = true;
            // mediaDevice stays held as the first camera; the result of the second-camera search
            // becomes this call's result.
            return CreateRPiMedia();
        }
        mediaDevice.reset();
    }
    return -1;
}

int KxRouteConfig::CreateRPiMedia() {
    const int board = GetPlatform();
    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> names;
    if (calls.ListDirectory("/dev/", names) != 0) {
        return -1;
    }
    for (const std::string& name : names) {
        const std::string path = "/dev/" + name;
        // The node already held as the first camera is skipped, so it cannot also become the
        // second one.
        if (!IsMediaNodeName(name) || (mediaDevice && path == mediaDevice->deviceNode)) {
            continue;
        }
        UniqueFd node(OpenNode(path));
        if (!node) {
            // Any other media node that fails to open ends the whole search with -1, even after a
            // second device was found.
            return -1;
        }
        std::vector<std::string> entityNames;
        // Entity names are read straight from the open node, so nodes are checked without
        // populating a MediaDevice first.
        if (!libCamera::readTopologyEntityNames(node.Get(), entityNames)) {
            continue;
        }
        for (const std::string& entityName : entityNames) {
            // On a Raspberry Pi 4 a "unicam-image" entity also marks the second camera; on any
            // board a "zeps" entity does.
            const bool secondCamera =
                (board == BOARD_RPI4 && Contains(entityName, "unicam-image")) ||
                Contains(entityName, "zeps");
            // Once one device has populated, later matches are skipped; a failed populate clears
            // the holder, so a later match can try again.
            if (!secondCamera || secondMediaDevice) {
                continue;
            }
            secondMediaDevice.reset(new libCamera::MediaDevice(path));
            if (int result = secondMediaDevice->populate(); result < 0) {
                LogPopulateFailure(__func__, __LINE__, path, result);
                secondMediaDevice.reset();
            }
        }
    }
    // Succeeds even when no second camera was found; callers test secondMediaDevice before using
    // it.
    return 0;
}

int KxRouteConfig::GetValidEntity() {
    if (CreateMediaDevice() != 0) {
        KXLOG_ERROR("Failed to create MediaDevice");
        return -1;
    }
    // Both lists are rebuilt on every call, so they always match the devices just chosen.
    validEntities = EntityNames(*mediaDevice);
    secondValidEntities.clear();
    if (secondMediaDevice) {
        KXLOG_DEBUG("MediaDevice: {}", secondMediaDevice->deviceNode);
        for (const libCamera::MediaEntity* entity : secondMediaDevice->entities) {
            secondValidEntities.push_back(entity->name);
            KXLOG_DEBUG("Entity: {}", entity->name);
        }
    }
    return 0;
}

bool KxRouteConfig::AppendLink(KxRoute& route, const libCamera::MediaDevice& device,
                               const std::vector<std::string>& names,
                               const std::vector<std::string>& src,
                               const std::vector<std::string>& dst) {
    // ends[0] is the source entity and ends[1] the sink; both must resolve before anything is
    // appended, so a failure leaves `route` unchanged.
    libCamera::MediaEntity* ends[2] = {};
    for (int end = 0; end < 2; ++end) {
        const std::string& name = (end == 0 ? src : dst)[0];
        if (!Listed(names, name)) {
            KxLogger::error("'{}' does not correspond to a valid media entity on this platform.",
                            name);
            return false;
        }
        ends[end] = device.getEntityByName(name);
        if (ends[end] == nullptr) {
            return false;
        }
    }
    // LinkPad may throw out_of_range here. Example: src {"csi","1"} and dst {"isp","0"} give
    // {node, id of csi, 1, id of isp, 0}.
    route.mediaLinks.push_back(
        {device.deviceNode, static_cast<int>(ends[0]->id), LinkPad(src[1], src[0] + ":" + src[1]),
         static_cast<int>(ends[1]->id), LinkPad(dst[1], dst[0] + ":" + dst[1])});
    return true;
}

std::shared_ptr<KxRoute> KxRouteConfig::ReadRouteConfig(std::string path) {
    auto route = std::make_shared<KxRoute>();
    // An empty path fails before the guard is built, so devices held from an earlier call are not
    // dropped on this path.
    if (path.empty()) {
        KXLOG_ERROR("Failed to load {}", path);
        return nullptr;
    }
    // The graph is only looked at while the file is read.
    struct Dropper {
        KxRouteConfig& config;
        ~Dropper() { config.DropMediaDevices(); }
    } dropper{*this};
    try {
        // The file is opened before the media graph is examined, so a missing file costs no device
        // scan.
        KxInputFile file(path);
        if (!file.IsOpen()) {
            // YAML::BadFile is a std::exception, so it reaches the catch below like any parse or
            // conversion error.
            throw YAML::BadFile(path);
        }
        const YAML::Node root = YAML::Load(file);
        route->yamlPath = path;
        // A device with no entities is rejected too, since no name in the file could match.
        if (GetValidEntity() != 0 || validEntities.empty()) {
            KXLOG_ERROR("Failed to retrieve valid entities.");
            return nullptr;
        }

        const YAML::Node routes = Items(root, "Routes");
        // On a Raspberry Pi a non-empty "Routes" list is skipped with a warning, while
        // "MediaLinks" below is still read.
        if (routes.IsDefined() && isRaspberryPi && routes.size() > 0) {
            KXLOG_WARN(
                "On Raspberry Pi, route setting is not needed. The route setting function will be "
                "skipped.");
        } else if (routes.IsDefined()) {
            for (const YAML::Node& item : routes) {
                // as<std::string> throws when "device" is missing, which aborts the whole read
                // through the catch.
                const std::string device = item["device"].as<std::string>();
                if (!Listed(validEntities, device)) {
                    KxLogger::error(
                        "'{}' does not correspond to a valid media entity on this platform.",
                        device);
                    return nullptr;
                }
                const libCamera::MediaEntity* entity = mediaDevice->getEntityByName(device);
                if (entity == nullptr) {
                    return nullptr;
                }
                if (entity->deviceNode.empty()) {
                    KXLOG_ERROR("Failed to retrieve the device path.");
                    return nullptr;
                }
                // Every route of this item targets the sub-device node of the named entity;
                // ActivateConfigRoutes later groups routes by this path.
                const std::string subdevPath = "/dev/" + entity->deviceNode;
                for (const YAML::Node& link : Items(item, "links")) {
                    // Only enable == 1 takes effect; 0 or any other integer skips the link, and a
                    // non-integer throws.
                    if (link["enable"].as<int>() != 1) {
                        continue;
                    }
                    const std::string srcText = link["src"].as<std::string>();
                    const std::string dstText = link["dst"].as<std::string>();
                    const std::vector<std::string> src = FileParts(srcText, '/');
                    const std::vector<std::string> dst = FileParts(dstText, '/');
                    // Example: src "0/0" and dst "1/0" give {subdevPath, 0, 0, 1, 0}, which
                    // SetActiveRoute reads as sink 0/0 routed to source 1/0.
                    route->mediaRoutes.push_back(
                        {subdevPath, FileNumber(src[0], srcText), FileNumber(src[1], srcText),
                         FileNumber(dst[0], dstText), FileNumber(dst[1], dstText)});
                }
            }
        }

        for (const YAML::Node& item : Items(root, "MediaLinks")) {
            // As with routes, an entry is skipped unless enable is exactly 1.
            if (item["enable"].as<int>() != 1) {
                continue;
            }
            const std::vector<std::string> src = FileParts(item["src"].as<std::string>(), ':');
            const std::vector<std::string> dst = FileParts(item["dst"].as<std::string>(), ':');
            // Links are resolved on the primary device using its entity list; one unknown entity
            // makes the whole file unreadable.
            if (!AppendLink(*route, *mediaDevice, validEntities, src, dst)) {
                return nullptr;
            }
            // Both cameras of a Raspberry Pi get the same links, each on its own receiver.
            if (isRaspberryPi && secondMediaDevice &&
                !AppendLink(*route, *secondMediaDevice, secondValidEntities, src, dst)) {
                return nullptr;
            }
        }
    } catch (const std::exception& error) {
        KxLogger::error("Read YAML file error: {}", error.what());
        return nullptr;
    }
    return route;
}

int KxRouteConfig::ActivateConfigRoutes(std::shared_ptr<KxRoute> route) {
    if (!route) {
        KXLOG_ERROR("The YAML route is empty.");
        return -1;
    }
    // Declared before any device is created here, so every return below, including the early -1
    // ones, drops the held devices.
    struct Dropper {
        KxRouteConfig& config;
        ~Dropper() { config.DropMediaDevices(); }
    } dropper{*this};

    // Groups in the order their first entry appears in the file, so activation is repeatable.
    std::vector<std::string> subdevPaths;
    // Example: entries on sub-devices A, B, A give paths [A, B], and A's group then holds both of
    // its entries.
    for (const KxMediaRoute& entry : route->mediaRoutes) {
        if (!Listed(subdevPaths, entry.subdevPath)) {
            subdevPaths.push_back(entry.subdevPath);
        }
    }
    for (const std::string& path : subdevPaths) {
        std::vector<KxMediaRoute> group;
        std::copy_if(route->mediaRoutes.begin(), route->mediaRoutes.end(),
                     std::back_inserter(group),
                     [&path](const KxMediaRoute& entry) { return entry.subdevPath == path; });
        // One request per sub-device, because SetActiveRoute clears the table and writes it whole;
        // separate calls for the same node would overwrite each other.
        if (SetActiveRoute(path, std::move(group)) != 0) {
            return -1;
        }
    }

    std::vector<std::string> mediaPaths;
    for (const KxMediaLink& entry : route->mediaLinks) {
        if (!Listed(mediaPaths, entry.mediaDevicePath)) {
            mediaPaths.push_back(entry.mediaDevicePath);
        }
    }
    for (const std::string& path : mediaPaths) {
        // Each link group replaces mediaDevice, so after the loop it holds the device of the last
        // path, and SetEntityFormat works on that one.
        mediaDevice.reset(new libCamera::MediaDevice(path));
        if (int result = mediaDevice->populate(); result < 0) {
            LogPopulateFailure(__func__, __LINE__, path, result);
            mediaDevice.reset();
            return -1;
        }
        // Only a model that is not a configurable receiver and is a Raspberry Pi receiver sets the
        // flag; nothing here clears it.
        if (!IsConfigurableReceiver(mediaDevice->model) &&
            IsRaspberryPiReceiver(mediaDevice->model)) {
            isRaspberryPi = true;
        }
        std::vector<KxMediaLink> group;
        std::copy_if(route->mediaLinks.begin(), route->mediaLinks.end(), std::back_inserter(group),
                     [&path](const KxMediaLink& entry) { return entry.mediaDevicePath == path; });
        if (SetMediaLink(path, std::move(group)) != 0) {
            return -1;
        }
    }

    // On a Raspberry Pi no formats are set here, since its pipeline is configured elsewhere.
    if (isRaspberryPi) {
        return 0;
    }
    // Without links no media device was chosen here; the default formats still need the
    // platform's own.
    if (mediaPaths.empty()) {
        if (CreateMediaDevice() != 0) {
            KXLOG_ERROR("Failed to create MediaDevice");
            return -1;
        }
        // CreateMediaDevice may itself have picked a Raspberry Pi receiver, which again needs no
        // formats.
        if (isRaspberryPi) {
            return 0;
        }
    }
    return SetEntityFormat() == 0 ? 0 : -1;
}

int KxRouteConfig::SetActiveRoute(std::string subdevPath, std::vector<KxMediaRoute> routes) {
    SystemCalls& calls = SystemCalls::Current();
    UniqueFd node(OpenNode(subdevPath));
    if (!node) {
        KXLOG_ERROR("Failed to open subdevice {}", subdevPath);
        return -1;
    }
    // Routing tables and per-stream formats are only visible to a file that declared streams.
    KxSubdevClientCapability capability{KX_SUBDEV_CLIENT_CAP_STREAMS};
    if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_CLIENT_CAP, &capability) != 0) {
        KXLOG_ERROR("Failed to enable multi-streams setting.");
        return -1;
    }

    std::vector<KxSubdevRoute> table;
    std::vector<activeFormat> formats;
    for (const KxMediaRoute& entry : routes) {
        KxSubdevRoute kernelRoute{};
        // The file's src side is the route's sink pad and its dst side the source pad; for example
        // "0/0" to "1/0" routes sink pad 0 stream 0 to source pad 1 stream 0.
        kernelRoute.sink_pad = static_cast<uint32_t>(entry.srcPad);
        kernelRoute.sink_stream = static_cast<uint32_t>(entry.srcStream);
        kernelRoute.source_pad = static_cast<uint32_t>(entry.dstPad);
        kernelRoute.source_stream = static_cast<uint32_t>(entry.dstStream);
        kernelRoute.flags = KX_SUBDEV_ROUTE_FL_ACTIVE;
        table.push_back(kernelRoute);
        // Both ends of every route get the default format, so each routed stream starts from the
        // same format.
        formats.push_back({kernelRoute.sink_pad, kernelRoute.sink_stream, DefaultFormat()});
        formats.push_back({kernelRoute.source_pad, kernelRoute.source_stream, DefaultFormat()});
    }

    // An empty table (num_routes 0) is written first, so no route from an earlier configuration
    // survives.
    KxSubdevRouting clear{};
    clear.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_ROUTING, &clear) != 0) {
        KXLOG_ERROR("{} failed to clear routes {}", subdevPath, std::strerror(errno));
        return -1;
    }
    KxSubdevRouting routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    routing.num_routes = routing.len_routes = static_cast<uint32_t>(table.size());
    // The kernel reads the routes from this user address; `table` stays alive until the request
    // returns.
    routing.routes = reinterpret_cast<uintptr_t>(table.data());
    if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_ROUTING, &routing) != 0) {
        KXLOG_ERROR("Fail to set route.");
        return -1;
    }
    // Formats are set only after the table is written, since a stream has a format only while a
    // route names it.
    for (const activeFormat& format : formats) {
        if (SetFormat(node.Get(), format) != 0) {
            KXLOG_ERROR("Fail to set format on pad[{}] streamId[{}]", format.pad, format.stream);
            return -1;
        }
    }
    return 0;
}

int KxRouteConfig::SetMediaLink(std::string mediaDevicePath, std::vector<KxMediaLink> links) {
    SystemCalls& calls = SystemCalls::Current();
    UniqueFd node(OpenNode(mediaDevicePath));
    if (!node) {
        KXLOG_ERROR("Fail to open Media Device");
        return -1;
    }
    for (const KxMediaLink& link : links) {
        media_link_desc request{};
        // Entity ids and pad indexes come from AppendLink, where LinkPad already bounded each pad
        // to 16 bits.
        request.source.entity = static_cast<uint32_t>(link.srcEntityId);
        request.source.index = static_cast<uint16_t>(link.srcPad);
        request.sink.entity = static_cast<uint32_t>(link.dstEntityId);
        request.sink.index = static_cast<uint16_t>(link.dstPad);
        // Only the enabled flag is requested, so every link listed is enabled and none is disabled
        // here.
        request.flags = MEDIA_LNK_FL_ENABLED;
        if (calls.Ioctl(node.Get(), MEDIA_IOC_SETUP_LINK, &request) != 0) {
            // errno is saved before logging, since formatting the message could change it.
            const int error = errno;
            KXLOG_ERROR("Fail to set media link: {} (errno: {})", std::strerror(error), error);
            return -1;
        }
    }
    return 0;
}

int KxRouteConfig::SetEntityFormat() {
    // The links just set may have changed the graph.
    if (mediaDevice->populate() < 0) {
        KXLOG_ERROR("MediaDevice can't populate.");
        mediaDevice.reset();
        return -1;
    }
    std::vector<std::string> paths;
    for (const libCamera::MediaEntity* entity : mediaDevice->entities) {
        const std::string& name = entity->name;
        // Example: an entity named "x-isi-1" is chosen, "isi-capture" is not; a non-isi entity
        // with exactly one pad is always chosen.
        const bool isiBlock =
            Contains(name, "isi") && !Contains(name, "capture") && !Contains(name, "output");
        const bool singlePad = !Contains(name, "isi") && entity->pads.size() == 1;
        if (isiBlock || singlePad) {
            // An entity without a device node yields "/dev/", which fails to open below and ends
            // the call with -1.
            paths.push_back("/dev/" + entity->deviceNode);
        }
    }
    for (const std::string& path : paths) {
        UniqueFd node(OpenNode(path));
        if (!node) {
            KXLOG_ERROR("Fail to open sub device {}", path);
            return -1;
        }
        // Only pad 0, stream 0 is set, so this suits single-pad entities and does not touch other
        // pads.
        if (SetFormat(node.Get(), {0, 0, DefaultFormat()}) != 0) {
            KXLOG_ERROR("Fail to set format on {}", path);
            return -1;
        }
    }
    // The device is released on success only; on a failure it stays held until the caller's guard
    // drops it.
    mediaDevice->release();
    return 0;
}

int KxRouteConfig::SetFormat(int fd, activeFormat format) {
    KxSubdevFormat request{};
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.pad = format.pad;
    request.stream = format.stream;
    request.format = format.format;
    // Any non-zero ioctl result becomes -1, and errno is left as the request set it.
    return SystemCalls::Current().Ioctl(fd, KX_VIDIOC_SUBDEV_S_FMT, &request) == 0 ? 0 : -1;
}

int KxRouteConfig::ResetActiveRoutes() {
    struct Dropper {
        KxRouteConfig& config;
        ~Dropper() { config.DropMediaDevices(); }
    } dropper{*this};
    if (CreateMediaDevice() != 0) {
        KXLOG_ERROR("Failed to create MediaDevice");
        return -1;
    }
    if (isRaspberryPi) {
        KXLOG_WARN(
            "On Raspberry Pi, route resetting is not needed. The route setting function will be "
            "skipped.");
        return 0;
    }
    SystemCalls& calls = SystemCalls::Current();
    // One buffer serves every sub-device, since each FindActiveRoute call overwrites it and the
    // routes read are not used after the check.
    std::vector<KxSubdevRoute> buffer(kRouteCapacity);
    for (const libCamera::MediaEntity* entity : mediaDevice->entities) {
        // The ISI's routes belong to its driver's own pipeline handling.
        if (Contains(entity->name, "isi")) {
            continue;
        }
        if (entity->deviceNode.empty()) {
            KXLOG_ERROR("Failed to retrieve the device path.");
            // An entity without a device node fails the whole reset, unlike a node that cannot be
            // opened, which is only warned about and skipped.
            return -1;
        }
        const std::string path = "/dev/" + entity->deviceNode;
        UniqueFd node(OpenNode(path));
        if (!node) {
            KXLOG_WARN("Failed to open {}.", path);
            continue;
        }
        KxSubdevRouting routing{};
        routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        routing.routes = reinterpret_cast<uintptr_t>(buffer.data());
        // A clear is written only when a table exists; a failed read or an empty table leaves the
        // sub-device as it is.
        if (FindActiveRoute(node.Get(), routing) == 0 && routing.num_routes > 0) {
            KxSubdevRouting clear{};
            clear.which = V4L2_SUBDEV_FORMAT_ACTIVE;
            if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_ROUTING, &clear) != 0) {
                // A failed clear is only warned about, so the reset still returns 0 and goes on to
                // the next entity.
                KXLOG_WARN("{} failed to clear routes.", path);
            }
        }
    }
    return 0;
}

int KxRouteConfig::FindActiveRoute(int fd, KxSubdevRouting& routing) {
    SystemCalls& calls = SystemCalls::Current();
    // The first request passes a zero-length array to learn only the table's length in num_routes.
    routing.len_routes = 0;
    // A table longer than the array is reported as ENOSPC with its length, or as success.
    if (calls.Ioctl(fd, KX_VIDIOC_SUBDEV_G_ROUTING, &routing) != 0 && errno != ENOSPC) {
        return -1;
    }
    // An empty table needs no second read; the zeroed array is left untouched.
    if (routing.num_routes == 0) {
        return 0;
    }
    // Example: a 300-route table gives len_routes 256, so the array is filled to its end and
    // num_routes still reports 300.
    routing.len_routes = std::min(routing.num_routes, kRouteCapacity);
    return calls.Ioctl(fd, KX_VIDIOC_SUBDEV_G_ROUTING, &routing) == 0 ? 0 : -1;
}
