// The media graph read from a simulated media node: population and its failures, look-ups, link
// setup, node naming, the walks upstream to a sensor and the sub-device requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/MediaDevice.h"
#include "platform/linux/SystemCalls.h"
#include "sim/MediaWorld.h"

namespace {

using libCamera::MediaDevice;
using libCamera::MediaEntity;
using sim::MediaTopology;
using sim::MediaWorld;

// Pad flags for the MediaWorld entities. kSensorPattern is a regular expression that the walks
// search for in entity names, so it matches "zeps 2-0042", "ov5640 3-003c" and also
// "zeps-csi2-rx".
constexpr uint32_t kSink = MediaWorld::kSink;
constexpr uint32_t kSource = MediaWorld::kSource;
constexpr const char* kSensorPattern = "(zepi|zeps|ov5640)";

// Every route this builds is marked active, and its reserved fields are zeroed.
KxSubdevRoute Route(uint32_t sinkPad, uint32_t sinkStream, uint32_t sourcePad,
                    uint32_t sourceStream) {
    return KxSubdevRoute{sinkPad, sinkStream, sourcePad, sourceStream, KX_SUBDEV_ROUTE_FL_ACTIVE,
                         {}};
}

// The driver and model that the media node reports; populate copies them into MediaDevice::driver
// and model.
sim::SimMediaDevice::Identity ReceiverIdentity() {
    sim::SimMediaDevice::Identity identity;
    identity.driver = "csi-rx";
    identity.model = "TI-CSI2RX";
    return identity;
}

// A sensor behind a CSI-2 receiver feeding a capture node, with a lens on the sensor.
struct SensorBoard {
    // The members initialise in declaration order, so world can use system, the nodes and links
    // can use the entities, and media.entities lists the entities in the order they are added
    // here. The sensor link is enabled and immutable, while the capture link starts with no flags.
    // The lens has no pads.
    sim::SimSystem system;
    MediaWorld world{system, "/dev/media0", ReceiverIdentity()};
    MediaTopology::Entity sensor =
        world.AddEntity("zeps 2-0042", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity receiver =
        world.AddEntity("csi2-rx", MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource});
    MediaTopology::Entity capture = world.AddEntity("capture", MEDIA_ENT_F_IO_V4L, {kSink});
    MediaTopology::Entity lens = world.AddEntity("lens 2-000c", MEDIA_ENT_F_LENS, {});
    std::shared_ptr<sim::SimSubdevice> sensorNode = world.AddSubdevice(sensor, "v4l-subdev0");
    std::shared_ptr<sim::SimSubdevice> receiverNode = world.AddSubdevice(receiver, "v4l-subdev1");
    std::shared_ptr<sim::SimV4L2Device> captureNode = world.AddVideoNode(capture, "video0");
    uint32_t sensorLink = world.Topology().AddLink(sensor, 0, receiver, 0,
                                                   MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
    uint32_t captureLink = world.Topology().AddLink(receiver, 1, capture, 0, 0);

    // The lens is tied to the sensor by an ancillary link rather than a data link.
    SensorBoard() { world.Topology().AddAncillaryLink(sensor, lens); }
};

TEST(MediaDevice, PopulatesEntitiesPadsLinksAndNodesFromTheTopology) {
    SensorBoard board;
    MediaDevice media("/dev/media0");
    // populate opens the node, reads the device info and the topology, and closes the node again,
    // which is why fd is -1 and no descriptor stays open afterwards.
    ASSERT_EQ(media.populate(), 0);

    EXPECT_TRUE(media.valid);
    EXPECT_EQ(media.driver, "csi-rx");
    EXPECT_EQ(media.model, "TI-CSI2RX");
    EXPECT_EQ(media.fd, -1);
    EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
    // One query returns only the counts; the second fills arrays allocated to those counts.
    EXPECT_EQ(board.world.Media().TopologyQueries(), 2);  // the counts, then the records

    ASSERT_EQ(media.entities.size(), 4u);
    struct Expected {
        const char* name;
        MediaEntity::Type type;
        const char* node;
        uint32_t minor;
        size_t pads;
    };
    const Expected expected[] = {
        {"zeps 2-0042", MediaEntity::Type::V4L2Subdevice, "v4l-subdev0", 0, 1},
        {"csi2-rx", MediaEntity::Type::V4L2Subdevice, "v4l-subdev1", 1, 2},
        {"capture", MediaEntity::Type::V4L2VideoDevice, "video0", 2, 1},
        {"lens 2-000c", MediaEntity::Type::MediaEntity, "", 0, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const MediaEntity* entity = media.entities[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entity->name, expected[i].name);
        EXPECT_EQ(entity->type, expected[i].type);
        EXPECT_EQ(entity->deviceNode, expected[i].node);
        // Entities with a device node get major 81 and minors in the order their nodes were added;
        // the lens has no node, so both numbers stay 0.
        EXPECT_EQ(entity->major, expected[i].type == MediaEntity::Type::MediaEntity ? 0u : 81u);
        EXPECT_EQ(entity->minor, expected[i].minor);
        EXPECT_EQ(entity->pads.size(), expected[i].pads);
        // object() maps any graph id back to its object, which is how later lookups by link or pad
        // id work.
        EXPECT_EQ(media.object(entity->id), entity);
    }

    MediaEntity* sensor = media.getEntityByName("zeps 2-0042");
    MediaEntity* receiver = media.getEntityByName("csi2-rx");
    MediaEntity* capture = media.getEntityByName("capture");
    ASSERT_TRUE(sensor && receiver && capture);
    EXPECT_EQ(media.getEntityById(static_cast<int>(receiver->id)), receiver);
    // getEntityByVideoNode matches only video-device entities, so the receiver's numbers 81:1 give
    // nothing.
    EXPECT_EQ(media.getEntityByVideoNode(81, 2), capture);
    EXPECT_EQ(media.getEntityByVideoNode(81, 1), nullptr);  // a sub-device, not a video node
    EXPECT_EQ(media.getEntityByName("csi2"), nullptr);      // names match whole
    ASSERT_EQ(sensor->ancillaryEntities.size(), 1u);
    EXPECT_EQ(sensor->ancillaryEntities[0]->name, "lens 2-000c");

    // A data link hangs on both of its pads, with its flags as the kernel gave them.
    libCamera::MediaLink* link = media.link("csi2-rx", 1, "capture", 0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->id, board.captureLink);
    EXPECT_EQ(link->source, receiver->getPadByIndex(1));
    EXPECT_EQ(link->sink, capture->getPadByIndex(0));
    EXPECT_EQ(link->flags, 0u);
    EXPECT_EQ(receiver->getPadByIndex(1)->links, std::vector<libCamera::MediaLink*>{link});
    EXPECT_EQ(capture->pads[0]->links, std::vector<libCamera::MediaLink*>{link});
    // The three link() overloads take names, entities with pad indices, or pads, and all of them
    // reach the same objects.
    EXPECT_EQ(media.link(sensor, 0, receiver, 0), media.object(board.sensorLink));
    EXPECT_EQ(media.link(receiver->pads[1], capture->pads[0]), link);
    EXPECT_EQ(media.link(sensor, 0, capture, 0), nullptr);
    // The sensor has only pad 0, so index 1 finds nothing instead of some other link.
    EXPECT_EQ(media.link(sensor, 1, receiver, 0), nullptr);  // no such pad
    EXPECT_EQ(media.link("nobody", 0, "capture", 0), nullptr);
    EXPECT_EQ(receiver->getPadById(receiver->pads[0]->id), receiver->pads[0]);
    EXPECT_EQ(receiver->pads[0]->flags, kSink);
    EXPECT_EQ(receiver->pads[0]->entity, receiver);
}

// The kernel copies longer names into the fixed fields of its answers cut at their size,
// wherever a character ends; the graph keeps the whole characters.
TEST(MediaDevice, NamesCutInsideACharacterKeepTheirWholeCharacters) {
    sim::SimSystem system;
    sim::SimMediaDevice::Identity identity;
    // The driver field holds 16 bytes and the kernel copies 15 of them. "x" and four katakana take
    // 1 + 4×3 = 13 bytes, and the two bytes left over begin the next character, so they are
    // dropped.
    identity.driver = "xドライバ名前";                            // 15 of 19 bytes
    // 31 of the 32 bytes: ten 3-byte characters fill 30 bytes, and the single byte left over is
    // the start of the next character.
    identity.model = "カメラ日本語テスト用の長い名前です番号十";  // 31 of 60 bytes
    MediaWorld world{system, "/dev/media0", identity};
    // 63 bytes: "zeps 2-0042 x" takes 13 bytes and sixteen 3-byte characters take 48, which makes
    // 61; the two stray bytes of the next character are cut.
    world.AddEntity("zeps 2-0042 x日本語のカメラセンサーの長い名前です番号",  // 63 of 73 bytes
                    MEDIA_ENT_F_CAM_SENSOR, {kSource});
    const std::string entity = "zeps 2-0042 x日本語のカメラセンサーの長い名前";

    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(media.driver, "xドライバ");
    EXPECT_EQ(media.model, "カメラ日本語テスト用");
    ASSERT_EQ(media.entities.size(), 1u);
    EXPECT_EQ(media.entities[0]->name, entity);

    std::vector<std::string> names;
    // readTopologyEntityNames works on a descriptor the caller opened and trims the names by the
    // same rule.
    const int fd = SystemCalls::Current().Open("/dev/media0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(libCamera::readTopologyEntityNames(fd, names));
    SystemCalls::Current().Close(fd);
    EXPECT_EQ(names, std::vector<std::string>{entity});
}

TEST(MediaDevice, EntityTypeNames) {
    using Type = MediaEntity::Type;
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::Invalid), "Invalid");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::MediaEntity), "MediaEntity");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::V4L2Subdevice), "V4L2Subdevice");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::V4L2VideoDevice), "V4L2VideoDevice");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(static_cast<Type>(7)), "Unknown");
    // pair_hash combines the hash of the first number with the hash of the second shifted left by
    // one bit.
    EXPECT_EQ(libCamera::pair_hash()({81, 3}),
              std::hash<uint32_t>()(81) ^ (std::hash<uint32_t>()(3) << 1));
}

