/*
 * Tests MIPICameraStreamer's GStreamer pipelines and captures against simulated GStreamer elements
 * and a simulated streaming node at /dev/video3 that produces numbered counting frames. The media
 * platform number chooses the pipeline builder: TI and unknown receivers get v4l2src, Jetson picks
 * its source by width and adds converters when nvvidconv exists, and IPU6 uses icamerasrc with a
 * sensor index read from an XML map. The Chain, Downstream and FilterCapsAre helpers walk a built
 * pipeline from its source to appsink and compare each capsfilter's caps. Capture tests cover
 * copies into caller buffers, bounded destinations, row repacking, DMA-buffer descriptors and
 * calls made before a pipeline exists.
 */
#include "platform/linux/MIPICameraStreamer.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/FormatCaps.h"
#include "platform/linux/IPUSensorMap.h"
#include "platform/linux/StreamFormats.h"
#include "sim/FakeGstElement.h"
#include "sim/LogCapture.h"
#include "sim/RecordingDestination.h"
#include "sim/SimGStreamer.h"
#include "sim/SimSystem.h"
#include "sim/SimVendorElements.h"
#include "sim/SimVideoSource.h"

namespace {

// Capture return codes: 0 for a frame, -1 when the timeout passed without one, -3 for every other
// failure.
constexpr int kSuccess = 0;
constexpr int kTimeout = -1;
constexpr int kOtherError = -3;

constexpr const char* kNode = "/dev/video3";
// Values given as cameraInfo::mediaPlatform; numbers outside these fall to the generic V4L2
// builder.
constexpr int kTI = 0;
constexpr int kNXP = 1;
constexpr int kNvidia = 2;
constexpr int kIPU6 = 3;

// Defaults give a 64x48 frame at 5 fps; only the pixel format must be given.
KxFormat Format(KX_IMAGE_FORMAT format, uint16_t width = 64, uint16_t height = 48,
                uint16_t framerate = 5) {
    KxFormat result;
    result.width = width;
    result.height = height;
    result.framerate = framerate;
    result.format = format;
    return result;
}

// Owns one GStreamer reference and drops it on destruction, tolerating null for lookups that found
// nothing. Copying is deleted because two owners would release the same reference twice.
struct GstRef {
    explicit GstRef(gpointer object) : object(object) {}
    ~GstRef() {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
    GstRef(const GstRef&) = delete;
    GstRef& operator=(const GstRef&) = delete;
    GstElement* get() const { return GST_ELEMENT(object); }
    gpointer object;
};

// Returns an empty string for an element made without a factory, so Chain still lists it.
std::string FactoryName(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// Follows the element's "src" pad to the element on the other side of its link and returns that
// with a new reference, or null when there is no src pad (such as appsink) or it is unlinked. The
// pad and peer references are dropped here; the caller releases the returned element.
GstElement* Downstream(GstElement* element) {
    GstPad* pad = gst_element_get_static_pad(element, "src");
    GstPad* peer = pad != nullptr ? gst_pad_get_peer(pad) : nullptr;
    if (pad != nullptr) {
        gst_object_unref(pad);
    }
    if (peer == nullptr) {
        return nullptr;
    }
    GstElement* next = gst_pad_get_parent_element(peer);
    gst_object_unref(peer);
    return next;
}

// The pipeline's elements from its source to its sink, as "factory:name".
std::vector<std::string> Chain(GstElement* pipeline, const char* sourceName) {
    std::vector<std::string> chain;
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), sourceName);
    // Each element's reference is released only after its successor was taken. A source name that
    // is not found yields an empty chain.
    while (element != nullptr) {
        chain.push_back(FactoryName(element) + ":" + GST_OBJECT_NAME(element));
        GstElement* next = Downstream(element);
        gst_object_unref(element);
        element = next;
    }
    return chain;
}

// Returns false, with no failure of its own, when no element has that name; a caps mismatch is
// reported through ADD_FAILURE with the filter's name and also returns false. g_object_get hands
// out a caps reference, which is released here.
bool FilterCapsAre(GstElement* pipeline, const char* filterName, const char* expectedText) {
    GstRef filter(gst_bin_get_by_name(GST_BIN(pipeline), filterName));
    if (filter.object == nullptr) {
        return false;
    }
    GstCaps* actual = nullptr;
    g_object_get(filter.object, "caps", &actual, nullptr);
    ::testing::AssertionResult asks = CapsAskFor(actual, expectedText);
    if (!asks) {
        ADD_FAILURE() << filterName << ": " << asks.message();
    }
    gst_caps_unref(actual);
    return asks;
}

class MIPIStreamer : public ::testing::Test {
protected:
    // The streaming node is created per test, and counting frames let any captured frame be
    // checked against the pattern of its own number.
    void SetUp() override {
        source = sim::SimVideoSource::AddStreamingNode(system, kNode);
        source->SetCountingFrames(true);
    }

