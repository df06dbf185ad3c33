#include <gtest/gtest.h>

#include <memory>

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "core/KxCamera.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

// A camera class that overrides nothing: every operation keeps its base version.
class BareCamera : public KxCamera {
public:
    explicit BareCamera(const cameraInfo& info) : KxCamera(info) {}
};

}  // namespace

TEST(CameraModel, DefaultRecordsAreZero) {
    cameraInfo info;
    EXPECT_EQ(info.interfaceType, KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB);
    EXPECT_EQ(info.productType, KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_NONE_CAMERA);
    EXPECT_EQ(info.index, 0);
    EXPECT_TRUE(info.devicePath.empty());
    EXPECT_EQ(info.activeLinkCount, 0);
    KxFormat format;
    EXPECT_EQ(format.reserved, 0);
    EXPECT_EQ(format.format, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE);
}

// Open replaces both transports: the first pair releases its descriptors, so a camera opened
// twice holds no more of its node than one opened once.
TEST(CameraModel, SecondOpenReleasesTheFirstTransports) {
    sim::SimSystem system;
    sim::AddUvcCamera(system, {});
    cameraInfo info;
    info.devicePath = "/dev/video0";
    auto camera = std::make_shared<BareCamera>(info);
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 2u);  // the streamer's and the control's
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(system.OpenCount("/dev/video0"), 4);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 2u);
    EXPECT_EQ(camera->Close(), 0);
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

// No transport can be built for a MIPI camera in this build: Open says so and fails.
TEST(CameraModel, BaseOperationsFailWithoutLogging) {
    sim::LogCapture capture;
    auto camera = std::make_shared<BareCamera>(cameraInfo{});
    std::vector<KxFormat> formats;
    uint8_t buffer[4];
    int size = 0;
    int fd = -1;
    EXPECT_EQ(camera->GetFormatList(formats), -1);
    EXPECT_EQ(camera->GetImage(buffer, &size, 0), -3);
    EXPECT_EQ(camera->GetImageFd(&fd, 0), -3);
    EXPECT_EQ(camera->ReleaseImageFd(3), -1);
    EXPECT_EQ(camera->SetFormat(KxFormat{}), -1);
    EXPECT_EQ(camera->StartStreaming(), -1);
    EXPECT_EQ(camera->StopStreaming(), -1);
    EXPECT_EQ(camera->Close(), 0);  // never opened
    EXPECT_TRUE(capture.Empty());
}

TEST(CameraModel, ControlBaseVersionsAnswerMinusOne) {
    CameraControl control(cameraInfo{});
    v4l2_control v4l2{};
    v4l2_queryctrl query{};
    i2c_rdwr_ioctl_data i2c{};
    uvc_xu_control_query xu{};
    EXPECT_EQ(control.SetV4L2Control(&v4l2), -1);
    EXPECT_EQ(control.GetV4L2Control(&v4l2), -1);
    EXPECT_EQ(control.QueryV4L2Control(&query), -1);
    EXPECT_EQ(control.I2CRead(&i2c), -1);
    EXPECT_EQ(control.I2CWrite(&xu), -1);
    EXPECT_EQ(control.SetExtensionUnit(&xu), -1);
    EXPECT_EQ(control.GetExtensionUnit(&i2c), -1);
}
