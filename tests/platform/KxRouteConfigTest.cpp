/*
 * Tests KxRouteConfig, which does three things. ReadRouteConfig turns a YAML file into a KxRoute,
 * resolving entity names to subdevice nodes, media devices and entity ids from the live media
 * graph. ActivateConfigRoutes applies that route. ResetActiveRoutes clears existing routing. Each
 * test builds a simulated system, usually with an i.MX95 or Raspberry Pi camera graph. It then
 * checks the returned route, the exact log lines, what the simulated nodes recorded, and that no
 * device descriptor is left open. Reading either resolves everything or returns null. Activation
 * stops at the first failure and keeps what it had already set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/KxRouteConfig.h"
#include "sim/Imx95CameraGraph.h"
#include "sim/LogCapture.h"
#include "sim/RaspberryPiCameraGraph.h"
#include "sim/SimBoard.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"

// Routes compare by what the kernel keeps of them.
inline bool operator==(const KxSubdevRoute& a, const KxSubdevRoute& b) {
    // All five fields must match. gmock's ElementsAre uses this to compare the routes a simulated
    // node holds.
    return a.sink_pad == b.sink_pad && a.sink_stream == b.sink_stream &&
           a.source_pad == b.source_pad && a.source_stream == b.source_stream && a.flags == b.flags;
}

namespace {

using sim::ActiveRoute;
using sim::SimSubdevice;
using testing::ElementsAre;
using testing::HasSubstr;

// The route file of the usual i.MX95 set-up: stream 0 through the crossbar to the first ISI pipe,
// and the sensor linked to the receiver.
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

// Holds a simulated system, a temporary folder and a config for each test. File() writes each text
// to a new numbered file, so several files in one test never overwrite each other.
class RouteConfig : public ::testing::Test {
protected:
    std::string File(const std::string& text) {
        const std::string path = dir / ("routes" + std::to_string(files++) + ".yaml");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }

    // system is declared first, so it is built before, and destroyed after, the other members and
    // any graph a derived fixture builds on it.
    sim::SimSystem system;
    sim::TempDir dir;
    KxRouteConfig config;
    int files = 0;
};

class Imx95Routes : public RouteConfig {
protected:
    // Base members are constructed before this one, so the graph is added to a system that already
    // exists.
    sim::Imx95CameraGraph graph{system};
};

}  // namespace

// The file's crossbar route resolves to /dev/v4l-subdev2 and its link to /dev/media0. The link's
// entity ids come from the simulated graph, not from the file.
TEST_F(Imx95Routes, ExampleFileReadsTheRouteAndTheLink) {
    std::shared_ptr<KxRoute> route = config.ReadRouteConfig(File(kImx95File));
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->mediaRoutes.size(), 1u);
    const KxMediaRoute& r = route->mediaRoutes[0];
    EXPECT_EQ(r.subdevPath, "/dev/v4l-subdev2");
    // "src: 0/0, dst: 2/0" reads as source pad/stream then sink pad/stream, giving {0, 0, 2, 0}.
    EXPECT_EQ(std::vector<int>({r.srcPad, r.srcStream, r.dstPad, r.dstStream}),
              std::vector<int>({0, 0, 2, 0}));
    ASSERT_EQ(route->mediaLinks.size(), 1u);
    const KxMediaLink& l = route->mediaLinks[0];
    EXPECT_EQ(l.mediaDevicePath, "/dev/media0");
    EXPECT_EQ(std::vector<int>({l.srcEntityId, l.srcPad, l.dstEntityId, l.dstPad}),
              std::vector<int>(
                  {static_cast<int>(graph.sensor.id), 0, static_cast<int>(graph.csi.id), 0}));
    // Reading touches nothing and leaves no node open.
    EXPECT_TRUE(graph.world.Media().LinkSetups().empty());
    // Reading opens nodes to resolve names, but must close every one before returning.
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

// Any bad item makes the whole read return null with exactly one log message. A good link earlier
// in the file does not rescue it. Rows that read successfully must log nothing.
TEST_F(Imx95Routes, ReadingIsAllOrNothing) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> error;  // the message; none: the read succeeds
        // Rows that expect success but list no routes or links rely on these empty defaults.
        std::vector<std::vector<int>> routes = {};
        std::size_t links = 0;
    };
    // routesOf is the crossbar header that the single-item route rows are appended to.
    const std::string routesOf = "Routes:\n  - device: crossbar\n    links:\n";
    // In the "digits then text" row, '1/2abc' reads as 1/2 and ' +3/-0' as 3/0: leading space and
    // a sign are taken, and text after the digits is ignored. Items with enable other than 1 are
    // skipped without being parsed, so their bad fields raise no error.
    const std::vector<Case> cases = {
        {"unknown link entity",
         "MediaLinks:\n  - {enable: 1, src: 'nosuch:0', dst: 'crossbar:0'}\n",
         "'nosuch' does not correspond to a valid media entity on this platform."},
        {"unknown sink entity, after a good link",
         "MediaLinks:\n  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}\n"
         "  - {enable: 1, src: 'crossbar:2', dst: 'mxc_isi.9:0'}\n",
         "'mxc_isi.9' does not correspond to a valid media entity on this platform."},
        {"unknown route device", "Routes:\n  - device: crossbar2\n",
         "'crossbar2' does not correspond to a valid media entity on this platform."},
        {"enable true", routesOf + "      - {enable: true, src: 0/0, dst: 2/0}\n",
         "Read YAML file error: "},
        {"stream not a number", routesOf + "      - {enable: 1, src: 1/x, dst: 2/0}\n",
         "Read YAML file error: "},
        {"one part only", routesOf + "      - {enable: 1, src: 1, dst: 2/0}\n",
         "Read YAML file error: "},
        {"link without a pad", "MediaLinks:\n  - {enable: 1, src: crossbar, dst: 'mxc_isi.0:0'}\n",
         "Read YAML file error: "},
        // 65538 would reach the kernel as pad 2, a link that exists.
        {"link pad out of range",
         "MediaLinks:\n  - {enable: 1, src: 'crossbar:65538', dst: 'mxc_isi.0:0'}\n",
         "Read YAML file error: pad of 'crossbar:65538' is out of range"},
        {"missing dst", routesOf + "      - {enable: 1, src: 0/0}\n", "Read YAML file error: "},
        {"routes not a list", "Routes: crossbar\n", "Read YAML file error: "},
        {"top level a scalar", "just text\n", "Read YAML file error: "},
        {"syntax", "Routes: [unclosed\n", "Read YAML file error: "},
        {"digits then text",
         routesOf + "      - {enable: 1, src: 1/2abc, dst: ' +3/-0'}\n",
         std::nullopt,
         {{1, 2, 3, 0}}},
        {"items not enabled are not looked at",
         routesOf + "      - {enable: 0, src: x/y}\n      - {enable: 2}\n"
                    "      - {enable: 1, src: 0/1, dst: 2/1}\n"
                    "MediaLinks:\n  - {enable: 0, src: 'nosuch:0'}\n",
         std::nullopt,
         {{0, 1, 2, 1}}},
        {"neither section", "Other: 1\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"device without links", "Routes:\n  - device: crossbar\n", std::nullopt},
        {"more parts are ignored",
         "MediaLinks:\n  - {enable: 1, src: 'zeps 2-0048:0:7', dst: 'csidev-4ad30000.csi:0'}\n",
         std::nullopt,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::LogCapture log;
        std::shared_ptr<KxRoute> route = config.ReadRouteConfig(File(c.text));
        // Contains() checks a substring, so rows listing only "Read YAML file error: " accept any
        // parser detail after it.
        if (c.error) {
            EXPECT_EQ(route, nullptr);
            EXPECT_EQ(log.Messages().size(), 1u);
            EXPECT_TRUE(log.Contains(*c.error)) << testing::PrintToString(log.Messages());
            continue;
        }
        ASSERT_NE(route, nullptr) << testing::PrintToString(log.Messages());
        EXPECT_TRUE(log.Empty());
        std::vector<std::vector<int>> routes;
        for (const KxMediaRoute& r : route->mediaRoutes) {
            routes.push_back({r.srcPad, r.srcStream, r.dstPad, r.dstStream});
        }
        EXPECT_EQ(routes, c.routes);
        EXPECT_EQ(route->mediaLinks.size(), c.links);
    }
    // Checked after every row, failed reads included.
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

// An empty path logs the load failure with nothing after the path. A media device of an unknown
// model logs two lines: the device cannot be created, and no entities are found.
TEST_F(RouteConfig, ReadingNeedsAPathAndAKnownMediaDevice) {
    {
        sim::LogCapture log;
        EXPECT_EQ(config.ReadRouteConfig(""), nullptr);
        EXPECT_THAT(log.Texts(), ElementsAre("Failed to load "));
    }
    sim::MediaWorld unknown(system);  // a media device of a model no camera path knows
    sim::LogCapture log;
    EXPECT_EQ(config.ReadRouteConfig(File(kImx95File)), nullptr);
    EXPECT_THAT(log.Texts(),
                ElementsAre("Failed to create MediaDevice", "Failed to retrieve valid entities."));
}

// Names still resolve to entities, but an entity whose node is gone fails the whole read with one
// message.
TEST_F(Imx95Routes, FileOfMissingNodesFailsToRead) {
    // An entity whose node is missing from /dev cannot take routes.
    system.RemoveDevice("/dev/v4l-subdev2");
    sim::LogCapture log;
    EXPECT_EQ(config.ReadRouteConfig(File(kImx95File)), nullptr);
    EXPECT_THAT(log.Texts(), ElementsAre("Failed to retrieve the device path."));
}

// Each row gets a new system and graph. The file is read before the fault is injected, so only
// activation meets the fault.
TEST(RouteActivation, FailuresStopAtTheFirstAndKeepWhatWasSet) {
    // The receiver's table is set first, then the crossbar's, then the link, then the formats.
    sim::TempDir dir;
    const std::string file = dir / "routes.yaml";
    std::ofstream(file) << R"(Routes:
  - device: csidev-4ad30000.csi
    links:
      - {enable: 1, src: 0/0, dst: 1/0}
  - device: crossbar
    links:
      - {enable: 1, src: 0/0, dst: 2/0}
MediaLinks:
  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}
)";
    struct Case {
        const char* what;
        std::function<void(sim::SimSystem&)> fault;
        std::string message;
        // Only the sensor-format row sets this. There the link was already made before the
        // failure.
        bool linked = false;
    };
    const std::vector<Case> cases = {
        {"crossbar cannot be opened",
         [](sim::SimSystem& s) { s.SetOpenError("/dev/v4l-subdev2", EACCES); },
         "Failed to open subdevice /dev/v4l-subdev2"},
        {"no streams capability",
         [](sim::SimSystem& s) {
             // ENOTTY on the client-capability request stands for a driver without streams
             // support, and activation gives up on it.
             s.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_CLIENT_CAP, ENOTTY);
         },
         "Failed to enable multi-streams setting."},
        {"routing refused",
         [](sim::SimSystem& s) {
             // The refusal is logged with the system error text of EIO.
             s.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_ROUTING, EIO);
         },
         "/dev/v4l-subdev2 failed to clear routes Input/output error"},
        {"format refused",
         [](sim::SimSystem& s) {
             // The crossbar refuses its format, so pad 0, stream 0 is the first format tried
             // there.
             s.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
         },
         "Fail to set format on pad[0] streamId[0]"},
        {"sensor format refused",
         [](sim::SimSystem& s) {
             s.SetIoctlError("/dev/v4l-subdev0", KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
         },
         "Fail to set format on /dev/v4l-subdev0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimSystem system;
        sim::Imx95CameraGraph graph(system);
        KxRouteConfig config;
        std::shared_ptr<KxRoute> route = config.ReadRouteConfig(file);
        ASSERT_NE(route, nullptr);
        c.fault(system);
        sim::LogCapture log;
        EXPECT_EQ(config.ActivateConfigRoutes(route), -1);
        EXPECT_THAT(log.Texts(), ElementsAre(c.message));
        // The receiver's table was set before the failure and stays.
        EXPECT_THAT(graph.csiNode->Routes(), ElementsAre(ActiveRoute(0, 0, 1, 0)));
        // No link is set when the failure comes before the links.
        EXPECT_EQ(graph.world.Media().LinkSetups().size(), c.linked ? 1u : 0u);
        // Every failure path must close the nodes it opened.
        EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    }
}

// The simulated crossbar refuses the route when it is applied, not when it is read.
TEST_F(Imx95Routes, RouteTheDriverRefusesIsReported) {
    // Pad 2 of the crossbar is a source: it cannot be the route's sink pad.
    std::shared_ptr<KxRoute> route = config.ReadRouteConfig(File(
        "Routes:\n  - device: crossbar\n    links:\n      - {enable: 1, src: 2/0, dst: 3/0}\n"));
    ASSERT_NE(route, nullptr);
    sim::LogCapture log;
    EXPECT_EQ(config.ActivateConfigRoutes(route), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("Fail to set route."));
}

// Exactly one link request reaches the media device, the refused one. The second link is never
// tried, and no sensor format is set.
TEST_F(Imx95Routes, RefusedLinkStopsTheLinksAfterIt) {
    // The crossbar has no link from the sensor: the kernel refuses it.
    std::shared_ptr<KxRoute> route = config.ReadRouteConfig(File(R"(MediaLinks:
  - {enable: 1, src: 'zeps 2-0048:0', dst: 'crossbar:1'}
  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}
)"));
    ASSERT_NE(route, nullptr);
    sim::LogCapture log;
    EXPECT_EQ(config.ActivateConfigRoutes(route), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("Fail to set media link: Invalid argument (errno: 22)"));
    EXPECT_EQ(graph.world.Media().LinkSetups().size(), 1u);
    EXPECT_TRUE(graph.sensorNode->FormatSets().empty());
}

// A null route is refused before any device is touched.
TEST_F(RouteConfig, EmptyRouteIsRefused) {
    sim::LogCapture log;
    EXPECT_EQ(config.ActivateConfigRoutes(nullptr), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("The YAML route is empty."));
}

// A route set without links still gets the default formats, on the platform's own media device.
TEST(RouteActivation, RoutesWithoutLinksChooseThePlatformMediaDevice) {
    // The route has neither routes nor links. Without any media device, activation fails. On
    // i.MX95 it sets one format each on the sensor and the ISI. On the Pi graph it sends nothing
    // to the sensor or CSI-2 nodes.
    auto routesOnly = std::make_shared<KxRoute>();
    KxRouteConfig config;
    {
        sim::SimSystem system;
        sim::LogCapture log;
        EXPECT_EQ(config.ActivateConfigRoutes(routesOnly), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Failed to create MediaDevice"));
    }
    {
        sim::SimSystem system;
        sim::Imx95CameraGraph graph(system);
        sim::LogCapture log;
        EXPECT_EQ(config.ActivateConfigRoutes(routesOnly), 0);
        EXPECT_TRUE(log.Empty());
        EXPECT_EQ(graph.sensorNode->FormatSets().size(), 1u);
        EXPECT_EQ(graph.isiNode->FormatSets().size(), 1u);
    }
    {
        sim::SimSystem system;
        sim::RaspberryPiCameraGraph pi(system, {});
        EXPECT_EQ(config.ActivateConfigRoutes(routesOnly), 0);
        EXPECT_TRUE(pi.sensorNode->Requests().empty());
        EXPECT_TRUE(pi.csi2Node->Requests().empty());
    }
}

// On a Pi board the file's routes are dropped with one message, but its link is kept. A second
// receiver on media1 gives a second link, with entity ids taken from each graph.
TEST_F(RouteConfig, RaspberryPiIgnoresRoutesAndLinksEveryReceiver) {
    const std::string file = File(R"(Routes:
  - device: csi2
    links:
      - {enable: 1, src: 0/0, dst: 1/0}
MediaLinks:
  - {enable: 1, src: 'csi2:1', dst: 'rp1-cfe-csi2-ch0:0'}
)");
    // The board is set to a Pi 5 through its compatible strings before reading.
    sim::WriteCompatible(system, sim::Board("rpi5").compatible);
    sim::RaspberryPiCameraGraph first(system, {});
    {
        sim::LogCapture log;
        std::shared_ptr<KxRoute> route = config.ReadRouteConfig(file);
        ASSERT_NE(route, nullptr);
        EXPECT_THAT(log.Texts(),
                    ElementsAre("On Raspberry Pi, route setting is not needed. The route setting "
                                "function will be skipped."));
        EXPECT_TRUE(route->mediaRoutes.empty());
        ASSERT_EQ(route->mediaLinks.size(), 1u);
    }

    sim::RaspberryPiCameraGraph second(system,
                                       {"rp1-cfe", "zeps 6-0048", /*mediaIndex=*/1, /*first=*/2});
    std::shared_ptr<KxRoute> route = config.ReadRouteConfig(file);
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->mediaLinks.size(), 2u);
    std::vector<std::string> paths;
    for (const KxMediaLink& link : route->mediaLinks) {
        paths.push_back(link.mediaDevicePath);
    }
    // The order of the two links is not fixed, so only the set of paths is checked.
    EXPECT_THAT(paths, testing::UnorderedElementsAre("/dev/media0", "/dev/media1"));
    for (const KxMediaLink& link : route->mediaLinks) {
        sim::RaspberryPiCameraGraph& pi = link.mediaDevicePath == "/dev/media0" ? first : second;
        EXPECT_EQ(link.srcEntityId, static_cast<int>(pi.csi2.id));
        EXPECT_EQ(link.dstEntityId, static_cast<int>(pi.image.id));
    }

    sim::LogCapture log;
    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);
    EXPECT_TRUE(log.Empty());
    // Each receiver gets exactly one link, to its own image entity.
    for (sim::RaspberryPiCameraGraph* pi : {&first, &second}) {
        ASSERT_EQ(pi->world.Media().LinkSetups().size(), 1u);
        EXPECT_EQ(pi->world.Media().LinkSetups()[0].sink.entity, pi->image.id);
        // libcamera sets the formats of a Raspberry Pi pipeline.
        EXPECT_TRUE(pi->sensorNode->FormatSets().empty());
        EXPECT_TRUE(pi->csi2Node->Requests().empty());
    }
}

