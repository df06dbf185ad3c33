/*
 * Tests how MIPICameraStreamer::GetFormatList picks and fills its format list on simulated boards.
 * Each test builds a ListingCamera, which puts a sensor sub-device and a capture node on a
 * SimBoard. The test fills the sensor with media-bus codes and the node with pixel formats. List
 * then builds a cameraInfo, runs GetFormatList and flattens the result into (width, height, rate,
 * format) tuples. The expected lists show which source the streamer reads for each board, kernel
 * release and mediaPlatform number: the sensor's codes, the node's formats, or the node's formats
 * crossed with the sensor's sizes. They also show how the i.MX95 trims large sizes and what a
 * failure leaves in the output.
 */
#include <gtest/gtest.h>
#include <linux/media-bus-format.h>
#include <linux/media.h>
#include <linux/videodev2.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "sim/LogCapture.h"
#include "sim/SimBoard.h"
#include "sim/SimSubdevice.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace {

// Values for cameraInfo::mediaPlatform; ListByReceiverBoardAndKernel also passes 5, which none of
// these names.
constexpr int kTI = 0;
constexpr int kNXP = 1;
constexpr int kNvidia = 2;
constexpr int kIPU6 = 3;
constexpr int kRPi = 4;

using Entry = std::tuple<uint16_t, uint16_t, uint16_t, KX_IMAGE_FORMAT>;  // w, h, rate, format

// Turns each KxFormat into a tuple so EXPECT_EQ compares whole lists and prints any difference
// field by field.
std::vector<Entry> Entries(const std::vector<KxFormat>& formats) {
    std::vector<Entry> entries;
    for (const KxFormat& format : formats) {
        // Every listed format must leave its reserved field at zero.
        EXPECT_EQ(format.reserved, 0);
        entries.emplace_back(format.width, format.height, format.framerate, format.format);
    }
    return entries;
}

// Each size carries its intervals as {numerator, denominator}; the rate listed for {1, 30} is 30,
// and SubdeviceListMapsCodesAndRatesFromMaximumSizes shows how other fractions come out.
sim::SimSubdevice::Code Code(uint32_t code, std::vector<sim::SimSubdevice::Size> sizes) {
    sim::SimSubdevice::Code entry;
    entry.code = code;
    entry.sizes = std::move(sizes);
    return entry;
}

// Sizes may stay empty; the combined list takes its sizes from the sensor, so node formats without
// sizes still produce entries there.
sim::SimV4L2Device::Format PixelFormat(uint32_t pixelFormat,
                                       std::vector<sim::SimV4L2Device::FrameSize> sizes = {}) {
    sim::SimV4L2Device::Format format;
    format.pixelFormat = pixelFormat;
    format.sizes = std::move(sizes);
    return format;
}

// A MIPI camera on a board: the sensor's sub-device and the receiver's capture node.
struct ListingCamera {
    // The lambda builds the board profile before board is constructed, so a non-empty release can
    // replace the profile's kernelRelease; an empty one keeps the board's own release.
    ListingCamera(const std::string& boardName, const std::string& release = "")
        : board(system, [&] {
              sim::BoardProfile profile = sim::Board(boardName);
              if (!release.empty()) {
                  profile.kernelRelease = release;
              }
              return profile;
          }()) {
        // By the time the body runs, the sensor member already holds its sub-device, so it can be
        // handed to the board here.
        sim::SimBoard::Sensor sensorSpec;
        sensorSpec.device = sensor;
        // The streamer later opens this path as sensorEntityName.
        sensorPath = board.AddSensor(sensorSpec).subdevPath;
        // This is the /dev/video0 node that List names as devicePath, which is why removing
        // /dev/video0 takes the capture node away.
        capture = board.AddCaptureNode(0);
    }

    // devices and links go into activeDeviceCount and activeLinkCount, which the i.MX95 size cut
    // depends on. The entries come back even when the result differs from expectedResult, so
    // failing cases can still check what was listed.
    std::vector<Entry> List(int mediaPlatform, int expectedResult = 0, uint8_t devices = 1,
                            uint8_t links = 0) {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.devicePath = "/dev/video0";
        info.sensorEntityName = sensorPath;
        info.mediaPlatform = mediaPlatform;
        info.activeDeviceCount = devices;
        info.activeLinkCount = links;
        MIPICameraStreamer streamer(info);
        std::vector<KxFormat> formats;
        EXPECT_EQ(streamer.GetFormatList(formats), expectedResult);
        return Entries(formats);
    }

