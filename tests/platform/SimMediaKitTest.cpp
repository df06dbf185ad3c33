// The simulated media world's own promises, where the library does not yet exercise them: the
// kernel's rules for topology queries and link setup, and the sub-device node's per-file state.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "sim/MediaWorld.h"

namespace {

using sim::MediaTopology;
using sim::MediaWorld;
using sim::SimSubdevice;

// These pad flags fill the per-pad lists given to AddEntity.
constexpr uint32_t kSink = MediaWorld::kSink;
constexpr uint32_t kSource = MediaWorld::kSource;

// Returns 0 or the errno, so each check compares directly against the error code the kernel would
// give.
int Request(const UniqueFd& fd, unsigned long request, void* argument) {
    return SystemCalls::Current().Ioctl(fd.Get(), request, argument) == 0 ? 0 : errno;
}

UniqueFd Open(const std::string& path) {
    return UniqueFd(SystemCalls::Current().Open(path, O_RDWR));
}

TEST(SimMediaKit, TopologyQueriesFollowTheKernelsRules) {
    sim::SimSystem system;
    MediaWorld world(system);
    MediaTopology::Entity sensor = world.AddEntity("sensor", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity capture = world.AddEntity("capture", MEDIA_ENT_F_IO_V4L, {kSink});
    world.AddVideoNode(capture, "video0");
    world.Topology().AddLink(sensor, 0, capture, 0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
    UniqueFd media = Open("/dev/media0");

    // Without arrays only the counts come back.
    media_v2_topology counts{};
    // With no array pointers set, only the counts and the version are filled in. The single
    // interface is the video0 node, and its link to the capture entity counts as a link.
    ASSERT_EQ(Request(media, MEDIA_IOC_G_TOPOLOGY, &counts), 0);
    EXPECT_EQ(counts.num_entities, 2u);
    EXPECT_EQ(counts.num_interfaces, 1u);
    EXPECT_EQ(counts.num_pads, 2u);
    EXPECT_EQ(counts.num_links, 2u);  // the interface link and the data link
    EXPECT_EQ(counts.topology_version, world.Topology().version);

    // Arrays too short for the records are refused and the request is left as it was.
    std::vector<media_v2_entity> entities(1);
    // Two entities exist but only one record fits, so the call gives ENOSPC. The count stays at 1
    // and the version stays 0, showing that nothing was written back.
    media_v2_topology shortRequest{};
    shortRequest.num_entities = 1;
    shortRequest.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
    EXPECT_EQ(Request(media, MEDIA_IOC_G_TOPOLOGY, &shortRequest), ENOSPC);
    EXPECT_EQ(shortRequest.num_entities, 1u);
    EXPECT_EQ(shortRequest.topology_version, 0u);

    entities.resize(2);
    std::vector<media_v2_link> links(2);
    // Copying counts gives array sizes that fit. The interface and pad pointers stay zero, and
    // that alone does not make the call fail.
    media_v2_topology full = counts;
    full.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
    full.ptr_links = reinterpret_cast<uintptr_t>(links.data());
    ASSERT_EQ(Request(media, MEDIA_IOC_G_TOPOLOGY, &full), 0);
    EXPECT_STREQ(entities[1].name, "capture");
    // Records come in creation order. links[0] is the interface link, which carries the interface
    // flag along with the enabled and immutable bits. links[1] is the sensor-to-capture data link.
    EXPECT_EQ(links[0].flags,
              MEDIA_LNK_FL_INTERFACE_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
    EXPECT_EQ(links[1].source_id, sensor.pads[0]);
    EXPECT_EQ(links[1].sink_id, capture.pads[0]);
    // Ids are unique across kinds and carry the kind in their top byte.
    EXPECT_EQ(sensor.id >> 24, 0u);
    EXPECT_EQ(sensor.pads[0] >> 24, 1u);
    EXPECT_EQ(links[1].id >> 24, 2u);

    // Any change to the topology changes the version. A client can therefore tell whether two
    // queries saw the same graph.
    uint64_t before = world.Topology().version;
    world.AddEntity("lens", MEDIA_ENT_F_LENS, {});
    EXPECT_NE(world.Topology().version, before);
}

TEST(SimMediaKit, LinkSetupChangesOnlyTheEnabledBitOfMutableLinks) {
    sim::SimSystem system;
    MediaWorld world(system);
    MediaTopology::Entity a = world.AddEntity("a", MEDIA_ENT_F_CAM_SENSOR, {kSource});
    MediaTopology::Entity b = world.AddEntity("b", MEDIA_ENT_F_IO_V4L, {kSink});
    world.Topology().AddLink(a, 0, b, 0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);
    UniqueFd media = Open("/dev/media0");
    // The link always runs from a's pad 0. sinkIndex picks b's pad, and b has only pad 0.
    auto setup = [&](uint32_t sinkIndex, uint32_t flags) {
        media_link_desc link{};
        link.source = {a.id, 0, MEDIA_PAD_FL_SOURCE, {}};
        link.sink = {b.id, static_cast<uint16_t>(sinkIndex), MEDIA_PAD_FL_SINK, {}};
        link.flags = flags;
        return Request(media, MEDIA_IOC_SETUP_LINK, &link);
    };
    // Asking for the flags the link already has succeeds. Clearing the enabled bit of an immutable
    // link is refused, as is a link that does not exist. All three requests are recorded, the
    // refused ones too.
    EXPECT_EQ(setup(0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE), 0);  // no change asked
    EXPECT_EQ(setup(0, MEDIA_LNK_FL_IMMUTABLE), EINVAL);
    EXPECT_EQ(setup(1, MEDIA_LNK_FL_ENABLED), EINVAL);  // no such link
    EXPECT_EQ(world.Media().LinkSetups().size(), 3u);
    EXPECT_EQ(world.Topology().FindDataLink(a.id, 0, b.id, 0)->flags,
              MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE);

    // Setting the flags directly makes the link mutable and disabled. Enabling it then sets only
    // the enabled bit, while any other bit in the request is refused.
    world.Topology().FindDataLink(a.id, 0, b.id, 0)->flags = 0;
    EXPECT_EQ(setup(0, MEDIA_LNK_FL_ENABLED), 0);
    EXPECT_EQ(world.Topology().FindDataLink(a.id, 0, b.id, 0)->flags, MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(setup(0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_DYNAMIC), EINVAL);
}

// A crossbar with two sink pads routed to two streams of its source pad.
struct Crossbar {
    // The fields are built in declaration order, and each one uses the one before it, so the order
    // must stay. Pads 0 and 1 are sinks and pad 2 is the source.
    sim::SimSystem system;
    MediaWorld world{system};
    MediaTopology::Entity entity =
        world.AddEntity("crossbar", MEDIA_ENT_F_VID_MUX, {kSink, kSink, kSource});
    std::shared_ptr<SimSubdevice> node = world.AddSubdevice(entity, "v4l-subdev0");

    Crossbar() {
        // Each route reads sink pad, sink stream, source pad, source stream. Sink 0 feeds stream 0
        // of pad 2, and sink 1 feeds stream 1.
        node->SetRouting(SimSubdevice::Routing::Current,
                         {{0, 0, 2, 0, KX_SUBDEV_ROUTE_FL_ACTIVE, {}},
                          {1, 0, 2, 1, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}});
        // A code with no which listed shows for both ACTIVE and TRY. The third code is TRY-only,
        // so TRY on pad 2 stream 0 gives {0x2008, 0x4001} while ACTIVE gives {0x2008}.
        node->AddCode({2, 0, std::nullopt, 0x2008, {{1920, 1080, {{1, 30}, {1, 60}}}}});
        node->AddCode({2, 1, std::nullopt, 0x200F, {{1280, 720, {{1, 30}}}}});
        node->AddCode({2, 0, V4L2_SUBDEV_FORMAT_TRY, 0x4001, {{640, 480, {{1, 15}}}}});
    }
};

TEST(SimMediaKit, SubdeviceEnumeratesPerPadStreamAndWhich) {
    Crossbar crossbar;
    UniqueFd fd = Open("/dev/v4l-subdev0");
    KxSubdevClientCapability caps{KX_SUBDEV_CLIENT_CAP_STREAMS};
    // The streams capability must be set first, or the stream field of the queries below is
    // ignored.
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_S_CLIENT_CAP, &caps), 0);

    // Collects codes from index 0 upward until the node refuses an index.
    auto codes = [&](uint32_t pad, uint32_t stream, uint32_t which) {
        std::vector<uint32_t> found;
        for (uint32_t index = 0;; ++index) {
            KxSubdevMbusCodeEnum request{};
            request.pad = pad;
            request.stream = stream;
            request.which = which;
            request.index = index;
            if (Request(fd, KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE, &request) != 0) {
                return found;
            }
            found.push_back(request.code);
        }
    };
    EXPECT_EQ(codes(2, 0, V4L2_SUBDEV_FORMAT_ACTIVE), std::vector<uint32_t>{0x2008});
    EXPECT_EQ(codes(2, 0, V4L2_SUBDEV_FORMAT_TRY), (std::vector<uint32_t>{0x2008, 0x4001}));
    EXPECT_EQ(codes(2, 1, V4L2_SUBDEV_FORMAT_ACTIVE), std::vector<uint32_t>{0x200F});
    EXPECT_TRUE(codes(2, 2, V4L2_SUBDEV_FORMAT_ACTIVE).empty());  // no route carries stream 2

    // Stream 1's single code lists one size, 1280x720, so index 1 is refused.
    KxSubdevFrameSizeEnum size{};
    size.pad = 2;
    size.stream = 1;
    size.code = 0x200F;
    size.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_ENUM_FRAME_SIZE, &size), 0);
    EXPECT_EQ(size.max_width, 1280u);
    size.index = 1;
    EXPECT_EQ(Request(fd, KX_VIDIOC_SUBDEV_ENUM_FRAME_SIZE, &size), EINVAL);

    KxSubdevFrameIntervalEnum interval{};
    interval.pad = 2;
    interval.code = 0x2008;
    interval.width = 1920;
    interval.height = 1080;
    interval.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    // Index 1 of the 1920x1080 intervals is 1/60. 1280 is not a listed width for that code, so the
    // query is refused.
    interval.index = 1;
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, &interval), 0);
    EXPECT_EQ(interval.interval.denominator, 60u);
    interval.width = 1280;
    EXPECT_EQ(Request(fd, KX_VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, &interval), EINVAL);
}

