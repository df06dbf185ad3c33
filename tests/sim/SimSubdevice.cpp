/*
 * Simulates a V4L2 sub-device's ioctl surface for tests: FileIoctl takes the one lock, lets
 * Dispatch route each request to a handler, then records the request with the file's capabilities.
 * Each open file gets a FileState in files_ that holds its client capabilities and its own try
 * formats and intervals; active state, routing and controls are shared by every file. Dispatch
 * first rewrites stream and `which` fields the file's capabilities do not cover, so every handler
 * sees requests the way the kernel would pass them on. CheckPadStream guards every pad and stream
 * access, and its answer depends on the routing kind and the current route table.
 */
#include "sim/SimSubdevice.h"

#include <linux/media.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Only the two format `which` values are accepted; any other value makes the format, interval,
// enumeration and routing handlers answer EINVAL.
bool ValidWhich(uint32_t which) {
    return which == V4L2_SUBDEV_FORMAT_TRY || which == V4L2_SUBDEV_FORMAT_ACTIVE;
}

// The routing struct carries its array as a 64-bit integer, so it is turned back into a pointer
// into the caller's memory; the handlers read and write there directly, so the caller must supply
// room for len_routes entries.
KxSubdevRoute* UserRoutes(const KxSubdevRouting& request) {
    return reinterpret_cast<KxSubdevRoute*>(static_cast<uintptr_t>(request.routes));
}

}  // namespace

// Only the active flag is set; every other field of the route stays zero.
KxSubdevRoute ActiveRoute(uint32_t sinkPad, uint32_t sinkStream, uint32_t sourcePad,
                          uint32_t sourceStream) {
    KxSubdevRoute route{};
    route.sink_pad = sinkPad;
    route.sink_stream = sinkStream;
    route.source_pad = sourcePad;
    route.source_stream = sourceStream;
    route.flags = KX_SUBDEV_ROUTE_FL_ACTIVE;
    return route;
}

// The number of flag words fixes the number of pads; a pad index at or past it is refused
// everywhere.
SimSubdevice::SimSubdevice(std::vector<uint32_t> padFlags) : padFlags_(std::move(padFlags)) {}

// Codes keep the order they were added in, and enumeration indices follow that order.
void SimSubdevice::AddCode(Code code) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(std::move(code));
}

// Replaces both the kind and the whole table.
void SimSubdevice::SetRouting(Routing kind, std::vector<KxSubdevRoute> routes) {
    std::lock_guard<std::mutex> lock(mutex_);
    routing_ = kind;
    routes_ = std::move(routes);
}

void SimSubdevice::SetRoutingKind(Routing kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    routing_ = kind;
}

// Replaces any growth not yet applied rather than adding to it.
void SimSubdevice::GrowRoutingAfterNextQuery(std::vector<KxSubdevRoute> routes) {
    std::lock_guard<std::mutex> lock(mutex_);
    growth_ = std::move(routes);
}

// Seeds the shared active format; an active S_ROUTING clears it again.
void SimSubdevice::SetActiveFormat(uint32_t pad, uint32_t stream,
                                   const v4l2_mbus_framefmt& format) {
    std::lock_guard<std::mutex> lock(mutex_);
    activeFormats_[{pad, stream}] = format;
}

void SimSubdevice::AddControl(uint32_t id, int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_[id] = value;
}

// nullopt means the (pad, stream) was never set, or was cleared by new active routing.
std::optional<v4l2_mbus_framefmt> SimSubdevice::ActiveFormat(uint32_t pad, uint32_t stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = activeFormats_.find({pad, stream});
    return found == activeFormats_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<v4l2_fract> SimSubdevice::ActiveInterval(uint32_t pad, uint32_t stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = activeIntervals_.find({pad, stream});
    return found == activeIntervals_.end() ? std::nullopt : std::optional(found->second);
}

std::vector<KxSubdevRoute> SimSubdevice::Routes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return routes_;
}

std::optional<int32_t> SimSubdevice::ControlValue(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = controls_.find(id);
    return found == controls_.end() ? std::nullopt : std::optional(found->second);
}

// An unknown file reports 0, the same as a file that never declared any capability.
uint64_t SimSubdevice::ClientCapabilities(int file) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(file);
    return found == files_.end() ? 0 : found->second.capabilities;
}

std::vector<SimSubdevice::FormatSet> SimSubdevice::FormatSets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formatSets_;
}

