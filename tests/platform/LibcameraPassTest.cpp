/*
 * Tests the libcamera activation pass against simulated GStreamer, libcamera and a simulated media
 * board. A table-driven test checks TryGetLibcameraPath on its own. The fixture builds a board
 * graph with a maker sensor so that Enumerate reaches the simulated devices. Each pass test then
 * checks which device paths were activated, the status returned, the log, and that the GStreamer
 * debug threshold and open descriptors are as they were before. The last test drives the pass
 * through PlatformCameraListLinux with its environment variable set to "0" and to "1".
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/KxMIPIEnumeratorLibcam.h"
#include "platform/linux/PlatformCameraListLinux.h"
#include "sim/LogCapture.h"
#include "sim/MipiBoardGraphs.h"
#include "sim/ScopedEnv.h"
#include "sim/SimLibcamera.h"
#include "sim/SimSystem.h"

namespace {

using Mode = sim::SimLibcamera::Mode;

// The pass's world: a board whose media graph holds a maker sensor.
class LibcameraPass : public ::testing::Test {
protected:
    LibcameraPass() {
        gst_init(nullptr, nullptr);
        previousThreshold = gst_debug_get_default_threshold();
        gst_debug_set_default_threshold(GST_LEVEL_FIXME);
        // Gives the pass the sensor it looks for; the standalone ov5640 test shows that without
        // such a sensor nothing is activated.
        sim::BuildLinkWalkGraph(graph);
    }
    // Puts back the level saved in the constructor so later tests in the same binary start from
    // the original threshold.
    ~LibcameraPass() override { gst_debug_set_default_threshold(previousThreshold); }

    // Sorted so the comparison does not depend on the order in which the pass activated devices.
    std::vector<std::string> ActivatedCameras(const sim::SimLibcamera& libcamera) const {
        std::vector<std::string> names;
        for (const auto& activation : libcamera.Activations()) {
            names.push_back(activation.cameraName);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    GstDebugLevel previousThreshold;
    // Declared before graph, so it is constructed first and graph is built on a live system.
    sim::SimSystem system;
    sim::MipiBoardGraph graph{system, "imx8mp"};
};

}  // namespace

TEST(LibcameraPath, FromLibcamerasDevicesOnly) {
    gst_init(nullptr, nullptr);
    struct Case {
        const char* properties;  // null: no properties
        std::string fallback;
        bool found;
        std::string path;
    };
    // Only device.api=libcamera or an api.libcamera.* key counts; a v4l2 device is refused even
    // with a path. The path property wins, and an empty one falls back to the display name. With
    // no usable path and an empty fallback the lookup fails, and a failed lookup leaves the path
    // empty.
    const std::vector<Case> cases = {
        {nullptr, "Cam", false, ""},
        {"p, device.api=v4l2, api.libcamera.path=/base/a", "Cam", false, ""},
        {"p, device.api=libcamera, api.libcamera.path=/base/a", "Cam", true, "/base/a"},
        {"p, device.api=libcamera, api.libcamera.path=\"\"", "Cam", true, "Cam"},
        {"p, device.api=libcamera", "", false, ""},
        {"p, api.libcamera.Model=imx219", "Cam", true, "Cam"},
        {"p, api.libcamera.Model=imx219", "", false, ""},
        {"p, api.libcamera.PixelArraySize=4", "Cam", true, "Cam"},
        {"p, other=1", "Cam", false, ""},
    };
    for (const Case& test : cases) {
        GstStructure* properties = test.properties != nullptr
                                       ? gst_structure_from_string(test.properties, nullptr)
                                       : nullptr;
        // Starts non-empty so each case proves the out-parameter is always written, including
        // being cleared when nothing is found.
        std::string path = "stale";
        EXPECT_EQ(kx::mipi::libcam::TryGetLibcameraPath(properties, test.fallback, path),
                  test.found)
            << (test.properties ? test.properties : "null");
        EXPECT_EQ(path, test.path);
        if (properties != nullptr) {
            gst_structure_free(properties);
        }
    }
}

TEST_F(LibcameraPass, ActivatesEveryLibcameraDeviceAndReportsAFailure) {
    sim::SimLibcamera libcamera;
    libcamera.SetDevices({
        {"Cam A", "p, device.api=libcamera, api.libcamera.path=/base/a"},
        {"Cam B", "p, device.api=libcamera, api.libcamera.path=/base/b"},
        {"Webcam", "p, device.api=v4l2, api.libcamera.path=/base/v"},
        {std::nullopt, "p, api.libcamera.path=/base/d"},
    });
    libcamera.SetMode("/base/b", Mode::PostError);
    libcamera.SetMode("/base/d", Mode::FailStart);
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);

    KxMIPIEnumeratorLibcam pass;
    std::vector<cameraInfo> cameras;
    // With failing devices among them the pass returns -1 and adds no camera to the list.
    EXPECT_EQ(pass.Enumerate(cameras), -1);
    EXPECT_TRUE(cameras.empty());
    // A failing camera does not keep the others from being activated.
    EXPECT_EQ(ActivatedCameras(libcamera),
              (std::vector<std::string>{"/base/a", "/base/b", "/base/d"}));
    for (const auto& activation : libcamera.Activations()) {
        EXPECT_EQ(activation.numBuffers, 1);
        EXPECT_EQ(activation.debugThreshold, GST_LEVEL_NONE);
    }
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_FIXME);
    EXPECT_TRUE(log.Contains("GstDeviceMonitor discovered 4 video source device(s)"));
    EXPECT_TRUE(log.Contains("Fast activation timed out for Cam A"));
    EXPECT_TRUE(log.Contains("Activation pipeline failed for Cam B (camera /base/b failed)"));
    // GStreamer hands out an empty display name for a device without one.
    EXPECT_EQ(log.Count("Failed to start libcamerasrc activation pipeline for device "), 1);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

TEST_F(LibcameraPass, SourceWithoutBufferLimitStillCountsAsActivated) {
    // A source without the buffer-limit property is still activated; the recorded -1 shows no
    // limit was set, and the pass returns 0.
    sim::SimLibcamera libcamera(/*numBuffers=*/false);
    libcamera.SetDevices({{"Cam A", "p, api.libcamera.Model=imx219"}});
    KxMIPIEnumeratorLibcam pass;
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(pass.Enumerate(cameras), 0);
    ASSERT_EQ(ActivatedCameras(libcamera), std::vector<std::string>{"Cam A"});
    EXPECT_EQ(libcamera.Activations()[0].numBuffers, -1);
}

