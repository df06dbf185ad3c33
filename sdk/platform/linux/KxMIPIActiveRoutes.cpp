// The route discoveries of KxMIPIEnumeratorV4L2: which capture nodes are the ends of active
// routes or enabled links that start at a sensor, on boards where only those are cameras.

#include <fcntl.h>
#include <linux/media.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "core/KxLogger.h"
#include "platform/linux/BoardDetection.h"
#include "platform/linux/KxMIPIEnumeratorV4L2.h"
#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"

namespace {

// Room for this many routes; longer tables are read as far as it reaches.
constexpr uint32_t kMaxRoutes = 256;

std::string NodeOf(const libCamera::MediaEntity* entity) {
    return "/dev/" + entity->deviceNode;
}

bool IsSource(const libCamera::MediaPad* pad) {
    return (pad->flags & MEDIA_PAD_FL_SOURCE) != 0;
}

bool IsSink(const libCamera::MediaPad* pad) {
    return (pad->flags & MEDIA_PAD_FL_SINK) != 0;
}

bool IsEnabled(const libCamera::MediaLink* link) {
    return (link->flags & MEDIA_LNK_FL_ENABLED) != 0;
}

// The active routing table of one open sub-device node.
class RoutingTable {
public:
    // The one buffer every request of this table points at, sized once for kMaxRoutes entries and
    // never resized.
    RoutingTable() : routes_(kMaxRoutes) {}

    // The number of active routes; false when the node has no routing. Asked with no room:
    // kernels that refuse a short array answer ENOSPC, still with the table's length.
    bool QueryCount(int fd, uint32_t& count) {
        // The kernel gets an empty array while num_routes asks for full room; whatever num_routes
        // holds afterwards is taken as the count.
        KxSubdevRouting request = Request(0);
        request.num_routes = kMaxRoutes;
        if (SystemCalls::Current().Ioctl(fd, KX_VIDIOC_SUBDEV_G_ROUTING, &request) != 0 &&
            errno != ENOSPC) {
            return false;
        }
        count = request.num_routes;
        return true;
    }

    // Reads up to `count` routes (at most the room we have); false on failure.
    bool Read(int fd, uint32_t count) {
        const uint32_t room = std::min(count, kMaxRoutes);
        KxSubdevRouting request = Request(room);
        request.num_routes = room;
        // Any error here, ENOSPC included, is a failure and leaves Size at 0.
        if (SystemCalls::Current().Ioctl(fd, KX_VIDIOC_SUBDEV_G_ROUTING, &request) != 0) {
            read_ = 0;
            return false;
        }
        // Only what the kernel reports and our room held is a route.
        read_ = std::min(request.num_routes, room);
        return true;
    }

    uint32_t Size() const { return read_; }
    const KxSubdevRoute& operator[](uint32_t index) const { return routes_[index]; }

private:
    KxSubdevRouting Request(uint32_t length) {
        // Value-initialised, so every field not set below is zero.
        KxSubdevRouting request{};
        request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        request.len_routes = length;
        request.routes = reinterpret_cast<uintptr_t>(routes_.data());
        return request;
    }

    std::vector<KxSubdevRoute> routes_;
    // How many entries of routes_ the last Read filled; 0 before any Read and after a failed one.
    uint32_t read_ = 0;
};

}  // namespace