    // Only mediaPlatform varies; the device name and I2C bus 2 are what the IPU6 sensor map
    // lookups key on.
    std::unique_ptr<MIPICameraStreamer> MakeStreamer(int mediaPlatform) {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.devicePath = kNode;
        info.deviceName = "ZEPS-AR0234-C";
        info.mediaPlatform = mediaPlatform;
        info.i2cBus = 2;
        return std::make_unique<MIPICameraStreamer>(info);
    }

    // A streamer that streams `format` and has delivered one frame, so the next capture waits for
    // a new one.
    std::unique_ptr<MIPICameraStreamer> Streaming(KxFormat format) {
        // NXP takes the generic V4L2 path, so these captures need no vendor elements.
        auto streamer = MakeStreamer(kNXP);
        EXPECT_EQ(streamer->SetFormat(format), 0);
        EXPECT_EQ(streamer->StartStreaming(), 0);
        // Sized by the format's frame capacity, which may exceed the delivered frame, as with
        // padded rows.
        buffer.assign(FormatFrameCapacity(format), 0);
        // This first capture consumes the waiting frame, so a later capture with a zero timeout
        // shows whether a newer one arrived.
        EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
        return streamer;
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimVideoSource> source;
    std::vector<uint8_t> buffer;
    int size = 0;
};

}  // namespace

TEST_F(MIPIStreamer, V4L2PipelineForTIAndOtherReceivers) {
    // TI and NXP, plus 4, 5 and 77, numbers no builder claims, which fall to the generic builder.
    for (int platform : {kTI, kNXP, 4, 5, 77}) {
        SCOPED_TRACE(platform);
        sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        auto streamer = MakeStreamer(platform);
        ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 640, 480, 30)),
                  0);
        GstRef pipeline(source->Pipeline());
        ASSERT_NE(pipeline.object, nullptr);
        EXPECT_STREQ(GST_OBJECT_NAME(pipeline.object), "mipi-m_pipeline");
        // SetFormat only builds the pipeline; it stays in the NULL state until streaming starts.
        EXPECT_EQ(GST_STATE(pipeline.get()), GST_STATE_NULL);
        EXPECT_EQ(GST_BIN(pipeline.get())->numchildren, 3);
        EXPECT_EQ(Chain(pipeline.get(), "mipi-source"),
                  (std::vector<std::string>{"v4l2src:mipi-source", "capsfilter:capsfilter",
                                            "appsink:sink"}));
        FilterCapsAre(pipeline.get(), "capsfilter",
                      "video/x-raw, format=UYVY, width=640, height=480, framerate=30/1");
        GstRef sourceElement(gst_bin_get_by_name(GST_BIN(pipeline.get()), "mipi-source"));
        gchar* device = nullptr;
        g_object_get(sourceElement.object, "device", &device, nullptr);
        EXPECT_STREQ(device, kNode);
        g_free(device);
        GstRef sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        guint maxBuffers = 0;
        gboolean drop = FALSE;
        gboolean sync = TRUE;
        g_object_get(sink.object, "max-buffers", &maxBuffers, "drop", &drop, "sync", &sync,
                     nullptr);
        // At most two frames queue in appsink, older ones are dropped, and it does not wait for
        // the clock, so captures get recent frames.
        EXPECT_EQ(maxBuffers, 2u);
        EXPECT_TRUE(drop);
        EXPECT_FALSE(sync);
        // The message names the receiver's builder.
        EXPECT_TRUE(log.Contains(platform == kTI ? "[TISetFormat]" : "[GenericSetFormat]"));
        EXPECT_TRUE(log.Contains("GstCaps: video/x-raw"));
    }
}

