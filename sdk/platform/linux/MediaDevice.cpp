/*
 * Builds an in-memory copy of a kernel media graph and answers questions about it. populate opens
 * the media node, reads the device info and the v2 topology, and turns the entity, pad and link
 * records into MediaEntity, MediaPad and MediaLink objects, held by id in the objects map.
 * Entities list their pads, and each pad lists its data links in both directions. Lookups by name,
 * id, device numbers and pad pair then run on that copy with the node closed, while setupLink and
 * lock need the node opened again through open or acquire. Two walks start at a capture entity and
 * move upstream along sub-device routes: one finds the sensor that matches a pattern, the other
 * sets each route's formats on the way. Both use visitedEntities and the pattern cache in matches,
 * and each public walk clears visitedEntities before it starts.
 */
#include "platform/linux/MediaDevice.h"

#include <fcntl.h>
#include <linux/media.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <span>
#include <stdexcept>

#include "platform/linux/KernelText.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"

namespace libCamera {

namespace {

// The kernel fills the record arrays in these layouts, and compilation stops if the headers'
// record sizes differ from the sizes given here.
static_assert(sizeof(media_v2_entity) == 96 && sizeof(media_v2_interface) == 112 &&
              sizeof(media_v2_link) == 40 && sizeof(media_v2_pad) == 32);

// Selects the link-type bits of a link's flags, which tell data, interface and ancillary links
// apart.
constexpr uint32_t kLinkTypeMask = MEDIA_LNK_FL_LINK_TYPE;
constexpr uint32_t kVideoInterface = 0x00000200;   // MEDIA_INTF_T_V4L_VIDEO
constexpr uint32_t kSubdevInterface = 0x00000203;  // MEDIA_INTF_T_V4L_SUBDEV

// Takes the negated errno the member functions return: -ENOENT gives the text for ENOENT.
std::string ErrorText(int negatedErrno) {
    return std::strerror(-negatedErrno);
}

// A `routes` array from v4l2_subdev_get_routing, freed when the walk leaves the entity.
struct RoutesDeleter {
    // Pairs with the calloc in v4l2_subdev_get_routing.
    void operator()(KxSubdevRoute* routes) const { std::free(routes); }
};
using RouteTable = std::unique_ptr<KxSubdevRoute, RoutesDeleter>;

// The code that v4l2_subdev_set_format asks for. NV12 yields its pixel four-character code, not a
// media-bus code. Any other format prints a message and yields the fallback code, so the request
// still reaches the driver.
uint32_t MediaBusCode(KX_IMAGE_FORMAT format) {
    switch (format) {
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2:
            return 0x2008;  // MEDIA_BUS_FMT_YUYV8_2X8
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY:
            return 0x200F;  // MEDIA_BUS_FMT_UYVY8_1X16
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12:
            return 0x3231564E;  // the NV12 four-character code
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG:
            return 0x4001;  // MEDIA_BUS_FMT_JPEG_1X8
        default:
            std::cout << "Invalid format" << std::endl;
            return 0x0001;
    }
}

// Opens "/dev/" + the entity's node for one request; -1 with errno on failure.
UniqueFd OpenSubdevice(const MediaEntity* entity) {
    return UniqueFd(SystemCalls::Current().Open("/dev/" + entity->deviceNode, O_RDWR));
}

}  // namespace

// The kernel's answer, as far as both the answer and our arrays reach.
struct MediaDevice::Topology {
    // Each span views a vector local to fetchTopology, so a Topology is valid only during that
    // call.
    std::span<const media_v2_entity> entities;
    std::span<const media_v2_interface> interfaces;
    std::span<const media_v2_link> links;
    std::span<const media_v2_pad> pads;
};

// Only stores the path; nothing is opened until open, acquire or populate.
MediaDevice::MediaDevice(const std::string& deviceNode) : deviceNode(deviceNode) {}

MediaDevice::~MediaDevice() {
    close();
    clear();
}

// One descriptor at a time: a second open while fd is set answers -EBUSY, and a failed open
// returns -errno with fd still -1.
int MediaDevice::open() {
    if (fd >= 0) {
        return -EBUSY;
    }
    int opened = SystemCalls::Current().Open(deviceNode, O_RDWR);
    if (opened < 0) {
        return -errno;
    }
    fd = opened;
    return 0;
}

// On an already closed device it only resets fd, so calling it twice does nothing more.
void MediaDevice::close() {
    if (fd >= 0) {
        SystemCalls::Current().Close(fd);
    }
    fd = -1;
}

// Answers false when already acquired or when the node cannot be opened; release drops both the
// mark and the descriptor.
bool MediaDevice::acquire() {
    if (acquired || open() != 0) {
        return false;
    }
    acquired = true;
    return true;
}

void MediaDevice::release() {
    close();
    acquired = false;
}

// Non-blocking advisory lock from the current offset to the end of the node. It answers false at
// once when another process holds the lock or when the node is not open.
bool MediaDevice::lock() {
    if (fd < 0) {
        return false;
    }
    return ::lockf(fd, F_TLOCK, 0) == 0;
}

void MediaDevice::unlock() {
    if (fd >= 0) {
        ::lockf(fd, F_ULOCK, 0);
    }
}

// Drops the entity list and every owned object; pointers handed out earlier must not be used after
// this.
void MediaDevice::clear() {
    entities.clear();
    objects.clear();
    valid = false;
}

// Rebuilds the copy from scratch: clears it, opens the node, reads the device info and topology,
// then closes the node whether or not that worked. Any failure leaves the copy empty and returns
// -EINVAL, except an open failure, which returns its own code (-EBUSY while the node is already
// open).
int MediaDevice::populate() {
    clear();
    int result = open();
    if (result != 0) {
        return result;
    }
    media_device_info info{};
    if (SystemCalls::Current().Ioctl(fd, MEDIA_IOC_DEVICE_INFO, &info) == 0) {
        driver = KernelFieldText(info.driver, sizeof(info.driver));
        model = KernelFieldText(info.model, sizeof(info.model));
        version = info.media_version;
        hwRevision = info.hw_revision;
        // valid records that the whole build succeeded; a failed device-info ioctl leaves it
        // false.
        valid = fetchTopology() == 0;
    }
    close();
    if (!valid) {
        clear();
        return -EINVAL;
    }
    return 0;
}

// Asks for the topology until two answers in a row carry the same version. The first request
// passes no arrays and learns the counts and version; each later request passes arrays sized from
// the last counts. Example: the first answer is version 7 with 4 entities, 2 interfaces, 5 links
// and 6 pads, so the arrays get those sizes. The second answer is version 7 again, so the loop
// ends with the records filled. A graph that changes in between answers with a new version, and
// the arrays are resized and requested again.
int MediaDevice::fetchTopology() {
    std::vector<media_v2_entity> entityRecords;
    std::vector<media_v2_interface> interfaceRecords;
    std::vector<media_v2_link> linkRecords;
    std::vector<media_v2_pad> padRecords;
    // An empty array is passed as address 0, so the kernel writes nothing of that kind and only
    // reports its count.
    auto address = [](auto& records) -> uint64_t {
        return records.empty() ? 0 : reinterpret_cast<uintptr_t>(records.data());
    };
    media_v2_topology request{};
    // All ones, so the first answer ends the loop only if the kernel reports exactly that version.
    uint64_t previousVersion = ~uint64_t{0};
    for (;;) {
        // Reset each round so the field holds the kernel's new answer, not the previous one.
        request.topology_version = 0;
        request.ptr_entities = address(entityRecords);
        request.ptr_interfaces = address(interfaceRecords);
        request.ptr_links = address(linkRecords);
        request.ptr_pads = address(padRecords);
        if (SystemCalls::Current().Ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &request) != 0) {
            return -EINVAL;
        }
        if (request.topology_version == previousVersion) {
            break;
        }
        // Sized by the kernel's counts; a count no allocation can hold fails the population.
        try {
            // assign replaces the earlier contents, so after a resize the arrays hold only zeroed
            // records until the kernel fills them.
            entityRecords.assign(request.num_entities, media_v2_entity{});
            interfaceRecords.assign(request.num_interfaces, media_v2_interface{});
            linkRecords.assign(request.num_links, media_v2_link{});
            padRecords.assign(request.num_pads, media_v2_pad{});
        } catch (const std::bad_alloc&) {
            return -ENOMEM;
        } catch (const std::length_error&) {
            return -ENOMEM;
        }
        previousVersion = request.topology_version;
    }
    // The kernel may report more records than it was given room for; only what it wrote counts.
    Topology topology;
    topology.entities = std::span<const media_v2_entity>(entityRecords)
                            .first(std::min<size_t>(request.num_entities, entityRecords.size()));
    topology.interfaces =
        std::span<const media_v2_interface>(interfaceRecords)
            .first(std::min<size_t>(request.num_interfaces, interfaceRecords.size()));
    topology.links = std::span<const media_v2_link>(linkRecords)
                         .first(std::min<size_t>(request.num_links, linkRecords.size()));
    topology.pads = std::span<const media_v2_pad>(padRecords)
                        .first(std::min<size_t>(request.num_pads, padRecords.size()));
    // Entities are built first because pads name their entity by id, and links name pads or
    // entities, so each later step looks up objects the earlier one made.
    if (!buildEntities(topology) || !buildPadsAndLinks(topology)) {
        return -EINVAL;
    }
    return 0;
}

