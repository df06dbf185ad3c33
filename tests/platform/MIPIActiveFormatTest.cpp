/*
 * Tests MIPICameraStreamer's active-format code on simulated sub-devices and boards. It covers
 * converting a KxFormat to a media-bus frame format, SetActiveRouteFormat on a single routed node,
 * and SetFormat's per-board walk over the media graph. Helpers render every format and
 * frame-interval request a simulated sub-device received as text lines, so one map compares a
 * whole board's requests. BoardCamera builds the system, board profile and graph, and its
 * streamers call GetFormatList first, because SetFormat sets nothing until a listing has told the
 * streamer the board and kernel. Tests also check that every opened descriptor is closed and that
 * a failed SetFormat leaves a running pipeline streaming.
 */
#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <linux/media-bus-format.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "sim/BoardMediaGraph.h"
#include "sim/LogCapture.h"
#include "sim/SimBoard.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"

namespace {

// Media platform values handed to BoardMediaGraph::CameraRecord; each board case pairs one with
// its board.
constexpr int kTI = 0;
constexpr int kNXP = 1;
constexpr int kRPi = 4;

// The 640x480 default matches F's default size, so requests built from a default Format compare
// directly.
KxFormat Format(KX_IMAGE_FORMAT format, uint16_t width = 640, uint16_t height = 480,
                uint16_t framerate = 30) {
    KxFormat result;
    result.width = width;
    result.height = height;
    result.framerate = framerate;
    result.format = format;
    return result;
}

// An inactive route gets flags 0, which the i.MX95 walk treats as the end of that branch.
KxSubdevRoute Route(uint32_t sinkPad, uint32_t sinkStream, uint32_t sourcePad,
                    uint32_t sourceStream, bool active = true) {
    KxSubdevRoute route{};
    route.sink_pad = sinkPad;
    route.sink_stream = sinkStream;
    route.source_pad = sourcePad;
    route.source_stream = sourceStream;
    route.flags = active ? KX_SUBDEV_ROUTE_FL_ACTIVE : 0;
    return route;
}

// What a sub-device was given, one line per request in order: "F pad/stream which code WxH" for
// a format, "I pad/stream num/den" for a frame interval. The colorimetry is checked once, below.
std::vector<std::string> Sets(const sim::SimSubdevice& node) {
    // Format lines come before interval lines whatever the request order across the two kinds, so
    // expectations list each node's F lines first. A format at pad 0 stream 0 reads F 0/0, then
    // the which value, the code in 0x hex and 640x480.
    std::vector<std::string> lines;
    for (const auto& set : node.FormatSets()) {
        const KxSubdevFormat& request = set.request;
        lines.push_back(fmt::format("F {}/{} {} {:#x} {}x{}", request.pad, request.stream,
                                    request.which, request.format.code, request.format.width,
                                    request.format.height));
    }
    for (const auto& set : node.IntervalSets()) {
        const KxSubdevFrameInterval& request = set.request;
        lines.push_back(fmt::format("I {}/{} {}/{}", request.pad, request.stream,
                                    request.interval.numerator, request.interval.denominator));
    }
    return lines;
}

// Every sub-device of the graph that was given something, by entity name.
std::map<std::string, std::vector<std::string>> AllSets(const sim::BoardMediaGraph& graph) {
    // Untouched sub-devices are left out, so an expected map names only the entities the walk
    // reached and an empty map means nothing was set.
    std::map<std::string, std::vector<std::string>> all;
    for (const std::string& name : graph.SubdeviceNames()) {
        std::vector<std::string> lines = Sets(*graph.Subdevice(name));
        if (!lines.empty()) {
            all[name] = lines;
        }
    }
    return all;
}

sim::BoardProfile WithKernel(const std::string& board, const std::string& release) {
    sim::BoardProfile profile = sim::Board(board);
    // An empty release keeps the profile's own kernel; cases give a release to reach the
    // version-dependent branches.
    if (!release.empty()) {
        profile.kernelRelease = release;
    }
    return profile;
}

// A camera on a simulated board with its media graph; the streamer has listed its formats, so
// it knows the board and the kernel.
struct BoardCamera {
    // Members are built in declaration order: system, then board on it, then graph on board. The
    // simulated elements are registered before ForDevice looks up the source for the capture node.
    BoardCamera(const std::string& boardName, int mediaPlatform, const std::string& release = "")
        : board(system, WithKernel(boardName, release)), graph(board) {
        sim::SimVideoSource::RegisterElements();
        source = sim::SimVideoSource::ForDevice(graph.CapturePath());
        record = graph.CameraRecord(mediaPlatform);
    }