std::vector<SimSubdevice::IntervalSet> SimSubdevice::IntervalSets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return intervalSets_;
}

std::vector<SimSubdevice::RoutingSet> SimSubdevice::RoutingSets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return routingSets_;
}

std::vector<SimSubdevice::ControlWrite> SimSubdevice::ControlWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlWrites_;
}

std::vector<SimSubdevice::Request> SimSubdevice::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int SimSubdevice::RoutingQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return routingQueries_;
}

// Calls without a descriptor share the state of file -1.
int SimSubdevice::Ioctl(unsigned long request, void* argument) {
    return FileIoctl(-1, request, argument);
}

// Drops the file's capabilities and try state, so a reused descriptor number starts from nothing.
void SimSubdevice::FileClosed(int file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(file);
}

// The lock is held across the whole request, so handlers touch state unguarded; the record is
// written after Dispatch, so an S_CLIENT_CAP shows the capabilities it just set, and refused
// requests are recorded as well.
int SimSubdevice::FileIoctl(int file, unsigned long request, void* argument) {
    std::lock_guard<std::mutex> lock(mutex_);
    int error = Dispatch(file, request, argument);
    requests_.push_back({file, request, files_[file].capabilities});
    if (error != 0) {
        // Like a system call: -1 with the error in errno.
        errno = error;
        return -1;
    }
    return 0;
}

// Handlers return 0 or an errno value; ENOTTY covers any request not listed.
int SimSubdevice::Dispatch(int file, unsigned long request, void* argument) {
    const uint64_t caps = files_[file].capabilities;
    // The kernel clears what the open file has not declared it understands.
    auto streamOf = [&](uint32_t& stream) {
        if ((caps & KX_SUBDEV_CLIENT_CAP_STREAMS) == 0) {
            stream = 0;
        }
    };
    switch (request) {
        case VIDIOC_SUBDEV_QUERYCAP: {
            auto& answer = *static_cast<v4l2_subdev_capability*>(argument);
            answer = {};
            answer.version = 0x00060800;
            // The streams capability is reported whenever routing is simulated at all.
            answer.capabilities = routing_ == Routing::None ? 0 : KX_SUBDEV_CAP_STREAMS;
            return 0;
        }
        case KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE: {
            auto& enumeration = *static_cast<KxSubdevMbusCodeEnum*>(argument);
            streamOf(enumeration.stream);
            return EnumCode(enumeration);
        }
        case KX_VIDIOC_SUBDEV_ENUM_FRAME_SIZE: {
            auto& enumeration = *static_cast<KxSubdevFrameSizeEnum*>(argument);
            streamOf(enumeration.stream);
            return EnumSize(enumeration);
        }
        case KX_VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL: {
            auto& enumeration = *static_cast<KxSubdevFrameIntervalEnum*>(argument);
            streamOf(enumeration.stream);
            return EnumInterval(enumeration);
        }
        case KX_VIDIOC_SUBDEV_G_FMT:
        case KX_VIDIOC_SUBDEV_S_FMT: {
            auto& format = *static_cast<KxSubdevFormat*>(argument);
            streamOf(format.stream);
            return Format(file, format, request == KX_VIDIOC_SUBDEV_S_FMT);
        }
        case KX_VIDIOC_SUBDEV_G_FRAME_INTERVAL:
        case KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL: {
            auto& interval = *static_cast<KxSubdevFrameInterval*>(argument);
            streamOf(interval.stream);
            // Without this capability a try request is answered as an active one, so it reads and
            // writes the shared active intervals.
            if ((caps & KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH) == 0) {
                interval.which = V4L2_SUBDEV_FORMAT_ACTIVE;
            }
            return Interval(file, interval, request == KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL);
        }
        case KX_VIDIOC_SUBDEV_G_ROUTING:
            return GetRouting(*static_cast<KxSubdevRouting*>(argument));
        case KX_VIDIOC_SUBDEV_S_ROUTING:
            return SetRouting(*static_cast<KxSubdevRouting*>(argument));
        case KX_VIDIOC_SUBDEV_G_CLIENT_CAP:
        case KX_VIDIOC_SUBDEV_S_CLIENT_CAP:
            return ClientCap(file, *static_cast<KxSubdevClientCapability*>(argument),
                             request == KX_VIDIOC_SUBDEV_S_CLIENT_CAP);
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
            return Control(*static_cast<v4l2_control*>(argument), request == VIDIOC_S_CTRL);
        default:
            return ENOTTY;
    }
}

