/*
 * Drives UVCCameraStreamerLinux against a simulated V4L2 node and simulated GStreamer elements.
 * SetFormat builds a stopped three-element pipeline, and StartStreaming sets it playing. GetImage
 * takes one frame from the sink and copies it, packed row by row, into the caller's buffer or into
 * a destination that is asked for memory once per frame. Order matters: a format must be set
 * before starting, and after a stop both StartStreaming and GetImage ask for a new format. The
 * tests read the pipeline through the source, tell frames apart by number, and inject corruption,
 * end of stream, stream errors and missing elements. They check result codes, log text, and that
 * no element, mapping or descriptor is left behind.
 */
#include "platform/linux/UVCCameraStreamerLinux.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FormatCaps.h"
#include "sim/LogCapture.h"
#include "sim/RecordingDestination.h"
#include "sim/SimGStreamer.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"

namespace {

using namespace std::chrono_literals;

// The result codes of GetImage; the capture test shows which pipeline state yields which code.
constexpr int kSuccess = 0;
constexpr int kTimeout = -1;
constexpr int kOccupied = -2;
constexpr int kOtherError = -3;
constexpr int kCorrupted = -4;

constexpr const char* kNode = "/dev/video4";

// Defaults to a 64 x 48 frame at 5 frames per second.
KxFormat Format(KX_IMAGE_FORMAT format, uint16_t width = 64, uint16_t height = 48,
                uint16_t framerate = 5) {
    KxFormat result;
    result.width = width;
    result.height = height;
    result.framerate = framerate;
    result.format = format;
    return result;
}

// A reference that is released with the test, also when an assertion returns early.
struct GstRef {
    // Takes over one reference the caller already holds; copying is deleted so that reference is
    // released exactly once.
    explicit GstRef(gpointer object) : object(object) {}
    ~GstRef() {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
    GstRef(const GstRef&) = delete;
    GstRef& operator=(const GstRef&) = delete;
    gpointer object;
};

// Polls the log in real time: messages from GStreamer's thread arrive when they arrive.
bool WaitForMessage(const sim::LogCapture& log, const std::string& text) {
    // Polls every 5 ms for up to 5 s and returns false if the text has not appeared by then.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!log.Contains(text)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class UVCStreamer : public ::testing::Test {
protected:
    void SetUp() override {
        source = sim::SimVideoSource::AddStreamingNode(system, kNode);
        // Counting frames carry their frame number in their bytes, so tests can tell one frame
        // from the next and rebuild the bytes they expect.
        source->SetCountingFrames(true);
    }

    std::unique_ptr<UVCCameraStreamerLinux> MakeStreamer() {
        cameraInfo info;
        info.devicePath = kNode;
        info.deviceName = "Sim UVC";
        return std::make_unique<UVCCameraStreamerLinux>(info);
    }

    // A streamer that streams `format` and has delivered one frame, so the next capture waits
    // for a new one.
    std::unique_ptr<UVCCameraStreamerLinux> Streaming(KxFormat format) {
        auto streamer = MakeStreamer();
        EXPECT_EQ(streamer->SetFormat(format), 0);
        EXPECT_EQ(streamer->StartStreaming(), 0);
        // Sized by FrameCapacity for the format; tests later offer this buffer as the destination.
        buffer.assign(UVCCameraStreamerLinux::FrameCapacity(format), 0);
        // Taking this first frame leaves `size` at that frame's byte count, which several tests
        // check.
        EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
        return streamer;
    }

    GstElement* Child(GstElement* pipeline, const char* name) {
        // gst_bin_get_by_name returns a new reference, which the caller releases, here through
        // GstRef.
        return gst_bin_get_by_name(GST_BIN(pipeline), name);
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimVideoSource> source;
    std::vector<uint8_t> buffer;
    int size = 0;
};

std::string FactoryName(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // Empty when the element has no factory.
    return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// The element whose sink pad `element`'s source pad feeds.
GstElement* Downstream(GstElement* element) {
    // Releases the pad and its peer before returning; the returned element carries a reference for
    // the caller, or is null when the source pad is unlinked.
    GstPad* pad = gst_element_get_static_pad(element, "src");
    GstPad* peer = gst_pad_get_peer(pad);
    gst_object_unref(pad);
    if (peer == nullptr) {
        return nullptr;
    }
    GstElement* next = gst_pad_get_parent_element(peer);
    gst_object_unref(peer);
    return next;
}

}  // namespace

TEST_F(UVCStreamer, SetFormatBuildsTheStoppedPipeline) {
    auto streamer = MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 640, 480, 30)), 0);
    // Pipeline() hands out a reference, which GstRef releases.
    GstRef pipeline(source->Pipeline());
    ASSERT_NE(pipeline.object, nullptr);
    GstElement* bin = GST_ELEMENT(pipeline.object);
    EXPECT_TRUE(GST_IS_PIPELINE(bin));
    EXPECT_STREQ(GST_OBJECT_NAME(bin), "uvc-m_pipeline");
    EXPECT_EQ(GST_BIN(bin)->numchildren, 3);
    // SetFormat alone leaves the pipeline in NULL; only StartStreaming sets it playing.
    EXPECT_EQ(GST_STATE(bin), GST_STATE_NULL);

