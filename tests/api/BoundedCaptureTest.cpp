/*
 * Tests KxGetImageBounded, which copies one frame into a caller's buffer of a given capacity. A
 * missing camera or streamer is refused with -3. A frame larger than the capacity is refused
 * without touching the buffer or the size. The size is written only when the copy is made.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/CameraStreamer.h"
#include "core/KxCamera.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"

namespace {

constexpr const char* kNode = "/dev/video6";

// Opening builds the camera's streamer; the stream operations are driven on it directly.
class OpenableCamera : public KxCamera {
public:
    explicit OpenableCamera(const cameraInfo& info) : KxCamera(info) {}
};

}  // namespace

TEST(BoundedCapture, MissingCameraOrStreamer) {
    sim::LogCapture log;
    uint8_t buffer[16];
    int size = 0;
    EXPECT_EQ(KxGetImageBounded(nullptr, buffer, sizeof(buffer), &size, 0), -3);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"KxGetImage: Invalid Camera Pointer"});

    log.Clear();
    auto closed = std::make_shared<OpenableCamera>(cameraInfo{});
    // A camera that was never opened has no streamer: it is refused with -3 like the null pointer,
    // but without logging.
    EXPECT_EQ(KxGetImageBounded(closed, buffer, sizeof(buffer), &size, 0), -3);
    EXPECT_TRUE(log.Empty());
}

TEST(BoundedCapture, CallersCapacityBoundsTheCopy) {
    sim::SimVideoSource::RegisterElements();
    sim::SimSystem system;
    system.AddDevice(kNode, std::make_shared<sim::SimDevice>(), makedev(81, 6));
    cameraInfo info;
    info.devicePath = kNode;
    auto camera = std::make_shared<OpenableCamera>(info);
    camera->Open();
    ASSERT_NE(camera->GetStreamer(), nullptr);
    KxFormat format;
    format.width = 32;
    format.height = 16;
    format.framerate = 30;
    format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    ASSERT_EQ(camera->GetStreamer()->SetFormat(format), 0);
    ASSERT_EQ(camera->GetStreamer()->StartStreaming(), 0);

    sim::LogCapture log;
    // A 32x16 YUY2 frame is 32*16*2 = 1024 bytes, so a capacity of size()-1 = 1023 is one byte
    // short, as the logged message says.
    std::vector<uint8_t> buffer(32 * 16 * 2, 0xAB);
    int size = -5;
    EXPECT_EQ(KxGetImageBounded(camera, buffer.data(), buffer.size() - 1, &size, 3000), -3);
    EXPECT_TRUE(log.Contains("does not fit the buffer of 1023 bytes"));
    // The refused call leaves the size at -5 and every byte at 0xAB.
    EXPECT_EQ(size, -5);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), static_cast<long>(buffer.size()));

    EXPECT_EQ(KxGetImageBounded(camera, buffer.data(), buffer.size(), &size, 3000), 0);
    EXPECT_EQ(size, 32 * 16 * 2);
    // A null buffer is refused with -3 even when the capacity would fit the frame.
    EXPECT_EQ(KxGetImageBounded(camera, nullptr, buffer.size(), &size, 0), -3);
    EXPECT_EQ(KxClose(camera), 0);
}
