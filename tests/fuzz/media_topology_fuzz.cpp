// Fuzzes the media graph with arbitrary kernel answers: device information with unterminated
// texts, topology queries whose versions, counts, ids and references are whatever the input says
// (duplicates, dangling references, counts larger than the arrays given), and routing tables of
// any shape. Population either builds a graph or fails; the look-ups, link setup and the three
// walks then run over whatever was built. Memory errors and escaping exceptions are findings.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/media.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/SystemCalls.h"

namespace {

// Fixed descriptors handed out by Open. Ioctl and Close ignore which one they receive, so the
// values only need to differ from each other.
constexpr int kMediaFd = 1000;
constexpr int kSubdevFd = 1001;
constexpr uint32_t kMaxCount = 48;      // records a fake kernel holds
// Reported counts go up to 600 while at most 48 records are written. A count can therefore exceed
// both the records held and the room the caller gave.
constexpr uint32_t kMaxReported = 600;  // counts it may claim
constexpr int kStableAfter = 4;         // queries after which the topology holds still

// A kernel and /dev made from the fuzz input.
class FuzzSystem : public SystemCalls {
public:
    // Every answer draws bytes from the shared provider in call order, so the same input replays
    // the same kernel behaviour. Once the input is used up the provider returns each range's
    // minimum, which makes every later Open and Ioctl fail, so a run cannot outlast its bytes.
    explicit FuzzSystem(FuzzedDataProvider& input) : input_(input) {}

    // A draw of 0 from 0–15 fails with ENOENT. Otherwise the media node path gets kMediaFd and any
    // other path gets kSubdevFd, without checking that the path exists.
    int Open(const std::string& path, int, mode_t) override {
        if (input_.ConsumeIntegralInRange<int>(0, 15) == 0) {
            errno = ENOENT;
            return -1;
        }
        return path == "/dev/media0" ? kMediaFd : kSubdevFd;
    }
    int Close(int) override { return 0; }
    ssize_t Read(int, void*, size_t) override { return -1; }
    ssize_t Write(int, const void*, size_t) override { return -1; }

    // A draw of 0 from 0–31 fails with EIO before the request is even looked at, so any query can
    // fail on its own.
    int Ioctl(int, unsigned long request, void* argument) override {
        if (input_.ConsumeIntegralInRange<int>(0, 31) == 0) {
            errno = EIO;
            return -1;
        }
        switch (request) {
            case MEDIA_IOC_DEVICE_INFO: {
                // Takes up to the struct's size from the input and pads the rest with 'x', so the
                // texts in the device information need not end in a zero.
                std::vector<uint8_t> bytes =
                    input_.ConsumeBytes<uint8_t>(sizeof(media_device_info));
                bytes.resize(sizeof(media_device_info), 'x');
                std::memcpy(argument, bytes.data(), bytes.size());
                return 0;
            }
            case MEDIA_IOC_G_TOPOLOGY:
                return Topology(*static_cast<media_v2_topology*>(argument));
            case KX_VIDIOC_SUBDEV_G_ROUTING:
                return Routing(*static_cast<KxSubdevRouting*>(argument));
            default:
                return 0;  // link setup and formats succeed
        }
    }