    GstRef sourceElement(Child(bin, "uvc-source"));
    GstRef filter(Child(bin, "capsfilter"));
    GstRef sink(Child(bin, "sink"));
    ASSERT_NE(sourceElement.object, nullptr);
    ASSERT_NE(filter.object, nullptr);
    ASSERT_NE(sink.object, nullptr);
    EXPECT_EQ(FactoryName(GST_ELEMENT(sourceElement.object)), "v4l2src");
    EXPECT_EQ(FactoryName(GST_ELEMENT(filter.object)), "capsfilter");
    EXPECT_EQ(FactoryName(GST_ELEMENT(sink.object)), "appsink");

    gchar* device = nullptr;
    g_object_get(sourceElement.object, "device", &device, nullptr);
    EXPECT_STREQ(device, kNode);
    g_free(device);
    guint maxBuffers = 0;
    gboolean drop = FALSE;
    gboolean sync = TRUE;
    g_object_get(sink.object, "max-buffers", &maxBuffers, "drop", &drop, "sync", &sync, nullptr);
    // The sink keeps at most two frames and drops the oldest when the caller is slow, and sync off
    // makes it hand frames on without waiting for the clock.
    EXPECT_EQ(maxBuffers, 2u);
    EXPECT_TRUE(drop);
    EXPECT_FALSE(sync);

    GstRef afterSource(Downstream(GST_ELEMENT(sourceElement.object)));
    GstRef afterFilter(Downstream(GST_ELEMENT(filter.object)));
    // The links run from v4l2src to the capsfilter and on to the appsink.
    EXPECT_EQ(afterSource.object, filter.object);
    EXPECT_EQ(afterFilter.object, sink.object);
}

TEST_F(UVCStreamer, CapsFollowTheFormatTable) {
    struct Case {
        int format;
        const char* caps;
    };
    // Format codes 1 to 9 each map to one caps string, and the rate 30 becomes 30/1.
    const Case cases[] = {
        {1, "video/x-raw, format=YUY2, width=320, height=240, framerate=30/1"},
        {2, "video/x-raw, format=UYVY, width=320, height=240, framerate=30/1"},
        {3, "video/x-raw, format=NV12, width=320, height=240, framerate=30/1"},
        {4, "image/jpeg, width=320, height=240, framerate=30/1"},
        {5, "video/x-raw, format=BGRA, width=320, height=240, framerate=30/1"},
        {6, "video/x-raw, format=BGRx, width=320, height=240, framerate=30/1"},
        {7, "video/x-raw, format=BGR, width=320, height=240, framerate=30/1"},
        {8, "video/x-raw, format=RGB16, width=320, height=240, framerate=30/1"},
        {9, "video/x-raw, format=RGB, width=320, height=240, framerate=30/1"},
        // Unknown formats are asked for as UYVY.
        {0, "video/x-raw, format=UYVY, width=320, height=240, framerate=30/1"},
        {10, "video/x-raw, format=UYVY, width=320, height=240, framerate=30/1"},
        {255, "video/x-raw, format=UYVY, width=320, height=240, framerate=30/1"},
        {-1, "video/x-raw, format=UYVY, width=320, height=240, framerate=30/1"},
    };
    auto streamer = MakeStreamer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // One streamer takes every format in turn, so each SetFormat must throw the previous
        // pipeline away.
        ASSERT_EQ(streamer->SetFormat(Format(static_cast<KX_IMAGE_FORMAT>(c.format), 320, 240, 30)),
                  0);
        GstRef pipeline(source->Pipeline());
        ASSERT_NE(pipeline.object, nullptr);
        GstRef filter(Child(GST_ELEMENT(pipeline.object), "capsfilter"));
        GstCaps* actual = nullptr;
        g_object_get(filter.object, "caps", &actual, nullptr);
        EXPECT_TRUE(CapsAskFor(actual, c.caps));
        gst_caps_unref(actual);
    }
    // Every SetFormat replaced the pipeline before it.
    EXPECT_EQ(source->LiveElements(), 1);
}