TEST_F(MIPIStreamer, JetsonPipelinesByWidthAndConverter) {
    // Registering the Jetson camera source for the whole test makes it available to every case.
    sim::FakeGstElement camera("nvv4l2camerasrc", sim::SimNvV4L2CameraSrcGetType());
    struct Case {
        bool converter;
        uint16_t width;
        KX_IMAGE_FORMAT format;
        const char* sourceName;
        std::vector<std::string> chain;
        std::map<std::string, std::string> caps;
    };
    const std::string main = ", width=1920, height=1080, framerate=30/1";
    const std::string narrow = ", width=1440, height=1080, framerate=30/1";
    // Width chooses the source in these cases: 1920 uses nvv4l2camerasrc with NVMM caps, 1440 uses
    // v4l2src. With nvvidconv present, 1920 needs one conversion to CPU memory and 1440 needs two,
    // into NVMM and back out. For MJPG the source caps are image/jpeg while the converter caps
    // still name format MJPG.
    const std::vector<Case> cases = {
        {true, 1920, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, "nvv4l2camerasrc",
         {"nvv4l2camerasrc:nvv4l2camerasrc", "capsfilter:capsfilter", "nvvidconv:nvvidconv_cpu",
          "capsfilter:capsfilter_cpu", "appsink:sink"},
         {{"capsfilter", "video/x-raw(memory:NVMM), format=NV12" + main},
          {"capsfilter_cpu", "video/x-raw, format=NV12"}}},
        {true, 1440, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, "v4l2src",
         {"v4l2src:v4l2src", "capsfilter:capsfilter", "nvvidconv:nvvidconv_nvmm",
          "capsfilter:capsfilter_nvmm", "nvvidconv:nvvidconv_cpu", "capsfilter:capsfilter_cpu",
          "appsink:sink"},
         {{"capsfilter", "video/x-raw, format=NV12" + narrow},
          {"capsfilter_nvmm", "video/x-raw(memory:NVMM), format=NV12"},
          {"capsfilter_cpu", "video/x-raw, format=NV12"}}},
        {true, 1440, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG, "v4l2src",
         {"v4l2src:v4l2src", "capsfilter:capsfilter", "nvvidconv:nvvidconv_nvmm",
          "capsfilter:capsfilter_nvmm", "nvvidconv:nvvidconv_cpu", "capsfilter:capsfilter_cpu",
          "appsink:sink"},
         {{"capsfilter", "image/jpeg" + narrow},
          {"capsfilter_nvmm", "video/x-raw(memory:NVMM), format=MJPG"},
          {"capsfilter_cpu", "video/x-raw, format=MJPG"}}},
        {false, 1920, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, "nvv4l2camerasrc",
         {"nvv4l2camerasrc:nvv4l2camerasrc", "capsfilter:capsfilter", "appsink:sink"},
         {{"capsfilter", "video/x-raw, format=YUY2" + main}}},
        {false, 1440, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, "v4l2src",
         {"v4l2src:v4l2src", "capsfilter:capsfilter", "appsink:sink"},
         {{"capsfilter", "video/x-raw, format=YUY2" + narrow}}},
    };
    // Registered once: an element type keeps the factory it was first made by.
    auto converter =
        std::make_unique<sim::FakeGstElement>("nvvidconv", sim::SimPassThroughGetType());
    // Cases with the converter must come first: once reset, nvvidconv stays unregistered for every
    // later case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.converter ? " with" : " without") +
                     " converter, format " + std::to_string(static_cast<int>(c.format)));
        if (!c.converter) {
            converter.reset();
        }
        auto streamer = MakeStreamer(kNvidia);
        ASSERT_EQ(streamer->SetFormat(Format(c.format, c.width, 1080, 30)), 0);
        GstRef pipeline(source->Pipeline());
        ASSERT_NE(pipeline.object, nullptr);
        EXPECT_STREQ(GST_OBJECT_NAME(pipeline.object), "mipi-m_pipeline");
        // Nothing beyond the chain was added.
        EXPECT_EQ(GST_BIN(pipeline.get())->numchildren, static_cast<int>(c.chain.size()));
        EXPECT_EQ(Chain(pipeline.get(), c.sourceName), c.chain);
        for (const auto& [filter, caps] : c.caps) {
            FilterCapsAre(pipeline.get(), filter.c_str(), caps.c_str());
        }
        GstRef sourceElement(gst_bin_get_by_name(GST_BIN(pipeline.get()), c.sourceName));
        gchar* device = nullptr;
        g_object_get(sourceElement.object, "device", &device, nullptr);
        EXPECT_STREQ(device, kNode);
        g_free(device);
    }
}

