// The camera's owner lets go while GStreamer's thread delivers frames; run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <memory>
#include <mutex>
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

using namespace std::chrono_literals;

}  // namespace

TEST(CaptureApiConcurrency, LastHandleDroppedWhileFramesArrive) {
    // The shared camera manager is reset before and after, so handles from other tests cannot keep
    // elements or descriptors alive.
    sim::ResetCameraManager();
    sim::SimVideoSource::RegisterElements();
    sim::SimSystem system;
    sim::FakeUdevadm udevadm{system};
    sim::FakeUsb usb;
    sim::LogCapture log;  // the application's callback sees messages from both threads
    sim::SimV4L2Device::Format streamed;
    streamed.pixelFormat = V4L2_PIX_FMT_YUYV;
    // One size at a 1/120 interval, matching the 120 fps the format asks for.
    streamed.sizes = {{160, 120, {{1, 120}}}};
    sim::AddUvcCamera(system, sim::UvcCamera().Port("1-1").Nodes({0})).Node(0)->AddFormat(streamed);
    // The USB device sits on port 1-1, the camera's port.
    usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
    std::shared_ptr<sim::SimVideoSource> source = sim::SimVideoSource::ForDevice("/dev/video0");

    KxFormat format;
    format.width = 160;
    format.height = 120;
    format.framerate = 120;
    format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    // Three rounds, so a teardown that leaves state behind shows up in the next round's open or
    // count.
    for (int round = 0; round < 3; ++round) {
        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(0);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(KxOpen(camera), 0);
        ASSERT_EQ(KxSetFormat(camera, format), 0);
        ASSERT_EQ(KxStartStreaming(camera), 0);
        std::vector<uint8_t> buffer(160 * 120 * 3);
        int size = 0;
        ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 2000), 0);
        uint64_t produced = source->FramesProduced();
        // Waits for three more frames, so GStreamer's thread is still delivering when the handle
        // is dropped.
        ASSERT_TRUE(source->WaitForFramesProduced(produced + 3, 3s));
        camera.reset();  // no stop, no close: the last handle goes
        // Dropping the last handle alone must remove every source element and close every
        // descriptor.
        EXPECT_EQ(sim::SimVideoSource::LiveElementsTotal(), 0);
        EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    }
    sim::ResetCameraManager();
}