    // Declared before board because board is built on it; member order fixes the construction
    // order.
    sim::SimSystem system;
    sim::SimBoard board;
    // The sensor has a single source pad.
    std::shared_ptr<sim::SimSubdevice> sensor =
        std::make_shared<sim::SimSubdevice>(std::vector<uint32_t>{MEDIA_PAD_FL_SOURCE});
    std::string sensorPath;
    std::shared_ptr<sim::SimV4L2Device> capture;
};

// Short names for the formats the expected tables use.
const auto kUYVY = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY;
const auto kYUY2 = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
const auto kNV12 = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12;
const auto kNone = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE;

}  // namespace

// Which list a camera gets: the sensor offers 640x480 UYVY at 30, the capture node NV12 at
// 320x240 and 15, so each of the three lists looks different.
TEST(MIPIFormatList, ListByReceiverBoardAndKernel) {
    // Each of the three lists differs from the others: subdev is the sensor's code, size and rate,
    // node is the capture node's format, size and rate, and combined is the sensor's size and rate
    // with the node's format.
    const std::vector<Entry> subdev = {{640, 480, 30, kUYVY}};
    const std::vector<Entry> node = {{320, 240, 15, kNV12}};
    const std::vector<Entry> combined = {{640, 480, 30, kNV12}};
    struct Case {
        const char* board;
        const char* kernel;
        int platform;
        std::vector<Entry> expected;
    };
    // TI, IPU6 and RPi get the sensor's list. Nvidia and platform 5 get the node's list. NXP
    // depends on board and kernel: imx8mm gets the sensor's list on 6.6.23 and the node's on
    // 5.15.71, imx95 and imx93 get the combined list on 6.6 and the node's on older kernels, and
    // imx8mp gets the node's list. An empty kernel keeps the board's default release.
    const std::vector<Case> cases = {
        {"imx95", "", kTI, subdev},        {"ipu6", "", kIPU6, subdev},
        {"rpi5", "", kRPi, subdev},        {"imx8mm", "6.6.23", kNXP, subdev},
        {"imx8mm", "5.15.71", kNXP, node}, {"imx95", "6.6.36", kNXP, combined},
        {"imx95", "6.1.55", kNXP, node},   {"imx93", "6.6.23", kNXP, combined},
        {"imx93", "5.15.52", kNXP, node},  {"imx8mp", "", kNXP, node},
        {"jetson", "", kNvidia, node},     {"ti", "", 5, node},
    };
    for (const Case& c : cases) {
        // Labels any failure with board, kernel and platform.
        SCOPED_TRACE(std::string(c.board) + " " + c.kernel + " " + std::to_string(c.platform));
        ListingCamera camera(c.board, c.kernel);
        camera.sensor->AddCode(Code(MEDIA_BUS_FMT_UYVY8_2X8, {{640, 480, {{1, 30}}}}));
        camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_NV12, {{320, 240, {{1, 15}}}}));
        EXPECT_EQ(camera.List(c.platform), c.expected);
    }
}

TEST(MIPIFormatList, CombinedListCrossesNodeFormatsWithSortedSensorSizes) {
    ListingCamera camera("imx95");
    for (uint32_t code : {MEDIA_BUS_FMT_UYVY8_2X8, MEDIA_BUS_FMT_YUYV8_2X8}) {
        camera.sensor->AddCode(
            Code(code, {{1920, 1080, {{1, 60}, {1, 30}}}, {1280, 720, {{1, 60}}}}));
    }
    camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_NV12));
    camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_YUYV));
    // The combined list knows fewer pixel formats than the capture-node list.
    camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_UYVY));
    // Each node format gets the three size and rate pairs once, even though two sensor codes offer
    // them. The pairs are sorted by size and then by rate, and the formats keep the node's order.
    // UYVY stays in the list as NONE rather than being dropped.
    const std::vector<Entry> expected = {
        {1280, 720, 60, kNV12}, {1920, 1080, 30, kNV12}, {1920, 1080, 60, kNV12},
        {1280, 720, 60, kYUY2}, {1920, 1080, 30, kYUY2}, {1920, 1080, 60, kYUY2},
        {1280, 720, 60, kNone}, {1920, 1080, 30, kNone}, {1920, 1080, 60, kNone},
    };
    // imx95 on its default kernel gets the combined list, as ListByReceiverBoardAndKernel shows
    // for 6.6.36.
    EXPECT_EQ(camera.List(kNXP), expected);
}