    std::unique_ptr<MIPICameraStreamer> Listed() {
        auto streamer = std::make_unique<MIPICameraStreamer>(record);
        std::vector<KxFormat> formats;
        // The listing's result is ignored; what matters is that it records the board and kernel
        // that SetFormat needs.
        streamer->GetFormatList(formats);
        return streamer;
    }

    sim::SimSystem system;
    sim::SimBoard board;
    sim::BoardMediaGraph graph;
    std::shared_ptr<sim::SimVideoSource> source;
    cameraInfo record;
};

// The ACTIVE which value as text, as Sets renders it, so F lines match active requests.
const std::string kActive = std::to_string(V4L2_SUBDEV_FORMAT_ACTIVE);

std::string F(const std::string& padStream, uint32_t code, const std::string& size = "640x480") {
    // For example F("1/0", rgb) is the line the ISI's source pad gets when an RGB-derived format
    // is asked for.
    return fmt::format("F {} {} {:#x} {}", padStream, kActive, code, size);
}

}  // namespace

TEST(MIPIActiveFormat, CodeIsChosenFromTheSensorsCodes) {
    struct Case {
        std::vector<uint32_t> codes;
        KX_IMAGE_FORMAT request;
        uint32_t expected;
    };
    // A code matching the request is taken when listed; with both UYVY bus codes listed, the 1X16
    // one is expected. A UYVY request against a sensor with only YUYV gets YUYV, a BGR request
    // gets the listed Bayer code, and no listed codes give 0.
    const std::vector<Case> cases = {
        {{MEDIA_BUS_FMT_UYVY8_2X8, MEDIA_BUS_FMT_YUYV8_2X8},
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY,
         MEDIA_BUS_FMT_UYVY8_2X8},
        {{MEDIA_BUS_FMT_YUYV8_2X8, MEDIA_BUS_FMT_UYVY8_2X8, MEDIA_BUS_FMT_UYVY8_1X16},
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY,
         MEDIA_BUS_FMT_UYVY8_1X16},
        {{MEDIA_BUS_FMT_YUYV8_2X8}, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, MEDIA_BUS_FMT_YUYV8_2X8},
        {{MEDIA_BUS_FMT_UYVY8_2X8, MEDIA_BUS_FMT_YUYV8_2X8},
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2,
         MEDIA_BUS_FMT_YUYV8_2X8},
        {{MEDIA_BUS_FMT_UYVY8_2X8, MEDIA_BUS_FMT_JPEG_1X8},
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG,
         MEDIA_BUS_FMT_JPEG_1X8},
        {{MEDIA_BUS_FMT_SRGGB10_1X10, MEDIA_BUS_FMT_UYVY8_2X8},
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR,
         MEDIA_BUS_FMT_SRGGB10_1X10},
        {{}, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        sim::SimSystem system;
        auto sensor =
            std::make_shared<sim::SimSubdevice>(std::vector<uint32_t>{MEDIA_PAD_FL_SOURCE});
        for (uint32_t code : c.codes) {
            sensor->AddCode({0, 0, std::nullopt, code, {}});
        }
        system.AddDevice("/dev/v4l-subdev0", sensor, makedev(81, 0));
        cameraInfo info;
        info.sensorEntityName = "/dev/v4l-subdev0";
        MIPICameraStreamer streamer(info);
        v4l2_mbus_framefmt out{};
        // Preset so the test proves the conversion zeroes the reserved field instead of leaving
        // what was there.
        out.reserved[0] = 7;
        ASSERT_EQ(streamer.ConvertV4L2Format(Format(c.request, 1280, 720), out), 0);
        EXPECT_EQ(out.code, c.expected);
        EXPECT_EQ(out.width, 1280u);
        EXPECT_EQ(out.height, 720u);
        // Every case expects the same fixed colorimetry, progressive field and no flags, whatever
        // the bus code.
        EXPECT_EQ(out.field, static_cast<uint32_t>(V4L2_FIELD_NONE));
        EXPECT_EQ(out.colorspace, static_cast<uint32_t>(V4L2_COLORSPACE_SRGB));
        EXPECT_EQ(out.ycbcr_enc, V4L2_YCBCR_ENC_601);
        EXPECT_EQ(out.quantization, V4L2_QUANTIZATION_FULL_RANGE);
        EXPECT_EQ(out.xfer_func, V4L2_XFER_FUNC_SRGB);
        EXPECT_EQ(out.flags, 0);
        EXPECT_EQ(out.reserved[0], 0);
    }
    // A sensor node that did not open lists no code: the format goes out with code 0.
    sim::SimSystem system;
    cameraInfo info;
    // This node is never added to the system, so it cannot be opened; only the code is checked
    // here.
    info.sensorEntityName = "/dev/v4l-subdev9";
    MIPICameraStreamer streamer(info);
    v4l2_mbus_framefmt out{};
    streamer.ConvertV4L2Format(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY), out);
    EXPECT_EQ(out.code, 0u);
}