TEST(SimMediaKit, ClientCapabilitiesBelongToTheOpenFile) {
    Crossbar crossbar;
    UniqueFd withStreams = Open("/dev/v4l-subdev0");
    UniqueFd without = Open("/dev/v4l-subdev0");
    // Bit 40 is not a known capability. The call drops it and writes back only the streams bit.
    KxSubdevClientCapability caps{KX_SUBDEV_CLIENT_CAP_STREAMS | (1ull << 40)};
    ASSERT_EQ(Request(withStreams, KX_VIDIOC_SUBDEV_S_CLIENT_CAP, &caps), 0);
    EXPECT_EQ(caps.capabilities, KX_SUBDEV_CLIENT_CAP_STREAMS);  // unknown bits dropped
    // The read starts with every bit set, so a zero result shows the second file really reports no
    // capabilities.
    KxSubdevClientCapability read{~0ull};
    ASSERT_EQ(Request(without, KX_VIDIOC_SUBDEV_G_CLIENT_CAP, &read), 0);
    EXPECT_EQ(read.capabilities, 0u);

    // Without the capability the kernel treats every stream as stream 0.
    for (const UniqueFd* fd : {&withStreams, &without}) {
        KxSubdevFormat format{};
        format.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        format.pad = 2;
        format.stream = 1;
        // Both files ask for stream 1. The file with streams stores 1280 there, while the other's
        // 640 lands on stream 0.
        format.format.width = fd == &withStreams ? 1280 : 640;
        ASSERT_EQ(Request(*fd, KX_VIDIOC_SUBDEV_S_FMT, &format), 0);
    }
    EXPECT_EQ(crossbar.node->ActiveFormat(2, 1)->width, 1280u);
    EXPECT_EQ(crossbar.node->ActiveFormat(2, 0)->width, 640u);
    // The recorded request shows stream 0, the stream used once the request was rewritten, not the
    // 1 that was sent.
    EXPECT_EQ(crossbar.node->FormatSets()[1].request.stream, 0u);

    // A new open file starts without capabilities, even under a reused descriptor.
    int number = withStreams.Get();
    // Closing frees the lowest descriptor number, so the next open gets it back. Its capabilities
    // must still start at zero.
    withStreams.Reset();
    UniqueFd reopened = Open("/dev/v4l-subdev0");
    ASSERT_EQ(reopened.Get(), number);
    EXPECT_EQ(crossbar.node->ClientCapabilities(number), 0u);
}

