#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxCameraManagerLinux.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"
#include "sim/SimVideoSource.h"

namespace {

constexpr const char* kCaptureNode = "/dev/video2";

// A MIPI camera behind an NXP receiver's capture node on a board without a known device tree:
// its formats come from the capture node.
class MIPICaptureApi : public ::testing::Test {
protected:
    MIPICaptureApi() {
        sim::SimVideoSource::RegisterElements();
        sim::SimV4L2Device::Identity identity;
        identity.driver = "mxc-isi";
        identity.card = "mxc-isi-cap";
        identity.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
        auto node = sim::SimV4L2Device::Capture(identity);
        sim::SimV4L2Device::Format nv12;
        nv12.pixelFormat = V4L2_PIX_FMT_NV12;
        nv12.sizes = {{96, 64, {{1, 30}}}};
        node->AddFormat(nv12);
        system.AddDevice(kCaptureNode, node, makedev(81, 2));
        source = sim::SimVideoSource::ForDevice(kCaptureNode);
        source->SetCountingFrames(true);
    }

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
    std::vector<uint8_t> buffer(96 * 64 * 3);
    int size = 0;
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    ASSERT_EQ(size, 96 * 64 * 3 / 2);
    uint64_t number = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size),
              sim::SimVideoSource::CountingFrame(number, size));
    EXPECT_EQ(KxStopStreaming(camera), 0);
    EXPECT_EQ(KxClose(camera), 0);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    EXPECT_EQ(source->LiveElements(), 0);
}