TEST(MIPIFormatList, IMX95DropsLargeSizesUnlessFewCamerasShareTheReceiver) {
    struct Case {
        uint8_t devices;
        uint8_t links;
        bool whole;
    };
    // The full list comes back when devices plus links is 7, as in 2+5 and 1+6. The cut list comes
    // back when the sum is 8, 0 or 9.
    const std::vector<Case> cases = {
        {2, 5, true}, {1, 6, true}, {8, 0, false}, {2, 6, false}, {0, 0, false}, {9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.devices) + "+" + std::to_string(c.links));
        for (const char* board : {"imx95", "imx93"}) {
            SCOPED_TRACE(board);
            ListingCamera camera(board);
            camera.sensor->AddCode(
                Code(MEDIA_BUS_FMT_UYVY8_2X8,
                     {{2592, 1944, {{1, 30}}}, {2048, 2048, {{1, 30}}}, {1920, 2560, {{1, 30}}}}));
            camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_NV12));
            // On a cut i.MX95 only 2048x2048 survives; 2592x1944 and 1920x2560 are dropped.
            std::vector<Entry> expected = {{2048, 2048, 30, kNV12}};
            // The cut is the i.MX95's alone.
            if (c.whole || std::string(board) == "imx93") {
                // The full list is sorted by width: 1920, 2048, 2592.
                expected = {
                    {1920, 2560, 30, kNV12}, {2048, 2048, 30, kNV12}, {2592, 1944, 30, kNV12}};
            }
            EXPECT_EQ(camera.List(kNXP, 0, c.devices, c.links), expected);
        }
    }
}

TEST(MIPIFormatList, SubdeviceListMapsCodesAndRatesFromMaximumSizes) {
    ListingCamera camera("rpi5");
    camera.sensor->AddCode(
        Code(MEDIA_BUS_FMT_UYVY8_1X16, {{1280, 720, {{1, 30}, {2, 15}, {0, 1}}}}));
    camera.sensor->AddCode(Code(MEDIA_BUS_FMT_JPEG_1X8, {{1920, 1080, {{1, 60}}}}));
    camera.sensor->AddCode(Code(MEDIA_BUS_FMT_SRGGB10_1X10, {{640, 480, {{1, 120}}}}));
    camera.sensor->AddCode(Code(MEDIA_BUS_FMT_YUYV8_2X8, {{320, 240, {{1, 30}}}}));
    // The entries keep the order in which the codes were added. JPEG becomes MJPG, both UYVY codes
    // become UYVY, YUYV8_2X8 becomes YUY2, and the raw Bayer code stays listed as NONE.
    EXPECT_EQ(camera.List(kRPi),
              (std::vector<Entry>{{1280, 720, 30, kUYVY},
                                  {1280, 720, 7, kUYVY},
                                  {1920, 1080, 60, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG},
                                  {640, 480, 120, kNone},
                                  {320, 240, 30, kYUY2}}));
}

TEST(MIPIFormatList, FailuresKeepWhatWasListed) {
    {
        SCOPED_TRACE("code enumeration ends with another error");
        ListingCamera camera("rpi5");
        camera.sensor->AddCode(Code(MEDIA_BUS_FMT_UYVY8_2X8, {{640, 480, {{1, 30}}}}));
        // Code enumeration fails with EIO rather than the error that ends a normal enumeration, so
        // GetFormatList returns -1 and the list stays empty.
        camera.system.SetIoctlError(camera.sensorPath, KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE, EIO);
        EXPECT_EQ(camera.List(kRPi, -1), std::vector<Entry>{});
    }
    {
        SCOPED_TRACE("sensor node not open");
        ListingCamera camera("rpi5");
        // Without the sensor node the sub-device list cannot be read at all.
        camera.system.RemoveDevice(camera.sensorPath);
        EXPECT_EQ(camera.List(kRPi, -1), std::vector<Entry>{});
    }
    {
        SCOPED_TRACE("combined list without the sensor");
        ListingCamera camera("imx95");
        camera.capture->AddFormat(PixelFormat(V4L2_PIX_FMT_NV12));
        camera.system.RemoveDevice(camera.sensorPath);
        sim::LogCapture log;
        EXPECT_EQ(camera.List(kNXP, -1), std::vector<Entry>{});
        // The combined-list path logs its failure under this tag.
        EXPECT_TRUE(log.Contains("[GetIMX66FormatList]") &&
                    log.Contains("Failed to get the format from subdevice."));
    }
    {
        SCOPED_TRACE("combined list, capture node without capabilities");
        ListingCamera camera("imx93");
        camera.sensor->AddCode(Code(MEDIA_BUS_FMT_UYVY8_2X8, {{640, 480, {{1, 30}}}}));
        // Removing /dev/video0 takes away the capture node, so the combined list cannot read the
        // node's capabilities even though the sensor has a code.
        camera.system.RemoveDevice("/dev/video0");
        EXPECT_EQ(camera.List(kNXP, -1), std::vector<Entry>{});
    }
}