// Keyed by the object's kernel id. A duplicate id keeps the first object, discards the new one and
// answers false, which fails the build.
bool MediaDevice::addObject(std::unique_ptr<MediaObject> object) {
    uint32_t id = object->id;
    return objects.emplace(id, std::move(object)).second;
}

// Each entity's type comes from the first interface link that points at it. A video interface
// makes it a video device, a sub-device interface a sub-device, any other interface Invalid, and
// no interface at all a plain entity. Only the first two get device numbers and a node name.
bool MediaDevice::buildEntities(const Topology& topology) {
    for (const media_v2_entity& record : topology.entities) {
        const media_v2_interface* interface = nullptr;
        for (const media_v2_link& link : topology.links) {
            if ((link.flags & kLinkTypeMask) == MEDIA_LNK_FL_INTERFACE_LINK &&
                link.sink_id == record.id) {
                for (const media_v2_interface& candidate : topology.interfaces) {
                    if (candidate.id == link.source_id) {
                        interface = &candidate;
                        break;
                    }
                }
                // The scan stops at the first interface link for the entity, even when that link's
                // interface id is not among the records.
                break;
            }
        }
        MediaEntity::Type type = MediaEntity::Type::MediaEntity;
        if (interface != nullptr) {
            type = interface->intf_type == kVideoInterface    ? MediaEntity::Type::V4L2VideoDevice
                   : interface->intf_type == kSubdevInterface ? MediaEntity::Type::V4L2Subdevice
                                                              : MediaEntity::Type::Invalid;
        }
        auto entity = std::make_unique<MediaEntity>(
            this, record.id, KernelFieldText(record.name, sizeof(record.name)), record.function,
            type);
        if (type == MediaEntity::Type::V4L2VideoDevice ||
            type == MediaEntity::Type::V4L2Subdevice) {
            // interface is non-null here, since only a found interface gives either of these
            // types.
            entity->major = interface->devnode.major;
            entity->minor = interface->devnode.minor;
            entity->deviceNode = entity->getDeviceNodeName(entity->major, entity->minor);
        }
        MediaEntity* view = entity.get();
        if (!addObject(std::move(entity))) {
            return false;
        }
        // entities keeps topology order, so lookups by name or id return the first match in that
        // order.
        entities.push_back(view);
    }
    return true;
}

