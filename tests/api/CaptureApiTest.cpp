/*
 * Drives the capture interface end to end against a simulated webcam: discovery, opening, format
 * listing, setting a format, streaming and copying frames. The fixture builds one simulated UVC
 * camera with two YUYV sizes, plus a source that writes counting frames, so each copied buffer can
 * be compared byte for byte with the frame its number names. A format must be set before each
 * start, because after a stop both start and capture refuse until KxSetFormat runs again.
 * KxGetImageBounded limits the copy by the caller's capacity.
 */
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"
#include "sim/UvcCamera.h"

namespace {

constexpr const char* kNode = "/dev/video0";

// A webcam on /dev/video0 that offers YUYV at 640x480 (30 fps) and 320x240 (60 fps), and
// streams counting frames through the simulated source.
class CaptureApi : public ::testing::Test {
protected:
    // Resets the manager first so discovery sees only this camera; the USB device is added on port
    // 1-1, the same port as the node.
    CaptureApi() {
        sim::ResetCameraManager();
        sim::SimVideoSource::RegisterElements();
        sim::UvcCameraNodes nodes =
            sim::AddUvcCamera(system, sim::UvcCamera().Card("HD Webcam").Port("1-1").Nodes({0}));
        sim::SimV4L2Device::Format yuyv;
        yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
        yuyv.sizes = {{640, 480, {{1, 30}}}, {320, 240, {{1, 60}}}};
        nodes.Node(0)->AddFormat(yuyv);
        usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
        source = sim::SimVideoSource::ForDevice(kNode);
        // Counting frames carry their own number, read back with FrameNumber.
        source->SetCountingFrames(true);
    }
    ~CaptureApi() override { sim::ResetCameraManager(); }

    // The camera, discovered, created and opened through the interface.
    std::shared_ptr<KxCamera> OpenCamera() {
        std::vector<std::string> names;
        // This fixture has exactly one camera, so discovery must report one.
        EXPECT_EQ(KxDiscoverCameraDevices(names), 1);
        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(0);
        EXPECT_NE(camera, nullptr);
        EXPECT_EQ(KxOpen(camera), 0);
        return camera;
    }

    // Matches the second offered size, which is why the listing test compares it with formats[1].
    static KxFormat Small() {
        KxFormat format;
        format.width = 320;
        format.height = 240;
        format.framerate = 60;
        format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        return format;
    }

    sim::SimSystem system;
    sim::FakeUdevadm udevadm{system};
    sim::FakeUsb usb;
    std::shared_ptr<sim::SimVideoSource> source;
};

bool SameFormat(const KxFormat& a, const KxFormat& b) {
    return a.width == b.width && a.height == b.height && a.framerate == b.framerate &&
           a.format == b.format;
}

}  // namespace

TEST_F(CaptureApi, DiscoverOpenListSetStreamAndCapture) {
    std::shared_ptr<KxCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KxFormat> formats;
    ASSERT_EQ(KxGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_TRUE(SameFormat(formats[1], Small()));

    ASSERT_EQ(KxSetFormat(camera, formats[1]), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    // The buffer the system's own callers allocate for the format.
    std::vector<uint8_t> buffer(320 * 240 * 3, 0);
    int size = 0;
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    // YUY2 uses 2 bytes per pixel, so the frame is 320*240*2 = 153600 bytes, less than the buffer.
    ASSERT_EQ(size, 320 * 240 * 2);
    uint64_t first = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + size,
                           sim::SimVideoSource::CountingFrame(first, size).begin()));
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    // A later frame carries a larger number, so the second capture is not a repeat of the first.
    EXPECT_GT(sim::SimVideoSource::FrameNumber(buffer.data()), first);

    EXPECT_EQ(KxStopStreaming(camera), 0);
    EXPECT_EQ(KxClose(camera), 0);
    EXPECT_EQ(sim::SimVideoSource::LiveElementsTotal(), 0);
}

TEST_F(CaptureApi, StreamingAgainNeedsANewFormat) {
    sim::LogCapture log;
    std::shared_ptr<KxCamera> camera = OpenCamera();
    ASSERT_EQ(KxSetFormat(camera, Small()), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    ASSERT_EQ(KxStopStreaming(camera), 0);
    // A second stop fails because the pipeline is already gone.
    EXPECT_EQ(KxStopStreaming(camera), -1);
    EXPECT_TRUE(log.Contains("Pipeline not initialized (already stopped)"));

    std::vector<uint8_t> buffer(320 * 240 * 3);
    int size = 0;
    EXPECT_EQ(KxStartStreaming(camera), -1);
    // After a stop the format is gone too: both start and capture refuse, and each logs the
    // message once.
    EXPECT_EQ(KxGetImage(camera, buffer.data(), &size, 0), -3);
    EXPECT_EQ(log.Count("please call KxSetFormat first"), 2);

    ASSERT_EQ(KxSetFormat(camera, Small()), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    EXPECT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
}

// The bounded entry the binding uses: the caller's capacity, not the format's, limits the copy.
TEST_F(CaptureApi, BoundedCaptureRefusesAFrameLargerThanTheBuffer) {
    sim::LogCapture log;
    // Exactly one frame's size, 153600 bytes, filled with 0xAB so that any write shows.
    std::vector<uint8_t> buffer(320 * 240 * 2, 0xAB);
    int size = -5;
    // A null camera gives -3, with the KxGetImage prefix in its message.
    EXPECT_EQ(KxGetImageBounded(nullptr, buffer.data(), buffer.size(), &size, 0), -3);
    EXPECT_TRUE(log.Contains("KxGetImage: Invalid Camera Pointer"));

    std::shared_ptr<KxCamera> camera = OpenCamera();
    ASSERT_EQ(KxSetFormat(camera, Small()), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    EXPECT_EQ(KxGetImageBounded(camera, nullptr, buffer.size(), &size, 0), -3);
    EXPECT_TRUE(log.Contains("KxGetImage: Invalid Output Pointer"));

    // One byte short: the 153600-byte frame is refused, size keeps its -5 and no byte of the
    // buffer changes.
    EXPECT_EQ(KxGetImageBounded(camera, buffer.data(), buffer.size() - 1, &size, 3000), -3);
    EXPECT_TRUE(log.Contains("Frame of 153600 bytes does not fit the buffer of 153599 bytes"));
    EXPECT_EQ(size, -5);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), static_cast<long>(buffer.size()));
    EXPECT_EQ(KxGetImageBounded(camera, buffer.data(), buffer.size(), &size, 3000), 0);
    EXPECT_EQ(size, 320 * 240 * 2);

    // A closed camera has no streamer and captures nothing, without a message.
    EXPECT_EQ(KxClose(camera), 0);
    log.Clear();
    // Returns -3 with no message, unlike the null camera above.
    EXPECT_EQ(KxGetImageBounded(camera, buffer.data(), buffer.size(), &size, 0), -3);
    EXPECT_TRUE(log.Empty());
}