// A missing element fails the pipeline, and the error says which element it is and what
// installs it: a Debian package, or the board vendor's plugins.
TEST_F(MIPIStreamer, MissingElementsAreNamedWithWhatInstallsThem) {
    const std::string v4l2 =
        "GStreamer element \"v4l2src\" cannot be made; the Debian package "
        "gstreamer1.0-plugins-good installs it";
    struct Case {
        int platform;
        // The IPU6 case uses null because this test never registers a fake icamerasrc.
        const char* hidden;  // the element taken away; null: one the world never registers
        std::string message;
        const char* builder;
    };
    const Case cases[] = {
        {kNXP, "v4l2src", v4l2, "[GenericSetFormat]"},
        {kTI, "v4l2src", v4l2, "[TISetFormat]"},
        {kNvidia, "v4l2src", v4l2, "[JetsonSetFormat]"},
        {kIPU6, nullptr,
         "GStreamer element \"icamerasrc\" cannot be made; it comes with the board vendor's "
         "GStreamer plugins",
         "[IntelSetFormat]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builder);
        std::unique_ptr<sim::HiddenGstElement> hidden;
        if (c.hidden != nullptr) {
            // Hides the element only for this case; it is registered again when the object is
            // destroyed.
            hidden = std::make_unique<sim::HiddenGstElement>(c.hidden);
        }
        sim::LogCapture log;
        auto streamer = MakeStreamer(c.platform);
        EXPECT_EQ(
            streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 1440, 1080, 30)), -1);
        // Two messages in this order: the specific missing element with what installs it, then the
        // generic creation failure.
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{c.message, "Failed to create elements"}));
        EXPECT_TRUE(log.Contains(c.builder));
    }
}

TEST_F(MIPIStreamer, JetsonWithoutCameraSourceFallsBackToV4L2) {
    // No fake nvv4l2camerasrc is registered here, so even width 1920 falls back to v4l2src, and
    // nvvidconv is missing too, so no converter is added.
    auto streamer = MakeStreamer(kNvidia);
    ASSERT_EQ(streamer->SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, 1920, 1080, 30)),
              0);
    GstRef pipeline(source->Pipeline());
    ASSERT_NE(pipeline.object, nullptr);
    EXPECT_EQ(
        Chain(pipeline.get(), "v4l2src"),
        (std::vector<std::string>{"v4l2src:v4l2src", "capsfilter:capsfilter", "appsink:sink"}));
}

TEST_F(MIPIStreamer, IntelSourceTakesTheSensorIndexFromTheMap) {
    sim::FakeGstElement icamera("icamerasrc", sim::SimICameraSrcGetType());
    // Index 0 is OTHER-1 and index 1 is ZEPS-AR0234-1, both with a video node on bus 2 at address
    // 0x48.
    system.WriteFile("/etc/camera/ipu_adl/sensors/zeps.xml", R"(<CameraSettings>
  <Sensor name="OTHER-1"><MediaCtlConfig><videonode name="zeps 2-0048"/></MediaCtlConfig></Sensor>
  <Sensor name="ZEPS-AR0234-1"><MediaCtlConfig><videonode name="zeps 2-0048"/></MediaCtlConfig></Sensor>
</CameraSettings>)");
    struct Case {
        int bus;
        int expected;
    };
    // Bus 2 matches the second sensor and gives index 1; bus 3 is in no node, so -1 is used and a
    // message names the device and bus.
    for (const Case& c : {Case{2, 1}, Case{3, -1}}) {
        SCOPED_TRACE(c.bus);
        sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        cameraInfo info;
        info.devicePath = kNode;
        info.deviceName = "ZEPS-AR0234-C";
        info.mediaPlatform = kIPU6;
        info.i2cBus = c.bus;
        MIPICameraStreamer streamer(info);
        // A camera the map does not know still gets its pipeline.
        ASSERT_EQ(streamer.SetFormat(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, 1280, 720, 30)),
                  0);
        // The IPU source names no node; the simulated one streams from the default node.
        GstRef pipeline(sim::SimVideoSource::ForDevice("/dev/video0")->Pipeline());
        ASSERT_NE(pipeline.object, nullptr);
        EXPECT_EQ(Chain(pipeline.get(), "mipi-icamerasrc"),
                  (std::vector<std::string>{"icamerasrc:mipi-icamerasrc", "capsfilter:capsfilter",
                                            "appsink:sink"}));
        FilterCapsAre(pipeline.get(), "capsfilter",
                      "video/x-raw, format=NV12, width=1280, height=720, framerate=30/1");
        GstRef sourceElement(gst_bin_get_by_name(GST_BIN(pipeline.get()), "mipi-icamerasrc"));
        int index = -2;
        // The sensor index reaches icamerasrc as its "device-name" property; -2 shows whether it
        // was set at all.
        g_object_get(sourceElement.object, "device-name", &index, nullptr);
        EXPECT_EQ(index, c.expected);
        EXPECT_EQ(log.Contains("No matching sensor found in XML for devName: ZEPS-AR0234-C and "
                               "i2cIdx: 3"),
                  c.expected < 0);
    }
}

