/*
 * Checks that a MIPI CSI-2 camera driven through the public Kx calls lists its formats, takes one,
 * streams, delivers a frame and closes without leaving device descriptors open. The fixture and
 * the i.MX95 test each build a simulated capture node fed by a counting video source. Both tests
 * follow the same order: open, list, set, start, get an image, stop, close. Each captured frame is
 * compared against the counting pattern for the frame number it carries.
 */
#include <gtest/gtest.h>
#include <linux/media-bus-format.h>
#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include <memory>
#include <mutex>
#include <string>
#include <chrono>
#include <vector>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxCameraManagerLinux.h"
#include "sim/BoardMediaGraph.h"
#include "sim/SimBoard.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"
#include "sim/SimVideoSource.h"

namespace {

constexpr const char* kCaptureNode = "/dev/video2";

// A MIPI camera behind an NXP receiver's capture node on a board without a known device tree:
// its formats come from the capture node.
class MIPICaptureApi : public ::testing::Test {
protected:
    // The node reports multi-planar capture with streaming and offers NV12 at one size only, so
    // the camera must list exactly one format.
    MIPICaptureApi() {
        sim::SimVideoSource::RegisterElements();
        sim::SimV4L2Device::Identity identity;
        identity.driver = "mxc-isi";
        identity.card = "mxc-isi-cap";
        identity.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
        auto node = sim::SimV4L2Device::Capture(identity);
        sim::SimV4L2Device::Format nv12;
        nv12.pixelFormat = V4L2_PIX_FMT_NV12;
        // The interval {1, 30} is 1/30 of a second, which the list reports as framerate 30.
        nv12.sizes = {{96, 64, {{1, 30}}}};
        node->AddFormat(nv12);
        system.AddDevice(kCaptureNode, node, makedev(81, 2));
        source = sim::SimVideoSource::ForDevice(kCaptureNode);
        // Counting frames write their frame number into the image, so FrameNumber can read it back
        // and CountingFrame can rebuild the expected bytes.
        source->SetCountingFrames(true);
    }

    // This is the camera record the manager builds a camera from, with the capture node as device
    // path and a sub-device path as sensor entity.
    static cameraInfo MipiRecord() {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.devicePath = kCaptureNode;
        info.deviceName = "zeps 3-0048";
        info.mediaPlatform = 1;  // NXP
        info.sensorEntityName = "/dev/v4l-subdev0";
        return info;
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimVideoSource> source;
};

}  // namespace

TEST_F(MIPICaptureApi, OpenListSetStreamCaptureAndClose) {
    std::shared_ptr<KxCamera> camera = KxCameraManagerLinux::MakeCamera(MipiRecord());
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(KxOpen(camera), 0);
    std::vector<KxFormat> formats;
    ASSERT_EQ(KxGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 96);
    EXPECT_EQ(formats[0].height, 64);
    EXPECT_EQ(formats[0].framerate, 30);
    EXPECT_EQ(formats[0].format, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12);

    ASSERT_EQ(KxSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    // The buffer holds 3 bytes per pixel so any format fits, but NV12 fills only 1.5: 96 * 64 * 3
    // / 2 = 9216 bytes.
    std::vector<uint8_t> buffer(96 * 64 * 3);
    int size = 0;
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    ASSERT_EQ(size, 96 * 64 * 3 / 2);
    // Which frame arrives first is not fixed, so the number is read from the frame itself before
    // the whole frame is compared.
    uint64_t number = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size),
              sim::SimVideoSource::CountingFrame(number, size));
    EXPECT_EQ(KxStopStreaming(camera), 0);
    EXPECT_EQ(KxClose(camera), 0);
    // Close must release every descriptor the camera opened, and the source must be let go within
    // one second.
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    EXPECT_TRUE(source->WaitForRelease(std::chrono::seconds(1)));
}

// An NXP camera on an i.MX95 with a 6.6 kernel: the list crosses the capture node's formats with
// the sensor's sizes, and setting a format configures the path from the sensor to the ISI.
TEST(MIPICaptureApiIMX95, ListSetStreamCaptureAndClose) {
    sim::SimSystem system;
    sim::SimBoard board(system, "imx95");
    sim::BoardMediaGraph graph(board);
    sim::SimV4L2Device::Format nv12;
    nv12.pixelFormat = V4L2_PIX_FMT_NV12;
    // This format is added without sizes of its own, so every size in the list has to come from
    // the sensor side.
    graph.Capture()->AddFormat(nv12);
    sim::SimVideoSource::RegisterElements();
    auto source = sim::SimVideoSource::ForDevice(graph.CapturePath());
    source->SetCountingFrames(true);

    std::shared_ptr<KxCamera> camera = KxCameraManagerLinux::MakeCamera(graph.CameraRecord(1));
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(KxOpen(camera), 0);
    std::vector<KxFormat> formats;
    ASSERT_EQ(KxGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), 2u);
    // The second listed entry is the one expected at 640x480 and 30 frames per second.
    const KxFormat chosen = formats[1];
    EXPECT_EQ(chosen.width, 640);
    EXPECT_EQ(chosen.height, 480);
    EXPECT_EQ(chosen.framerate, 30);
    EXPECT_EQ(chosen.format, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12);

    ASSERT_EQ(KxSetFormat(camera, chosen), 0);
    // Each sub-device on the path from sensor to the first ISI channel must get exactly one active
    // format set, with UYVY8_2X8 at 640x480.
    for (const char* name : {"zeps 2-0048", "csidev-4ad30000.csi", "crossbar", "mxc_isi.0"}) {
        auto sets = graph.Subdevice(name)->FormatSets();
        ASSERT_EQ(sets.size(), 1u) << name;
        EXPECT_EQ(sets[0].request.which, static_cast<uint32_t>(V4L2_SUBDEV_FORMAT_ACTIVE));
        EXPECT_EQ(sets[0].request.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_UYVY8_2X8));
        EXPECT_EQ(sets[0].request.format.width, 640u);
        EXPECT_EQ(sets[0].request.format.height, 480u);
    }
    // The sensor's active interval must carry denominator 30, matching the chosen framerate.
    auto interval = graph.Sensor()->ActiveInterval(0, 0);
    ASSERT_TRUE(interval.has_value());
    EXPECT_EQ(interval->denominator, 30u);
    // The second ISI channel is not on the configured path and must receive no format set.
    EXPECT_TRUE(graph.Subdevice("mxc_isi.1")->FormatSets().empty());

    ASSERT_EQ(KxStartStreaming(camera), 0);
    std::vector<uint8_t> buffer(640 * 480 * 3);
    int size = 0;
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    // For NV12 at 640x480 the frame is 640 * 480 * 3 / 2 = 460800 bytes.
    ASSERT_EQ(size, 640 * 480 * 3 / 2);
    uint64_t number = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size),
              sim::SimVideoSource::CountingFrame(number, size));
    EXPECT_EQ(KxStopStreaming(camera), 0);
    EXPECT_EQ(KxClose(camera), 0);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    EXPECT_TRUE(source->WaitForRelease(std::chrono::seconds(1)));
}