// Pads are attached before links, so each link can find both its pad objects by id. The build
// fails on a pad whose entity id is unknown or names a non-entity, on a data link whose ends are
// not pads, and on an ancillary link whose ends are not entities.
bool MediaDevice::buildPadsAndLinks(const Topology& topology) {
    for (const media_v2_pad& record : topology.pads) {
        auto* entity = dynamic_cast<MediaEntity*>(object(record.entity_id));
        if (entity == nullptr) {
            return false;
        }
        auto pad = std::make_unique<MediaPad>(this, record.id, record.index, entity, record.flags);
        MediaPad* view = pad.get();
        if (!addObject(std::move(pad))) {
            return false;
        }
        entity->pads.push_back(view);
    }
    for (const media_v2_link& record : topology.links) {
        uint32_t type = record.flags & kLinkTypeMask;
        if (type == MEDIA_LNK_FL_INTERFACE_LINK) {
            continue;
        }
        MediaObject* source = object(record.source_id);
        MediaObject* sink = object(record.sink_id);
        if (source == nullptr || sink == nullptr) {
            return false;
        }
        if (type == MEDIA_LNK_FL_DATA_LINK) {
            auto* sourcePad = dynamic_cast<MediaPad*>(source);
            auto* sinkPad = dynamic_cast<MediaPad*>(sink);
            if (sourcePad == nullptr || sinkPad == nullptr) {
                return false;
            }
            auto link =
                std::make_unique<MediaLink>(this, record.id, sourcePad, sinkPad, record.flags);
            MediaLink* view = link.get();
            if (!addObject(std::move(link))) {
                return false;
            }
            // Each data link goes on both its pads, so a pad's list holds links where it is the
            // source and links where it is the sink.
            sourcePad->links.push_back(view);
            sinkPad->links.push_back(view);
        } else if (type == MEDIA_LNK_FL_ANCILLARY_LINK) {
            auto* sourceEntity = dynamic_cast<MediaEntity*>(source);
            auto* sinkEntity = dynamic_cast<MediaEntity*>(sink);
            if (sourceEntity == nullptr || sinkEntity == nullptr) {
                return false;
            }
            // Ancillary links are recorded on the source entity only and become no object of their
            // own.
            sourceEntity->ancillaryEntities.push_back(sinkEntity);
        }
    }
    return true;
}