TEST(SimMediaKit, FrameIntervalsHeedWhichOnlyWhenTheFileSaysSo) {
    Crossbar crossbar;
    UniqueFd fd = Open("/dev/v4l-subdev0");
    KxSubdevFrameInterval interval{};
    interval.pad = 2;
    interval.interval = {1, 15};
    interval.which = V4L2_SUBDEV_FORMAT_TRY;
    // Without INTERVAL_USES_WHICH, the TRY request changes the active interval to 1/15.
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL, &interval), 0);
    EXPECT_EQ(crossbar.node->ActiveInterval(2, 0)->denominator, 15u);  // taken as active

    KxSubdevClientCapability caps{KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH};
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_S_CLIENT_CAP, &caps), 0);
    interval.interval = {1, 60};
    interval.which = V4L2_SUBDEV_FORMAT_TRY;  // the kernel wrote back the which it used
    // Once the capability is set, the TRY request leaves the active 1/15 in place. The 1/60 is
    // kept separately and read back through TRY.
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL, &interval), 0);
    EXPECT_EQ(crossbar.node->ActiveInterval(2, 0)->denominator, 15u);
    KxSubdevFrameInterval read{};
    read.pad = 2;
    read.which = V4L2_SUBDEV_FORMAT_TRY;
    ASSERT_EQ(Request(fd, KX_VIDIOC_SUBDEV_G_FRAME_INTERVAL, &read), 0);
    EXPECT_EQ(read.interval.denominator, 60u);
    EXPECT_EQ(crossbar.node->IntervalSets().size(), 2u);
}