// Example with one active route from pad 0 stream 1 to pad 1 stream 2: (0, 1) and (1, 2) pass, (0,
// 2) fails; inactive routes carry no streams.
int SimSubdevice::CheckPadStream(uint32_t pad, uint32_t stream, uint32_t which) const {
    if (pad >= padFlags_.size() || !ValidWhich(which)) {
        return EINVAL;
    }
    if (routing_ == Routing::None) {
        return stream == 0 ? 0 : EINVAL;
    }
    // With routing, a pad carries exactly the streams of its active routes.
    for (const KxSubdevRoute& route : routes_) {
        if ((route.flags & KX_SUBDEV_ROUTE_FL_ACTIVE) &&
            ((route.sink_pad == pad && route.sink_stream == stream) ||
             (route.source_pad == pad && route.source_stream == stream))) {
            return 0;
        }
    }
    return EINVAL;
}

// The first match in insertion order wins; a code with no `which` matches both values.
const SimSubdevice::Code* SimSubdevice::FindCode(uint32_t pad, uint32_t stream, uint32_t which,
                                                 uint32_t code) const {
    for (const Code& candidate : codes_) {
        if (candidate.pad == pad && candidate.stream == stream && candidate.code == code &&
            (!candidate.which || *candidate.which == which)) {
            return &candidate;
        }
    }
    return nullptr;
}

// The index counts only codes on the requested pad, stream and `which`; with codes A and C on pad
// 0 and B on pad 1, index 1 on pad 0 yields C.
int SimSubdevice::EnumCode(KxSubdevMbusCodeEnum& request) const {
    if (int error = CheckPadStream(request.pad, request.stream, request.which)) {
        return error;
    }
    uint32_t index = 0;
    for (const Code& candidate : codes_) {
        if (candidate.pad != request.pad || candidate.stream != request.stream ||
            (candidate.which && *candidate.which != request.which)) {
            continue;
        }
        if (index++ == request.index) {
            request.code = candidate.code;
            request.flags = 0;
            return 0;
        }
    }
    return EINVAL;
}

// Sizes are discrete, so each answer has equal minimum and maximum.
int SimSubdevice::EnumSize(KxSubdevFrameSizeEnum& request) const {
    if (int error = CheckPadStream(request.pad, request.stream, request.which)) {
        return error;
    }
    const Code* code = FindCode(request.pad, request.stream, request.which, request.code);
    if (code == nullptr || request.index >= code->sizes.size()) {
        return EINVAL;
    }
    const Size& size = code->sizes[request.index];
    request.min_width = request.max_width = size.width;
    request.min_height = request.max_height = size.height;
    return 0;
}

// The first size with exactly the requested width and height supplies the intervals; the index
// then runs over that size's list.
int SimSubdevice::EnumInterval(KxSubdevFrameIntervalEnum& request) const {
    if (int error = CheckPadStream(request.pad, request.stream, request.which)) {
        return error;
    }
    const Code* code = FindCode(request.pad, request.stream, request.which, request.code);
    if (code == nullptr) {
        return EINVAL;
    }
    for (const Size& size : code->sizes) {
        if (size.width == request.width && size.height == request.height) {
            if (request.index >= size.intervals.size()) {
                return EINVAL;
            }
            request.interval = size.intervals[request.index];
            return 0;
        }
    }
    return EINVAL;
}

int SimSubdevice::Format(int file, KxSubdevFormat& request, bool set) {
    if (int error = CheckPadStream(request.pad, request.stream, request.which)) {
        return error;
    }
    Key key{request.pad, request.stream};
    // Try state belongs to the requesting file, active state is shared.
    auto& formats =
        request.which == V4L2_SUBDEV_FORMAT_TRY ? files_[file].tryFormats : activeFormats_;
    if (set) {
        // A set stores the format as given and echoes it unchanged, without adjusting it.
        formats[key] = request.format;
        formatSets_.push_back({file, request});
        return 0;
    }
    const std::map<Key, v4l2_mbus_framefmt>* table = &formats;
    auto found = formats.find(key);
    // The fallback applies only to try; an active get with nothing stored returns a zeroed format,
    // still with success.
    if (found == formats.end() && request.which == V4L2_SUBDEV_FORMAT_TRY) {
        table = &activeFormats_;  // a try state starts from the active one
        found = activeFormats_.find(key);
    }
    request.format = found == table->end() ? v4l2_mbus_framefmt{} : found->second;
    return 0;
}