TEST_F(MIPIStreamer, IntelMapFileMissingOrWithoutSensors) {
    sim::FakeGstElement icamera("icamerasrc", sim::SimICameraSrcGetType());
    sim::LogCapture log;
    auto streamer = MakeStreamer(kIPU6);
    // The map file does not exist yet: -1 with a load failure message.
    EXPECT_EQ(streamer->GetDeviceNameFromIPUCameraMap("ZEPS-AR0234-C", 2), -1);
    EXPECT_TRUE(log.Contains("Failed to load zeps.xml"));
    // The map is tried again once the file is there.
    system.WriteFile("/etc/camera/ipu_adl/sensors/zeps.xml",
                     "<CameraSettings><Sensor name=\"imx\"/></CameraSettings>");
    // The lookup rereads the file, which now loads but has a sensor without nodes, so it stops at
    // "No sensors found" and never reports a failed match.
    EXPECT_EQ(streamer->GetDeviceNameFromIPUCameraMap("ZEPS-AR0234-C", 2), -1);
    EXPECT_TRUE(log.Contains("No sensors found in XML"));
    EXPECT_FALSE(log.Contains("No matching sensor"));
}

TEST(IPUSensorMap, KeysFromSensorsAndVideoNodes) {
    std::map<std::string, int> map;
    ASSERT_TRUE(ParseIPUSensorMap(R"(<CameraSettings>
  <Sensor name="ZEPS-AR0234-1"><MediaCtlConfig>
      <videonode name="zeps 2-0048"/><videonode name="zeps 12-0049"/>
      <videonode name="ZEPS 5-0048"/><videonode name="zeps x-0048"/><videonode name="-zeps"/>
    </MediaCtlConfig>
    <MediaCtlConfig><videonode name="zeps 7-0048"/></MediaCtlConfig></Sensor>
  <Sensor name="imx390"><MediaCtlConfig><videonode name="zeps 3-0048"/></MediaCtlConfig></Sensor>
  <Sensor name="x_zeps-AR0822_y"><MediaCtlConfig><videonode name="zeps 3-0048"/></MediaCtlConfig></Sensor>
  <Sensor name="zeps-ar0234"><MediaCtlConfig><videonode name="zeps 2-0010"/></MediaCtlConfig></Sensor>
</CameraSettings>)",
                                  map));
    // Bus 12 is read whole; nodes without "zeps" (case-sensitive), without digits before the
    // first '-', and of a second configuration add nothing; the later sensor wins a shared key.
    EXPECT_EQ(map, (std::map<std::string, int>{
                       {"zeps-ar0234-2", 3}, {"zeps-ar0234-12", 0}, {"zeps-ar0822-3", 2}}));
    // Unclosed XML is rejected with false.
    EXPECT_FALSE(ParseIPUSensorMap("<CameraSettings>", map));
}

