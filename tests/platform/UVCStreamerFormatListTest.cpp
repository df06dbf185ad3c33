/*
 * Exercises UVCCameraStreamerLinux::GetFormatList against a simulated V4L2 node that
 * sim::SimSystem serves at a fixed path. Each test sets up the node's capabilities, formats, frame
 * sizes and intervals, then reads back what the streamer reports. The node is registered first,
 * and only then is a streamer built from a cameraInfo holding the path, so the node exists before
 * the streamer opens it. Reported KxFormat entries become tuples, so a whole list compares in one
 * assertion. The tests cover ordering, framerate arithmetic, format mapping, size ranges, failures
 * and a node opened on descriptor 0.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/UVCCameraStreamerLinux.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace {

// Every test registers its node here and points cameraInfo::devicePath at it, so the streamer
// finds the node only through this path.
constexpr const char* kNode = "/dev/video8";

using F = KX_IMAGE_FORMAT;
using Entry = std::tuple<int, int, int, F>;  // width, height, framerate, format

// Tuples compare element by element and are printed on mismatch, so a whole list is checked in one
// EXPECT_EQ; every entry must also leave reserved at 0.
std::vector<Entry> Entries(const std::vector<KxFormat>& formats) {
    std::vector<Entry> entries;
    for (const KxFormat& format : formats) {
        EXPECT_EQ(format.reserved, 0);
        entries.emplace_back(format.width, format.height, format.framerate, format.format);
    }
    return entries;
}

// The sizes are listed one by one, each with its own intervals; sizeType is left at its default,
// unlike Range, which sets it.
sim::SimV4L2Device::Format Discrete(uint32_t code,
                                    std::vector<sim::SimV4L2Device::FrameSize> sizes) {
    sim::SimV4L2Device::Format format;
    format.pixelFormat = code;
    format.sizes = std::move(sizes);
    return format;
}

// The range fields follow v4l2_frmsize_stepwise: smallest, largest and step width, then the same
// for height; every interval in intervals applies to the range as a whole.
sim::SimV4L2Device::Format Range(uint32_t code, uint32_t type, v4l2_frmsize_stepwise range,
                                 std::vector<v4l2_fract> intervals) {
    sim::SimV4L2Device::Format format;
    format.pixelFormat = code;
    format.sizeType = type;
    format.range = range;
    format.rangeIntervals = std::move(intervals);
    return format;
}

class UVCFormatList : public ::testing::Test {
protected:
    // The default capabilities describe a single-planar capture node that can stream; the node is
    // returned shared so a test can add formats after registering it.
    std::shared_ptr<sim::SimV4L2Device> AddNode(uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE |
                                                                        V4L2_CAP_STREAMING) {
        sim::SimV4L2Device::Identity identity;
        identity.capabilities = capabilities;
        auto node = std::make_shared<sim::SimV4L2Device>(identity);
        system.AddDevice(kNode, node, makedev(81, 8));
        return node;
    }

    // The streamer's answer, starting from a list that still holds an earlier entry.
    int List(std::vector<Entry>& entries) {
        cameraInfo info;
        info.devicePath = kNode;
        UVCCameraStreamerLinux streamer(info);
        std::vector<KxFormat> formats(1);
        // The streamer returns 0 on success and -1 on failure in these tests; formats is converted
        // either way.
        int result = streamer.GetFormatList(formats);
        entries = Entries(formats);
        return result;
    }

    sim::SimSystem system;
};

}  // namespace

TEST_F(UVCFormatList, EverySizeAndRateInDriverOrder) {
    auto node = AddNode();
    // Intervals are seconds per frame, so 1/30 reports 30 frames per second; sizes and intervals
    // must come back in the order given here.
    node->AddFormat(Discrete(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}, {1, 15}, {2, 15}}},
                                                 {1280, 720, {{1, 10}, {0, 1}}}}));
    node->AddFormat(Discrete(V4L2_PIX_FMT_MJPEG, {{1920, 1080, {{1, 60}}}}));
    node->AddFormat(Discrete(V4L2_PIX_FMT_GREY, {{320, 240, {{1, 30}}}}));
    // Each remaining code gets one 8x8 size at 1/5 s, so it yields exactly one entry at 5 per
    // second, and the list checks the code-to-KX_IMAGE_FORMAT table one code at a time.
    for (uint32_t code :
         {V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_XBGR32,
          V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_RGB24}) {
        node->AddFormat(Discrete(code, {{8, 8, {{1, 5}}}}));
    }

    std::vector<Entry> entries;
    EXPECT_EQ(List(entries), 0);
    // The expected order is format, then size, then interval, as added; 2/15 s gives 15 / 2 = 7,
    // not 7.5.
    const std::vector<Entry> expected = {
        {640, 480, 30, F::KX_IMAGE_FORMAT_YUY2},
        {640, 480, 15, F::KX_IMAGE_FORMAT_YUY2},
        {640, 480, 7, F::KX_IMAGE_FORMAT_YUY2},    // 2/15 s: integer division
        {1280, 720, 10, F::KX_IMAGE_FORMAT_YUY2},  // the 0/1 interval gives no entry
        {1920, 1080, 60, F::KX_IMAGE_FORMAT_MJPG},
        {320, 240, 30, F::KX_IMAGE_FORMAT_NONE},  // a code the table does not know
        {8, 8, 5, F::KX_IMAGE_FORMAT_UYVY},
        {8, 8, 5, F::KX_IMAGE_FORMAT_NV12},
        {8, 8, 5, F::KX_IMAGE_FORMAT_BGRA},
        {8, 8, 5, F::KX_IMAGE_FORMAT_BGRX},
        {8, 8, 5, F::KX_IMAGE_FORMAT_BGR},
        {8, 8, 5, F::KX_IMAGE_FORMAT_RGB16},
        {8, 8, 5, F::KX_IMAGE_FORMAT_RGB},
    };
    EXPECT_EQ(entries, expected);
}

// A range of sizes is offered at its largest size. The discrete member of the answer overlaps
// the range's first two fields (smallest and largest width), so reading it gives sizes such as
// 160x1280 that the node does not offer.
TEST_F(UVCFormatList, SizeRangesGiveTheirLargestSize) {
    auto node = AddNode();
    // The stepwise range runs 160..1280 by 16 in width and 120..720 by 8 in height, so both
    // intervals are reported at 1280x720 only.
    node->AddFormat(Range(V4L2_PIX_FMT_YUYV, V4L2_FRMSIZE_TYPE_STEPWISE,
                          {160, 1280, 16, 120, 720, 8}, {{1, 30}, {1, 15}}));
    // A continuous range with step 1 still gives a single entry, at 4096x2160.
    node->AddFormat(Range(V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_CONTINUOUS,
                          {16, 4096, 1, 16, 2160, 1}, {{1, 5}}));
    std::vector<Entry> entries;
    EXPECT_EQ(List(entries), 0);
    const std::vector<Entry> expected = {
        {1280, 720, 30, F::KX_IMAGE_FORMAT_YUY2},
        {1280, 720, 15, F::KX_IMAGE_FORMAT_YUY2},
        {4096, 2160, 5, F::KX_IMAGE_FORMAT_NV12},
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(UVCFormatList, MultiPlanarNodeIsAskedForItsBufferType) {
    // Only the multi-planar capture flag is set, and the one expected entry shows that this node's
    // formats are still enumerated.
    auto node = AddNode(V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING);
    node->AddFormat(Discrete(V4L2_PIX_FMT_NV12, {{1920, 1080, {{1, 30}}}}));
    std::vector<Entry> entries;
    EXPECT_EQ(List(entries), 0);
    EXPECT_EQ(entries, (std::vector<Entry>{{1920, 1080, 30, F::KX_IMAGE_FORMAT_NV12}}));
}

TEST_F(UVCFormatList, FailuresGiveMinusOneAndAnEmptyList) {
    struct Case {
        const char* name;
        uint32_t capabilities;
        unsigned long failingRequest;  // fails with EIO; 0 for none
        bool openFails;
    };
    const Case cases[] = {
        {"capability query fails", V4L2_CAP_VIDEO_CAPTURE, VIDIOC_QUERYCAP, false},
        {"no capabilities", 0, 0, false},
        {"format enumeration ends with an error", V4L2_CAP_VIDEO_CAPTURE, VIDIOC_ENUM_FMT, false},
        {"node could not be opened", V4L2_CAP_VIDEO_CAPTURE, 0, true},
    };
    // Each case builds its own SimSystem rather than using the fixture's, so an ioctl or open
    // fault set for one case cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimSystem world;
        sim::SimV4L2Device::Identity identity;
        identity.capabilities = c.capabilities;
        auto node = std::make_shared<sim::SimV4L2Device>(identity);
        node->AddFormat(Discrete(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}}}));
        world.AddDevice(kNode, node, makedev(81, 8));
        // Only the named request fails with EIO.
        if (c.failingRequest != 0) {
            world.SetIoctlError(kNode, c.failingRequest, EIO);
        }
        if (c.openFails) {
            world.SetOpenError(kNode, ENOENT);
        }
        cameraInfo info;
        info.devicePath = kNode;
        UVCCameraStreamerLinux streamer(info);
        // The list starts with one entry, so empty() after the call shows that the failure path
        // clears it.
        std::vector<KxFormat> formats(1);
        EXPECT_EQ(streamer.GetFormatList(formats), -1);
        EXPECT_TRUE(formats.empty());
    }
}

// Descriptor 0 is a descriptor like any other: the node is used and closed through it.
TEST_F(UVCFormatList, NodeOnDescriptorZero) {
    auto node = AddNode();
    node->AddFormat(Discrete(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}}}));
    // stdin is parked on a descriptor of 3 or above with close-on-exec, then descriptor 0 is
    // closed so that the streamer's open gets 0.
    int savedStdin = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    std::vector<KxFormat> formats;
    // -2 differs from both 0 and -1, so a call that never ran would be visible.
    int result = -2;
    std::string onZero;
    {
        cameraInfo info;
        info.devicePath = kNode;
        UVCCameraStreamerLinux streamer(info);  // the lowest free descriptor: 0
        char target[128] = {};
        // While the streamer lives, /proc/self/fd/0 shows what descriptor 0 refers to; the check
        // below expects a path containing kx-sim-device.
        if (::readlink("/proc/self/fd/0", target, sizeof(target) - 1) > 0) {
            onZero = target;
        }
        result = streamer.GetFormatList(formats);
    }
    // Counted after the streamer has left scope and before stdin is put back, so 0 means the
    // streamer closed descriptor 0 as well.
    std::size_t stillOpen = system.OpenDeviceDescriptors();
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_NE(onZero.find("kx-sim-device"), std::string::npos) << onZero;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(formats.size(), 1u);
    EXPECT_EQ(stillOpen, 0u);
}