// Maps each /dev/mediaN path to its CSI receiver entity names: "csidev" on any board,
// "unicam-image" only on BOARD_RPI4, and a whole name csiN only on BOARD_RPI5. A node whose
// topology cannot be read is skipped, and one with no receiver is left out. A failed /dev listing,
// or any media node that does not open, returns -1 with `csi` possibly filled in part.
int KxMIPIEnumeratorV4L2::GetCSIEntity(std::map<std::string, std::vector<std::string>>& csi) {
    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> entries;
    if (calls.ListDirectory("/dev/", entries) != 0) {
        return -1;
    }
    // Never destroyed: a call may still be using it on another thread while the program ends.
    static const std::regex& mediaName = *new std::regex("^media[0-9]+$");
    static const std::regex& rpi5Receiver = *new std::regex("^csi[0-9]+$");
    for (const std::string& entry : entries) {
        if (!std::regex_match(entry, mediaName)) {
            continue;
        }
        const std::string path = "/dev/" + entry;
        UniqueFd node(calls.Open(path, O_RDWR));
        if (!node) {
            return -1;
        }
        std::vector<std::string> names;
        if (!libCamera::readTopologyEntityNames(node.Get(), names)) {
            continue;
        }
        std::vector<std::string> receivers;
        for (const std::string& name : names) {
            if (name.find("csidev") != std::string::npos ||
                (boardCode == BOARD_RPI4 && name.find("unicam-image") != std::string::npos) ||
                (boardCode == BOARD_RPI5 && std::regex_match(name, rpi5Receiver))) {
                receivers.push_back(name);
            }
        }
        if (!receivers.empty()) {
            // A std::map keyed by path, so callers visit media nodes in byte order of their paths.
            csi.emplace(path, std::move(receivers));
        }
    }
    return 0;
}

// For each receiver, reads its active routes. Per route it walks upstream to sensors and
// downstream to capture nodes with GetActiveDeviceDFS, then pairs ends that share a route label
// into activeDevice entries. A failure to populate, to open a receiver or to read its routes
// returns -1, and entries already appended stay in `out`.
int KxMIPIEnumeratorV4L2::GetActiveVideo(std::vector<activeDevice>& out) {
    std::map<std::string, std::vector<std::string>> csi;
    if (GetCSIEntity(csi) != 0) {
        KXLOG_ERROR("Failed to get CSI device.");
        return -1;
    }
    for (const auto& [mediaPath, receivers] : csi) {
        libCamera::MediaDevice device(mediaPath);
        if (device.populate() < 0) {
            KXLOG_ERROR("Failed to populate media");
            device.release();
            return -1;
        }
        // One label per walked route, counted across the receivers of one media device. Two
        // receivers with two routes each get labels 0, 1 and then 2, 3, unless the first receiver
        // resets the count to 0 below.
        int routeLabel = 0;
        for (const std::string& name : receivers) {
            libCamera::MediaEntity* receiver = device.getEntityByName(name);
            // With no entity the path stays "/dev/", which the error below then names.
            const std::string nodePath = receiver != nullptr ? NodeOf(receiver) : "/dev/";
            UniqueFd node(SystemCalls::Current().Open(nodePath, O_RDWR));
            if (receiver == nullptr || !node) {
                KXLOG_ERROR("Failed to open {}.", nodePath);
                device.release();
                return -1;
            }
            RoutingTable routes;
            uint32_t count = 0;
            if (!routes.QueryCount(node.Get(), count)) {
                KXLOG_ERROR("Failed to get active routes from CSI device {}.", name);
                device.release();
                return -1;
            }
            // Routing with no active route adds nothing and restarts the labels at 0 for the next
            // receiver.
            if (count == 0) {
                routeLabel = 0;
                continue;
            }
            if (!routes.Read(node.Get(), count)) {
                KXLOG_ERROR("Failed to get active routes from CSI device {}.", name);
                device.release();
                return -1;
            }
            std::vector<ActiveDeviceNode> upstream;
            std::vector<ActiveDeviceNode> downstream;
            for (uint32_t route = 0; route < routes.Size(); ++route) {
                // Each route walks on its own, so a sensor reached by two routes counts twice.
                std::set<std::string> visitedUp;
                // Both walks start at the receiver with no entry pad, so it takes index `route` of
                // its own table. routeLabel is also the starting crossbarRoute, which an end keeps
                // when no crossbar lies on its path.
                GetActiveDeviceDFS(receiver, visitedUp, routeLabel, routeLabel,
                                   static_cast<int>(route), -1, -1, upstream, "UpStream");
                std::set<std::string> visitedDown;
                GetActiveDeviceDFS(receiver, visitedDown, routeLabel, routeLabel,
                                   static_cast<int>(route), -1, -1, downstream, "DownStream");
                ++routeLabel;
            }
            // Without an end on both sides this receiver adds nothing, and labels restart at 0.
            if (upstream.empty() || downstream.empty()) {
                routeLabel = 0;
                continue;
            }
            for (const ActiveDeviceNode& sensor : upstream) {
                for (const ActiveDeviceNode& capture : downstream) {
                    // Only the downstream end's crossbarRoute is kept. A label with two sensors
                    // and one capture node yields two entries.
                    if (capture.route == sensor.route) {
                        out.push_back(activeDevice{mediaPath, sensor.devicePath, capture.devicePath,
                                                   capture.crossbarRoute});
                    }
                }
            }
        }
        device.release();
    }
    return 0;
}

