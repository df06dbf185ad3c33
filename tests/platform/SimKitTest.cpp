// The simulated world's own promises, where the library does not yet exercise them.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usb/video.h>

#include <cerrno>

#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "sim/FakeUsb.h"
#include "sim/MakerUsbCamera.h"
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

// The maker camera's extension unit refuses what the uvcvideo driver refuses, with its errors,
// and sizes its tunnel by the firmware version.
TEST(SimKit, MakerExtensionUnitChecksQueriesAsTheDriverDoes) {
    sim::SimSystem system;
    sim::MakerUsbCameraWorld world = sim::AddMakerUsbCamera(system);
    SystemCalls& calls = SystemCalls::Current();
    UniqueFd fd(calls.Open("/dev/video0", O_RDWR));
    ASSERT_TRUE(fd);
    uint8_t data[512] = {};
    auto query = [&](uint8_t unit, uint8_t selector, uint8_t code, uint16_t size) {
        uvc_xu_control_query request{unit, selector, code, size, data};
        errno = 0;
        return calls.Ioctl(fd.Get(), UVCIOC_CTRL_QUERY, &request) == 0 ? 0 : errno;
    };
    struct Case {
        uint8_t unit, selector, code;
        uint16_t size;
        int error;
    };
    const Case cases[] = {
        {3, 1, UVC_GET_CUR, 4, 0},         {3, 1, UVC_GET_CUR, 5, ENOBUFS},
        {3, 1, UVC_SET_CUR, 4, EBADRQC},   {3, 2, UVC_GET_CUR, 1, EBADRQC},
        {3, 3, UVC_SET_CUR, 2, ENOBUFS},   {3, 5, UVC_GET_CUR, 5, 0},
        {3, 5, UVC_SET_CUR, 4, ENOBUFS},   {3, 6, UVC_GET_CUR, 256, 0},
        {3, 6, UVC_GET_CUR, 512, ENOBUFS}, {3, 12, UVC_GET_CUR, 1, 0},
        {3, 4, UVC_GET_CUR, 1, ENOENT},    {2, 1, UVC_GET_CUR, 4, ENOENT},
        {3, 1, UVC_GET_LEN, 2, EBADRQC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query(c.unit, c.selector, c.code, c.size), c.error)
            << int(c.unit) << "/" << int(c.selector) << "/" << int(c.code) << "/" << c.size;
    }
    world.extensionUnit->SetFirmwareVersion({23, 11, 0, 0});
    EXPECT_EQ(query(3, 6, UVC_GET_CUR, 256), ENOBUFS);
    EXPECT_EQ(query(3, 6, UVC_GET_CUR, 512), 0);

    // A tunnel request the bus does not acknowledge stalls, as does one longer than its payload.
    data[0] = 0x7F << 1;  // nobody at 0x7F
    data[1] = 2;
    EXPECT_EQ(query(3, 6, UVC_SET_CUR, 512), EPIPE);
    data[0] = 0x48 << 1;
    data[4] = 0x01;  // 4 + 2 + 507 bytes
    data[5] = 0xFB;
    EXPECT_EQ(query(3, 6, UVC_SET_CUR, 512), EPIPE);
    EXPECT_EQ(world.bus->Messages().size(), 1u);  // only the first reached the bus
}

TEST(SimKit, RegisterMapsWalkAndWrapTheirPointer) {
    sim::I2cRegisterMap map(2, 0xFF);
    ASSERT_TRUE(map.Write({0xFF, 0xFF, 0x01, 0x02}));  // the last register, then the first
    EXPECT_EQ(map.Bytes(0xFFFF, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(map.Word(0x0000), 0x02FF);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(map.Write({0xFF, 0xFE}));
    ASSERT_TRUE(map.Read(3, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x01, 0x02}));
    ASSERT_TRUE(map.Read(1, bytes));  // the pointer carries on
    EXPECT_EQ(bytes, std::vector<uint8_t>{0xFF});
    map.FailReadsAt(0x0002);
    EXPECT_FALSE(map.Read(1, bytes));
    EXPECT_EQ(map.Accesses().back(), (sim::I2cRegisterMap::Access{false, 0x0002, {}, false}));
    EXPECT_EQ(map.Accesses().size(), 4u);  // two reads, one write with data, the refused read
}
