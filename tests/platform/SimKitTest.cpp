// The simulated world's own promises, where the library does not yet exercise them.
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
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
#include "sim/SimV4L2Caps.h"
#include "sim/SimVideoSource.h"
#include "sim/UvcCamera.h"

TEST(SimKit, V4L2NodeEnumeratesFormatsSizesAndIntervals) {
    sim::SimSystem system;
    // Formats enumerate in the order they are added: index 0 is the default YUYV format and index
    // 1 is MJPEG. Index 2 runs past the end and is refused.
    std::shared_ptr<sim::SimV4L2Device> node = sim::AddUvcCamera(system, {}).Node(0);
    sim::SimV4L2Device::Format yuyv;
    // Each size is a width, a height and its list of intervals. 640x480 lists 1/30 and 1/15, and
    // 1280x720 lists only 1/10.
    yuyv.sizes = {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}};
    node->AddFormat(yuyv);
    sim::SimV4L2Device::Format mjpg;
    mjpg.pixelFormat = V4L2_PIX_FMT_MJPEG;
    mjpg.description = "Motion-JPEG";
    mjpg.flags = V4L2_FMT_FLAG_COMPRESSED;
    mjpg.sizeType = V4L2_FRMSIZE_TYPE_STEPWISE;
    // The range reads as width 160 to 1920 in steps of 16 and height 120 to 1080 in steps of 8, as
    // the max_width check and the stepwise caps case below confirm.
    mjpg.range = {160, 1920, 16, 120, 1080, 8};
    // One interval list serves every size in the range.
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
    // Index 1 of the YUYV sizes is the second entry, 1280x720.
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
    // Index 1 for 640x480 is the second listed interval, 1/15.
    interval.index = 1;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
    EXPECT_EQ(interval.discrete.denominator, 15u);
    interval.pixel_format = V4L2_PIX_FMT_MJPEG;
    // Width 1000 is not on the 16-pixel step from 160 (840 / 16 = 52.5), yet it still gets 1/60.
    // Only the range bounds decide here.
    interval.width = 1000;
    interval.index = 0;
    ASSERT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
    EXPECT_EQ(interval.discrete.denominator, 60u);
    interval.width = 4000;  // outside the range
    EXPECT_EQ(calls.Ioctl(fd.Get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), -1);
}

// What the simulated "v4l2src" offers is what the node enumerates, as the real element offers it:
// exact fractions of the listed intervals, ranges for stepwise sizes, any size and rate where the
// driver lists none, nothing where it lists no format.
TEST(SimKit, V4L2SourceCapsAreTheNodesOwn) {
    using Format = sim::SimV4L2Device::Format;
    Format fractions;
    // A framerate is the inverse of an interval, so 2/15 offers 15/2 and 1001/30000 offers
    // 30000/1001. Each size becomes its own caps structure.
    fractions.sizes = {{64, 48, {{2, 15}, {1001, 30000}}}, {32, 16, {{1, 5}}}};
    Format stepwise;
    stepwise.pixelFormat = V4L2_PIX_FMT_MJPEG;
    stepwise.sizeType = V4L2_FRMSIZE_TYPE_STEPWISE;
    stepwise.range = {160, 1920, 1, 120, 1080, 1};
    stepwise.rangeIntervals = {{1, 60}};
    Format unlisted;
    unlisted.pixelFormat = V4L2_PIX_FMT_NV12;  // no sizes: the driver only takes TRY_FMT
    Format unknown;
    // A fourcc with no caps mapping contributes nothing, so this node's caps are empty, the same
    // as a node with no formats.
    unknown.pixelFormat = v4l2_fourcc('Z', 'Z', 'Z', 'Z');
    struct Case {
        std::vector<Format> formats;
        const char* caps;
    };
    const Case cases[] = {
        {{fractions},
         "video/x-raw, format=YUY2, width=64, height=48, framerate={ 15/2, 30000/1001 }; "
         "video/x-raw, format=YUY2, width=32, height=16, framerate=5/1"},
        {{stepwise}, "image/jpeg, width=[ 160, 1920 ], height=[ 120, 1080 ], framerate=60/1"},
        {{unlisted},
         "video/x-raw, format=NV12, width=[ 1, 32768 ], height=[ 1, 32768 ], "
         "framerate=[ 0/1, 2147483647/1 ]"},
        {{unknown}, "EMPTY"},
        {{}, "EMPTY"},
    };
    // Each case gets a fresh node that is not attached to any system. gst_init may be called again
    // on later passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        sim::SimV4L2Device node(sim::SimV4L2Device::Identity{});
        for (const Format& format : c.formats) {
            node.AddFormat(format);
        }
        gst_init(nullptr, nullptr);
        // The caller owns the returned caps and unrefs them below.
        GstCaps* actual = sim::CaptureNodeCaps(node);
        GstCaps* expected = gst_caps_from_string(c.caps);
        EXPECT_TRUE(gst_caps_is_equal(actual, expected)) << gst_caps_to_string(actual);
        gst_caps_unref(expected);
        gst_caps_unref(actual);
    }
}

