/*
 * Builds and edits the simulated media graph held in MediaTopology's four record vectors. Every
 * builder draws its ids from NewId, so entities, pads, links and interfaces share one counter and
 * carry their kind in the top byte. Each builder, and RemoveEntity, ends with Changed(), so the
 * topology version moves on every edit. AddLink turns pad indexes into pad ids through PadOf, so
 * both entities must already exist with enough pads. FindDataLink works the other way, from an
 * entity id and a pad index back to a link record that can be edited in place.
 */
#include "sim/MediaTopology.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// The kernel keeps the kind of a graph object in the top byte of its id.
constexpr uint32_t kIdBits = 24;

// Maps a pad index of `entity` to its pad record: the index picks a pad id from entity.pads, and a
// linear search finds that id in `pads`. It throws out_of_range when the index is past the
// entity's pads, or when the id is not in this topology, for example an Entity from another media
// device or one whose entity was removed.
const media_v2_pad& PadOf(const std::vector<media_v2_pad>& pads,
                          const MediaTopology::Entity& entity, unsigned index) {
    if (index >= entity.pads.size()) {
        throw std::out_of_range("no such pad");
    }
    for (const media_v2_pad& pad : pads) {
        if (pad.id == entity.pads[index]) {
            return pad;
        }
    }
    throw std::out_of_range("pad not in the topology");
}

}  // namespace

uint32_t MediaTopology::NewId(uint32_t kind) {
    // The low 24 bits hold the count and the kind sits above them. With nextId_ at 5, NewId(kPad)
    // gives (1 << 24) | 5 = 0x01000005 and leaves nextId_ at 6; because the counter is shared, no
    // two objects get the same low bits within those 24 bits.
    return (kind << kIdBits) | (nextId_++ & ((1u << kIdBits) - 1));
}

MediaTopology::Entity MediaTopology::AddEntity(const std::string& name, uint32_t function,
                                               std::vector<uint32_t> padFlags) {
    Entity entity;
    media_v2_entity record{};
    // The entity takes its id before any of its pads, so its id is always lower than the ids of
    // its own pads.
    record.id = entity.id = NewId(kEntity);
    // The kernel cuts a name to its field, always leaving a NUL.
    std::strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
    record.function = function;
    entities.push_back(record);
    // Pads get index 0..n-1 in the order of padFlags, and entity.pads keeps their ids in that same
    // order, which both PadOf and FindDataLink depend on.
    for (size_t index = 0; index < padFlags.size(); ++index) {
        media_v2_pad pad{};
        pad.id = NewId(kPad);
        pad.entity_id = entity.id;
        pad.flags = padFlags[index];
        pad.index = static_cast<uint32_t>(index);
        pads.push_back(pad);
        entity.pads.push_back(pad.id);
    }
    Changed();
    return entity;
}

uint32_t MediaTopology::AddInterface(const Entity& entity, uint32_t type, uint32_t major,
                                     uint32_t minor) {
    media_v2_interface interface {};
    interface.id = NewId(kInterface);
    interface.intf_type = type;
    interface.devnode.major = major;
    interface.devnode.minor = minor;
    interfaces.push_back(interface);
    // The interface link runs from the interface id to the entity id itself, not to a pad, and is
    // marked enabled and immutable.
    media_v2_link link{};
    link.id = NewId(kLink);
    link.source_id = interface.id;
    link.sink_id = entity.id;
    link.flags = MEDIA_LNK_FL_INTERFACE_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;
    links.push_back(link);
    Changed();
    return interface.id;
}

uint32_t MediaTopology::AddLink(const Entity& source, unsigned sourcePad, const Entity& sink,
                                unsigned sinkPad, uint32_t flags) {
    media_v2_link link{};
    link.id = NewId(kLink);
    // Both pads are resolved before the push, so a bad index throws and leaves `links` unchanged,
    // though NewId has already advanced the counter.
    link.source_id = PadOf(pads, source, sourcePad).id;
    link.sink_id = PadOf(pads, sink, sinkPad).id;
    // The type is always a data link; `flags` only adds bits, so passing 0 gives a disabled data
    // link.
    link.flags = MEDIA_LNK_FL_DATA_LINK | flags;
    links.push_back(link);
    Changed();
    return link.id;
}

uint32_t MediaTopology::AddAncillaryLink(const Entity& source, const Entity& sink) {
    media_v2_link link{};
    link.id = NewId(kLink);
    // Ancillary links join the two entity ids directly, with no pads involved.
    link.source_id = source.id;
    link.sink_id = sink.id;
    link.flags = MEDIA_LNK_FL_ANCILLARY_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;
    links.push_back(link);
    Changed();
    return link.id;
}

void MediaTopology::RemoveEntity(uint32_t id) {
    // `gone` holds the entity id and all of its pad ids, so a single pass over `links` drops the
    // links of every type that end at the entity (interface and ancillary) and at its pads (data).
    std::vector<uint32_t> gone{id};
    for (const media_v2_pad& pad : pads) {
        if (pad.entity_id == id) {
            gone.push_back(pad.id);
        }
    }
    auto isGone = [&](uint32_t object) {
        return std::find(gone.begin(), gone.end(), object) != gone.end();
    };
    std::erase_if(links, [&](const media_v2_link& link) {
        return isGone(link.source_id) || isGone(link.sink_id);
    });
    std::erase_if(pads, [&](const media_v2_pad& pad) { return pad.entity_id == id; });
    std::erase_if(entities, [&](const media_v2_entity& entity) { return entity.id == id; });
    Changed();
}

media_v2_link* MediaTopology::FindDataLink(uint32_t sourceEntity, unsigned sourceIndex,
                                           uint32_t sinkEntity, unsigned sinkIndex) {
    // Returns 0 when nothing matches; 0 can never be a pad id, because a pad id has kind 1 in its
    // top byte and so is at least 0x01000000.
    auto padId = [&](uint32_t entity, unsigned index) -> uint32_t {
        for (const media_v2_pad& pad : pads) {
            if (pad.entity_id == entity && pad.index == index) {
                return pad.id;
            }
        }
        return 0;
    };
    uint32_t source = padId(sourceEntity, sourceIndex);
    uint32_t sink = padId(sinkEntity, sinkIndex);
    if (source == 0 || sink == 0) {
        return nullptr;
    }
    for (media_v2_link& link : links) {
        // Only the type field under MEDIA_LNK_FL_LINK_TYPE is compared, so interface and ancillary
        // links are skipped, while enabled and disabled data links match alike. The pointer
        // returned points into `links` and holds only until that vector changes.
        if ((link.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK &&
            link.source_id == source && link.sink_id == sink) {
            return &link;
        }
    }
    return nullptr;
}

}  // namespace sim