// Unlike formats, a try interval never falls back to the active one; anything unset reads as 0/0.
int SimSubdevice::Interval(int file, KxSubdevFrameInterval& request, bool set) {
    if (int error = CheckPadStream(request.pad, request.stream, request.which)) {
        return error;
    }
    Key key{request.pad, request.stream};
    auto& intervals =
        request.which == V4L2_SUBDEV_FORMAT_TRY ? files_[file].tryIntervals : activeIntervals_;
    if (set) {
        intervals[key] = request.interval;
        intervalSets_.push_back({file, request});
        return 0;
    }
    auto found = intervals.find(key);
    request.interval = found == intervals.end() ? v4l2_fract{0, 0} : found->second;
    return 0;
}

int SimSubdevice::GetRouting(KxSubdevRouting& request) {
    // ENOTTY here matches QUERYCAP not reporting streams for this kind.
    if (routing_ == Routing::None) {
        return ENOTTY;
    }
    if (!ValidWhich(request.which)) {
        return EINVAL;
    }
    // Counted only once the request passes the checks above, whether or not it then ends in
    // ENOSPC.
    ++routingQueries_;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    const uint32_t count = static_cast<uint32_t>(routes_.size());
    int error = 0;
    // With the Current kind a short array gets the first len_routes entries; with 3 routes and
    // room for 2, two are copied and num_routes is 3.
    if (routing_ == Routing::NoSpaceWhenShort && request.len_routes < count) {
        error = ENOSPC;  // the length still goes back to the caller
    } else {
        std::copy_n(routes_.begin(), std::min(request.len_routes, count), UserRoutes(request));
    }
    request.num_routes = count;
    // Growth takes effect after this answer, even a refused one, so with 2 routes and 1 pending
    // the first query reports 2 and the next 3.
    if (!growth_.empty()) {
        routes_.insert(routes_.end(), growth_.begin(), growth_.end());
        growth_.clear();
    }
    return error;
}

int SimSubdevice::SetRouting(KxSubdevRouting& request) {
    if (routing_ == Routing::None) {
        return ENOTTY;
    }
    if (!ValidWhich(request.which) || request.num_routes > request.len_routes) {
        return EINVAL;
    }
    const KxSubdevRoute* given = UserRoutes(request);
    // Recorded before validation, so a set refused for bad pads still shows in RoutingSets.
    std::vector<KxSubdevRoute> routes(given, given + request.num_routes);
    routingSets_.push_back({request.which, routes});
    for (const KxSubdevRoute& route : routes) {
        // Each route must run from a pad flagged as sink to one flagged as source.
        if (route.sink_pad >= padFlags_.size() || route.source_pad >= padFlags_.size() ||
            (padFlags_[route.sink_pad] & MEDIA_PAD_FL_SINK) == 0 ||
            (padFlags_[route.source_pad] & MEDIA_PAD_FL_SOURCE) == 0) {
            return EINVAL;
        }
    }
    // A try set is validated and echoed but never stored.
    if (request.which == V4L2_SUBDEV_FORMAT_ACTIVE) {
        routes_ = routes;
        // New routing starts every stream's configuration afresh.
        activeFormats_.clear();
        activeIntervals_.clear();
    }
    std::memset(request.reserved, 0, sizeof(request.reserved));
    // Writes num_routes entries back over the caller's array.
    std::copy(routes.begin(), routes.end(), UserRoutes(request));  // the table as it now stands
    return 0;
}

int SimSubdevice::ClientCap(int file, KxSubdevClientCapability& request, bool set) {
    // A get also creates state for the file.
    FileState& state = files_[file];
    if (set) {
        // Only the two known capability bits are kept; others are dropped and the get-back shows
        // which were accepted.
        state.capabilities = request.capabilities & (KX_SUBDEV_CLIENT_CAP_STREAMS |
                                                     KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH);
    }
    request.capabilities = state.capabilities;
    return 0;
}

int SimSubdevice::Control(v4l2_control& request, bool set) {
    auto found = controls_.find(request.id);
    if (set) {
        // Every set is recorded before the id is checked, unknown ids included.
        controlWrites_.push_back({request.id, request.value});
    }
    if (found == controls_.end()) {
        return EINVAL;
    }
    if (set) {
        found->second = request.value;
    } else {
        request.value = found->second;
    }
    return 0;
}

}  // namespace sim
