// The simulated world's own promises, where the library does not yet exercise them.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "sim/FakeUsb.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

TEST(SimKit, V4L2NodeEnumeratesFormatsSizesAndIntervals) {
    sim::SimSystem system;
    std::shared_ptr<sim::SimV4L2Device> node = sim::AddUvcCamera(system, {}).Node(0);
    sim::SimV4L2Device::Format yuyv;
    yuyv.sizes = {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}};
    node->AddFormat(yuyv);
    sim::SimV4L2Device::Format mjpg;
    mjpg.pixelFormat = V4L2_PIX_FMT_MJPEG;
    mjpg.description = "Motion-JPEG";
    mjpg.flags = V4L2_FMT_FLAG_COMPRESSED;
    mjpg.sizeType = V4L2_FRMSIZE_TYPE_STEPWISE;
    mjpg.range = {160, 1920, 16, 120, 1080, 8};
    mjpg.rangeIntervals = {{1, 60}};
    node->AddFormat(mjpg);

    SystemCalls& calls = SystemCalls::Current();
    UniqueFd fd(calls.Open("/dev/video0", O_RDWR));
    ASSERT_TRUE(fd);
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    desc.index = 1;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FMT, &desc), 0);
    EXPECT_EQ(desc.pixelformat, V4L2_PIX_FMT_MJPEG);
    EXPECT_STREQ(reinterpret_cast<const char*>(desc.description), "Motion-JPEG");
    desc.index = 2;
    EXPECT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FMT, &desc), -1);

    v4l2_frmsizeenum size{};
    size.pixel_format = V4L2_PIX_FMT_YUYV;
    size.index = 1;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMESIZES, &size), 0);
    EXPECT_EQ(size.type, V4L2_FRMSIZE_TYPE_DISCRETE);
    EXPECT_EQ(size.discrete.width, 1280u);
    size.pixel_format = V4L2_PIX_FMT_MJPEG;
    size.index = 0;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMESIZES, &size), 0);
    EXPECT_EQ(size.type, V4L2_FRMSIZE_TYPE_STEPWISE);
    EXPECT_EQ(size.stepwise.max_width, 1920u);

    v4l2_frmivalenum interval{};
    interval.pixel_format = V4L2_PIX_FMT_YUYV;
    interval.width = 640;
    interval.height = 480;
    interval.index = 1;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
    EXPECT_EQ(interval.discrete.denominator, 15u);
    interval.pixel_format = V4L2_PIX_FMT_MJPEG;
    interval.width = 1000;
    interval.index = 0;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
    EXPECT_EQ(interval.discrete.denominator, 60u);
    interval.width = 4000;  // outside the range
    EXPECT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), -1);
}

TEST(SimKit, FakeLibusbFailsTheTestOnMisuse) {
    EXPECT_NONFATAL_FAILURE(
        {
            sim::FakeUsb usb;
            usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
            libusb_context* context = nullptr;
            libusb_init(&context);
            libusb_device** list = nullptr;
            libusb_get_device_list(context, &list);
            libusb_exit(context);  // the list was never freed
        },
        "device list(s) not freed");
    EXPECT_NONFATAL_FAILURE(
        {
            sim::FakeUsb usb;
            libusb_context* context = nullptr;
            libusb_init(&context);
            libusb_exit(context);
            libusb_exit(context);
        },
        "not initialised");
    EXPECT_NONFATAL_FAILURE(
        {
            sim::FakeUsb usb;
            libusb_context* context = nullptr;
            libusb_init(&context);
        },
        "never exited");
}