TEST_F(MIPIStreamer, DeviceNameIsCutOnlyWithExactlyTwoDashes) {
    // Map keys: "zeps-ar0234" with node bus 2 gives index 0, and "zeps-ar0234-x" with bus 4 gives
    // index 1.
    system.WriteFile("/etc/camera/ipu_adl/sensors/zeps.xml", R"(<CameraSettings>
  <Sensor name="zeps-ar0234"><MediaCtlConfig><videonode name="zeps 2-0048"/></MediaCtlConfig></Sensor>
  <Sensor name="zeps-ar0234-x"><MediaCtlConfig><videonode name="zeps 4-0048"/></MediaCtlConfig></Sensor>
</CameraSettings>)");
    auto streamer = MakeStreamer(kIPU6);
    // Exactly two dashes: "ZEPS-AR0234-C" is cut to "zeps-ar0234" and bus 2 is added, matching
    // index 0.
    EXPECT_EQ(streamer->GetDeviceNameFromIPUCameraMap("ZEPS-AR0234-C", 2), 0);
    // One dash is not cut; "Zeps-AR0234" with bus 4 still matches index 1, whose sensor name lost
    // its "-x".
    EXPECT_EQ(streamer->GetDeviceNameFromIPUCameraMap("Zeps-AR0234", 4), 1);
    // Three dashes are not cut, so the whole lowercased name plus bus 2 matches no key.
    EXPECT_EQ(streamer->GetDeviceNameFromIPUCameraMap("ZEPS-AR0234-C-D", 2), -1);
}

TEST_F(MIPIStreamer, CapturesTheSourceFramesBoundedByTheSetFormat) {
    const KxFormat format = Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA, 64, 48, 30);
    auto streamer = Streaming(format);
    ASSERT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
    // BGRA at 64x48 is 64*48*4 = 12288 bytes, the size quoted in the message below.
    ASSERT_EQ(size, 64 * 48 * 4);
    uint64_t number = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size),
              sim::SimVideoSource::CountingFrame(number, size));

    // A buffer too small for the frame: refused, no memory asked for, the frame taken.
    sim::LogCapture log;
    sim::RecordingDestination small(100);
    int smallSize = -7;
    // Waiting three frames past the copied one guarantees a newer frame is ready, so the refusal
    // is about size, not timeout.
    ASSERT_TRUE(source->WaitForFramesProduced(number + 3, std::chrono::seconds(5)));
    EXPECT_EQ(streamer->GetImageBounded(small, &smallSize, 3000), kOtherError);
    EXPECT_TRUE(log.Contains("Frame of 12288 bytes does not fit the buffer of 100 bytes"));
    EXPECT_TRUE(small.asked.empty());
    // A refused capture leaves the caller's size untouched.
    EXPECT_EQ(smallSize, -7);

    // A caller out of memory: the capture ends with its exception, the frame taken and the
    // streamer's lock given back.
    sim::RecordingDestination failing(buffer.size(), /*throws=*/true);
    EXPECT_THROW(streamer->GetImageBounded(failing, &size, 3000), std::bad_alloc);
    // The destination was asked for exactly one frame's bytes before throwing.
    EXPECT_EQ(failing.asked, std::vector<std::size_t>{64 * 48 * 4});
    // A zero timeout finds nothing: the frame was consumed even though the copy failed.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 0), kTimeout);
    // A later capture succeeds, so the streamer's lock was released when the exception passed
    // through.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
    EXPECT_EQ(streamer->StopStreaming(), 0);
    // After stopping, a capture is an error, not a timeout.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 0), kOtherError);
}

// GStreamer pads rows of 2- and 3-byte pixels to 4 bytes; the caller's buffer holds packed rows
// of the width, on the MIPI path as on the USB one.
TEST_F(MIPIStreamer, PaddedRowsArrivePacked) {
    struct Case {
        KX_IMAGE_FORMAT format;
        uint16_t width;
        std::size_t rowBytes;
        std::size_t stride;
    };
    // Row bytes are width times pixel size; the stride rounds them up to a multiple of 4: BGR 66*3
    // = 198 becomes 200, RGB16 65*2 = 130 becomes 132, RGB 64*3 = 192 stays.
    const Case cases[] = {
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR, 66, 198, 200},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16, 65, 130, 132},
        {KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB, 64, 192, 192},  // already packed
    };
    const std::size_t rows = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " " << c.width);
        auto streamer = Streaming(Format(c.format, c.width, rows, 30));
        ASSERT_EQ(static_cast<std::size_t>(size), c.rowBytes * rows);
        // Rebuilds the frame as the source sent it, stride bytes per row, then keeps the first
        // rowBytes of each row: the packed frame the caller should get.
        const std::vector<uint8_t> delivered = sim::SimVideoSource::CountingFrame(
            sim::SimVideoSource::FrameNumber(buffer.data()), c.stride * rows);
        std::vector<uint8_t> packed;
        for (std::size_t row = 0; row < rows; ++row) {
            auto begin = delivered.begin() + static_cast<long>(row * c.stride);
            packed.insert(packed.end(), begin, begin + static_cast<long>(c.rowBytes));
        }
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), packed);
    }
}