TEST(RaspberryPiRoutes, SecondReceiverIsFoundByItsCamera) {
    // A Pi 4 finds a second unicam receiver by its image node, whatever its camera; other boards
    // only by a camera of the maker.
    sim::TempDir dir;
    const std::string file = dir / "routes.yaml";
    std::ofstream(file) << "MediaLinks:\n  - {enable: 1, src: 'csi2:1', dst: 'unicam-image:0'}\n";
    for (const char* board : {"rpi4", "rpi5"}) {
        SCOPED_TRACE(board);
        sim::SimSystem system;
        sim::WriteCompatible(system, sim::Board(board).compatible);
        sim::RaspberryPiCameraGraph first(system, {"unicam", "zeps 10-0048", 0, 0});
        sim::RaspberryPiCameraGraph second(system, {"unicam", "ov5647 11-0036", 1, 2});
        KxRouteConfig config;
        std::shared_ptr<KxRoute> route = config.ReadRouteConfig(file);
        ASSERT_NE(route, nullptr);
        // The first receiver is the same on both boards, so the extra link on a Pi 4 comes from
        // the ov5647 receiver.
        EXPECT_EQ(route->mediaLinks.size(), std::string(board) == "rpi4" ? 2u : 1u);
    }
}

// After the reset the CSI and crossbar tables are empty, while the ISI keeps its route and
// receives no request at all. The crossbar reports two routes with ENOSPC, so the reset must
// handle a table larger than its first query.
TEST_F(Imx95Routes, ResetClearsEveryRoutedSubdeviceButTheIsi) {
    graph.csiNode->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    // A table longer than the first query's room is reported with ENOSPC.
    graph.crossbarNode->SetRouting(SimSubdevice::Routing::NoSpaceWhenShort,
                                   {ActiveRoute(0, 0, 2, 0), ActiveRoute(1, 0, 3, 0)});
    graph.isiNode->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    sim::LogCapture log;
    EXPECT_EQ(config.ResetActiveRoutes(), 0);
    EXPECT_TRUE(log.Empty());  // the sensor has no routing: skipped without a word
    EXPECT_TRUE(graph.csiNode->Routes().empty());
    EXPECT_TRUE(graph.crossbarNode->Routes().empty());
    EXPECT_THAT(graph.isiNode->Routes(), ElementsAre(ActiveRoute(0, 0, 1, 0)));
    EXPECT_TRUE(graph.isiNode->Requests().empty());
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

TEST_F(Imx95Routes, ResetFailures) {
    graph.csiNode->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    graph.crossbarNode->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 2, 0)});
    {
        // Nodes that cannot be opened or cleared are passed over with a warning.
        system.SetOpenError("/dev/v4l-subdev1", EACCES);
        system.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_ROUTING, EBUSY);
        sim::LogCapture log;
        EXPECT_EQ(config.ResetActiveRoutes(), 0);
        EXPECT_THAT(log.Texts(), ElementsAre("Failed to open /dev/v4l-subdev1.",
                                             "/dev/v4l-subdev2 failed to clear routes."));
        EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
    }
    // Setting the errors to 0 lifts the faults, so the second block sees only the lens problem.
    system.SetOpenError("/dev/v4l-subdev1", 0);
    system.SetIoctlError("/dev/v4l-subdev2", KX_VIDIOC_SUBDEV_S_ROUTING, 0);
    {
        // An entity without a node ends the reset; the ones before it were cleared.
        graph.world.AddEntity("lens", MEDIA_ENT_F_LENS, {});
        sim::LogCapture log;
        // The reset returns -1 with a single message about the node path.
        EXPECT_EQ(config.ResetActiveRoutes(), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Failed to retrieve the device path."));
        EXPECT_TRUE(graph.csiNode->Routes().empty());
    }
}

