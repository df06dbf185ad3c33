#pragma once

#include <linux/v4l2-subdev.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MediaEntity.h"
#include "platform/linux/MediaLink.h"
#include "platform/linux/MediaObject.h"
#include "platform/linux/MediaPad.h"

namespace libCamera {

// Hashes a (major, minor) device-number pair.
struct pair_hash {
    std::size_t operator()(const std::pair<uint32_t, uint32_t>& numbers) const {
        return std::hash<uint32_t>()(numbers.first) ^ (std::hash<uint32_t>()(numbers.second) << 1);
    }
};

// The in-memory graph of one media-controller device (a node such as /dev/media0), read from the
// kernel's topology, with look-ups, link setup, walks upstream to a sensor and the sub-device
// format and routing requests those walks need. Not thread-safe; every user keeps its own.
//
// Objects of the graph are owned here and stay valid until clear(), the next populate() or
// destruction. Messages go straight to standard output and standard error.
class MediaDevice {
public:
    explicit MediaDevice(const std::string& deviceNode);
    ~MediaDevice();
    MediaDevice(const MediaDevice&) = delete;
    MediaDevice& operator=(const MediaDevice&) = delete;

    // Rebuilds the graph from the kernel; the node is closed again on return. 0, the result of a
    // failed open() (-16 while a descriptor is held), or -22.
    int populate();
    // Opens the node read-write: 0, -16 when a descriptor is already held, or the negated errno.
    int open();
    void close();
    bool acquire();
    void release();
    // An advisory lock between processes on the held node; never waits.
    bool lock();
    void unlock();
    void clear();

    MediaEntity* getEntityByName(const std::string& name) const;
    MediaEntity* getEntityById(int id) const;
    MediaEntity* getEntityByVideoNode(const int& major, const int& minor) const;
    // Path to entity, for the paths that are video nodes of the graph.
    std::unordered_map<std::string, MediaEntity*> getEntityByVideoNodes(
        const std::set<std::string>& paths) const;
    MediaLink* link(const MediaPad* source, const MediaPad* sink) const;
    MediaLink* link(const MediaEntity* source, unsigned sourceIndex, const MediaEntity* sink,
                    unsigned sinkIndex) const;
    MediaLink* link(const std::string& sourceName, unsigned sourceIndex,
                    const std::string& sinkName, unsigned sinkIndex) const;
    MediaObject* object(unsigned id) const;

    // Need a held descriptor (open() or acquire()). 0 or a negated errno.
    int setupLink(const MediaLink* link, unsigned flags);
    int disableLinks();

    // Walks upstream from `entity` to an entity whose name contains a match of the regular
    // expression `pattern`: along links, testing the most upstream entity first (its id or -1);
    // through the sub-devices' routing tables, testing each entity as it is reached (its id or
    // -1); and as the routing walk, setting `format` on every routed pad on the way (0 once the
    // matching entity took it, else -1).
    int getSensorEntityIdxByEntity(const std::string& pattern, MediaEntity* entity);
    int getSendorEntityIdByRoute(const std::string& pattern, MediaEntity* entity);
    int setFormatbyEntityID(const std::string& pattern, MediaEntity* entity, KxFormat format);
    int getSensorEntityIdxByEntityHelper(const std::string& pattern, MediaEntity* entity);
    int getSendorEntityIdByRouteHelper(const std::string& pattern, MediaEntity* entity,
                                       unsigned padId, int stream);
    int setFormatbyEntityIDHelper(const std::string& pattern, MediaEntity* entity, unsigned padId,
                                  int stream, KxFormat format);

    // Requests on the entity's sub-device node, opened for the call. 0 or a negated errno.
    int v4l2_subdev_get_format(MediaEntity* entity, v4l2_mbus_framefmt* out, unsigned pad,
                               unsigned stream, v4l2_subdev_format_whence which);
    int v4l2_subdev_set_format(MediaEntity* entity, KxFormat format, unsigned pad, unsigned stream,
                               v4l2_subdev_format_whence which);
    // The active routing table: a calloc'ed array the caller frees with free() (null when the
    // table is empty) and its length.
    int v4l2_subdev_get_routing(MediaEntity* entity, KxSubdevRoute** routes, unsigned* count);

    std::unordered_set<int> visitedEntities;
    std::string driver;
    std::string deviceNode;
    std::string model;
    uint32_t version = 0;
    uint32_t hwRevision = 0;
    int fd = -1;
    bool valid = false;
    bool acquired = false;
    std::map<uint32_t, std::unique_ptr<MediaObject>> objects;
    std::vector<MediaEntity*> entities;

private:
    struct Topology;
    int fetchTopology();
    bool buildEntities(const Topology& topology);
    bool buildPadsAndLinks(const Topology& topology);
    bool addObject(std::unique_ptr<MediaObject> object);
    // Whether the entity's name contains a match of `pattern`; an unusable pattern matches none.
    bool matches(const std::string& pattern, const MediaEntity* entity);
    // The pad whose links start the routing walks, or null.
    MediaPad* routeWalkStart(MediaEntity* entity);

    std::string patternText_;  // the last pattern compiled, kept across one walk's entities
    std::unique_ptr<std::regex> pattern_;
};

// The entity names of an open media node's topology, appended to `names`. Only that first part of
// the topology is read, without building a graph. False when the topology cannot be read or the
// kernel reports more entities than an allocation can hold.
bool readTopologyEntityNames(int fd, std::vector<std::string>& names);

}  // namespace libCamera