TEST_F(MIPIStreamer, CaptureWithoutPipeline) {
    sim::LogCapture log;
    auto streamer = MakeStreamer(kNXP);
    buffer.resize(64);
    int fd = 0;
    // Before SetFormat there is no pipeline, so captures fail with -3 instead of waiting out their
    // timeout.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 10), kOtherError);
    EXPECT_TRUE(log.Contains("[GetImage]") &&
                log.Contains("Pipeline not initialized, please call KxSetFormat first"));
    log.Clear();
    EXPECT_EQ(streamer->GetImageFd(&fd, 10), kOtherError);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Pipeline not initialized"});
    // Starting and stopping without a pipeline both fail with -1.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(streamer->StopStreaming(), -1);
    EXPECT_TRUE(log.Contains("Pipeline not initialized (already stopped)"));
}

TEST_F(MIPIStreamer, DmaBufferFramesAreHandedOutAsDescriptors) {
    source->SetDmaBufFrames(true);
    const KxFormat format = Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX, 32, 16, 30);
    auto streamer = Streaming(format);
    int fd = -1;
    ASSERT_EQ(streamer->GetImageFd(&fd, 3000), kSuccess);
    // A descriptor above 2 cannot be one of the standard streams.
    ASSERT_GT(fd, 2);
    const std::size_t frameSize = 32 * 16 * 4;
    void* mapped = mmap(nullptr, frameSize, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    uint64_t number = sim::SimVideoSource::FrameNumber(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + frameSize),
              sim::SimVideoSource::CountingFrame(number, frameSize));
    munmap(mapped, frameSize);
    // Releasing closes the descriptor, which the second release below shows.
    EXPECT_EQ(streamer->ReleaseImageFd(fd), 0);
    // The descriptor is closed: a second release fails.
    sim::LogCapture log;
    EXPECT_EQ(streamer->ReleaseImageFd(fd), -1);
    EXPECT_TRUE(log.Contains("Can't close dmaBufferFd "));
    // Copies still work on DMA-buffer frames.
    EXPECT_EQ(streamer->GetImage(buffer.data(), &size, 3000), kSuccess);
    // 32*16*4 = 2048 bytes are copied from the DMA-buffer frame.
    EXPECT_EQ(size, static_cast<int>(frameSize));
}

TEST_F(MIPIStreamer, ReleaseRefusesDescriptorsOfZeroAndBelow) {
    auto streamer = MakeStreamer(kNXP);
    for (int fd : {0, -1}) {
        sim::LogCapture log;
        // Zero and negative descriptors are refused before any close is tried.
        EXPECT_EQ(streamer->ReleaseImageFd(fd), -1);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Invalid dmaBufferFd "});
    }
}

TEST_F(MIPIStreamer, SystemMemoryFramesAreRefusedAsDescriptorsAndConsumed) {
    auto streamer = Streaming(Format(KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, 32, 16, 30));
    // Frames stop after a new one, so the last one made stays the one waiting.
    uint64_t taken = sim::SimVideoSource::FrameNumber(buffer.data());
    ASSERT_TRUE(source->WaitForFramesProduced(taken + 3, std::chrono::seconds(5)));
    // The source sends one more frame and then ends, so the frame waiting in the streamer is the
    // last one made.
    source->EndStreamAtNextFrame();
    // Polls until the count stops changing between two 100 ms checks; seen starts at the largest
    // value so the loop runs at least once.
    for (uint64_t seen = ~uint64_t{0}; seen != source->FramesProduced();) {
        seen = source->FramesProduced();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sim::LogCapture log;
    int fd = -5;
    EXPECT_EQ(streamer->GetImageFd(&fd, 3000), kOtherError);
    EXPECT_TRUE(log.Contains("Buffer is not dmabuf - consider using GetImage() instead"));
    // A refused frame leaves the caller's descriptor untouched.
    EXPECT_EQ(fd, -5);
    // The refused frame counts as taken.
    EXPECT_EQ(streamer->GetImageFd(&fd, 0), kTimeout);
}