// Walks one direction from `entity`, following the route picked in each routed sub-device across
// to its links. Each end reached goes into `nodes` with routeLabel and the crossbarRoute seen so
// far. Entities that do not open, were already visited, or have no active route stop the walk
// without an entry.
void KxMIPIEnumeratorV4L2::GetActiveDeviceDFS(libCamera::MediaEntity* entity,
                                              std::set<std::string>& visited, int routeLabel,
                                              int crossbarRoute, int startRoute, int pad,
                                              int stream, std::vector<ActiveDeviceNode>& nodes,
                                              std::string direction) {
    if (entity == nullptr) {
        return;
    }
    const std::string nodePath = NodeOf(entity);
    // An entity whose node does not open is dropped before it is marked visited.
    UniqueFd node(SystemCalls::Current().Open(nodePath, O_RDWR));
    if (!node) {
        return;
    }
    // Keyed by node path; GetActiveVideo gives each route and direction a fresh set.
    if (!visited.insert(nodePath).second) {
        return;
    }
    RoutingTable routes;
    uint32_t count = 0;
    const bool routed = routes.QueryCount(node.Get(), count);
    const bool isi = entity->name.find("isi") != std::string::npos;
    // An entity without routing ends the walk and is recorded as an end.
    if (!routed && !isi) {
        nodes.push_back(ActiveDeviceNode{routeLabel, crossbarRoute, nodePath});
        return;
    }
    // An "isi" entity records, as the end, the entity behind the first link of its first source
    // pad that has links, and stops. Only when no pad has links and it has routing does the walk
    // go on through its routes.
    if (isi) {
        for (libCamera::MediaPad* candidate : entity->pads) {
            if (!candidate->links.empty() && IsSource(candidate)) {
                libCamera::MediaLink* first = candidate->links.front();
                if (first->sink != nullptr) {
                    nodes.push_back(
                        ActiveDeviceNode{routeLabel, crossbarRoute, NodeOf(first->sink->entity)});
                }
                return;
            }
        }
        if (!routed) {
            return;
        }
    }
    // An entity with routing but no active route is a dead end and records nothing.
    if (count == 0) {
        return;
    }
    const bool ok = routes.Read(node.Get(), count);
    // Closed before recursing, so a long path does not hold one descriptor per entity along it.
    node.Reset();
    if (!ok || routes.Size() == 0) {
        return;
    }
    const uint32_t n = routes.Size();
    const bool downstream = direction == "DownStream";

    // Downstream the walk enters on the sink side of a route and leaves on the source side;
    // upstream it is the reverse.
    auto padOf = [&](const KxSubdevRoute& route) {
        return downstream ? route.sink_pad : route.source_pad;
    };
    auto streamOf = [&](const KxSubdevRoute& route) {
        return downstream ? route.sink_stream : route.source_stream;
    };
    // Route choice order: the first route on the entry pad with the entry stream; else the first
    // on the entry pad; else startRoute if it indexes the table; else 0. Entering pad 1, stream 2,
    // over entry sides (1,0),(1,2) picks index 1, and stream 5 picks index 0. With no entry pad,
    // startRoute 3 in a table of 2 picks 0.
    int chosen = -1;
    if (pad >= 0) {
        if (stream >= 0) {
            for (uint32_t j = 0; j < n && chosen < 0; ++j) {
                if (padOf(routes[j]) == static_cast<uint32_t>(pad) &&
                    streamOf(routes[j]) == static_cast<uint32_t>(stream)) {
                    chosen = static_cast<int>(j);
                }
            }
        }
        for (uint32_t j = 0; j < n && chosen < 0; ++j) {
            if (padOf(routes[j]) == static_cast<uint32_t>(pad)) {
                chosen = static_cast<int>(j);
            }
        }
    }
    if (chosen < 0) {
        chosen = startRoute >= 0 && static_cast<uint32_t>(startRoute) < n ? startRoute : 0;
    }
    // In an entity named with "crossbar", the chosen index replaces crossbarRoute for everything
    // reached past it.
    if (entity->name.find("crossbar") != std::string::npos) {
        crossbarRoute = chosen;
    }
    const KxSubdevRoute& route = routes[static_cast<uint32_t>(chosen)];
    // The pad on the route's far side; an index past the entity's pads ends the walk.
    const uint32_t next = downstream ? route.source_pad : route.sink_pad;
    if (next >= entity->pads.size()) {
        return;
    }
    libCamera::MediaPad* from = entity->pads[next];
    // Each link of that pad is followed. The far pad becomes the next entry pad, and this route's
    // stream on the leaving side becomes the stream to match.
    for (libCamera::MediaLink* link : from->links) {
        if (downstream && IsSource(from) && link->sink != nullptr) {
            GetActiveDeviceDFS(link->sink->entity, visited, routeLabel, crossbarRoute, startRoute,
                               static_cast<int>(link->sink->index),
                               static_cast<int>(route.source_stream), nodes, direction);
        } else if (!downstream && IsSink(from) && link->source != nullptr) {
            GetActiveDeviceDFS(link->source->entity, visited, routeLabel, crossbarRoute, startRoute,
                               static_cast<int>(link->source->index),
                               static_cast<int>(route.sink_stream), nodes, direction);
        } else {
            // A null entity returns at once, so links that do not lead the walk's way add nothing.
            GetActiveDeviceDFS(nullptr, visited, routeLabel, crossbarRoute, startRoute, -1, -1,
                               nodes, direction);
        }
    }
}

