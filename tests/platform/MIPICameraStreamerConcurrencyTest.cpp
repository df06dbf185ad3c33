// Capture from a MIPI camera while GStreamer's streaming thread delivers frames; run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/StreamFormats.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNode = "/dev/video5";

class MIPIStreamerConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        source = sim::SimVideoSource::AddStreamingNode(system, kNode);
        source->SetCountingFrames(true);
        format.width = 160;
        format.height = 120;
        format.framerate = 120;
        format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    }

    std::unique_ptr<MIPICameraStreamer> StartStreamer() {
        cameraInfo info;
        info.devicePath = kNode;
        info.mediaPlatform = 1;
        auto streamer = std::make_unique<MIPICameraStreamer>(info);
        EXPECT_EQ(streamer->SetFormat(format), 0);
        EXPECT_EQ(streamer->StartStreaming(), 0);
        return streamer;
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimVideoSource> source;
    KxFormat format;
};

}  // namespace

// Copies and descriptors taken in turn are whole frames, each newer than the one before, while
// the streaming thread keeps replacing the stored frame.
TEST_F(MIPIStreamerConcurrency, CaptureWhileFramesArrive) {
    sim::LogCapture log;
    source->SetDmaBufFrames(true);
    auto streamer = StartStreamer();
    const std::size_t frameBytes = 160 * 120 * 2;
    std::vector<uint8_t> buffer(FormatFrameCapacity(format));
    int size = 0;
    bool haveLast = false;
    uint64_t last = 0;
    for (int i = 0; i < 60; ++i) {
        uint64_t number = 0;
        if (i % 2 == 0) {
            ASSERT_EQ(streamer->GetImage(buffer.data(), &size, 2000), 0);
            ASSERT_EQ(static_cast<std::size_t>(size), frameBytes);
            number = sim::SimVideoSource::FrameNumber(buffer.data());
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + size,
                                   sim::SimVideoSource::CountingFrame(number, frameBytes).begin()));
        } else {
            int fd = -1;
            ASSERT_EQ(streamer->GetImageFd(&fd, 2000), 0);
            void* mapped = mmap(nullptr, frameBytes, PROT_READ, MAP_SHARED, fd, 0);
            ASSERT_NE(mapped, MAP_FAILED);
            const auto* bytes = static_cast<const uint8_t*>(mapped);
            number = sim::SimVideoSource::FrameNumber(bytes);
            EXPECT_TRUE(std::equal(bytes, bytes + frameBytes,
                                   sim::SimVideoSource::CountingFrame(number, frameBytes).begin()));
            munmap(mapped, frameBytes);
            ASSERT_EQ(streamer->ReleaseImageFd(fd), 0);
        }
        if (haveLast) {
            ASSERT_GT(number, last);
        }
        haveLast = true;
        last = number;
        if (i % 10 == 0) {
            std::this_thread::sleep_for(20ms);  // let frames pile up: only the newest is kept
        }
    }
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// The owner goes away while frames still arrive: pipeline, descriptors and the stored frame are
// released, and no callback runs into the destroyed streamer.
TEST_F(MIPIStreamerConcurrency, DestroyWhileFramesArrive) {
    for (int round = 0; round < 5; ++round) {
        auto streamer = StartStreamer();
        uint64_t produced = source->FramesProduced();
        ASSERT_TRUE(source->WaitForFramesProduced(produced + 3, 3s));
        streamer.reset();
        EXPECT_EQ(sim::SimVideoSource::LiveElementsTotal(), 0);
        EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    }
}