// Linear search; with duplicate names the first entity in topology order wins.
MediaEntity* MediaDevice::getEntityByName(const std::string& name) const {
    for (MediaEntity* entity : entities) {
        if (entity->name == name) {
            return entity;
        }
    }
    return nullptr;
}

MediaEntity* MediaDevice::getEntityById(int id) const {
    for (MediaEntity* entity : entities) {
        if (entity->id == static_cast<uint32_t>(id)) {
            return entity;
        }
    }
    return nullptr;
}

// Only video devices match; sub-devices with the same numbers are ignored.
MediaEntity* MediaDevice::getEntityByVideoNode(const int& major, const int& minor) const {
    for (MediaEntity* entity : entities) {
        if (entity->type == MediaEntity::Type::V4L2VideoDevice &&
            entity->major == static_cast<uint32_t>(major) &&
            entity->minor == static_cast<uint32_t>(minor)) {
            return entity;
        }
    }
    return nullptr;
}

// Resolves each path that names a character device to its numbers, then maps each video device
// with matching numbers to that path. Paths that cannot be resolved are skipped. Two paths naming
// the same device leave the one later in the set's order.
std::unordered_map<std::string, MediaEntity*> MediaDevice::getEntityByVideoNodes(
    const std::set<std::string>& paths) const {
    std::unordered_map<std::pair<uint32_t, uint32_t>, std::string, pair_hash> pathByNumbers;
    for (const std::string& path : paths) {
        unsigned major = 0;
        unsigned minor = 0;
        if (get_char_device(path.c_str(), &major, &minor) == 0) {
            pathByNumbers[{major, minor}] = path;
        }
    }
    std::unordered_map<std::string, MediaEntity*> result;
    for (MediaEntity* entity : entities) {
        if (entity->type != MediaEntity::Type::V4L2VideoDevice) {
            continue;
        }
        auto found = pathByNumbers.find({entity->major, entity->minor});
        if (found != pathByNumbers.end()) {
            result[found->second] = entity;
        }
    }
    return result;
}