    // Stat answers as Lstat does, so /dev/link appears as a link to both and is never followed
    // here; only Readlink resolves it.
    int Stat(const std::string& path, struct stat* result) override { return Lstat(path, result); }
    int Lstat(const std::string& path, struct stat* result) override {
        *result = {};
        // Only /dev/node0 to /dev/node3 exist, as character devices 81:0 to 81:3. The interfaces
        // below name major 81 or 1 and minor 0–4, so some match a node by number and others match
        // none.
        for (unsigned minor = 0; minor < 4; ++minor) {
            if (path == "/dev/node" + std::to_string(minor)) {
                result->st_mode = S_IFCHR | 0660;
                result->st_rdev = makedev(81, minor);
                return 0;
            }
        }
        if (path == "/dev/link") {
            result->st_mode = S_IFLNK | 0777;
            return 0;
        }
        errno = ENOENT;
        return -1;
    }
    // Every link resolves to node3 whatever its path, so /dev/link stands for /dev/node3.
    int Readlink(const std::string&, std::string& target) override {
        target = "node3";
        return 0;
    }
    int ListDirectory(const std::string&, std::vector<std::string>& names) override {
        // node3 is missing from the listing although Lstat knows it, and "missing" is listed
        // although Lstat refuses it, so a directory walk and direct look-ups disagree.
        names = {"link", "node0", "node1", "node2", "missing"};
        return 0;
    }
    int Access(const std::string&, int) override { return 0; }

private:
    // Puts a kind of 0–3 in the top byte and 1–12 below it, with no tie to the ids issued in the
    // current answer.
    uint32_t Id() {
        // Small ids of any kind, so records collide and dangle.
        uint32_t kind = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
        return (kind << 24) | input_.ConsumeIntegralInRange<uint32_t>(1, 12);
    }
    // Mostly a fresh id of `kind` as a kernel gives them, sometimes any small id.
    uint32_t NewId(uint32_t kind, std::vector<uint32_t>& issued) {
        // Usually counts nextId_ up across all kinds within one answer. For example, three
        // entities get 1, 2 and 3, and the first interface gets (3 << 24) | 4. Either way the id
        // is recorded so later records can refer to it.
        uint32_t id =
            input_.ConsumeIntegralInRange<int>(0, 15) == 0 ? Id() : (kind << 24) | ++nextId_;
        issued.push_back(id);
        return id;
    }
    // Mostly an id of this answer's records, so the graph hangs together.
    uint32_t Pick(const std::vector<uint32_t>& issued) {
        // Falls back to a random id when nothing of that kind was issued in this answer, as when
        // the caller passed no array for it, and also one time in eight.
        if (issued.empty() || input_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            return Id();
        }
        return issued[input_.ConsumeIntegralInRange<size_t>(0, issued.size() - 1)];
    }
    // Half the time the true count; otherwise any count up to kMaxReported, which may be more or
    // fewer than were written.
    uint32_t Reported(uint32_t actual) {
        return input_.ConsumeBool() ? actual
                                    : input_.ConsumeIntegralInRange<uint32_t>(0, kMaxReported);
    }

    // Draws how many records this kernel holds (0–48) and writes at most room of them, each zeroed
    // before fill sets it. With room 10 and held 20, ten records are written and the caller is
    // told 20 or any value up to 600. A zero address writes nothing but still reports a count.
    template <typename Record, typename Fill>
    uint32_t Answer(uint64_t address, uint32_t room, Fill fill) {
        uint32_t held = input_.ConsumeIntegralInRange<uint32_t>(0, kMaxCount);
        if (address != 0) {
            auto* records = reinterpret_cast<Record*>(static_cast<uintptr_t>(address));
            // A kernel writes no further than the room it was given.
            for (uint32_t i = 0; i < held && i < room; ++i) {
                records[i] = Record{};
                fill(records[i]);
            }
        }
        return Reported(held);
    }

    int Topology(media_v2_topology& request) {
        // queries_ only grows over the object's life. The first four queries each draw a version
        // of 0–3, and from the fifth on the last drawn version is repeated.
        if (++queries_ > kStableAfter) {
            request.topology_version = version_;  // let the population settle
        } else {
            version_ = input_.ConsumeIntegralInRange<uint64_t>(0, 3);
            request.topology_version = version_;
        }
        std::vector<uint32_t> entities, interfaces, pads, links;
        // Reset for each answer, so ids restart at 1 and a later answer may reuse earlier ids for
        // different records.
        nextId_ = 0;
        // Kinds are filled in this order so that pads can pick entities and links can pick pads,
        // interfaces and entities from this same answer.
        request.num_entities = Answer<media_v2_entity>(
            request.ptr_entities, request.num_entities, [&](media_v2_entity& entity) {
                entity.id = NewId(0, entities);
                if (input_.ConsumeBool()) {
                    // The fixed names are ones the sensor pattern in LLVMFuzzerTestOneInput
                    // matches. Raw bytes may fill the whole name with no terminator.
                    std::strcpy(entity.name, input_.PickValueInArray<const char*>(
                                                 {"zeps 2-0042", "csi2-rx", "ov5640 3-003c"}));
                } else {
                    std::vector<uint8_t> name = input_.ConsumeBytes<uint8_t>(sizeof(entity.name));
                    std::copy(name.begin(), name.end(), entity.name);
                }
                entity.function = input_.ConsumeIntegral<uint32_t>();
            });
        request.num_interfaces = Answer<media_v2_interface>(
            request.ptr_interfaces, request.num_interfaces, [&](media_v2_interface& interface) {
                interface.id = NewId(3, interfaces);
                interface.intf_type = input_.PickValueInArray<uint32_t>({0x200, 0x203, 0x201});
                interface.devnode.major = input_.ConsumeBool() ? 81 : 1;
                interface.devnode.minor = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            });
        request.num_pads =
            Answer<media_v2_pad>(request.ptr_pads, request.num_pads, [&](media_v2_pad& pad) {
                pad.id = NewId(1, pads);
                pad.entity_id = Pick(entities);
                pad.flags = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                pad.index = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            });
        request.num_links =
            Answer<media_v2_link>(request.ptr_links, request.num_links, [&](media_v2_link& link) {
                link.id = NewId(2, links);
                // type goes into the top four bits of the flags and decides the ends: 0 joins pad
                // to pad, 1 joins an interface to an entity, and 2 or 3 join entity to entity.
                uint32_t type = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                link.flags = (type << 28) | input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                const std::vector<uint32_t>& sources = type == 0   ? pads
                                                       : type == 1 ? interfaces
                                                                   : entities;
                link.source_id = Pick(sources);
                link.sink_id = Pick(type == 0 ? pads : entities);
            });
        return 0;
    }