TEST(MIPIActiveFormat, RouteFormatDeclaresStreamsOnlyBeyondStreamZeroOnTheSameFile) {
    sim::SimSystem system;
    auto node = std::make_shared<sim::SimSubdevice>(
        std::vector<uint32_t>{MEDIA_PAD_FL_SINK, MEDIA_PAD_FL_SOURCE});
    // Two active routes share pad 0 with streams 0 and 2, so stream 2 needs the streams capability
    // declared on the node.
    node->SetRouting(sim::SimSubdevice::Routing::Current, {Route(0, 0, 1, 0), Route(0, 2, 1, 2)});
    system.AddDevice("/dev/v4l-subdev1", node, makedev(81, 1));
    MIPICameraStreamer streamer(cameraInfo{});
    v4l2_mbus_framefmt format{};
    format.code = MEDIA_BUS_FMT_UYVY8_2X8;
    format.width = 640;
    format.height = 480;

    // Only the call whose last argument is true produced an interval request, as the Sets lines
    // show.
    EXPECT_EQ(streamer.SetActiveRouteFormat("/dev/v4l-subdev1", format, {1, 60}, 0, 2, false), 0);
    EXPECT_EQ(streamer.SetActiveRouteFormat("/dev/v4l-subdev1", format, {1, 60}, 1, 0, true), 0);
    // The simulated kernel folds stream 2 to 0 unless the same open file declared streams, so
    // the recorded stream shows where the capability went.
    EXPECT_EQ(Sets(*node),
              (std::vector<std::string>{F("0/2", MEDIA_BUS_FMT_UYVY8_2X8),
                                        F("1/0", MEDIA_BUS_FMT_UYVY8_2X8), "I 1/0 1/60"}));
    // The code handed in reaches the node unchanged, and the interval goes out as an active
    // request.
    EXPECT_EQ(node->FormatSets()[0].request.format.code, format.code);
    EXPECT_EQ(node->IntervalSets()[0].request.which, V4L2_SUBDEV_FORMAT_ACTIVE);
    EXPECT_EQ(system.OpenCount("/dev/v4l-subdev1"), 2);  // an open of its own per call
    // Stream 0 needs no capability: a node that refuses it still takes the format.
    system.SetIoctlError("/dev/v4l-subdev1", KX_VIDIOC_SUBDEV_S_CLIENT_CAP, ENOTTY);
    // The capability refusal does not matter for stream 0, so the call still returns 0 and every
    // descriptor is closed.
    EXPECT_EQ(streamer.SetActiveRouteFormat("/dev/v4l-subdev1", format, {1, 60}, 0, 0, false), 0);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

TEST(MIPIActiveFormat, RouteFormatFailuresAreLoggedAndCloseTheNode) {
    struct Case {
        const char* name;
        // Any other value is an ioctl made to fail with EINVAL.
        unsigned long failing;  // 0: the open fails
        int stream;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"open", 0, 0, "Failed to open subdevice"},
        {"client cap", KX_VIDIOC_SUBDEV_S_CLIENT_CAP, 1,
         "Failed to enable /dev/v4l-subdev1 pad0/stream1 setting."},
        {"format", KX_VIDIOC_SUBDEV_S_FMT, 0,
         "Failed to set format to subdevice /dev/v4l-subdev1 pad0/stream0"},
        {"interval", KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL, 0,
         "Failed to set framerate to subdevice /dev/v4l-subdev1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimSystem system;
        auto node = std::make_shared<sim::SimSubdevice>(
            std::vector<uint32_t>{MEDIA_PAD_FL_SINK, MEDIA_PAD_FL_SOURCE});
        node->SetRouting(sim::SimSubdevice::Routing::Current,
                         {Route(0, 0, 1, 0), Route(0, 1, 1, 1)});
        system.AddDevice("/dev/v4l-subdev1", node, makedev(81, 1));
        if (c.failing == 0) {
            system.SetOpenError("/dev/v4l-subdev1", EACCES);
        } else {
            system.SetIoctlError("/dev/v4l-subdev1", c.failing, EINVAL);
        }
        sim::LogCapture log;
        MIPICameraStreamer streamer(cameraInfo{});
        EXPECT_EQ(streamer.SetActiveRouteFormat("/dev/v4l-subdev1", v4l2_mbus_framefmt{}, {1, 30},
                                                0, c.stream, true),
                  -1);
        EXPECT_TRUE(log.Contains(c.message)) << ::testing::PrintToString(log.Messages());
        // Each failure yields exactly one message tagged with the setter's name, returns -1 and
        // leaves no node open.
        EXPECT_EQ(log.Count("[SetActiveRouteFormat]"), 1);
        EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    }
}

// What SetFormat sets on each board's graph after the board and kernel were detected.
TEST(MIPIActiveFormat, SetFormatSetsTheBoardsSubdevicesAsItsWalkDictates) {
    using Sets = std::map<std::string, std::vector<std::string>>;
    const uint32_t uyvy = MEDIA_BUS_FMT_UYVY8_2X8;
    const uint32_t rgb = MEDIA_BUS_FMT_RGB888_1X24;
    const std::string sensor2 = "zeps 2-0048";
    struct Case {
        const char* board;
        const char* kernel;  // empty: the board's own
        int platform;
        KX_IMAGE_FORMAT format;
        Sets expected;
    };
    const auto uyvyFormat = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY;
    // Each board's walk sets the sensor's format and interval, then its receivers. i.MX95/93 go
    // through csi, crossbar and the ISI's sink, plus RGB on the ISI source for converted formats.
    // imx8mm sets csis and csi, the TI boards the bridge and ticsi2rx, rpi5 both csi2 pads. Some
    // older kernels leave every node untouched, and rpi4 on 6.6.31 logs a skip instead.
    const std::vector<Case> cases = {
        {"imx95",
         "",
         kNXP,
         uyvyFormat,
         {{sensor2, {F("0/0", uyvy), "I 0/0 1/30"}},
          {"csidev-4ad30000.csi", {F("0/0", uyvy)}},
          {"crossbar", {F("0/0", uyvy)}},
          {"mxc_isi.0", {F("0/0", uyvy)}}}},
        // The ISI converts to these formats from RGB, so its source pad gets RGB.
        {"imx95",
         "",
         kNXP,
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA,
         {{sensor2, {F("0/0", uyvy), "I 0/0 1/30"}},
          {"csidev-4ad30000.csi", {F("0/0", uyvy)}},
          {"crossbar", {F("0/0", uyvy)}},
          {"mxc_isi.0", {F("0/0", uyvy), F("1/0", rgb)}}}},
        {"imx93",
         "",
         kNXP,
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16,
         {{"zeps 1-0048", {F("0/0", uyvy), "I 0/0 1/30"}},
          {"csidev-4ad30000.csi", {F("0/0", uyvy)}},
          {"crossbar", {F("0/0", uyvy)}},
          {"mxc_isi.0", {F("0/0", uyvy), F("1/0", rgb)}}}},
        {"imx95", "6.1.55", kNXP, uyvyFormat, {}},
        {"imx8mm",
         "",
         kNXP,
         KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2,
         {{sensor2, {F("0/0", MEDIA_BUS_FMT_YUYV8_2X8), "I 0/0 1/30"}},
          {"csis-32e30000.mipi-csi", {F("0/0", MEDIA_BUS_FMT_YUYV8_2X8)}},
          {"csi", {F("0/0", MEDIA_BUS_FMT_YUYV8_2X8)}}}},
        {"imx8mm", "5.15.71", kNXP, uyvyFormat, {}},
        {"beagleplay",
         "",
         kTI,
         uyvyFormat,
         {{"zeps 3-0048", {F("0/0", uyvy), "I 0/0 1/30"}},
          {"cdns_csi2rx.30101000.csi-bridge", {F("0/0", uyvy)}},
          {"30102000.ticsi2rx", {F("0/0", uyvy)}}}},
        {"beagley-ai",
         "",
         kTI,
         uyvyFormat,
         {{"zeps 4-0048", {F("0/0", uyvy), "I 0/0 1/30"}},
          {"cdns_csi2rx.30101000.csi-bridge", {F("0/0", uyvy)}},
          {"30102000.ticsi2rx", {F("0/0", uyvy)}}}},
        // Both pads of the receiver with an enabled link; the disabled ones are left alone.
        {"rpi5",
         "",
         kRPi,
         uyvyFormat,
         {{"zeps 4-0048", {F("0/0", uyvy), "I 0/0 1/30"}},
          {"csi2", {F("0/0", uyvy), F("1/0", uyvy)}}}},
        {"rpi5",
         "6.6.31",
         kRPi,
         uyvyFormat,
         {{"zeps 4-0048", {F("0/0", uyvy), "I 0/0 1/30"}},
          {"csi2", {F("0/0", uyvy), F("1/0", uyvy)}}}},
        // Unicam has no receiver named csiN: only the sensor.
        {"rpi4", "", kRPi, uyvyFormat, {{"zeps 10-0048", {F("0/0", uyvy), "I 0/0 1/30"}}}},
        {"rpi4", "6.6.31", kRPi, uyvyFormat, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.board, c.kernel, static_cast<int>(c.format)));
        // A fresh camera per case, so no request recorded in one case can reach the next.
        BoardCamera camera(c.board, c.platform, c.kernel);
        sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        auto streamer = camera.Listed();
        ASSERT_EQ(streamer->SetFormat(Format(c.format)), 0);
        EXPECT_EQ(AllSets(camera.graph), c.expected);
        // Only rpi4 on 6.6.31 logs the skip, and it is also the only case with a message tagged
        // [SetFormat].
        const bool skipped = std::string(c.board) == "rpi4" && std::string(c.kernel) == "6.6.31";
        EXPECT_EQ(log.Contains("Skip setting Raspberry Pi active format for kernel 6.6.31"),
                  skipped);
        EXPECT_EQ(log.Contains("[SetFormat]"), skipped);
        // The source's pipeline exists once SetFormat returns; each Pipeline call hands a
        // reference that is released here.
        GstElement* pipeline = camera.source->Pipeline();
        EXPECT_NE(pipeline, nullptr);  // built after the sub-devices
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        // The streamer is destroyed before the descriptor count is read, so any node it still
        // holds is closed by then.
        streamer.reset();
        EXPECT_EQ(camera.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MIPIActiveFormat, SensorGetsTheConvertedFormatWithItsColorimetry) {
    BoardCamera camera("imx95", kNXP);
    auto streamer = camera.Listed();
    // Framerate 0 here, which the last check shows going out as a one-per-second interval.
    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 640, 480, 0)), 0);
    v4l2_mbus_framefmt expected{};
    streamer->ConvertV4L2Format(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 640, 480, 0),
                                expected);
    // The first format request on the sensor and on the ISI are byte-for-byte the conversion's
    // result, colorimetry included.
    for (const std::string& name : {std::string("zeps 2-0048"), std::string("mxc_isi.0")}) {
        auto sets = camera.graph.Subdevice(name)->FormatSets();
        ASSERT_FALSE(sets.empty()) << name;
        EXPECT_EQ(std::memcmp(&sets[0].request.format, &expected, sizeof expected), 0) << name;
    }
    // A frame rate of 0 asks for one frame per second.
    EXPECT_EQ(Sets(*camera.graph.Sensor()).back(), "I 0/0 1/1");
}