// Finds cameras from each receiver's links rather than its routes, with crossbarRoute 0. One entry
// is appended per receiver name, even when the entity is not found; such an entry repeats the
// previous receiver's paths.
int KxMIPIEnumeratorV4L2::GetRaspberryActiveVideo(std::vector<activeDevice>& out) {
    std::map<std::string, std::vector<std::string>> csi;
    if (GetCSIEntity(csi) != 0) {
        KXLOG_ERROR("Failed to get CSI device.");
        return -1;
    }
    for (const auto& [mediaPath, receivers] : csi) {
        libCamera::MediaDevice device(mediaPath);
        if (device.populate() < 0) {
            KXLOG_ERROR("Failed to populate media");
            device.release();
            return -1;
        }
        // The paths carry over from one receiver to the next: the last enabled link wins.
        activeDevice entry{mediaPath, "", "", 0};
        for (const std::string& name : receivers) {
            libCamera::MediaEntity* receiver = device.getEntityByName(name);
            if (receiver != nullptr) {
                for (libCamera::MediaPad* pad : receiver->pads) {
                    // unicam's image entity is the capture node itself.
                    if (boardCode == BOARD_RPI4) {
                        entry.videoDevicePath = NodeOf(receiver);
                    }
                    // An enabled link on a source pad names the capture node and one on a sink pad
                    // names the sensor. On BOARD_RPI4 a source link replaces the receiver's own
                    // node set just above.
                    for (libCamera::MediaLink* link : pad->links) {
                        if (!IsEnabled(link)) {
                            continue;
                        }
                        if (IsSource(pad) && link->sink != nullptr) {
                            entry.videoDevicePath = NodeOf(link->sink->entity);
                        } else if (IsSink(pad) && link->source != nullptr) {
                            entry.sensorDevicePath = NodeOf(link->source->entity);
                        }
                    }
                }
            }
            out.push_back(entry);
        }
        device.release();
    }
    return 0;
}