// Searches the source pad's links for one whose sink pad has the sink's id; null when either pad
// is missing or no link joins them.
MediaLink* MediaDevice::link(const MediaPad* source, const MediaPad* sink) const {
    if (source == nullptr || sink == nullptr) {
        return nullptr;
    }
    for (MediaLink* candidate : source->links) {
        if (candidate->sink != nullptr && candidate->sink->id == sink->id) {
            return candidate;
        }
    }
    return nullptr;
}

// A missing entity or pad index gives null through the pad overload.
MediaLink* MediaDevice::link(const MediaEntity* source, unsigned sourceIndex,
                             const MediaEntity* sink, unsigned sinkIndex) const {
    if (source == nullptr || sink == nullptr) {
        return nullptr;
    }
    return link(source->getPadByIndex(sourceIndex), sink->getPadByIndex(sinkIndex));
}

MediaLink* MediaDevice::link(const std::string& sourceName, unsigned sourceIndex,
                             const std::string& sinkName, unsigned sinkIndex) const {
    return link(getEntityByName(sourceName), sourceIndex, getEntityByName(sinkName), sinkIndex);
}

MediaObject* MediaDevice::object(unsigned id) const {
    auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second.get();
}

// Needs the node open through open or acquire; populate leaves it closed, so a freshly populated
// device answers -EBADF. Pads are described by entity id and index, with the source and sink flags
// fixed.
int MediaDevice::setupLink(const MediaLink* link, unsigned flags) {
    if (link == nullptr || link->source == nullptr || link->sink == nullptr) {
        return -EINVAL;
    }
    if (fd < 0) {
        return -EBADF;
    }
    media_link_desc request{};
    request.source.entity = link->source->entity->id;
    request.source.index = static_cast<uint16_t>(link->source->index);
    request.source.flags = MEDIA_PAD_FL_SOURCE;
    request.sink.entity = link->sink->entity->id;
    request.sink.index = static_cast<uint16_t>(link->sink->index);
    request.sink.flags = MEDIA_PAD_FL_SINK;
    request.flags = flags;
    if (SystemCalls::Current().Ioctl(fd, MEDIA_IOC_SETUP_LINK, &request) != 0) {
        return -errno;
    }
    return 0;
}

// Disables every link that is not immutable on source pads, so each data link is handled from its
// source side only. The first failure returns its code, and links disabled up to then stay
// disabled.
int MediaDevice::disableLinks() {
    for (MediaEntity* entity : entities) {
        for (MediaPad* pad : entity->pads) {
            if ((pad->flags & MEDIA_PAD_FL_SOURCE) == 0) {
                continue;
            }
            for (MediaLink* candidate : pad->links) {
                if (candidate->flags & MEDIA_LNK_FL_IMMUTABLE) {
                    continue;
                }
                int result = candidate->setEnabled(false);
                if (result != 0) {
                    return result;
                }
            }
        }
    }
    return 0;
}