TEST(MediaDevice, InterfacesOfOtherKindsMakeInvalidEntitiesWithoutANode) {
    sim::SimSystem system;
    MediaWorld world(system);
    MediaTopology::Entity radio = world.AddEntity("radio", MEDIA_ENT_F_TUNER, {});
    // A radio interface is not one of the types that give a node, so the radio entity becomes
    // Invalid, with no node name and major 0.
    world.Topology().AddInterface(radio, MEDIA_INTF_T_V4L_RADIO, 81, 9);
    MediaTopology::Entity orphan = world.AddEntity("orphan", MEDIA_ENT_F_CAM_SENSOR, {});
    // An interface link naming an interface the topology does not hold.
    world.Topology().links.push_back({world.Topology().NewId(MediaTopology::kLink),
                                      0x03999999,
                                      orphan.id,
                                      MEDIA_LNK_FL_INTERFACE_LINK,
                                      {}});
    // Called after editing the topology's vectors by hand, as the other tests do after their own
    // edits.
    world.Topology().Changed();

    MediaDevice media("/dev/media0");
    // The interface link names an id the topology does not hold, yet population still succeeds and
    // the orphan stays a plain MediaEntity.
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(media.entities[0]->type, MediaEntity::Type::Invalid);
    EXPECT_EQ(media.entities[0]->deviceNode, "");
    EXPECT_EQ(media.entities[0]->major, 0u);
    EXPECT_EQ(media.entities[1]->type, MediaEntity::Type::MediaEntity);
}