    // Writes up to min(held, len_routes) active routes, with pads 0–4 and streams 0–2, then
    // reports held or any count up to 64. One time in eight it then fails with ENOSPC after
    // num_routes has already been set.
    int Routing(KxSubdevRouting& request) {
        uint32_t held = input_.ConsumeIntegralInRange<uint32_t>(0, 8);
        auto* routes = reinterpret_cast<KxSubdevRoute*>(static_cast<uintptr_t>(request.routes));
        for (uint32_t i = 0; routes != nullptr && i < held && i < request.len_routes; ++i) {
            routes[i] = KxSubdevRoute{};
            routes[i].sink_pad = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            routes[i].sink_stream = input_.ConsumeIntegralInRange<uint32_t>(0, 2);
            routes[i].source_pad = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            routes[i].source_stream = input_.ConsumeIntegralInRange<uint32_t>(0, 2);
            routes[i].flags = KX_SUBDEV_ROUTE_FL_ACTIVE;
        }
        request.num_routes =
            input_.ConsumeBool() ? held : input_.ConsumeIntegralInRange<uint32_t>(0, 64);
        if (input_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            errno = ENOSPC;
            return -1;
        }
        return 0;
    }

    FuzzedDataProvider& input_;
    int queries_ = 0;
    uint32_t nextId_ = 0;
    uint64_t version_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The graph's messages go to standard output; keep the run's output readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FuzzSystem system(input);
    // The media device lives in the inner block, so it is destroyed while FuzzSystem still answers
    // its calls. Install(nullptr) then leaves nothing pointing at this stack object.
    SystemCalls::Install(&system);
    {
        libCamera::MediaDevice media("/dev/media0");
        // Everything below runs only on a graph that was built; if population fails, nothing else
        // is tried.
        if (media.populate() == 0) {
            const std::string pattern = "(zepi|zeps|ov5640)";
            KxFormat format;
            format.width = 1920;
            format.height = 1080;
            format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY;
            for (libCamera::MediaEntity* entity : media.entities) {
                media.getSensorEntityIdxByEntity(pattern, entity);
                media.getSendorEntityIdByRoute(pattern, entity);
                media.setFormatbyEntityID(pattern, entity, format);
                media.getEntityByName(entity->name);
                media.getEntityById(static_cast<int>(entity->id));
                for (libCamera::MediaPad* pad : entity->pads) {
                    // Links each pad to itself on the same entity.
                    media.link(entity, pad->index, entity, pad->index);
                }
            }
            // A character node, a node that only Lstat knows (node3), and the link that Readlink
            // turns into node3.
            media.getEntityByVideoNodes({"/dev/node0", "/dev/node3", "/dev/link"});
            if (media.open() == 0) {
                // Runs only after open succeeds. All links are disabled first, then each link
                // object is enabled; the default Ioctl case accepts every such request.
                media.disableLinks();
                for (const auto& [id, object] : media.objects) {
                    if (auto* link = dynamic_cast<libCamera::MediaLink*>(object.get())) {
                        link->setEnabled(true);
                    }
                }
            }
            media.release();
        }
    }
    SystemCalls::Install(nullptr);
    return 0;
}
