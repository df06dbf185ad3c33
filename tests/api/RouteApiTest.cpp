/*
 * Exercises the route API against simulated camera hardware. KxLoadRouteYaml turns a YAML file
 * into a shared KxRoute, or nullptr when the file cannot be read. KxActivateYamlRoutes applies
 * that route's crossbar routing and media links to a simulated i.MX95 graph, and
 * KxResetActiveRoutes clears the active routing. The tests check results by reading back what the
 * simulated subdevices and media device recorded: the ioctl requests in order, the routing tables,
 * the formats and the link setups. The fixture resets the camera manager before and after each
 * test, so a manager built by one test never serves the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/media.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "platform/linux/KxSubdevUapi.h"
#include "sim/BoardMediaGraph.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/Imx95CameraGraph.h"
#include "sim/LogCapture.h"
#include "sim/ScopedConfig.h"
#include "sim/SimBoard.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"

namespace {

// Each test starts without a camera manager.
class RouteApi : public ::testing::Test {
protected:
    // Resetting in both the constructor and the destructor means a test neither inherits nor
    // leaves behind a manager bound to another test's simulated devices.
    RouteApi() { sim::ResetCameraManager(); }
    ~RouteApi() override { sim::ResetCameraManager(); }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::FakeUsb usb;
    sim::TempDir dir;
};

}  // namespace

TEST_F(RouteApi, LoadOfAMissingFileBuildsNoManager) {
    sim::LogCapture log;
    // An unreadable path yields no route object at all, not an empty one.
    EXPECT_EQ(KxLoadRouteYaml(dir.Path() + "/none.yaml"), nullptr);
    // The manager would have logged its missing configuration on creation.
    EXPECT_THAT(log.Texts(), testing::ElementsAre("Fail to read the YAML file. Please ensure the "
                                                  "YAML file path is correct."));
}

namespace {

// The example route set has one crossbar route, from sink pad 0 stream 0 to source pad 2 stream 0,
// and one enabled media link from the sensor entity's pad 0 to the CSI receiver's pad 0.
const char* const kImx95File = R"(Routes:
  - device: crossbar
    links:
      - enable: 1
        src: 0/0
        dst: 2/0
MediaLinks:
  - enable: 1
    src: zeps 2-0048:0
    dst: csidev-4ad30000.csi:0
)";

// 640x480 UYVY8_1X16, progressive, sRGB, BT.601, full range.
void ExpectDefaultFormat(const sim::SimSubdevice::FormatSet& set, uint32_t pad) {
    // The trace labels any failure with the pad number, so the two crossbar format checks can be
    // told apart.
    SCOPED_TRACE(pad);
    EXPECT_EQ(set.request.which, static_cast<uint32_t>(V4L2_SUBDEV_FORMAT_ACTIVE));
    EXPECT_EQ(set.request.pad, pad);
    EXPECT_EQ(set.request.stream, 0u);
    const v4l2_mbus_framefmt& f = set.request.format;
    // All nine fields are compared as one vector, so a mismatch prints every value at once.
    EXPECT_EQ(std::vector<uint32_t>({f.width, f.height, f.code, f.field, f.colorspace, f.ycbcr_enc,
                                     f.quantization, f.xfer_func, f.flags}),
              std::vector<uint32_t>({640, 480, 0x200F, 1, 8, 1, 1, 2, 0}));
}

}  // namespace

TEST_F(RouteApi, ExampleFileActivatesOnImx95) {
    sim::Imx95CameraGraph graph(system);
    std::ofstream(dir / "routes.yaml") << kImx95File;
    std::shared_ptr<KxRoute> route = KxLoadRouteYaml(dir / "routes.yaml");
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(KxActivateYamlRoutes(route), 0);

    // The crossbar: streams declared, table cleared, then set, then the format of both ends, all
    // on one open file.
    std::vector<sim::SimSubdevice::Request> requests = graph.crossbarNode->Requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::vector<unsigned long> expected = {
        KX_VIDIOC_SUBDEV_S_CLIENT_CAP, KX_VIDIOC_SUBDEV_S_ROUTING, KX_VIDIOC_SUBDEV_S_ROUTING,
        KX_VIDIOC_SUBDEV_S_FMT, KX_VIDIOC_SUBDEV_S_FMT};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].request, expected[i]) << i;
        EXPECT_EQ(requests[i].file, requests[0].file) << i;
        // Each request is recorded with the streams client capability, which the first request set
        // on that same file.
        EXPECT_EQ(requests[i].capabilities, KX_SUBDEV_CLIENT_CAP_STREAMS) << i;
    }
    std::vector<sim::SimSubdevice::RoutingSet> routings = graph.crossbarNode->RoutingSets();
    ASSERT_EQ(routings.size(), 2u);
    EXPECT_EQ(routings[0].which, static_cast<uint32_t>(V4L2_SUBDEV_FORMAT_ACTIVE));
    // The first routing call carries an empty table, so any earlier routing is dropped before the
    // new table is set.
    EXPECT_TRUE(routings[0].routes.empty());
    ASSERT_EQ(routings[1].routes.size(), 1u);
    const KxSubdevRoute& set = routings[1].routes[0];
    EXPECT_EQ(std::vector<uint32_t>(
                  {set.sink_pad, set.sink_stream, set.source_pad, set.source_stream, set.flags}),
              std::vector<uint32_t>({0, 0, 2, 0, KX_SUBDEV_ROUTE_FL_ACTIVE}));
    std::vector<sim::SimSubdevice::FormatSet> formats = graph.crossbarNode->FormatSets();
    ASSERT_EQ(formats.size(), 2u);
    ExpectDefaultFormat(formats[0], 0);
    ExpectDefaultFormat(formats[1], 2);

    // Exactly one link setup is expected, matching the single MediaLinks entry; pad flags stay 0
    // and "enable: 1" becomes the enabled link flag.
    std::vector<media_link_desc> links = graph.world.Media().LinkSetups();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source.entity, graph.sensor.id);
    EXPECT_EQ(links[0].source.index, 0);
    EXPECT_EQ(links[0].source.flags, 0u);
    EXPECT_EQ(links[0].sink.entity, graph.csi.id);
    EXPECT_EQ(links[0].sink.index, 0);
    EXPECT_EQ(links[0].sink.flags, 0u);
    EXPECT_EQ(links[0].flags, static_cast<uint32_t>(MEDIA_LNK_FL_ENABLED));

    // Default formats on the sensor and the ISI pipe only: the receiver and the crossbar have
    // more than one pad, the capture node is left to its driver.
    ASSERT_EQ(graph.sensorNode->FormatSets().size(), 1u);
    ExpectDefaultFormat(graph.sensorNode->FormatSets()[0], 0);
    ASSERT_EQ(graph.isiNode->FormatSets().size(), 1u);
    ExpectDefaultFormat(graph.isiNode->FormatSets()[0], 0);
    EXPECT_TRUE(graph.csiNode->Requests().empty());
    // Every device descriptor opened during activation has been closed again.
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);

    // The same route set can be activated again.
    EXPECT_EQ(KxActivateYamlRoutes(route), 0);
    // A second activation repeats the clear-then-set pair, so the routing count goes from 2 to 4.
    EXPECT_EQ(graph.crossbarNode->RoutingSets().size(), 4u);
}

// A failure partway through returns -1 after two log lines, and nothing is rolled back: the
// routing and the media link applied before the failing format call stay in place.
TEST_F(RouteApi, FailedActivationIsMinusOneAndKeepsWhatWasSet) {
    sim::Imx95CameraGraph graph(system);
    std::ofstream(dir / "routes.yaml") << kImx95File;
    std::shared_ptr<KxRoute> route = KxLoadRouteYaml(dir / "routes.yaml");
    ASSERT_NE(route, nullptr);
    // EIO on the crossbar node's format call makes activation fail after its routing calls.
    system.SetIoctlError("/dev/v4l-subdev0", KX_VIDIOC_SUBDEV_S_FMT, EIO);
    sim::LogCapture log;
    EXPECT_EQ(KxActivateYamlRoutes(route), -1);
    EXPECT_THAT(log.Texts(), testing::ElementsAre("Fail to set format on /dev/v4l-subdev0",
                                                  "Fail to activate the routes from YAML file."));
    EXPECT_EQ(graph.crossbarNode->Routes().size(), 1u);
    EXPECT_EQ(graph.world.Media().LinkSetups().size(), 1u);

    log.Clear();
    // A null route fails the same way, with its own first message.
    EXPECT_EQ(KxActivateYamlRoutes(nullptr), -1);
    EXPECT_THAT(log.Texts(), testing::ElementsAre("The YAML route is empty.",
                                                  "Fail to activate the routes from YAML file."));
}

TEST_F(RouteApi, ResetPassesTheManagersResult) {
    {
        sim::LogCapture log;
        // With no media graph in the simulated system, the manager cannot create its media device
        // and the reset returns -1.
        EXPECT_EQ(KxResetActiveRoutes(), -1);
        EXPECT_TRUE(log.Contains("Failed to create MediaDevice"));
    }
    sim::Imx95CameraGraph graph(system);
    // An active route is seeded so the reset has something to clear.
    graph.crossbarNode->SetRouting(sim::SimSubdevice::Routing::Current,
                                   {{0, 0, 2, 0, KX_SUBDEV_ROUTE_FL_ACTIVE, {}}});
    EXPECT_EQ(KxResetActiveRoutes(), 0);
    EXPECT_TRUE(graph.crossbarNode->Routes().empty());
}

// The camera behind a route that activation makes active is listed by the next discovery.
TEST_F(RouteApi, DiscoveryAfterActivationListsTheCameraBehindTheNewRoute) {
    sim::ScopedConfig config{"[QLS]\nproducts = QLS-\n"};
    sim::SimBoard board(system, "imx95");
    sim::BoardMediaGraph graph(board);
    media_device_info info{};
    std::strcpy(info.driver, "mxc-isi");
    std::strcpy(info.model, "FSL Capture Media Device");
    graph.World().Media().SetDeviceInfo(info);
    // An empty current routing on the crossbar leaves no path to a capture node, so the first
    // discovery finds no camera.
    graph.Subdevice("crossbar")->SetRouting(sim::SimSubdevice::Routing::Current, {});
    std::vector<std::string> names;
    ASSERT_EQ(KxDiscoverCameraDevices(names), 0);

    std::ofstream(dir / "routes.yaml")
        << "Routes:\n  - device: crossbar\n    links:\n      - {enable: 1, src: 0/0, dst: 2/0}\n";
    std::shared_ptr<KxRoute> route = KxLoadRouteYaml(dir / "routes.yaml");
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(KxActivateYamlRoutes(route), 0);
    // After activation the route makes one camera reachable; its name combines the capture entity
    // name with its device path.
    ASSERT_EQ(KxDiscoverCameraDevices(names), 1);
    EXPECT_EQ(names[0], "mxc-isi-cap (" + graph.CapturePath() + ")");
}