TEST(MediaDevice, TopologyChangedBetweenTheQueriesIsFetchedAgain) {
    SensorBoard board;
    // Same counts, new version: the records fetched for the old version are not used.
    board.world.Media().ChangeAfterNextTopologyQuery(
        [](MediaTopology& topology) { std::strcpy(topology.entities[0].name, "zeps 3-0042"); });
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(board.world.Media().TopologyQueries(), 3);
    EXPECT_NE(media.getEntityByName("zeps 3-0042"), nullptr);

    // Fewer objects: the arrays sized for more are filled with fewer.
    board.world.Media().ChangeAfterNextTopologyQuery(
        [&](MediaTopology& topology) { topology.RemoveEntity(board.lens.id); });
    // Populating the same object again rebuilds its graph. Once the lens is gone the sensor, which
    // is the first entity, keeps no ancillary entity.
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(media.entities.size(), 3u);
    EXPECT_TRUE(media.entities[0]->ancillaryEntities.empty());
}

TEST(MediaDevice, TopologyGrownBetweenTheQueriesFailsAsTheKernelRefusesTheShortArrays) {
    SensorBoard board;
    // More records than the counts allowed room for make the record query fail, so populate
    // returns -EINVAL with an empty graph.
    board.world.Media().ChangeAfterNextTopologyQuery([](MediaTopology& topology) {
        topology.AddEntity("late", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    });
    MediaDevice media("/dev/media0");
    EXPECT_EQ(media.populate(), -EINVAL);
    EXPECT_TRUE(media.entities.empty());
}

// Each case breaks one rule of the graph; population then fails and leaves nothing behind.
TEST(MediaDevice, BrokenTopologiesFailPopulation) {
    struct Case {
        const char* name;
        void (*breakIt)(MediaTopology&, const SensorBoard&);
    };
    // The ids 0x00ffffff, 0x01ffffff and 0x00eeeeee are ids the topology does not hold.
    const Case cases[] = {
        {"entity id used twice",
         [](MediaTopology& t, const SensorBoard&) { t.entities[1].id = t.entities[0].id; }},
        {"pad id equal to an entity id",
         [](MediaTopology& t, const SensorBoard&) { t.pads[0].id = t.entities[2].id; }},
        {"link id equal to a pad id",
         [](MediaTopology& t, const SensorBoard& b) {
             for (media_v2_link& link : t.links) {
                 if (link.id == b.captureLink) {
                     link.id = t.pads[0].id;
                 }
             }
         }},
        {"pad of an unknown entity",
         [](MediaTopology& t, const SensorBoard&) { t.pads[1].entity_id = 0x00ffffff; }},
        {"pad whose entity id names a pad",
         [](MediaTopology& t, const SensorBoard&) { t.pads[1].entity_id = t.pads[0].id; }},
        {"data link to a missing pad",
         [](MediaTopology& t, const SensorBoard& b) {
             for (media_v2_link& link : t.links) {
                 if (link.id == b.captureLink) {
                     link.sink_id = 0x01ffffff;
                 }
             }
         }},
        {"data link between entities",
         [](MediaTopology& t, const SensorBoard& b) {
             // Flags of 0 make this a data link, but its ends are entity ids rather than pads.
             t.links.push_back({t.NewId(MediaTopology::kLink), b.receiver.id, b.capture.id, 0, {}});
         }},
        {"ancillary link between pads",
         [](MediaTopology& t, const SensorBoard& b) {
             t.links.push_back({t.NewId(MediaTopology::kLink),
                                b.sensor.pads[0],
                                b.receiver.pads[0],
                                MEDIA_LNK_FL_ANCILLARY_LINK,
                                {}});
         }},
        {"link of an unknown type to a missing object",
         [](MediaTopology& t, const SensorBoard& b) {
             // An unknown link type fails population here only because one of its ends is missing;
             // LinksOfUnknownTypeBetweenKnownObjectsAreIgnored shows the same type between known
             // objects being ignored.
             t.links.push_back(
                 {t.NewId(MediaTopology::kLink), b.sensor.id, 0x00eeeeee, 0x30000000, {}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorBoard board;
        c.breakIt(board.world.Topology(), board);
        board.world.Topology().Changed();
        MediaDevice media("/dev/media0");
        EXPECT_EQ(media.populate(), -EINVAL);
        EXPECT_FALSE(media.valid);
        EXPECT_TRUE(media.entities.empty());
        EXPECT_TRUE(media.objects.empty());
        // Even a failed population closes the node.
        EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MediaDevice, LinksOfUnknownTypeBetweenKnownObjectsAreIgnored) {
    SensorBoard board;
    MediaTopology& topology = board.world.Topology();
    topology.links.push_back(
        {topology.NewId(MediaTopology::kLink), board.sensor.id, board.capture.id, 0x30000000, {}});
    topology.Changed();
    MediaDevice media("/dev/media0");
    EXPECT_EQ(media.populate(), 0);
}

TEST(MediaDevice, NodeFailuresAreReportedByPopulation) {
    struct Case {
        const char* name;
        void (*arrange)(sim::SimSystem&);
        int expected;
    };
    // Only open failures keep their own errno. A failed device-info or topology query comes back
    // as -EINVAL whatever the kernel's error was.
    const Case cases[] = {
        {"missing node", [](sim::SimSystem& s) { s.RemoveDevice("/dev/media0"); }, -ENOENT},
        {"node not openable", [](sim::SimSystem& s) { s.SetOpenError("/dev/media0", EACCES); },
         -EACCES},
        {"not a media device",
         [](sim::SimSystem& s) { s.SetIoctlError("/dev/media0", MEDIA_IOC_DEVICE_INFO, ENOTTY); },
         -EINVAL},
        {"topology refused",
         [](sim::SimSystem& s) { s.SetIoctlError("/dev/media0", MEDIA_IOC_G_TOPOLOGY, EIO); },
         -EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorBoard board;
        c.arrange(board.system);
        MediaDevice media("/dev/media0");
        EXPECT_EQ(media.populate(), c.expected);
        EXPECT_TRUE(media.entities.empty());
        EXPECT_EQ(media.fd, -1);
        EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MediaDevice, PopulateRefusesWhileADescriptorIsHeldAndRebuildsAfterwards) {
    SensorBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    ASSERT_EQ(media.open(), 0);
    // While the object holds a descriptor, both a second open and populate return -EBUSY.
    EXPECT_EQ(media.open(), -EBUSY);
    EXPECT_EQ(media.populate(), -EBUSY);
    EXPECT_TRUE(media.entities.empty());  // population starts by clearing the graph
    media.close();
    EXPECT_EQ(media.populate(), 0);
    EXPECT_EQ(media.entities.size(), 4u);
}

// Descriptor 0 is a descriptor like any other: held, locked and closed.
TEST(MediaDevice, DescriptorZeroIsHeld) {
    SensorBoard board;
    // stdin is saved and closed so that the media node opens as descriptor 0.
    int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);  // the node's descriptor will be the lowest free one
    MediaDevice media("/dev/media0");
    int opened = media.open();
    int fd = media.fd;
    int second = media.open();
    bool locked = media.lock();
    media.unlock();
    // All the results are captured into locals first and checked only after stdin is restored.
    int populated = media.populate();
    media.close();
    size_t openAfterClose = board.system.OpenDeviceDescriptors();
    ::dup2(savedInput, 0);
    ::close(savedInput);

    EXPECT_EQ(opened, 0);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(second, -EBUSY);
    EXPECT_TRUE(locked);
    EXPECT_EQ(populated, -EBUSY);
    EXPECT_EQ(openAfterClose, 0u);
    EXPECT_EQ(media.fd, -1);
}

TEST(MediaDevice, AcquireReleaseAndLock) {
    SensorBoard board;
    MediaDevice media("/dev/media0");
    // lock needs a held descriptor and fails without one.
    EXPECT_FALSE(media.lock());  // nothing held
    ASSERT_TRUE(media.acquire());
    EXPECT_TRUE(media.acquired);
    // A second acquire while the first still holds the node returns false.
    EXPECT_FALSE(media.acquire());
    EXPECT_TRUE(media.lock());
    media.unlock();
    media.release();
    EXPECT_FALSE(media.acquired);
    EXPECT_EQ(media.fd, -1);
    EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);

    // acquire reports an open failure as false and leaves acquired unset.
    board.system.SetOpenError("/dev/media0", EACCES);
    EXPECT_FALSE(media.acquire());
    EXPECT_FALSE(media.acquired);
}

TEST(MediaDevice, DestructionClosesAHeldNode) {
    SensorBoard board;
    {
        // Destroying the object closes the descriptor that acquire left open.
        MediaDevice media("/dev/media0");
        ASSERT_EQ(media.populate(), 0);
        ASSERT_TRUE(media.acquire());
    }
    EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
}

// The kernel's texts fill their fields without a NUL when they are that long.
TEST(MediaDevice, KernelTextsEndAtTheirFields) {
    SensorBoard board;
    media_device_info info{};
    // Every text field is filled to its full size with no terminating NUL.
    std::memset(info.driver, 'd', sizeof(info.driver));
    std::memset(info.model, 'm', sizeof(info.model));
    std::memset(info.serial, 's', sizeof(info.serial));
    info.media_version = 0x00060800;
    info.hw_revision = 7;
    board.world.Media().SetDeviceInfo(info);
    std::memset(board.world.Topology().entities[0].name, 'n', sizeof(media_v2_entity::name));
    board.world.Topology().Changed();

    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    // The fields are read up to their size: 16 bytes for the driver, 32 for the model and 64 for
    // the entity name.
    EXPECT_EQ(media.driver, std::string(16, 'd'));
    EXPECT_EQ(media.model, std::string(32, 'm'));
    EXPECT_EQ(media.version, 0x00060800u);
    EXPECT_EQ(media.hwRevision, 7u);
    EXPECT_EQ(media.entities[0]->name, std::string(64, 'n'));
}

// A kernel that reports more records than the arrays it was given hold, under the same version.
class OvercountingMediaNode : public sim::SimMediaDevice {
public:
    // Only the record query carries array pointers, so only its answer is inflated, by 1000 for
    // each kind of record.
    int Ioctl(unsigned long request, void* argument) override {
        int result = sim::SimMediaDevice::Ioctl(request, argument);
        auto* topology = static_cast<media_v2_topology*>(argument);
        if (result == 0 && request == MEDIA_IOC_G_TOPOLOGY && topology->ptr_entities != 0) {
            topology->num_entities += 1000;
            topology->num_interfaces += 1000;
            topology->num_pads += 1000;
            topology->num_links += 1000;
        }
        return result;
    }
};

TEST(MediaDevice, RecordsAreReadOnlyAsFarAsTheyWereAllocated) {
    sim::SimSystem system;
    auto node = std::make_shared<OvercountingMediaNode>();
    system.AddDevice("/dev/media0", node, makedev(237, 0));
    MediaTopology& topology = node->Topology();
    MediaTopology::Entity sensor =
        topology.AddEntity("zeps 2-0042", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity capture = topology.AddEntity("capture", MEDIA_ENT_F_IO_V4L, {kSink});
    topology.AddLink(sensor, 0, capture, 0);

    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(media.entities.size(), 2u);
    // Only the allocated records are read: 2 entities, 2 pads and 1 link make 5 objects. No
    // interfaces exist because no nodes were added.
    EXPECT_EQ(media.objects.size(), 5u);
}

TEST(MediaDevice, DeviceNodesAreNamedFromDev) {
    SensorBoard board;
    // udev's name for the sensor node is a link; the numbers lead to the link's target.
    board.system.RemoveDevice("/dev/v4l-subdev0");
    // The sensor's node is moved to another path under /dev. Naming finds it by device number, so
    // the name follows the link to its target.
    board.system.AddDevice("/dev/v4l/subdev-sensor", board.sensorNode, makedev(81, 0));
    board.system.MakeSymlink("/dev/sensor0", "v4l/subdev-sensor");
    // The capture node is missing from /dev.
    board.system.RemoveDevice("/dev/video0");

    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    EXPECT_EQ(media.getEntityByName("zeps 2-0042")->deviceNode, "v4l/subdev-sensor");
    // With no /dev entry for the capture node its name stays empty, while its device numbers
    // remain.
    EXPECT_EQ(media.getEntityByName("capture")->deviceNode, "");
    EXPECT_EQ(media.getEntityByName("capture")->minor, 2u);  // the numbers stay
}

TEST(MediaDevice, NodeNamingWithoutDevPrintsWhy) {
    sim::SimSystem system;
    // An entity can be built on its own, without a device.
    MediaEntity entity(nullptr, 1, "zeps", 0, MediaEntity::Type::V4L2Subdevice);
    // With /dev gone the directory scan cannot start, so naming prints why and returns an empty
    // name.
    std::filesystem::remove_all(system.HostPath("/dev"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(entity.getDeviceNodeName(81, 0), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to open directory: No such file or directory\n");
}

TEST(MediaDevice, VideoNodesArePairedWithTheirEntitiesByDeviceNumber) {
    SensorBoard board;
    board.system.WriteFile("/dev/notes", "");
    board.system.AddDevice("/dev/video0-alias", board.captureNode, makedev(81, 2));
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);

    ::testing::internal::CaptureStderr();
    // Each path is checked in turn. A missing path and a file that is not a char device are
    // reported on stderr and skipped, and the sub-device matches no video-device entity.
    auto found = media.getEntityByVideoNodes(
        {"/dev/missing", "/dev/notes", "/dev/v4l-subdev0", "/dev/video0", "/dev/video0-alias"});
    std::string errors = ::testing::internal::GetCapturedStderr();

    // The sub-device is no video node; of two paths to one device the later one stays.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.count("/dev/video0-alias"), 1u);
    EXPECT_EQ(found["/dev/video0-alias"], media.getEntityByName("capture"));
    EXPECT_NE(errors.find("/dev/missing: No such file or directory\n"), std::string::npos);
    EXPECT_NE(errors.find("/dev/notes: not a char device\n"), std::string::npos);
}

TEST(MediaDevice, SetDeviceNodeNeedsReadAndWriteAccess) {
    sim::SimSystem system;
    // An empty regular file is enough, since setDeviceNode asks only for read and write access.
    system.WriteFile("/dev/v4l-subdev4", "");
    MediaEntity entity(nullptr, 1, "zeps", 0, MediaEntity::Type::V4L2Subdevice);
    // A failed check leaves deviceNode unchanged.
    EXPECT_EQ(entity.setDeviceNode("/dev/missing"), -ENOENT);
    EXPECT_EQ(entity.deviceNode, "");
    EXPECT_EQ(entity.setDeviceNode("/dev/v4l-subdev4"), 0);
    EXPECT_EQ(entity.deviceNode, "/dev/v4l-subdev4");
}

TEST(MediaDevice, LinkSetupSendsTheLinkAndKeepsTheFlagsTheKernelTook) {
    SensorBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    libCamera::MediaLink* capture = media.link("csi2-rx", 1, "capture", 0);
    libCamera::MediaLink* sensor = media.link("zeps 2-0042", 0, "csi2-rx", 0);

    // Without an open descriptor the setup fails with -EBADF before anything reaches the kernel.
    EXPECT_EQ(capture->setEnabled(true), -EBADF);  // no descriptor held
    EXPECT_TRUE(board.world.Media().LinkSetups().empty());

    ASSERT_EQ(media.open(), 0);
    ASSERT_EQ(capture->setEnabled(true), 0);
    EXPECT_EQ(capture->flags, MEDIA_LNK_FL_ENABLED);
    ASSERT_EQ(board.world.Media().LinkSetups().size(), 1u);
    // The request names both ends by entity id, pad index and pad flags, together with the new
    // link flags.
    media_link_desc sent = board.world.Media().LinkSetups()[0];
    EXPECT_EQ(sent.source.entity, board.receiver.id);
    EXPECT_EQ(sent.source.index, 1);
    EXPECT_EQ(sent.source.flags, MEDIA_PAD_FL_SOURCE);
    EXPECT_EQ(sent.sink.entity, board.capture.id);
    EXPECT_EQ(sent.sink.index, 0);
    EXPECT_EQ(sent.sink.flags, MEDIA_PAD_FL_SINK);
    EXPECT_EQ(sent.flags, MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(board.world.Topology().FindDataLink(board.receiver.id, 1, board.capture.id, 0)->flags,
              MEDIA_LNK_FL_ENABLED);

    // The kernel refuses to change an immutable link; the flags stay.
    EXPECT_EQ(sensor->setEnabled(false), -EINVAL);
    EXPECT_EQ(sensor->flags, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
}

TEST(MediaDevice, DisableLinksLeavesImmutableLinksAndStopsAtTheFirstError) {
    SensorBoard board;
    MediaTopology::Entity second = board.world.AddEntity("capture2", MEDIA_ENT_F_IO_V4L, {kSink});
    board.world.Topology().AddLink(board.receiver, 1, second, 0, MEDIA_LNK_FL_ENABLED);
    board.world.Topology().FindDataLink(board.receiver.id, 1, board.capture.id, 0)->flags |=
        MEDIA_LNK_FL_ENABLED;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    ASSERT_EQ(media.open(), 0);

    // One setup goes out for each of the two mutable links, and the immutable sensor link is left
    // alone.
    EXPECT_EQ(media.disableLinks(), 0);
    EXPECT_EQ(board.world.Media().LinkSetups().size(), 2u);
    EXPECT_EQ(media.link("csi2-rx", 1, "capture", 0)->flags, 0u);
    EXPECT_EQ(media.link("csi2-rx", 1, "capture2", 0)->flags, 0u);
    EXPECT_EQ(media.link("zeps 2-0042", 0, "csi2-rx", 0)->flags,
              MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);

    board.system.SetIoctlError("/dev/media0", MEDIA_IOC_SETUP_LINK, EBUSY);
    // Both mutable links are already disabled, yet the call still reaches the kernel and returns
    // the refused setup's error.
    EXPECT_EQ(media.disableLinks(), -EBUSY);
}

// Two sensors behind a crossbar whose routing table sends only the second one on.
struct CrossbarBoard {
    // All three data links start with no flags. The crossbar's pads 0 and 1 are sinks and pad 2 is
    // its source, and the single route carries sink pad 1 to source pad 2, so only the second
    // sensor is sent on.
    sim::SimSystem system;
    MediaWorld world{system};
    MediaTopology::Entity first = world.AddEntity("zeps 2-0042", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity second =
        world.AddEntity("ov5640 3-003c", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity crossbar =
        world.AddEntity("crossbar", MEDIA_ENT_F_VID_MUX, {kSink, kSink, kSource});
    MediaTopology::Entity capture = world.AddEntity("capture", MEDIA_ENT_F_IO_V4L, {kSink});
    std::shared_ptr<sim::SimSubdevice> firstNode = world.AddSubdevice(first, "v4l-subdev0");
    std::shared_ptr<sim::SimSubdevice> secondNode = world.AddSubdevice(second, "v4l-subdev1");
    std::shared_ptr<sim::SimSubdevice> crossbarNode = world.AddSubdevice(crossbar, "v4l-subdev2");
    std::shared_ptr<sim::SimV4L2Device> captureNode = world.AddVideoNode(capture, "video0");

    CrossbarBoard() {
        world.Topology().AddLink(first, 0, crossbar, 0);
        world.Topology().AddLink(second, 0, crossbar, 1);
        world.Topology().AddLink(crossbar, 2, capture, 0);
        crossbarNode->SetRouting(sim::SimSubdevice::Routing::Current, {Route(1, 0, 2, 0)});
    }
};

TEST(MediaDevice, LinkWalkAnswersTheMostUpstreamMatchOnTheFirstPath) {
    SensorBoard board;
    // The receiver's name matches too; the sensor upstream of it wins.
    std::strcpy(board.world.Topology().entities[1].name, "zeps-csi2-rx");
    board.world.Topology().Changed();
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    MediaEntity* capture = media.getEntityByName("capture");
    // The link walk goes upstream past the matching receiver and answers with the sensor at the
    // top of the path.
    EXPECT_EQ(media.getSensorEntityIdxByEntity(kSensorPattern, capture),
              static_cast<int>(board.sensor.id));
    // The routing walk answers the first match it reaches.
    EXPECT_EQ(media.getSendorEntityIdByRoute(kSensorPattern, capture),
              static_cast<int>(board.receiver.id));
    // With no match on the path, or no start entity, the walk returns -1.
    EXPECT_EQ(media.getSensorEntityIdxByEntity("imx", capture), -1);
    EXPECT_EQ(media.getSensorEntityIdxByEntity(kSensorPattern, nullptr), -1);
    // A pattern that is no regular expression matches nothing.
    EXPECT_EQ(media.getSensorEntityIdxByEntity("(zeps", capture), -1);
}

TEST(MediaDevice, LinkWalkFollowsEveryLinkWhateverItsState) {
    CrossbarBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    // Links are disabled and the crossbar routes the second sensor, but the link walk takes the
    // first path it finds.
    EXPECT_EQ(media.getSensorEntityIdxByEntity(kSensorPattern, media.getEntityByName("capture")),
              static_cast<int>(board.first.id));
}

TEST(MediaDevice, RoutingWalkFollowsTheCrossbarsRoutes) {
    CrossbarBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    // The route on source pad 2 leads back to sink pad 1 and from there along the link to the
    // second sensor. The crossbar's node is opened to read its routes and closed again afterwards.
    EXPECT_EQ(media.getSendorEntityIdByRoute(kSensorPattern, media.getEntityByName("capture")),
              static_cast<int>(board.second.id));
    EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);

    // Routes that leave from another source stream, or name a pad the entity lacks, lead nowhere.
    board.crossbarNode->SetRouting(sim::SimSubdevice::Routing::Current,
                                   {Route(7, 0, 2, 0), Route(0, 0, 1, 0)});
    EXPECT_EQ(media.getSendorEntityIdByRoute(kSensorPattern, media.getEntityByName("capture")), -1);
}

TEST(MediaDevice, RoutingWalkStopsAtASubdeviceWithoutRouting) {
    CrossbarBoard board;
    board.crossbarNode->SetRouting(sim::SimSubdevice::Routing::None);
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(media.getSendorEntityIdByRoute(kSensorPattern, media.getEntityByName("capture")), -1);
    // The failed routing query is printed to stdout, and the walk gives up with -1.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VIDIOC_SUBDEV_G_ROUTING failed: Inappropriate ioctl for device\n");
}

TEST(MediaDevice, WalksEndOnALoop) {
    sim::SimSystem system;
    MediaWorld world(system);
    // The entities form a loop a→b→a with routes through both, and neither name matches the
    // pattern.
    MediaTopology::Entity a = world.AddEntity("a", MEDIA_ENT_F_VID_MUX, {kSink, kSource});
    MediaTopology::Entity b = world.AddEntity("b", MEDIA_ENT_F_VID_MUX, {kSink, kSource});
    world.AddSubdevice(a, "v4l-subdev0")
        ->SetRouting(sim::SimSubdevice::Routing::Current, {Route(0, 0, 1, 0)});
    world.AddSubdevice(b, "v4l-subdev1")
        ->SetRouting(sim::SimSubdevice::Routing::Current, {Route(0, 0, 1, 0)});
    world.Topology().AddLink(a, 1, b, 0);
    world.Topology().AddLink(b, 1, a, 0);
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    // The link walk, the routing walk and the format walk each stop with -1 rather than going
    // round the loop.
    EXPECT_EQ(media.getSensorEntityIdxByEntity(kSensorPattern, media.entities[0]), -1);
    EXPECT_EQ(media.getSendorEntityIdByRoute(kSensorPattern, media.entities[0]), -1);
    EXPECT_EQ(media.setFormatbyEntityID(kSensorPattern, media.entities[0], {}), -1);
}

TEST(MediaDevice, SetFormatWalkSetsEveryRoutedPadUpToTheSensor) {
    CrossbarBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    KxFormat format;
    format.width = 1920;
    format.height = 1080;
    format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY;
    ASSERT_EQ(media.setFormatbyEntityID(kSensorPattern, media.getEntityByName("capture"), format),
              0);

    // The format is set on the route's sink pad 1 and then on its source pad 2, before the walk
    // moves upstream.
    auto crossbarSets = board.crossbarNode->FormatSets();
    ASSERT_EQ(crossbarSets.size(), 2u);
    EXPECT_EQ(crossbarSets[0].request.pad, 1u);  // the route's sink, then its source
    EXPECT_EQ(crossbarSets[1].request.pad, 2u);
    auto sensorSets = board.secondNode->FormatSets();
    ASSERT_EQ(sensorSets.size(), 1u);
    EXPECT_EQ(sensorSets[0].request.pad, 0u);
    // The sensor gets the active format, with the code that UYVY maps to in
    // SetFormatMapsTheImageFormatToAMediaBusCode.
    EXPECT_EQ(sensorSets[0].request.which, static_cast<uint32_t>(V4L2_SUBDEV_FORMAT_ACTIVE));
    EXPECT_EQ(sensorSets[0].request.format.code, 0x200Fu);
    EXPECT_EQ(sensorSets[0].request.format.width, 1920u);
    // The first sensor is off the route, so it is never touched.
    EXPECT_TRUE(board.firstNode->FormatSets().empty());
}

TEST(MediaDevice, SetFormatWalkFailsWhenNoSensorTookTheFormat) {
    struct Case {
        const char* name;
        void (*arrange)(CrossbarBoard&);
        const char* printed;
    };
    // Each failure ends the walk with -1. The routing failure prints both the query's message and
    // the walk's own. An empty routing table simply leads to no sensor and prints nothing.
    const Case cases[] = {
        {"sensor refuses",
         [](CrossbarBoard& b) {
             b.system.SetIoctlError("/dev/v4l-subdev1", KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
         },
         "Failed to set format: Invalid argument\n"},
        {"crossbar refuses",
         [](CrossbarBoard& b) {
             b.system.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_FMT, EBUSY);
         },
         "Failed to set format: Device or resource busy\n"},
        {"no routing",
         [](CrossbarBoard& b) { b.crossbarNode->SetRouting(sim::SimSubdevice::Routing::None); },
         "VIDIOC_SUBDEV_G_ROUTING failed: Inappropriate ioctl for device\n"
         "Failed to get routing: Inappropriate ioctl for device\n"},
        {"no route to a sensor",
         [](CrossbarBoard& b) {
             b.crossbarNode->SetRouting(sim::SimSubdevice::Routing::Current, {});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossbarBoard board;
        c.arrange(board);
        MediaDevice media("/dev/media0");
        ASSERT_EQ(media.populate(), 0);
        KxFormat format;
        format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        ::testing::internal::CaptureStdout();
        int result =
            media.setFormatbyEntityID(kSensorPattern, media.getEntityByName("capture"), format);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, -1);
    }
}

TEST(MediaDevice, SetFormatMapsTheImageFormatToAMediaBusCode) {
    SensorBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    MediaEntity* sensor = media.getEntityByName("zeps 2-0042");
    struct Case {
        KX_IMAGE_FORMAT format;
        uint32_t code;
        const char* printed;
    };
    // The last case prints "Invalid format", yet the test still expects a return of 0 and a
    // request that carries the code listed here.
    const Case cases[] = {
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 0x2008, ""},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 0x200F, ""},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, 0x3231564E, ""},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG, 0x4001, ""},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR, 0x0001, "Invalid format\n"},
    };
    for (const Case& c : cases) {
        KxFormat format;
        format.width = 1280;
        format.height = 720;
        format.format = c.format;
        ::testing::internal::CaptureStdout();
        // The sub-device is opened for each request and closed afterwards, and the which value
        // given is sent as it is.
        EXPECT_EQ(media.v4l2_subdev_set_format(sensor, format, 0, 0, V4L2_SUBDEV_FORMAT_TRY), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        const KxSubdevFormat sent = board.sensorNode->FormatSets().back().request;
        EXPECT_EQ(sent.format.code, c.code);
        EXPECT_EQ(sent.format.width, 1280u);
        EXPECT_EQ(sent.format.height, 720u);
        EXPECT_EQ(sent.format.field, static_cast<uint32_t>(V4L2_FIELD_NONE));
        EXPECT_EQ(sent.which, static_cast<uint32_t>(V4L2_SUBDEV_FORMAT_TRY));
    }
    EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
}

TEST(MediaDevice, GetFormatReadsThePadsFormat) {
    SensorBoard board;
    v4l2_mbus_framefmt active{};
    active.width = 640;
    active.height = 480;
    active.code = 0x2008;
    board.sensorNode->SetActiveFormat(0, 0, active);
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    MediaEntity* sensor = media.getEntityByName("zeps 2-0042");

    v4l2_mbus_framefmt read{};
    ::testing::internal::CaptureStdout();
    // The entity's node name is printed before the node is opened.
    EXPECT_EQ(media.v4l2_subdev_get_format(sensor, &read, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "deviceNode: v4l-subdev0\n");
    EXPECT_EQ(read.width, 640u);
    EXPECT_EQ(read.code, 0x2008u);
    // A pad the sensor lacks gives -EINVAL.
    EXPECT_EQ(media.v4l2_subdev_get_format(sensor, &read, 3, 0, V4L2_SUBDEV_FORMAT_ACTIVE),
              -EINVAL);

    board.system.RemoveDevice("/dev/v4l-subdev0");
    ::testing::internal::CaptureStdout();
    // Once the node is gone, the open error comes back negated and is printed after the node name.
    EXPECT_EQ(media.v4l2_subdev_get_format(sensor, &read, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE),
              -ENOENT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "deviceNode: v4l-subdev0\nopen failed: No such file or directory\n");
}

TEST(MediaDevice, RoutingTableIsReadWithItsLength) {
    using Routing = sim::SimSubdevice::Routing;
    struct Case {
        const char* name;
        Routing kind;
        std::vector<KxSubdevRoute> routes;
        std::vector<KxSubdevRoute> growth;
        int result;
        unsigned count;
        const char* printed;
    };
    const std::vector<KxSubdevRoute> two = {Route(0, 0, 2, 0), Route(1, 0, 2, 1)};
    // A routing table is read in two queries, one for its length and then one with an array of
    // that size. NoSpaceWhenShort answers a short array with ENOSPC, while Current fills what fits
    // and reports the length.
    const Case cases[] = {
        {"reports its length", Routing::Current, two, {}, 0, 2, ""},
        {"refuses a short array", Routing::NoSpaceWhenShort, two, {}, 0, 2, ""},
        {"empty", Routing::Current, {}, {}, 0, 0, ""},
        // A table that grows between the two queries fills only the array given.
        {"grows, reporting its length", Routing::Current, two, {Route(0, 1, 2, 2)}, 0, 2, ""},
        {"grows, refusing the short array",
         Routing::NoSpaceWhenShort,
         two,
         {Route(0, 1, 2, 2)},
         -ENOSPC,
         0,
         "VIDIOC_SUBDEV_G_ROUTING failed: No space left on device\n"},
        {"no routing",
         Routing::None,
         {},
         {},
         -ENOTTY,
         0,
         "VIDIOC_SUBDEV_G_ROUTING failed: Inappropriate ioctl for device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossbarBoard board;
        board.crossbarNode->SetRouting(c.kind, c.routes);
        // An empty growth list leaves the table as it is.
        board.crossbarNode->GrowRoutingAfterNextQuery(c.growth);
        MediaDevice media("/dev/media0");
        ASSERT_EQ(media.populate(), 0);
        // Both outputs start with values that can be told apart, so the test can see that the call
        // overwrites them; routes must end up null whenever count is 0.
        KxSubdevRoute* routes = reinterpret_cast<KxSubdevRoute*>(1);
        unsigned count = 99;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(media.v4l2_subdev_get_routing(media.getEntityByName("crossbar"), &routes, &count),
                  c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(routes == nullptr, c.count == 0);
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(routes[i].sink_pad, c.routes[i].sink_pad);
            EXPECT_EQ(routes[i].source_stream, c.routes[i].source_stream);
        }
        // The table comes back in memory that the caller frees with free.
        std::free(routes);
        EXPECT_EQ(board.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MediaDevice, RoutingQueryOnAMissingNodeSaysSo) {
    CrossbarBoard board;
    MediaDevice media("/dev/media0");
    ASSERT_EQ(media.populate(), 0);
    board.system.SetOpenError("/dev/v4l-subdev2", EACCES);
    KxSubdevRoute* routes = nullptr;
    unsigned count = 0;
    ::testing::internal::CaptureStdout();
    // The open error comes back negated and the routes pointer is left unset.
    EXPECT_EQ(media.v4l2_subdev_get_routing(media.getEntityByName("crossbar"), &routes, &count),
              -EACCES);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open failed: Permission denied\n");
    EXPECT_EQ(routes, nullptr);
}

// On this machine there is no media controller at all.
TEST(MediaDevice, RealSystemHasNoMediaNode) {
    if (::access("/dev/media0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a media node";
    }
    // No SimSystem is built here, so populate looks for the node on the host itself and reports
    // that it is missing.
    MediaDevice media("/dev/media0");
    EXPECT_EQ(media.populate(), -ENOENT);
}

}  // namespace