TEST(SimMediaKit, RoutingIsSetAsTheKernelChecksIt) {
    Crossbar crossbar;
    UniqueFd fd = Open("/dev/v4l-subdev0");
    // The vector is padded to at least room entries, so the buffer covers len_routes. num_routes
    // counts the padded size.
    auto setRouting = [&](std::vector<KxSubdevRoute> routes, uint32_t room) {
        routes.resize(std::max<size_t>(routes.size(), room));
        KxSubdevRouting request{};
        request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        request.num_routes = static_cast<uint32_t>(routes.size());
        request.len_routes = room;
        request.routes = reinterpret_cast<uintptr_t>(routes.data());
        return Request(fd, KX_VIDIOC_SUBDEV_S_ROUTING, &request);
    };
    // An active format on pad 2 stream 0 is set first, so the test can see whether the new routing
    // clears it.
    v4l2_mbus_framefmt format{};
    format.width = 640;
    crossbar.node->SetActiveFormat(2, 0, format);

    // The refused requests leave the original two routes in place.
    EXPECT_EQ(setRouting({{2, 0, 0, 0, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}}, 1), EINVAL);  // reversed
    EXPECT_EQ(setRouting({{0, 0, 5, 0, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}}, 1), EINVAL);  // no pad 5
    EXPECT_EQ(setRouting({{0, 0, 2, 0, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}}, 0), EINVAL);  // no room
    EXPECT_EQ(crossbar.node->Routes().size(), 2u);

    // Routing sink pad 1 to stream 3 of pad 2 replaces both earlier routes.
    ASSERT_EQ(setRouting({{1, 0, 2, 3, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}}, 1), 0);
    ASSERT_EQ(crossbar.node->Routes().size(), 1u);
    EXPECT_EQ(crossbar.node->Routes()[0].source_stream, 3u);
    EXPECT_FALSE(crossbar.node->ActiveFormat(2, 0));     // new routing, fresh stream configuration
    EXPECT_EQ(crossbar.node->RoutingSets().size(), 3u);  // the refused ones too

    // With routing turned off the node rejects the request with ENOTTY, as it does for an ioctl it
    // does not implement.
    crossbar.node->SetRouting(SimSubdevice::Routing::None);
    EXPECT_EQ(setRouting({}, 0), ENOTTY);
}

TEST(SimMediaKit, SubdeviceControls) {
    Crossbar crossbar;
    crossbar.node->AddControl(V4L2_CID_EXPOSURE, 100);
    UniqueFd fd = Open("/dev/v4l-subdev0");
    // The control starts at 100 and is set to 250, and reading it back returns 250.
    v4l2_control control{V4L2_CID_EXPOSURE, 250};
    ASSERT_EQ(Request(fd, VIDIOC_S_CTRL, &control), 0);
    control.value = 0;
    ASSERT_EQ(Request(fd, VIDIOC_G_CTRL, &control), 0);
    EXPECT_EQ(control.value, 250);
    control.id = V4L2_CID_GAIN;
    // The node has no gain control, so the write is refused. It is still recorded, carrying the
    // 250 left in the struct.
    EXPECT_EQ(Request(fd, VIDIOC_S_CTRL, &control), EINVAL);
    EXPECT_EQ(crossbar.node->ControlWrites(), (std::vector<SimSubdevice::ControlWrite>{
                                                  {V4L2_CID_EXPOSURE, 250}, {V4L2_CID_GAIN, 250}}));
}

}  // namespace