TEST_F(UVCStreamer, CaptureStateAndResultTable) {
    sim::LogCapture log;
    auto streamer = MakeStreamer();
    uint8_t frame[64 * 48 * 3];
    int frameSize = 0;

    // With no format set, the call fails with -3 and logs the hint once.
    EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kOtherError);
    EXPECT_EQ(log.Count("please call KxSetFormat first"), 1);

    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), 0);
    // A format without StartStreaming leaves the pipeline in NULL, which also gives -3.
    EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kOtherError);
    EXPECT_TRUE(log.Contains("Pipeline is GST_STATE_NULL"));

    ASSERT_EQ(streamer->StartStreaming(), 0);
    ASSERT_EQ(streamer->GetImage(frame, &frameSize, 3000), kSuccess);
    // YUY2 has 2 bytes per pixel: 64 x 48 x 2 = 6144.
    EXPECT_EQ(frameSize, 64 * 48 * 2);
    uint64_t first = sim::SimVideoSource::FrameNumber(frame);
    // The frame taken is gone: a zero time-out does not wait for the next one.
    EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kTimeout);
    ASSERT_EQ(streamer->GetImage(frame, &frameSize, 3000), kSuccess);
    EXPECT_GT(sim::SimVideoSource::FrameNumber(frame), first);

    {
        GstRef pipeline(source->Pipeline());
        // Pausing the pipeline from outside makes GetImage answer -2 at once and log the state.
        gst_element_set_state(GST_ELEMENT(pipeline.object), GST_STATE_PAUSED);
        EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kOccupied);
        EXPECT_TRUE(log.Contains("Pipeline is GST_STATE_PAUSED"));

        // A ready pipeline makes no frames: once a frame that was waiting is taken, none comes.
        gst_element_set_state(GST_ELEMENT(pipeline.object), GST_STATE_READY);
        // The result is ignored: it is a frame if one was queued before READY, and a time-out
        // otherwise.
        streamer->GetImage(frame, &frameSize, 0);
        EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kTimeout);
        EXPECT_TRUE(log.Contains("Pipeline is GST_STATE_READY"));
    }

    EXPECT_EQ(streamer->StopStreaming(), 0);
    // The second stop finds no pipeline, returns -1 and logs exactly once.
    EXPECT_EQ(streamer->StopStreaming(), -1);
    EXPECT_EQ(log.Count("Pipeline not initialized (already stopped)"), 1);
    // The simulated source must let go of the node within a second of the stop.
    EXPECT_TRUE(source->WaitForRelease(std::chrono::seconds(1)));

    // A stopped streamer needs a new format before it streams again.
    log.Clear();
    // Both refused calls log the hint, hence the count of 2 after the log was cleared.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(streamer->GetImage(frame, &frameSize, 0), kOtherError);
    EXPECT_EQ(log.Count("please call KxSetFormat first"), 2);
    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), 0);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    EXPECT_EQ(streamer->GetImage(frame, &frameSize, 3000), kSuccess);
}

TEST_F(UVCStreamer, MessagesCarryFunctionAndLine) {
    sim::LogCapture log;
    auto streamer = MakeStreamer();
    EXPECT_EQ(streamer->StopStreaming(), -1);
    ASSERT_EQ(log.Messages().size(), 1u);
    const std::string message = log.Messages()[0];
    // Each message starts with the function name and then the line, both in brackets, before its
    // text.
    EXPECT_EQ(message.rfind("[StopStreaming][", 0), 0u) << message;
    EXPECT_NE(message.find("] Pipeline not initialized (already stopped)"), std::string::npos);
}

