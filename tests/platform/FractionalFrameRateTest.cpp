// Frame intervals that are not 1/N, as real UVC cameras report them (2/15 for 7.5 frames per
// second, 1001/30000 for 29.97): the format list gives the whole part of the rate, a listed
// format streams from a source that offers only the node's own fractions, and a rate the node
// does not offer is refused when streaming starts, on the USB and the MIPI streamer alike.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CameraStreamer.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/StreamFormats.h"
#include "platform/linux/UVCCameraStreamerLinux.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"
#include "sim/SimVideoSource.h"

namespace {

constexpr const char* kNode = "/dev/video2";

// The rate the pipeline's sink was given, as "N/D"; empty without one.
std::string NegotiatedRate(sim::SimVideoSource& source) {
    std::string rate;
    GstElement* pipeline = source.Pipeline();
    GstElement* sink =
        pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    GstPad* pad = sink != nullptr ? gst_element_get_static_pad(sink, "sink") : nullptr;
    GstCaps* caps = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
    int numerator = 0;
    int denominator = 0;
    if (caps != nullptr && gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate",
                                                      &numerator, &denominator)) {
        rate = std::to_string(numerator) + "/" + std::to_string(denominator);
    }
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    for (gpointer object : {gpointer(pad), gpointer(sink), gpointer(pipeline)}) {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
    return rate;
}

struct Streamer {
    const char* name;
    std::function<std::unique_ptr<CameraStreamer>(const cameraInfo&)> make;
    KX_CAMERA_INTERFACE_TYPE interface;
};

const Streamer kStreamers[] = {
    {"USB", [](const cameraInfo& info) { return std::make_unique<UVCCameraStreamerLinux>(info); },
     KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB},
    // A receiver on a board without its own format setting lists its capture node.
    {"MIPI", [](const cameraInfo& info) { return std::make_unique<MIPICameraStreamer>(info); },
     KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2},
};

// A capture node with YUYV at 64 x 48 (7.5 frames per second) and 80 x 60 (29.97) in `system`.
void AddFractionalNode(sim::SimSystem& system) {
    sim::SimVideoSource::RegisterElements();
    sim::SimV4L2Device::Identity identity;
    auto node = sim::SimV4L2Device::Capture(identity);
    sim::SimV4L2Device::Format yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    yuyv.sizes = {{64, 48, {{2, 15}}}, {80, 60, {{1001, 30000}}}};
    node->AddFormat(yuyv);
    system.AddDevice(kNode, node, makedev(81, 2));
}

std::unique_ptr<CameraStreamer> MakeStreamer(const Streamer& kind) {
    cameraInfo info;
    info.interfaceType = kind.interface;
    info.devicePath = kNode;
    info.mediaPlatform = 1;  // NXP: the generic V4L2 pipeline
    return kind.make(info);
}

TEST(FractionalFrameRate, ListedAsTheWholeRateAndStreamedAtTheDevicesOwn) {
    for (const Streamer& kind : kStreamers) {
        SCOPED_TRACE(kind.name);
        sim::SimSystem system;
        AddFractionalNode(system);
        std::shared_ptr<sim::SimVideoSource> source = sim::SimVideoSource::ForDevice(kNode);
        std::unique_ptr<CameraStreamer> streamer = MakeStreamer(kind);
        std::vector<KxFormat> formats;
        ASSERT_EQ(streamer->GetFormatList(formats), 0);
        ASSERT_EQ(formats.size(), 2u);
        struct Expected {
            uint16_t framerate;
            const char* negotiated;
        };
        const Expected expected[] = {{7, "15/2"}, {29, "30000/1001"}};
        for (std::size_t i = 0; i < formats.size(); ++i) {
            SCOPED_TRACE(expected[i].negotiated);
            EXPECT_EQ(formats[i].framerate, expected[i].framerate);
            ASSERT_EQ(streamer->SetFormat(formats[i]), 0);
            ASSERT_EQ(streamer->StartStreaming(), 0);
            std::vector<uint8_t> buffer(FormatFrameCapacity(formats[i]));
            int size = 0;
            EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), 0);
            EXPECT_EQ(size, formats[i].width * formats[i].height * 2);
            EXPECT_EQ(NegotiatedRate(*source), expected[i].negotiated);
            EXPECT_EQ(streamer->StopStreaming(), 0);
        }
    }
}

// At 80 x 60 the node offers 29.97 frames per second only: asked for 30 (just above it) or 7 (a
// rate of another size) the source has nothing in common with the caps and cannot start, and the
// start says so every time rather than reporting a stream that never delivers a frame.
TEST(FractionalFrameRate, UnofferedRateIsRefusedAtEveryStart) {
    constexpr int kTries = 50;
    for (const Streamer& kind : kStreamers) {
        SCOPED_TRACE(kind.name);
        sim::SimSystem system;
        AddFractionalNode(system);
        std::unique_ptr<CameraStreamer> streamer = MakeStreamer(kind);
        KxFormat format;
        format.width = 80;
        format.height = 60;
        format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        int started = 0;
        int logged = 0;
        for (int i = 0; i < kTries; ++i) {
            format.framerate = i % 2 == 0 ? 30 : 7;
            sim::LogCapture log;
            ASSERT_EQ(streamer->SetFormat(format), 0);
            started += streamer->StartStreaming() == 0 ? 1 : 0;
            logged += log.Contains("Failed to start streaming") ? 1 : 0;
            streamer->StopStreaming();
        }
        EXPECT_EQ(started, 0) << "of " << kTries << " starts";
        EXPECT_EQ(logged, kTries);
    }
}

// What a source settles on from the caps and what it offers, fixating toward the highest rate as
// the V4L2 source does: its own fraction whose whole part is the format's rate, or the whole rate
// itself where it takes any rate.
TEST(FractionalFrameRate, CapsSettleOnTheSourcesFractionOrTheWholeRate) {
    struct Case {
        uint16_t framerate;
        const char* offered;
        const char* settled;  // empty: nothing in common
    };
    const Case cases[] = {
        {30, "[ 0/1, 2147483647/1 ]", "30/1"},
        {7, "[ 1/1, 60/1 ]", "7/1"},
        {29, "{ 30/1, 30000/1001, 25/1 }", "30000/1001"},
        {7, "{ 8/1, 15/2 }", "15/2"},
        {7, "{ 8/1, 13/2 }", ""},
        {0, "{ 1/1, 1/2 }", "1/2"},
    };
    gst_init(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.framerate) + " from " + c.offered);
        KxFormat format;
        format.width = 64;
        format.height = 48;
        format.framerate = c.framerate;
        format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        GstCaps* asked = CreateFormatCaps(format);
        GstCaps* offered = gst_caps_from_string(
            (std::string("video/x-raw, format=YUY2, width=64, height=48, framerate=") + c.offered)
                .c_str());
        GstCaps* common = gst_caps_intersect(offered, asked);
        std::string settled;
        if (!gst_caps_is_empty(common)) {
            common = gst_caps_make_writable(common);
            GstStructure* structure = gst_caps_get_structure(common, 0);
            gst_structure_fixate_field_nearest_fraction(structure, "framerate", G_MAXINT, 1);
            int numerator = 0;
            int denominator = 0;
            if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator)) {
                settled = std::to_string(numerator) + "/" + std::to_string(denominator);
            }
        }
        EXPECT_EQ(settled, c.settled);
        gst_caps_unref(common);
        gst_caps_unref(offered);
        gst_caps_unref(asked);
    }
}

}  // namespace