TEST_F(LibcameraPass, MonitorThatCannotStartRestoresTheThreshold) {
    // A monitor with no provider cannot start: the pass returns -1, logs only that failure and
    // still restores the threshold.
    sim::SimLibcamera libcamera(/*numBuffers=*/true, /*provider=*/false);
    sim::LogCapture log;
    KxMIPIEnumeratorLibcam pass;
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(pass.Enumerate(cameras), -1);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Failed to start GstDeviceMonitor"});
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_FIXME);
}

TEST(LibcameraPassWorld, WithoutAMakerSensorGStreamerIsNotTouched) {
    sim::SimSystem system;
    sim::MipiBoardGraph graph(system, "imx8mp");
    graph.AddSensor("ov5640", 1, 0x3c);
    sim::SimLibcamera libcamera;
    libcamera.SetDevices({{"Cam A", "p, device.api=libcamera, api.libcamera.path=/base/a"}});
    KxMIPIEnumeratorLibcam pass;
    // The ov5640 is not a sensor the pass looks for, so it reports no sensor entity, returns 0 and
    // activates nothing.
    EXPECT_EQ(pass.GetSensorEntities(), std::vector<std::string>{});
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(pass.Enumerate(cameras), 0);
    EXPECT_TRUE(libcamera.Activations().empty());
}

TEST_F(LibcameraPass, ListerRunsThePassUnlessTheEnvironmentSaysZero) {
    // Each iteration sets the variable for its own scope only; constructing the lister is enough
    // to run the pass, which activates Cam A unless the value is "0".
    for (const char* value : {"0", "1"}) {
        sim::ScopedEnv env("KESTROSDK_ENABLE_LIBCAMERASRC_AUTO_LINK", value);
        sim::SimLibcamera libcamera;
        libcamera.SetDevices({{"Cam A", "p, device.api=libcamera, api.libcamera.path=/base/a"}});
        ConfigMap config;
        PlatformCameraListLinux lister(config);
        EXPECT_EQ(libcamera.Activations().empty(), std::string(value) == "0") << value;
    }
}