TEST_F(UVCStreamer, FrameBytesAreTheSources) {
    for (KX_IMAGE_FORMAT format :
         {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12,
          KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto streamer = Streaming(Format(format, 64, 48, 30));
        // Expected sizes at 64 x 48: YUY2 gives 6144, NV12 at 1.5 bytes per pixel gives 4608, BGRA
        // gives 12288 and RGB gives 9216.
        std::size_t expected = format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2   ? 64 * 48 * 2
                               : format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12 ? 64 * 48 * 3 / 2
                               : format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA ? 64 * 48 * 4
                                                                                 : 64 * 48 * 3;
        ASSERT_EQ(static_cast<std::size_t>(size), expected);
        std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + size);
        // The bytes must equal the counting frame of the same number, so nothing was converted or
        // reordered.
        EXPECT_EQ(frame, sim::SimVideoSource::CountingFrame(
                             sim::SimVideoSource::FrameNumber(buffer.data()), expected));
    }
}

// GStreamer pads rows of 2- and 3-byte pixels to 4 bytes; the caller's buffer holds packed rows
// of the width.
TEST_F(UVCStreamer, PaddedRowsArrivePacked) {
    struct Case {
        KX_IMAGE_FORMAT format;
        uint16_t width;
        std::size_t rowBytes;
        std::size_t stride;
    };
    // Each row is rounded up to a multiple of 4. 66 RGB pixels are 198 bytes in a 200-byte stride,
    // 65 BGR pixels are 195 in 196, 65 RGB16 pixels are 130 in 132, and 64 RGB pixels make 192,
    // which needs no padding.
    const Case cases[] = {
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB, 66, 198, 200},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR, 65, 195, 196},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16, 65, 130, 132},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB, 64, 192, 192},  // already packed
    };
    const std::size_t rows = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " " << c.width);
        auto streamer = Streaming(Format(c.format, c.width, rows, 30));
        // The caller gets rowBytes x rows, for example 198 x 48 = 9504 bytes in the first case.
        ASSERT_EQ(static_cast<std::size_t>(size), c.rowBytes * rows);
        const std::vector<uint8_t> delivered = sim::SimVideoSource::CountingFrame(
            sim::SimVideoSource::FrameNumber(buffer.data()), c.stride * rows);
        // The expected result is the first rowBytes of each stride, with the padding between rows
        // dropped.
        std::vector<uint8_t> packed;
        for (std::size_t row = 0; row < rows; ++row) {
            auto begin = delivered.begin() + static_cast<long>(row * c.stride);
            packed.insert(packed.end(), begin, begin + static_cast<long>(c.rowBytes));
        }
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), packed);
    }
}

// A streamer on a node of its own, fed samples by hand without a pipeline.
class UVCStreamerRows : public ::testing::Test {
protected:
    void SetUp() override {
        // Samples here are built by hand, so GStreamer is initialised directly; no format is set
        // and no pipeline runs.
        gst_init(nullptr, nullptr);
        sim::SimVideoSource::AddStreamingNode(system, kNode);
        cameraInfo info;
        info.devicePath = kNode;
        streamer = std::make_unique<UVCCameraStreamerLinux>(info);
    }

    sim::SimSystem system;
    std::unique_ptr<UVCCameraStreamerLinux> streamer;
};