// Caches the compiled pattern and recompiles only when the text changes. An invalid pattern
// matches nothing and, because the cache stays empty, is compiled again on the next call. Matching
// is a search, so "sensor" matches any name that contains it.
bool MediaDevice::matches(const std::string& pattern, const MediaEntity* entity) {
    if (!pattern_ || patternText_ != pattern) {
        pattern_.reset();
        patternText_ = pattern;
        try {
            pattern_ = std::make_unique<std::regex>(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return false;
        }
    }
    return pattern_ && std::regex_search(entity->name, *pattern_);
}

// Depth-first over every link of every pad from entity, checking an entity's neighbours before its
// own name; returns the id of the first match found, or -1 when none matches.
int MediaDevice::getSensorEntityIdxByEntity(const std::string& pattern, MediaEntity* entity) {
    visitedEntities.clear();
    return getSensorEntityIdxByEntityHelper(pattern, entity);
}

int MediaDevice::getSensorEntityIdxByEntityHelper(const std::string& pattern, MediaEntity* entity) {
    if (entity == nullptr || !visitedEntities.insert(static_cast<int>(entity->id)).second) {
        return -1;
    }
    // An entity without pads answers -1 even when its name matches.
    if (entity->pads.empty()) {
        return -1;
    }
    for (MediaPad* pad : entity->pads) {
        for (MediaLink* upstream : pad->links) {
            if (upstream->source == nullptr) {
                continue;
            }
            // For a link leaving this entity the source is this entity itself, already visited, so
            // only links arriving from other entities lead anywhere.
            int found = getSensorEntityIdxByEntityHelper(pattern, upstream->source->entity);
            if (found >= 0) {
                return found;
            }
        }
    }
    // Neighbours are tried first, so a match further along wins over a match on this entity.
    return matches(pattern, entity) ? static_cast<int>(entity->id) : -1;
}

// The source pad of the first link on the first pad that has links; for a capture node with one
// sink pad, this is the pad that feeds it.
MediaPad* MediaDevice::routeWalkStart(MediaEntity* entity) {
    for (MediaPad* pad : entity->pads) {
        if (!pad->links.empty()) {
            return pad->links.front()->source;
        }
    }
    return nullptr;
}

// Walks upstream from entity along sub-device routes and returns the id of the first entity whose
// name matches the pattern, or -1. The start entity itself is never tested; the walk begins at the
// pad routeWalkStart picks, on any stream.
int MediaDevice::getSendorEntityIdByRoute(const std::string& pattern, MediaEntity* entity) {
    visitedEntities.clear();
    if (entity == nullptr) {
        return -1;
    }
    visitedEntities.insert(static_cast<int>(entity->id));
    MediaPad* source = routeWalkStart(entity);
    if (source == nullptr) {
        return -1;
    }
    return getSendorEntityIdByRouteHelper(pattern, source->entity, source->id, -1);
}

// At an entity that does not match, reads its routing and follows the routes leaving the pad the
// walk arrived on, and that stream unless it is -1. It goes upstream through each link of the
// route's sink pad, carrying the route's sink stream. An entity with no pads or unreadable routing
// ends its branch.
int MediaDevice::getSendorEntityIdByRouteHelper(const std::string& pattern, MediaEntity* entity,
                                                unsigned padId, int stream) {
    if (entity == nullptr || !visitedEntities.insert(static_cast<int>(entity->id)).second) {
        return -1;
    }
    if (matches(pattern, entity)) {
        return static_cast<int>(entity->id);
    }
    KxSubdevRoute* rawRoutes = nullptr;
    unsigned count = 0;
    if (entity->pads.empty() || v4l2_subdev_get_routing(entity, &rawRoutes, &count) != 0) {
        return -1;
    }
    // Owns the table from here on, so every return frees it.
    RouteTable routes(rawRoutes);
    for (MediaPad* pad : entity->pads) {
        if (pad->links.empty() || pad->id != padId) {
            continue;
        }
        // The route's sink pad number indexes the entity's pad list directly, and routes whose
        // number is past the end of the list are skipped.
        for (const KxSubdevRoute& route : std::span<const KxSubdevRoute>(routes.get(), count)) {
            if (route.source_pad != pad->index ||
                (stream != -1 && route.source_stream != static_cast<uint32_t>(stream)) ||
                route.sink_pad >= entity->pads.size()) {
                continue;
            }
            for (MediaLink* upstream : entity->pads[route.sink_pad]->links) {
                if (upstream->source == nullptr) {
                    continue;
                }
                int found = getSendorEntityIdByRouteHelper(pattern, upstream->source->entity,
                                                           upstream->source->id,
                                                           static_cast<int>(route.sink_stream));
                if (found >= 0) {
                    return found;
                }
            }
        }
    }
    return -1;
}

// Same walk as getSendorEntityIdByRoute, but each routed entity on the way gets the request's
// format on both ends of its route, and the matching sensor gets it on pad 0, stream 0. Returns 0
// when the sensor was reached and set, else -1.
int MediaDevice::setFormatbyEntityID(const std::string& pattern, MediaEntity* entity,
                                     KxFormat format) {
    visitedEntities.clear();
    if (entity == nullptr) {
        return -1;
    }
    visitedEntities.insert(static_cast<int>(entity->id));
    MediaPad* source = routeWalkStart(entity);
    if (source == nullptr) {
        return -1;
    }
    return setFormatbyEntityIDHelper(pattern, source->entity, source->id, -1, format);
}

int MediaDevice::setFormatbyEntityIDHelper(const std::string& pattern, MediaEntity* entity,
                                           unsigned padId, int stream, KxFormat format) {
    if (entity == nullptr || !visitedEntities.insert(static_cast<int>(entity->id)).second) {
        return -1;
    }
    if (matches(pattern, entity)) {
        // The sensor's routing is not read; only pad 0, stream 0 is set.
        int result = v4l2_subdev_set_format(entity, format, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE);
        if (result != 0) {
            std::cout << "Failed to set format: " << ErrorText(result) << std::endl;
            return -1;
        }
        return 0;
    }
    if (entity->pads.empty()) {
        return -1;
    }
    KxSubdevRoute* rawRoutes = nullptr;
    unsigned count = 0;
    // Unlike in the search walk, a routing failure is printed here.
    int result = v4l2_subdev_get_routing(entity, &rawRoutes, &count);
    if (result != 0) {
        std::cout << "Failed to get routing: " << ErrorText(result) << std::endl;
        return -1;
    }
    RouteTable routes(rawRoutes);
    for (MediaPad* pad : entity->pads) {
        if (pad->links.empty() || pad->id != padId) {
            continue;
        }
        for (const KxSubdevRoute& route : std::span<const KxSubdevRoute>(routes.get(), count)) {
            if (route.source_pad != pad->index ||
                (stream != -1 && route.source_stream != static_cast<uint32_t>(stream)) ||
                route.sink_pad >= entity->pads.size()) {
                continue;
            }
            for (MediaLink* upstream : entity->pads[route.sink_pad]->links) {
                // The sink end is set before the source end, each through its own open of the
                // node. A failure of either stops the whole walk with -1 and keeps what was
                // already set.
                result = v4l2_subdev_set_format(entity, format, route.sink_pad, route.sink_stream,
                                                V4L2_SUBDEV_FORMAT_ACTIVE);
                if (result == 0) {
                    result = v4l2_subdev_set_format(entity, format, route.source_pad,
                                                    route.source_stream, V4L2_SUBDEV_FORMAT_ACTIVE);
                }
                if (result != 0) {
                    std::cout << "Failed to set format: " << ErrorText(result) << std::endl;
                    return -1;
                }
                // The formats just set are kept even when this link has no upstream pad to follow.
                if (upstream->source == nullptr) {
                    continue;
                }
                // The first branch that reaches and sets the sensor ends the walk; otherwise the
                // next link or route is tried, and its formats are set again.
                if (setFormatbyEntityIDHelper(pattern, upstream->source->entity,
                                              upstream->source->id,
                                              static_cast<int>(route.sink_stream), format) >= 0) {
                    return 0;
                }
            }
        }
    }
    // No route led to the sensor, so its format was never set.
    return -1;
}

// Opens the entity's node for one G_FMT query. On success *out holds the driver's format for that
// pad and stream; on failure it returns the negated errno and leaves *out untouched.
int MediaDevice::v4l2_subdev_get_format(MediaEntity* entity, v4l2_mbus_framefmt* out, unsigned pad,
                                        unsigned stream, v4l2_subdev_format_whence which) {
    std::cout << "deviceNode: " << entity->deviceNode << std::endl;
    UniqueFd node = OpenSubdevice(entity);
    if (!node) {
        int error = errno;
        std::cout << "open failed: " << std::strerror(error) << std::endl;
        return -error;
    }
    KxSubdevFormat request{};
    request.which = which;
    request.pad = pad;
    request.stream = stream;
    if (SystemCalls::Current().Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_FMT, &request) != 0) {
        return -errno;
    }
    *out = request.format;
    return 0;
}