// A pipeline that asks for a rate the node does not list cannot start streaming: its change to
// PLAYING fails, with an error on the bus. The listed fraction streams.
TEST(SimKit, V4L2SourceStreamsOnlyTheNodesRates) {
    sim::SimSystem system;
    // The simulated elements must be registered before gst_parse_launch, so that "v4l2src" in the
    // description resolves to them.
    sim::SimVideoSource::RegisterElements();
    sim::SimV4L2Device::Format yuyv;
    yuyv.sizes = {{64, 48, {{2, 15}}}};
    sim::AddUvcCamera(system, {}).Node(0)->AddFormat(yuyv);
    // 15/2 is the inverse of the only listed interval, 2/15. 7/1 matches nothing the node lists.
    for (const auto& [rate, streams] : {std::pair{"15/2", true}, std::pair{"7/1", false}}) {
        SCOPED_TRACE(rate);
        const std::string description =
            std::string(
                "v4l2src device=/dev/video0 ! video/x-raw,format=YUY2,width=64,height=48,"
                "framerate=") +
            rate + " ! appsink name=sink";
        GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
        ASSERT_NE(pipeline, nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        // The change to PLAYING can finish asynchronously, so get_state waits up to five seconds
        // for the outcome.
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        EXPECT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND),
                  streams ? GST_STATE_CHANGE_SUCCESS : GST_STATE_CHANGE_FAILURE);
        GstBus* bus = gst_element_get_bus(pipeline);
        if (streams) {
            // A successful start must also deliver a frame. The sample is owned by the test and is
            // unreffed.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            EXPECT_NE(sample, nullptr);
            if (sample != nullptr) {
                gst_sample_unref(sample);
            }
        } else {
            GstMessage* error = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_ERROR);
            EXPECT_NE(error, nullptr);
            if (error != nullptr) {
                gst_message_unref(error);
            }
        }
        gst_object_unref(bus);
        // The pipeline is brought to NULL before its last reference is dropped. The sink reference
        // taken by gst_bin_get_by_name is released separately.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
}

// Each block must raise a nonfatal failure whose message contains the given text. Everything stays
// inside the block, where the macro's statement can reach it.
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
    // A second libusb_exit on the same context counts as misuse once the first has ended it.
    EXPECT_NONFATAL_FAILURE(
        {
            sim::FakeUsb usb;
            libusb_context* context = nullptr;
            libusb_init(&context);
            libusb_exit(context);
            libusb_exit(context);
        },
        "not initialised");
    // Here the context is never exited, so the failure comes when usb goes out of scope at the end
    // of the block.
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
    // The lambda returns 0 on success and errno otherwise. errno is cleared first, so a stale
    // value cannot be mistaken for this query's error.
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
    // Unit 3 is the extension unit, so unit 2 and selector 4 give ENOENT. A size that does not
    // match the control gives ENOBUFS. A request code the control does not take gives EBADRQC.
    // Selector 6 accepts 256 bytes but not 512 under the default firmware.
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
    // After this firmware version the tunnel's size flips: 256 is refused and 512 accepted.
    world.extensionUnit->SetFirmwareVersion({23, 11, 0, 0});
    EXPECT_EQ(query(3, 6, UVC_GET_CUR, 256), ENOBUFS);
    EXPECT_EQ(query(3, 6, UVC_GET_CUR, 512), 0);

    // A tunnel request the bus does not acknowledge stalls, as does one longer than its payload.
    data[0] = 0x7F << 1;  // nobody at 0x7F
    data[1] = 2;
    EXPECT_EQ(query(3, 6, UVC_SET_CUR, 512), EPIPE);
    // This time the address answers (0x48 << 1 = 0x90). But the length bytes 0x01, 0xFB give 507,
    // and 4 + 2 + 507 = 513, which is longer than the 512-byte payload.
    data[0] = 0x48 << 1;
    data[4] = 0x01;  // 4 + 2 + 507 bytes
    data[5] = 0xFB;
    EXPECT_EQ(query(3, 6, UVC_SET_CUR, 512), EPIPE);
    // The oversized request is refused before anything is sent, so only the one to 0x7F was
    // recorded.
    EXPECT_EQ(world.bus->Messages().size(), 1u);  // only the first reached the bus
}

TEST(SimKit, RegisterMapsWalkAndWrapTheirPointer) {
    // Registers have two-byte addresses, and unwritten ones read 0xFF. Word reads big-endian:
    // register 0 holds 0x02 and register 1 is unwritten, so Word(0) is 0x02FF.
    sim::I2cRegisterMap map(2, 0xFF);
    ASSERT_TRUE(map.Write({0xFF, 0xFF, 0x01, 0x02}));  // the last register, then the first
    EXPECT_EQ(map.Bytes(0xFFFF, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(map.Word(0x0000), 0x02FF);
    std::vector<uint8_t> bytes;
    // A write of only the two address bytes moves the pointer to 0xFFFE. The read then takes
    // 0xFFFE (0xFF), 0xFFFF (0x01) and, after wrapping, 0x0000 (0x02).
    ASSERT_TRUE(map.Write({0xFF, 0xFE}));
    ASSERT_TRUE(map.Read(3, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x01, 0x02}));
    ASSERT_TRUE(map.Read(1, bytes));  // the pointer carries on
    EXPECT_EQ(bytes, std::vector<uint8_t>{0xFF});
    // The pointer now stands at 0x0002, so the next read hits the injected failure. It is recorded
    // as a failed read with no data.
    map.FailReadsAt(0x0002);
    EXPECT_FALSE(map.Read(1, bytes));
    EXPECT_EQ(map.Accesses().back(), (sim::I2cRegisterMap::Access{false, 0x0002, {}, false}));
    // The address-only write leaves no entry in this list.
    EXPECT_EQ(map.Accesses().size(), 4u);  // two reads, one write with data, the refused read
}