// A source may lay its rows out its own way and say so in a video meta, which holds over the
// caps' default layout; a frame too short for its layout is refused whole.
TEST_F(UVCStreamerRows, VideoMetaLayoutHoldsOverTheCaps) {
    // Five RGB pixels make 15-byte rows, and three rows sit at a stride of 20 from byte 4. The
    // last row therefore ends at 4 + 2 x 20 + 15 = 59, and the second size, 58, is one byte short.
    constexpr gsize kOffset = 4;
    constexpr gint kStride = 20;
    constexpr std::size_t kRowBytes = 5 * 3;
    for (gsize frameBytes :
         {kOffset + 2 * kStride + kRowBytes, kOffset + 2 * kStride + kRowBytes - 1}) {
        SCOPED_TRACE(frameBytes);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frameBytes, nullptr);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
        // Byte i holds i, so each copied byte shows the source position it came from.
        for (gsize i = 0; i < map.size; ++i) {
            map.data[i] = static_cast<uint8_t>(i);
        }
        gst_buffer_unmap(buffer, &map);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {kOffset};
        gint strides[GST_VIDEO_MAX_PLANES] = {kStride};
        // The meta's layout differs from what the caps alone give, a 16-byte stride from offset 0
        // for 5 RGB pixels, so a match proves the meta was used.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGB, 5,
                                       3, 1, offsets, strides);
        GstCaps* caps = gst_caps_from_string("video/x-raw, format=RGB, width=5, height=3");
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        gst_caps_unref(caps);
        gst_buffer_unref(buffer);

        sim::LogCapture log;
        sim::RecordingDestination destination(3 * kRowBytes);
        // 77 marks a size that the refused call must leave untouched.
        int size = 77;
        const int result = streamer->ProcessGstSampleForGetImage(sample, destination, &size);
        gst_sample_unref(sample);
        if (frameBytes == kOffset + 2 * kStride + kRowBytes) {
            EXPECT_EQ(result, kSuccess);
            ASSERT_EQ(destination.asked, std::vector<std::size_t>{3 * kRowBytes});
            EXPECT_EQ(size, static_cast<int>(3 * kRowBytes));
            for (std::size_t i = 0; i < destination.frame.size(); ++i) {
                // Byte i of the result comes from offset + row x stride + column; for example i =
                // 15 (row 1, column 0) comes from 4 + 20 = 24.
                EXPECT_EQ(destination.frame[i], kOffset + (i / kRowBytes) * kStride + i % kRowBytes)
                    << i;
            }
        } else {
            // Checked before memory is asked for: the caller allocates nothing for it.
            EXPECT_EQ(result, kOtherError);
            EXPECT_EQ(size, 77);
            EXPECT_TRUE(destination.asked.empty());
            EXPECT_TRUE(log.Contains(
                "Frame of 58 bytes does not hold 3 rows of 15 bytes at a stride of 20"));
        }
    }
}

TEST_F(UVCStreamer, CompressedFramesArriveWhole) {
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG, 64, 48, 30));
    // With counting frames off, the source sends a frame that begins with the JPEG start marker FF
    // D8 and ends with the end marker FF D9.
    source->SetCountingFrames(false);
    ASSERT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
    EXPECT_GT(size, 0);
    // A compressed frame arrives at its own length, below the 6144 bytes of a raw YUY2 frame of
    // the same size.
    EXPECT_LT(size, 64 * 48 * 2);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    EXPECT_EQ(buffer[size - 2], 0xFF);
    EXPECT_EQ(buffer[size - 1], 0xD9);
}

TEST_F(UVCStreamer, CorruptedFrameIsReportedAndConsumed) {
    sim::LogCapture log;
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2));
    source->CorruptNextFrames(1);
    // 0xAB and 77 mark the buffer and size that a refused frame must not touch.
    buffer.assign(buffer.size(), 0xAB);
    size = 77;
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kCorrupted);
    EXPECT_TRUE(log.Contains("Buffer has corruption flag"));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(buffer[0], 0xAB);
    // The corrupted frame was taken: with no wait no frame is left, and the next one arrives
    // normally.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 0), kTimeout);
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
}

