#pragma once

#include <linux/v4l2-subdev.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/linux/KxSubdevUapi.h"
#include "sim/SimSystem.h"

namespace sim {

// A V4L2 sub-device node (/dev/v4l-subdevN) as the kernel and a driver answer it: media-bus
// codes, frame sizes and intervals per pad, stream and `which`; formats and frame intervals;
// routing; client capabilities per open file; controls. Without the streams client capability
// the kernel sees every stream as stream 0, and without the interval-uses-which one every frame
// interval request as an active one; so does this node. Records what was set.
class SimSubdevice : public SimDevice {
public:
    enum class Routing {
        None,     // no routing: the requests answer ENOTTY
        Current,  // reports the table's length and fills as much as the caller has room for
        NoSpaceWhenShort,  // refuses an array that is too short with ENOSPC, reporting the length
    };

    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<v4l2_fract> intervals;
    };

    // A media-bus code offered on a pad and stream, for both `which` values unless one is given.
    struct Code {
        uint32_t pad = 0;
        uint32_t stream = 0;
        std::optional<uint32_t> which;
        uint32_t code = 0;
        std::vector<Size> sizes;
    };

    struct FormatSet {
        int file;
        KxSubdevFormat request;  // as the driver saw it
    };
    struct IntervalSet {
        int file;
        KxSubdevFrameInterval request;
    };
    struct RoutingSet {
        uint32_t which;
        std::vector<KxSubdevRoute> routes;
    };
    // One request as the node answered it, on the open file `file`, with that file's client
    // capabilities once it was answered.
    struct Request {
        int file;
        unsigned long request;
        uint64_t capabilities;
    };
    struct ControlWrite {
        uint32_t id;
        int32_t value;
        bool operator==(const ControlWrite&) const = default;
    };

    // One pad per flag word (MEDIA_PAD_FL_SINK or MEDIA_PAD_FL_SOURCE), in index order.
    explicit SimSubdevice(std::vector<uint32_t> padFlags);

    void AddCode(Code code);
    void SetRouting(Routing kind, std::vector<KxSubdevRoute> routes = {});
    // Keeps the routing table and answers for it as `kind` does.
    void SetRoutingKind(Routing kind);
    // After the next routing query is answered, the table grows by `routes`.
    void GrowRoutingAfterNextQuery(std::vector<KxSubdevRoute> routes);
    void SetActiveFormat(uint32_t pad, uint32_t stream, const v4l2_mbus_framefmt& format);
    void AddControl(uint32_t id, int32_t value);

    std::optional<v4l2_mbus_framefmt> ActiveFormat(uint32_t pad, uint32_t stream) const;
    std::optional<v4l2_fract> ActiveInterval(uint32_t pad, uint32_t stream) const;
    std::vector<KxSubdevRoute> Routes() const;
    std::optional<int32_t> ControlValue(uint32_t id) const;
    // The client capabilities the open file `file` holds.
    uint64_t ClientCapabilities(int file) const;
    std::vector<FormatSet> FormatSets() const;
    std::vector<IntervalSet> IntervalSets() const;
    std::vector<RoutingSet> RoutingSets() const;
    std::vector<ControlWrite> ControlWrites() const;
    // Every request so far, refused ones included, in order.
    std::vector<Request> Requests() const;
    int RoutingQueries() const;

    int Ioctl(unsigned long request, void* argument) override;
    int FileIoctl(int file, unsigned long request, void* argument) override;
    void FileClosed(int file) override;

private:
    using Key = std::tuple<uint32_t, uint32_t>;  // pad, stream
    struct FileState {
        uint64_t capabilities = 0;
        std::map<Key, v4l2_mbus_framefmt> tryFormats;
        std::map<Key, v4l2_fract> tryIntervals;
    };

    int Dispatch(int file, unsigned long request, void* argument);
    // 0 when (pad, stream) can carry a format, else EINVAL.
    int CheckPadStream(uint32_t pad, uint32_t stream, uint32_t which) const;
    const Code* FindCode(uint32_t pad, uint32_t stream, uint32_t which, uint32_t code) const;
    int EnumCode(KxSubdevMbusCodeEnum& request) const;
    int EnumSize(KxSubdevFrameSizeEnum& request) const;
    int EnumInterval(KxSubdevFrameIntervalEnum& request) const;
    int Format(int file, KxSubdevFormat& request, bool set);
    int Interval(int file, KxSubdevFrameInterval& request, bool set);
    int GetRouting(KxSubdevRouting& request);
    int SetRouting(KxSubdevRouting& request);
    int ClientCap(int file, KxSubdevClientCapability& request, bool set);
    int Control(v4l2_control& request, bool set);

    mutable std::mutex mutex_;
    std::vector<uint32_t> padFlags_;
    std::vector<Code> codes_;
    Routing routing_ = Routing::None;
    std::vector<KxSubdevRoute> routes_;
    std::vector<KxSubdevRoute> growth_;
    std::map<Key, v4l2_mbus_framefmt> activeFormats_;
    std::map<Key, v4l2_fract> activeIntervals_;
    std::map<uint32_t, int32_t> controls_;
    std::map<int, FileState> files_;
    std::vector<FormatSet> formatSets_;
    std::vector<IntervalSet> intervalSets_;
    std::vector<RoutingSet> routingSets_;
    std::vector<ControlWrite> controlWrites_;
    std::vector<Request> requests_;
    int routingQueries_ = 0;
};

// An active route as a sub-device's routing table holds it.
KxSubdevRoute ActiveRoute(uint32_t sinkPad, uint32_t sinkStream, uint32_t sourcePad,
                          uint32_t sourceStream);

}  // namespace sim