// Without a media device the reset fails. On a Pi graph it returns 0 with one message and leaves
// the CSI-2 routes in place.
TEST_F(RouteConfig, ResetOnRaspberryPiOrWithoutMediaDevice) {
    {
        sim::LogCapture log;
        EXPECT_EQ(config.ResetActiveRoutes(), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Failed to create MediaDevice"));
    }
    sim::RaspberryPiCameraGraph pi(system, {});
    pi.csi2Node->SetRouting(SimSubdevice::Routing::Current, {ActiveRoute(0, 0, 1, 0)});
    sim::LogCapture log;
    EXPECT_EQ(config.ResetActiveRoutes(), 0);
    EXPECT_THAT(log.Texts(), ElementsAre("On Raspberry Pi, route resetting is not needed. The "
                                         "route setting function will be skipped."));
    EXPECT_EQ(pi.csi2Node->Routes().size(), 1u);
}

TEST_F(Imx95Routes, MediaNodeThatCannotBePopulatedIsPassedOver) {
    system.SetIoctlError("/dev/media0", MEDIA_IOC_DEVICE_INFO, EIO);
    // The capture is opened at debug level so the debug message about the failed media node is
    // seen.
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    // The only media node is passed over, so no media device can be made and the reset fails.
    EXPECT_EQ(config.ResetActiveRoutes(), -1);
    EXPECT_THAT(log.Texts(),
                ElementsAre("error to open media device at /dev/media0 : Invalid argument",
                            "Failed to create MediaDevice"));
    EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
}