// The caller's capacity bounds the copy: a frame that does not fit is refused whole and consumed,
// without asking the caller for memory; one that fits asks once, for its own size.
TEST_F(UVCStreamer, FrameLargerThanTheBufferIsRefused) {
    sim::LogCapture log;
    const KxFormat format = Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2);
    const std::size_t frameBytes = 64 * 48 * 2;
    auto streamer = Streaming(format);
    // One byte short of the 6144-byte frame.
    sim::RecordingDestination small(frameBytes - 1);
    size = 77;
    EXPECT_EQ(streamer->GetImageBounded(small, &size, 3000), kOtherError);
    EXPECT_TRUE(log.Contains("Frame of 6144 bytes does not fit the buffer of 6143 bytes"));
    EXPECT_EQ(size, 77);
    EXPECT_TRUE(small.asked.empty());
    // The refused frame was consumed, so a zero wait finds nothing.
    EXPECT_EQ(streamer->GetImageBounded(small, &size, 0), kTimeout);

    // `buffer` was sized by FrameCapacity for the format, so this destination fits the frame.
    sim::RecordingDestination exact(buffer.size());
    EXPECT_EQ(streamer->GetImageBounded(exact, &size, 3000), kSuccess);
    EXPECT_EQ(static_cast<std::size_t>(size), frameBytes);
    // The destination is asked once, for the frame's own 6144 bytes, not for its capacity.
    ASSERT_EQ(exact.asked, std::vector<std::size_t>{frameBytes});
    EXPECT_EQ(exact.frame, sim::SimVideoSource::CountingFrame(
                               sim::SimVideoSource::FrameNumber(exact.frame.data()), frameBytes));
}

// A caller out of memory ends the capture with its exception: the frame is taken and the streamer
// gives its lock back, so the streaming thread and the next capture go on.
TEST_F(UVCStreamer, DestinationWithoutMemoryTakesTheFrame) {
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2));
    sim::RecordingDestination failing(buffer.size(), /*throws=*/true);
    // The exception leaves GetImageBounded after the destination was asked for 6144 bytes.
    EXPECT_THROW(streamer->GetImageBounded(failing, &size, 3000), std::bad_alloc);
    EXPECT_EQ(failing.asked, std::vector<std::size_t>{64 * 48 * 2});
    // The frame is gone and the lock is free: a zero wait times out instead of blocking, and the
    // next frame is delivered.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 0), kTimeout);
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
}

// The frame's buffer is mapped only for the copy, also when the destination throws: a mapping
// left behind would keep its memory from being written again.
TEST_F(UVCStreamerRows, ThrowingDestinationLeavesTheFrameUnmapped) {
    // 8 bytes is one 2 x 2 YUY2 frame at 2 bytes per pixel.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 8, nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw, format=YUY2, width=2, height=2");
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    sim::RecordingDestination failing(8, /*throws=*/true);
    int size = 0;
    EXPECT_THROW(streamer->ProcessGstSampleForGetImage(sample, failing, &size), std::bad_alloc);
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    GstMapInfo map;
    // A read mapping left behind by the failed copy would make this write mapping fail.
    const bool writable = gst_memory_map(memory, &map, GST_MAP_WRITE);
    EXPECT_TRUE(writable);
    if (writable) {
        gst_memory_unmap(memory, &map);
    }
    // The test holds its own buffer reference beside the sample's, so both are released.
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
}

TEST_F(UVCStreamer, NullBufferOrSizeIsRefused) {
    sim::LogCapture log;
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2));
    // Both null arguments are refused before any frame is taken, each with its own log line.
    EXPECT_EQ(streamer->GetImage(nullptr, &size, 0), kOtherError);
    EXPECT_EQ(streamer->GetImage(buffer.data(), nullptr, 0), kOtherError);
    EXPECT_EQ(log.Count("Invalid buffer or size pointer"), 2);
    // Nothing was consumed by the refused calls.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
}

TEST_F(UVCStreamer, CapacityFollowsTheFormat) {
    // BGRA and BGRX take 4 bytes per pixel, and MJPG is given 3 bytes per pixel, 921600 at 640 x
    // 480. At 65535 x 65535 BGRA the capacity is 17,179,344,900 bytes, beyond even the 32-bit
    // range.
    EXPECT_EQ(UVCCameraStreamerLinux::FrameCapacity(
                  Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA, 640, 480)),
              640u * 480 * 4);
    EXPECT_EQ(UVCCameraStreamerLinux::FrameCapacity(
                  Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX, 640, 480)),
              640u * 480 * 4);
    EXPECT_EQ(UVCCameraStreamerLinux::FrameCapacity(
                  Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG, 640, 480)),
              640u * 480 * 3);
    // No 16-bit overflow on the largest format.
    EXPECT_EQ(UVCCameraStreamerLinux::FrameCapacity(
                  Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA, 65535, 65535)),
              uint64_t{65535} * 65535 * 4);
    // A frame that fills the format's capacity exactly is delivered.
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA));
    // At 64 x 48 BGRA the frame is 12288 bytes, equal to the capacity `buffer` was sized to.
    EXPECT_EQ(static_cast<std::size_t>(size), buffer.size());
}