// Sends only the size, a progressive field and the code MediaBusCode picks; the colorimetry fields
// stay 0. The driver may adjust the format, but the adjusted format is not passed back.
int MediaDevice::v4l2_subdev_set_format(MediaEntity* entity, KxFormat format, unsigned pad,
                                        unsigned stream, v4l2_subdev_format_whence which) {
    KxSubdevFormat request{};
    request.which = which;
    request.pad = pad;
    request.stream = stream;
    request.format.width = format.width;
    request.format.height = format.height;
    request.format.field = V4L2_FIELD_NONE;
    request.format.code = MediaBusCode(format.format);
    UniqueFd node = OpenSubdevice(entity);
    if (!node) {
        return -errno;
    }
    if (SystemCalls::Current().Ioctl(node.Get(), KX_VIDIOC_SUBDEV_S_FMT, &request) != 0) {
        return -errno;
    }
    return 0;
}

// On success the caller owns *routes, which is null when the table is empty, and frees it with
// free; *count is how many entries were written. Both are reset first, so a failure leaves null
// and 0.
int MediaDevice::v4l2_subdev_get_routing(MediaEntity* entity, KxSubdevRoute** routes,
                                         unsigned* count) {
    *routes = nullptr;
    *count = 0;
    UniqueFd node = OpenSubdevice(entity);
    if (!node) {
        int error = errno;
        std::cout << "open failed: " << std::strerror(error) << std::endl;
        return -error;
    }
    SystemCalls& calls = SystemCalls::Current();
    // A first query without room learns the table's length: 0 from kernels that report the
    // length with any array, ENOSPC from those that refuse a short one.
    KxSubdevRouting request{};
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_ROUTING, &request) != 0 && errno != ENOSPC) {
        int error = errno;
        std::cout << "VIDIOC_SUBDEV_G_ROUTING failed: " << std::strerror(error) << std::endl;
        return -error;
    }
    uint32_t allocated = request.num_routes;
    // An empty routing table answers 0 with no table and a count of 0.
    if (allocated == 0) {
        return 0;
    }
    // calloc zeroes the entries, so unwritten ones read as 0. The count returned is capped at this
    // size: a reported 5 with 3 allocated gives 3.
    auto* table = static_cast<KxSubdevRoute*>(std::calloc(allocated, sizeof(KxSubdevRoute)));
    if (table == nullptr) {
        std::cout << "calloc failed" << std::endl;
        return -ENOMEM;
    }
    request = {};
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.len_routes = allocated;
    request.num_routes = allocated;
    request.routes = reinterpret_cast<uintptr_t>(table);
    if (calls.Ioctl(node.Get(), KX_VIDIOC_SUBDEV_G_ROUTING, &request) != 0) {
        int error = errno;
        std::cout << "VIDIOC_SUBDEV_G_ROUTING failed: " << std::strerror(error) << std::endl;
        std::free(table);
        return -error;
    }
    // A table that grew since the first query fills only the room we gave it.
    *routes = table;
    *count = std::min(request.num_routes, allocated);
    return 0;
}

// Reads only the graph's entity names from an already open fd, in two queries: one for the count,
// then one with an array of that size. Names are appended to whatever the vector already holds; an
// empty graph appends nothing and answers true, and a failed query answers false.
bool readTopologyEntityNames(int fd, std::vector<std::string>& names) {
    SystemCalls& calls = SystemCalls::Current();
    media_v2_topology request{};
    if (calls.Ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &request) != 0) {
        return false;
    }
    std::vector<media_v2_entity> entities;
    try {
        entities.assign(request.num_entities, media_v2_entity{});
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    if (!entities.empty()) {
        request = {};
        request.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
        request.num_entities = static_cast<uint32_t>(entities.size());
        if (calls.Ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &request) != 0) {
            return false;
        }
        // The graph may have grown between the queries: only what the array held was written.
        entities.resize(std::min<std::size_t>(request.num_entities, entities.size()));
    }
    for (const media_v2_entity& entity : entities) {
        names.push_back(KernelFieldText(entity.name, sizeof entity.name));
    }
    return true;
}

}  // namespace libCamera