// Probes /dev/media0 to /dev/media9, skipping any that do not populate. Any entity whose name
// contains "zepi", "zeps" or "ov5640" is taken as a sensor. Its receiver is found two enabled
// links away, and each receiver source pad with a nonzero active format gives one entry per
// enabled outgoing link, with crossbarRoute 0.
int KxMIPIEnumeratorV4L2::GetBeagleActiveVideo(std::vector<activeDevice>& out) {
    // Never destroyed: a call may still be using it on another thread while the program ends.
    static const std::regex& sensorName =
        *new std::regex("(zepi|zeps|ov5640)", std::regex::ECMAScript);
    for (int number = 0; number <= 9; ++number) {
        const std::string mediaPath = "/dev/media" + std::to_string(number);
        libCamera::MediaDevice device(mediaPath);
        if (device.populate() < 0) {
            device.release();
            continue;
        }
        for (libCamera::MediaEntity* sensor : device.entities) {
            if (!std::regex_search(sensor->name, sensorName)) {
                continue;
            }
            // The receiver: past the entity the sensor feeds, the last enabled link of its first
            // source pad that leads anywhere but a capture context.
            libCamera::MediaEntity* receiver = nullptr;
            for (libCamera::MediaPad* pad : sensor->pads) {
                if (!IsSource(pad)) {
                    continue;
                }
                for (libCamera::MediaLink* link : pad->links) {
                    // Keeps only enabled links that leave this pad.
                    if (!IsEnabled(link) || link->sink == nullptr || link->source != pad) {
                        continue;
                    }
                    for (libCamera::MediaPad* bridgePad : link->sink->entity->pads) {
                        if (!IsSource(bridgePad) || bridgePad->links.empty()) {
                            continue;
                        }
                        for (libCamera::MediaLink* onward : bridgePad->links) {
                            // The loop does not stop within one bridge pad, so the last matching
                            // link there gives the receiver; sink entities named with "context"
                            // are passed over.
                            if (IsEnabled(onward) && onward->sink != nullptr &&
                                onward->source == bridgePad &&
                                onward->sink->entity->name.find("context") == std::string::npos) {
                                receiver = onward->sink->entity;
                            }
                        }
                        if (receiver != nullptr) {
                            break;
                        }
                    }
                    if (receiver != nullptr) {
                        break;
                    }
                }
                if (receiver != nullptr) {
                    break;
                }
            }
            if (receiver == nullptr) {
                continue;
            }
            // A receiver whose node does not open gives no entry for this sensor.
            UniqueFd node(SystemCalls::Current().Open(NodeOf(receiver), O_RDWR));
            if (!node) {
                continue;
            }
            for (libCamera::MediaPad* pad : receiver->pads) {
                if (!IsSource(pad)) {
                    continue;
                }
                KxSubdevFormat format{};
                format.which = V4L2_SUBDEV_FORMAT_ACTIVE;
                format.pad = pad->index;
                // A source pad whose active format cannot be read, or has zero width or height,
                // gives no entry.
                if (SystemCalls::Current().Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_FMT, &format) !=
                        0 ||
                    format.format.width == 0 || format.format.height == 0) {
                    continue;
                }
                // Each enabled link leaving the pad is one capture node, so a pad with two such
                // links gives two entries for one sensor.
                for (libCamera::MediaLink* link : pad->links) {
                    if (IsEnabled(link) && link->sink != nullptr && link->source == pad) {
                        out.push_back(
                            activeDevice{mediaPath, NodeOf(sensor), NodeOf(link->sink->entity), 0});
                    }
                }
            }
        }
        device.release();
    }
    return 0;
}