TEST_F(UVCStreamer, EndOfStreamIsLoggedAndStopsFrames) {
    sim::LogCapture log;
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 64, 48, 30));
    source->EndStreamAtNextFrame();
    // The end of stream is logged from GStreamer's own thread, so the log is polled instead of
    // checked once.
    ASSERT_TRUE(WaitForMessage(log, "GStreamer EOS received (USB)"));
    streamer->GetImage(buffer.data(), &size, 0);  // a frame may have been waiting
    // Once a frame that may have been queued is drained, none comes within 100 ms.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 100), kTimeout);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

TEST_F(UVCStreamer, StreamErrorStopsFramesWithoutBreakingStop) {
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 64, 48, 30));
    uint64_t produced = source->FramesProduced();
    source->FailAtNextFrame();
    streamer->GetImage(buffer.data(), &size, 0);
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 300), kTimeout);
    // At most one frame may follow the injected failure, and the stop still succeeds afterwards.
    EXPECT_LE(source->FramesProduced(), produced + 1);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

TEST_F(UVCStreamer, StartFailsWhenTheNodeIsGone) {
    sim::LogCapture log;
    auto streamer = MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), 0);
    // The node disappears between SetFormat and StartStreaming, so setting the pipeline to PLAYING
    // fails.
    system.RemoveDevice(kNode);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_TRUE(log.Contains("Failed to set pipeline to PLAYING state after format switch."));
    uint8_t frame[64 * 48 * 3];
    EXPECT_EQ(streamer->GetImage(frame, &size, 0), kOtherError);
    // A pipeline built by SetFormat still exists, so stopping succeeds and the source releases the
    // node.
    EXPECT_EQ(streamer->StopStreaming(), 0);
    EXPECT_TRUE(source->WaitForRelease(std::chrono::seconds(1)));
}

TEST_F(UVCStreamer, FailedLinkReleasesTheElements) {
    sim::LogCapture log;
    // The source offers only GRAY8, so the YUY2 capsfilter cannot link.
    source->RestrictCaps("video/x-raw, format=GRAY8");
    auto streamer = MakeStreamer();
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), -1);
    EXPECT_TRUE(log.Contains("Failed to link elements"));
    // Every element made for the failed pipeline has been freed.
    EXPECT_EQ(sim::SimVideoSource::LiveElementsTotal(), 0);
    uint8_t frame[64 * 48 * 3];
    EXPECT_EQ(streamer->GetImage(frame, &size, 0), kOtherError);
    EXPECT_TRUE(log.Contains("please call KxSetFormat first"));
    // The next format replaces the failed one.
    source->RestrictCaps("");
    EXPECT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), 0);
}

// A machine without the V4L2 plugin: the error names the element and the package to install.
TEST(UVCStreamerWithoutSource, MissingElementFailsSetFormat) {
    // The simulated elements are registered before v4l2src is hidden for the life of
    // `withoutSource`.
    sim::SimVideoSource::RegisterElements();
    sim::HiddenGstElement withoutSource("v4l2src");
    sim::SimSystem system;
    sim::LogCapture log;
    cameraInfo info;
    info.devicePath = kNode;
    UVCCameraStreamerLinux streamer(info);
    EXPECT_EQ(streamer.SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2)), -1);
    // Exactly two messages, in this order: the missing element with its package, then the general
    // failure.
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"GStreamer element \"v4l2src\" cannot be made; the Debian "
                                        "package gstreamer1.0-plugins-good installs it",
                                        "Failed to create elements"}));
    EXPECT_EQ(streamer.StartStreaming(), -1);
    EXPECT_TRUE(log.Contains("please call KxSetFormat first"));
}

TEST_F(UVCStreamer, NodeDescriptorIsHeldForTheStreamersLife) {
    {
        auto streamer = MakeStreamer();
        // Building the streamer opens the node once and holds the descriptor until the streamer is
        // destroyed.
        EXPECT_EQ(system.OpenCount(kNode), 1);
        EXPECT_EQ(system.OpenDeviceDescriptors(), 1u);
    }
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}
