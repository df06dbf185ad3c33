#pragma once

#include <linux/media.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The graph of a simulated media device as the kernel keeps it: entities, interfaces, pads and
// links in registration order, with the kernel's object ids (one counter for every object, the
// object kind in the top byte) and a topology version that moves with every change. The builders
// keep the records consistent; tests that need a broken graph edit the records directly and call
// Changed().
class MediaTopology {
public:
    // An entity and the ids of its pads, in index order.
    struct Entity {
        uint32_t id = 0;
        std::vector<uint32_t> pads;
    };

    // Adds an entity with one pad per flag word (MEDIA_PAD_FL_SINK or MEDIA_PAD_FL_SOURCE).
    Entity AddEntity(const std::string& name, uint32_t function, std::vector<uint32_t> padFlags);
    // Adds an interface (MEDIA_INTF_T_V4L_SUBDEV, MEDIA_INTF_T_V4L_VIDEO, ...) with device
    // numbers, and the interface link to `entity`. Returns the interface id.
    uint32_t AddInterface(const Entity& entity, uint32_t type, uint32_t major, uint32_t minor);
    // A data link from a source pad to a sink pad (by index); returns its id.
    uint32_t AddLink(const Entity& source, unsigned sourcePad, const Entity& sink, unsigned sinkPad,
                     uint32_t flags = MEDIA_LNK_FL_ENABLED);
    // An ancillary link (a lens or flash controller attached to `source`); returns its id.
    uint32_t AddAncillaryLink(const Entity& source, const Entity& sink);
    // Removes an entity with its pads, interface links and data links.
    void RemoveEntity(uint32_t id);

    // The kinds of graph object, as the kernel numbers them in the top byte of an id.
    static constexpr uint32_t kEntity = 0;
    static constexpr uint32_t kPad = 1;
    static constexpr uint32_t kLink = 2;
    static constexpr uint32_t kInterface = 3;
    // A new id as the kernel would give it to an object of `kind`.
    uint32_t NewId(uint32_t kind);
    // Marks a direct edit of the records.
    void Changed() { ++version; }

    // The data link between two pads (by entity id and pad index), or null.
    media_v2_link* FindDataLink(uint32_t sourceEntity, unsigned sourceIndex, uint32_t sinkEntity,
                                unsigned sinkIndex);

    std::vector<media_v2_entity> entities;
    std::vector<media_v2_interface> interfaces;
    std::vector<media_v2_pad> pads;
    std::vector<media_v2_link> links;
    uint64_t version = 1;

private:
    uint32_t nextId_ = 1;
};

}  // namespace sim