// Variants of the i.MX95 walk through the routing tables, by what the graph holds.
TEST(MIPIActiveFormat, IMX95WalkFollowsActiveRoutesAndConfiguresEachEntityOnce) {
    using Sets = std::map<std::string, std::vector<std::string>>;
    const uint32_t uyvy = MEDIA_BUS_FMT_UYVY8_2X8;
    const std::string sensor = "zeps 2-0048";
    const std::string csi = "csidev-4ad30000.csi";
    struct Case {
        const char* name;
        std::function<void(BoardCamera&)> change;
        Sets expected;
    };
    // The csi maps sink stream 0 to source stream 1, and the crossbar routes stream 1 to pad 3.
    // The walk follows that stream, setting the crossbar's sink as 0/1 and reaching mxc_isi.1
    // rather than mxc_isi.0.
    const std::vector<Case> cases = {
        {"stream 1 through the csi into the crossbar",
         [&](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             g.Subdevice(csi)->SetRouting(sim::SimSubdevice::Routing::Current, {Route(0, 0, 1, 1)});
             g.Subdevice("crossbar")
                 ->SetRouting(sim::SimSubdevice::Routing::Current,
                              {Route(0, 0, 3, 0), Route(0, 1, 3, 0)});
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}},
          {csi, {F("0/0", uyvy)}},
          {"crossbar", {F("0/1", uyvy)}},
          {"mxc_isi.1", {F("0/0", uyvy)}}}},
        {"inactive route ends the branch",
         [](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             g.Subdevice("crossbar")
                 ->SetRouting(sim::SimSubdevice::Routing::Current, {Route(0, 0, 2, 0, false)});
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}}, {csi, {F("0/0", uyvy)}}}},
        {"no routing ends the walk",
         [&](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             // With no routing table on the csi, the walk stops after the sensor and the csi
             // itself is left unset.
             g.Subdevice(csi)->SetRouting(sim::SimSubdevice::Routing::None);
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}}}},
        {"a length reported through ENOSPC",
         [](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             // The short query fails with ENOSPC and a length; the walk reads the table again and
             // finds the 0/0 to 2/0 route second in it.
             g.Subdevice("crossbar")
                 ->SetRouting(sim::SimSubdevice::Routing::NoSpaceWhenShort,
                              {Route(1, 0, 3, 0), Route(0, 0, 2, 0)});
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}},
          {csi, {F("0/0", uyvy)}},
          {"crossbar", {F("0/0", uyvy)}},
          {"mxc_isi.0", {F("0/0", uyvy)}}}},
        {"a table that grows between the two queries",
         [](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             g.Subdevice("crossbar")
                 ->SetRouting(sim::SimSubdevice::Routing::Current, {Route(1, 0, 3, 0)});
             // The second read meets a longer table than the first reported, and the crossbar is
             // left unset.
             g.Subdevice("crossbar")->GrowRoutingAfterNextQuery({Route(0, 0, 2, 0)});
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}}, {csi, {F("0/0", uyvy)}}}},
        // A sub-device that refuses the format ends its branch; the setter still succeeds.
        {"refused inside the walk",
         [](BoardCamera& camera) {
             // The crossbar's refused format shows up as no crossbar entry, and nothing after it
             // is set.
             camera.system.SetIoctlError(camera.graph.NodePath("crossbar"), KX_VIDIOC_SUBDEV_S_FMT,
                                         EINVAL);
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}}, {csi, {F("0/0", uyvy)}}}},
        // A second source pad of the sensor reaches the csi again: it is configured once.
        {"diamond",
         [&](BoardCamera& camera) {
             sim::BoardMediaGraph& g = camera.graph;
             sim::MediaTopology& topology = g.Topology();
             for (media_v2_entity& entity : topology.entities) {
                 // Adds a second source pad to the sensor with an enabled data link to the csi's
                 // pad 0, giving two paths into the same csi.
                 if (entity.id == g.Entity(sensor).id) {
                     media_v2_pad pad{};
                     pad.id = topology.NewId(sim::MediaTopology::kPad);
                     pad.entity_id = entity.id;
                     pad.flags = MEDIA_PAD_FL_SOURCE;
                     pad.index = 1;
                     topology.pads.push_back(pad);
                     media_v2_link link{};
                     link.id = topology.NewId(sim::MediaTopology::kLink);
                     link.source_id = pad.id;
                     link.sink_id = [&] {
                         for (const media_v2_pad& p : topology.pads) {
                             if (p.entity_id == g.Entity(csi).id && p.index == 0) {
                                 return p.id;
                             }
                         }
                         // 0 if the csi has no pad 0.
                         return 0u;
                     }();
                     link.flags = MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_DATA_LINK;
                     topology.links.push_back(link);
                 }
             }
             topology.Changed();
         },
         {{sensor, {F("0/0", uyvy), "I 0/0 1/30"}},
          {csi, {F("0/0", uyvy)}},
          {"crossbar", {F("0/0", uyvy)}},
          {"mxc_isi.0", {F("0/0", uyvy)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardCamera camera("imx95", kNXP);
        // The change comes before the listing, so the streamer only ever sees the altered graph.
        c.change(camera);
        auto streamer = camera.Listed();
        EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
        EXPECT_EQ(AllSets(camera.graph), c.expected);
        streamer.reset();
        EXPECT_EQ(camera.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MIPIActiveFormat, IMX95ReadsAtMost256Routes) {
    BoardCamera camera("imx95", kNXP);
    // The matching route stands at place 257: past what the walk reads.
    std::vector<KxSubdevRoute> routes(256, Route(1, 0, 3, 0));
    // 256 non-matching routes come first, so the match sits just past what the walk reads.
    routes.push_back(Route(0, 0, 2, 0));
    camera.graph.Subdevice("crossbar")->SetRouting(sim::SimSubdevice::Routing::Current, routes);
    auto streamer = camera.Listed();
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    EXPECT_TRUE(camera.graph.Subdevice("crossbar")->FormatSets().empty());

    routes.erase(routes.begin());  // now at place 256
    camera.graph.Subdevice("crossbar")->SetRouting(sim::SimSubdevice::Routing::Current, routes);
    // The same streamer is used again; the crossbar count is 1 because the first call set nothing
    // on it.
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    EXPECT_EQ(camera.graph.Subdevice("crossbar")->FormatSets().size(), 1u);
}

TEST(MIPIActiveFormat, IMX95SensorOffTheDevTreeIsSetAlone) {
    BoardCamera camera("imx95", kNXP);
    // The sensor is also registered outside /dev under another device number, and the record
    // points there.
    camera.system.AddDevice("/run/zeps-sensor", camera.graph.Sensor(), makedev(81, 40));
    camera.record.sensorEntityName = "/run/zeps-sensor";
    auto streamer = camera.Listed();
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    // Only the sensor gets its format and interval; nothing downstream is set.
    EXPECT_EQ(AllSets(camera.graph),
              (std::map<std::string, std::vector<std::string>>{
                  {"zeps 2-0048", {F("0/0", MEDIA_BUS_FMT_UYVY8_2X8), "I 0/0 1/30"}}}));
}

// A setter that fails makes SetFormat fail after its own message and that of SetFormat; the
// pipeline that streams goes on streaming.
TEST(MIPIActiveFormat, FailingSetterFailsSetFormatAndKeepsTheOldPipeline) {
    struct Case {
        const char* board;
        int platform;
        std::function<void(BoardCamera&)> fault;
        std::string message;
    };
    // Faults hit the sensor's format, its name lookup in the graph, the media node, its sysfs
    // entry, one receiver per board family, and rpi5's media node. Each one's message names the
    // step that failed.
    const std::vector<Case> cases = {
        {"imx95", kNXP,
         [](BoardCamera& c) {
             c.system.SetIoctlError(c.graph.SensorPath(), KX_VIDIOC_SUBDEV_S_FMT, EBUSY);
         },
         "[SetIMX66ActiveFormat]"},
        {"imx95", kNXP,
         [](BoardCamera& c) {
             // Renames the sensor node to an entity the graph does not hold.
             c.system.WriteFile("/sys/class/video4linux/v4l-subdev0/name", "zeps 7-0048\n");
         },
         "Failed to find sensor entity zeps 7-0048"},
        {"imx95", kNXP, [](BoardCamera& c) { c.system.SetOpenError(c.graph.MediaPath(), ENOENT); },
         "[SetIMX66ActiveFormat]"},
        // A sensor node without a sysfs entry has no name to look up.
        {"imx95", kNXP,
         [](BoardCamera& c) {
             std::filesystem::remove(c.system.HostPath("/sys/class/video4linux/v4l-subdev0"));
         },
         "Failed to read entity name"},
        {"imx8mm", kNXP,
         [](BoardCamera& c) {
             c.system.SetIoctlError(c.graph.NodePath("csis-32e30000.mipi-csi"),
                                    KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
         },
         "[SetIMX8MMFormat]"},
        {"beagleplay", kTI,
         [](BoardCamera& c) {
             c.system.SetOpenError(c.graph.NodePath("30102000.ticsi2rx"), EACCES);
         },
         "[SetBeagleActiveFormat]"},
        {"rpi5", kRPi,
         [](BoardCamera& c) {
             c.system.SetIoctlError(c.graph.NodePath("csi2"), KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
         },
         "[SetRaspberryPiActiveFormat]"},
        {"rpi5", kRPi, [](BoardCamera& c) { c.system.SetOpenError(c.graph.MediaPath(), ENOENT); },
         "Failed to populate media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BoardCamera camera(c.board, c.platform);
        camera.source->SetCountingFrames(true);
        // The capture node offers UYVY 64x48 at 30, matching the format below, so the first
        // SetFormat and StartStreaming succeed.
        sim::SimV4L2Device::Format streamed;  // what the receiver's node offers the stream
        streamed.pixelFormat = V4L2_PIX_FMT_UYVY;
        streamed.sizes = {{64, 48, {{1, 30}}}};
        camera.graph.Capture()->AddFormat(streamed);
        auto streamer = camera.Listed();
        const KxFormat format = Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 64, 48, 30);
        ASSERT_EQ(streamer->SetFormat(format), 0);
        ASSERT_EQ(streamer->StartStreaming(), 0);
        GstElement* before = camera.source->Pipeline();

        // The fault comes after streaming started, so only the second SetFormat meets it.
        c.fault(camera);
        sim::LogCapture log;
        EXPECT_EQ(streamer->SetFormat(format), -1);
        EXPECT_TRUE(log.Contains(c.message)) << ::testing::PrintToString(log.Messages());
        EXPECT_TRUE(log.Contains("[SetFormat]") &&
                    log.Contains("Failed to set format to entities"));

        GstElement* after = camera.source->Pipeline();
        // The failed call kept the old pipeline, and GetImage still returns a frame within its
        // timeout.
        EXPECT_EQ(after, before);
        std::vector<uint8_t> buffer(64 * 48 * 3);
        int size = 0;
        EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), 0);
        // Both pointers are released because each Pipeline call handed out its own reference.
        gst_object_unref(before);
        gst_object_unref(after);
        streamer.reset();
        EXPECT_EQ(camera.system.OpenDeviceDescriptors(), 0u);
    }
}

TEST(MIPIActiveFormat, IMX8MMStopsAtTheFirstFailingEntity) {
    BoardCamera camera("imx8mm", kNXP);
    camera.system.SetIoctlError(camera.graph.NodePath("csis-32e30000.mipi-csi"),
                                KX_VIDIOC_SUBDEV_S_FMT, EINVAL);
    auto streamer = camera.Listed();
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), -1);
    // The receiver after the failing csis is never set, while the sensor's earlier format is not
    // undone.
    EXPECT_TRUE(camera.graph.Subdevice("csi")->FormatSets().empty());
    EXPECT_EQ(camera.graph.Sensor()->FormatSets().size(), 1u);  // set before the failure, kept
}

TEST(MIPIActiveFormat, RaspberryPiReceiverNameMustBeCsiAndDigitsOnly) {
    BoardCamera camera("rpi5", kRPi);
    for (media_v2_entity& entity : camera.graph.Topology().entities) {
        if (std::string(entity.name) == "csi2") {
            // The receiver must be named csi followed only by digits; csi2-foo is not, so only the
            // sensor gets a format and SetFormat still returns 0.
            std::strcpy(entity.name, "csi2-foo");
        }
    }
    camera.graph.Topology().Changed();
    auto streamer = camera.Listed();
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    EXPECT_TRUE(camera.graph.Subdevice("csi2")->FormatSets().empty());
    EXPECT_EQ(camera.graph.Sensor()->FormatSets().size(), 1u);
}

TEST(MIPIActiveFormat, NothingIsSetBeforeTheBoardIsKnown) {
    BoardCamera camera("imx95", kNXP);
    MIPICameraStreamer streamer(camera.record);
    // No listing has run, so the streamer knows no board: SetFormat returns 0 and no node gets a
    // request.
    EXPECT_EQ(streamer.SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    EXPECT_TRUE(AllSets(camera.graph).empty());
}

// The board and the kernel are kept by a listing that fails too.
TEST(MIPIActiveFormat, BoardIsKnownAfterAFailedListing) {
    BoardCamera camera("imx8mm", kNXP);
    // Code enumeration on the sensor fails, so the listing returns -1 but has still recorded the
    // board and kernel.
    camera.system.SetIoctlError(camera.graph.SensorPath(), KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE, EIO);
    auto streamer = std::make_unique<MIPICameraStreamer>(camera.record);
    std::vector<KxFormat> formats;
    EXPECT_EQ(streamer->GetFormatList(formats), -1);
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY)), 0);
    // No code could be read from the sensor, so the format goes out with code 0.
    EXPECT_EQ(Sets(*camera.graph.Subdevice("csi")), (std::vector<std::string>{F("0/0", 0)}));
}
