/*
 * Tests v4l2::devices::list and also naturalCompare on its own. The list function scans /dev for
 * videoN nodes, opens and queries each one, and groups capture nodes that share bus info into
 * DEVICE_INFO entries ordered with naturalCompare. Each test builds a sim::SimSystem with cameras
 * or single nodes, sometimes with open or ioctl faults. It then checks the entries, their paths,
 * the log and how often each node was opened. A skip set names paths that list must not open at
 * all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/linux/V4L2Devices.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

using v4l2::devices::DEVICE_INFO;
using v4l2::devices::naturalCompare;

namespace {

// The skip set is moved into list; devices starts empty, so the result holds only what list added.
std::vector<DEVICE_INFO> List(std::set<std::string> skip = {}) {
    std::vector<DEVICE_INFO> devices;
    v4l2::devices::list(devices, std::move(skip));
    return devices;
}

}  // namespace

TEST(NaturalCompare, OrdersDigitRunsByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // naturalCompare is a strict less-than: equal strings give false both ways, and digit runs
    // compare by numeric value, so video2 sorts before video10.
    const Case cases[] = {
        {"/dev/video2", "/dev/video10", true},
        {"/dev/video10", "/dev/video2", false},
        {"/dev/video9", "/dev/video10", true},
        {"/dev/video1", "/dev/video01", true},  // equal values: the shorter text first
        {"/dev/video01", "/dev/video1", false},
        {"/dev/video3", "/dev/video3", false},
        {"", "/dev/video0", true},
        {"", "", false},
        {"/dev/video0", "", false},
        {"a10b2", "a10b10", true},
        {"/dev/video", "/dev/video0", true},
        {"\x80", "a", true},  // bytes from 0x80 up sort before ASCII
        // Runs longer than any 64-bit number still compare by value.
        {"/dev/video99999999999999999999", "/dev/video100000000000000000000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(naturalCompare(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
    }
}

TEST(V4L2Devices, GroupsCaptureNodesByBusInfoInNaturalOrder) {
    sim::SimSystem system;
    // Dual's nodes 10 and 2 come back as one entry in the natural order 2, 10, and its metadata
    // node 3 is not among the paths.
    sim::AddUvcCamera(system,
                      sim::UvcCamera().Card("Dual").Port("1-2").Nodes({10, 2}).MetadataNodes({3}));
    sim::AddUvcCamera(system, sim::UvcCamera().Card("Single").Port("1-1").Nodes({7}));
    // This node's bus info starts with platform:, which sorts before the usb- bus info of both
    // cameras, so it is entry 0.
    sim::AddCaptureNode(system, 4, "a-very-long-driver-name", "platform:csi");

    std::vector<DEVICE_INFO> devices = List();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].bus_info, "platform:csi");
    EXPECT_EQ(devices[0].driver, "a-very-long-dri");  // 15 characters at most
    EXPECT_EQ(devices[1].card, "Single");
    EXPECT_EQ(devices[1].paths, std::vector<std::string>{"/dev/video7"});
    EXPECT_EQ(devices[2].card, "Dual");
    // Port 1-2 shows up at the end of the bus info; Single's port 1-1 sorts first, so Single
    // precedes Dual.
    EXPECT_EQ(devices[2].bus_info, "usb-0000:00:14.0-2");
    EXPECT_EQ(devices[2].driver, "uvcvideo");
    EXPECT_EQ(devices[2].paths, (std::vector<std::string>{"/dev/video2", "/dev/video10"}));
    // Every descriptor that list opened is closed by the time it returns.
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

TEST(V4L2Devices, LeavesOutNodesThatCannotBeIdentified) {
    sim::SimSystem system;
    sim::SimV4L2Device::Identity identity;
    // Capability from the whole-device word when the driver reports no node capabilities.
    identity.card = "old driver";
    identity.busInfo = "usb-old";
    system.AddDevice("/dev/video0", std::make_shared<sim::SimV4L2Device>(identity), 0);
    // From here on each node lacks one thing the listing needs: capture capability, bus info, a
    // card name, a working capability query, a V4L2 driver, a successful open or a videoN name.
    identity.capabilities = V4L2_CAP_VIDEO_OUTPUT;
    identity.busInfo = "usb-output";
    system.AddDevice("/dev/video1", std::make_shared<sim::SimV4L2Device>(identity), 0);
    // identity = {} resets every field, so each node below starts from the defaults and changes
    // one field.
    identity = {};
    identity.busInfo = "";
    sim::AddCaptureNode(system, 2, identity);  // no bus info
    identity = {};
    identity.card = "";
    identity.busInfo = "usb-nocard";
    sim::AddCaptureNode(system, 3, identity);
    sim::AddCaptureNode(system, 4, {})->FailQueryCapAfter(0);                // no identity at all
    system.AddDevice("/dev/video5", std::make_shared<sim::SimDevice>(), 0);  // not V4L2
    system.AddDevice("/dev/video6", std::make_shared<sim::SimV4L2Device>(identity), 0);
    system.SetOpenError("/dev/video6", EBUSY);
    // videoX and media0 do not match videoN, so list must not open them at all, as the OpenCount
    // checks below confirm.
    system.AddDevice("/dev/videoX", std::make_shared<sim::SimV4L2Device>(identity), 0);
    system.AddDevice("/dev/media0", std::make_shared<sim::SimV4L2Device>(identity), 0);

    sim::LogCapture capture;
    std::vector<DEVICE_INFO> devices = List();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].card, "old driver");
    // Dropping these nodes writes nothing to the log.
    EXPECT_TRUE(capture.Empty());
    EXPECT_EQ(system.OpenCount("/dev/videoX"), 0);
    EXPECT_EQ(system.OpenCount("/dev/media0"), 0);
}

TEST(V4L2Devices, FallsBackToTheMediaDeviceIdentity) {
    sim::SimSystem system;
    media_device_info media{};
    std::strcpy(media.driver, "uvcvideo");
    // Only the driver name is set, so the expected card falls back to that name and the bus info
    // to platform: followed by it.
    sim::AddCaptureNode(system, 0, {})->FailQueryCapAfter(1, media);  // empty model and bus info
    std::strcpy(media.model, "Media Model");
    std::strcpy(media.bus_info, "usb-media");
    // With model and bus info filled in, both are taken from the media device info as they are.
    sim::AddCaptureNode(system, 1, {})->FailQueryCapAfter(1, media);

    std::vector<DEVICE_INFO> devices = List();
    ASSERT_EQ(devices.size(), 2u);
    // platform:uvcvideo sorts before usb-media, which fixes the order checked here.
    EXPECT_EQ(devices[0].bus_info, "platform:uvcvideo");
    EXPECT_EQ(devices[0].card, "uvcvideo");
    EXPECT_EQ(devices[0].driver, "uvcvideo");
    EXPECT_EQ(devices[1].bus_info, "usb-media");
    EXPECT_EQ(devices[1].card, "Media Model");
}

TEST(V4L2Devices, SkippedNodesAreNeverOpened) {
    sim::SimSystem system;
    sim::AddUvcCamera(system, sim::UvcCamera().Nodes({0, 1}));
    // /dev/video0 is in the skip set, so only video1 is listed and video0 is never opened.
    std::vector<DEVICE_INFO> devices = List({"/dev/video0"});
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].paths, std::vector<std::string>{"/dev/video1"});
    EXPECT_EQ(system.OpenCount("/dev/video0"), 0);
    EXPECT_EQ(system.OpenCount("/dev/video1"), 2);  // once to filter, once after sorting
}

TEST(V4L2Devices, UnlistableDevFolderIsLoggedAndLeavesTheListAlone) {
    sim::SimSystem system;
    // Removing the host folder behind /dev makes the listing of /dev fail.
    std::filesystem::remove_all(system.HostPath("/dev"));
    sim::LogCapture capture;
    // The list starts with one entry and still has it after the failure, so list only logs and
    // leaves the caller's list unchanged.
    std::vector<DEVICE_INFO> devices(1);
    v4l2::devices::list(devices, {});
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"v4l2 device list error: Cannot list /dev/ contents!"});
}

// The kernel copies a longer name into its fixed fields cut at their size, wherever a character
// ends; the listing keeps the whole characters. Bytes that are not UTF-8 are the device's own
// and stay as they are.
TEST(V4L2Devices, NamesCutInsideACharacterKeepTheirWholeCharacters) {
    sim::SimSystem system;
    // The card keeps 31 bytes: ten 3-byte characters fill 30, and the lone byte of the eleventh is
    // dropped. For the bus info, the 17-byte prefix plus カメラ日 is 29 bytes, and 本 would pass 31.
    // For the driver, uvcvideo- (9), ñ (2) and テ (3) make 14, and ス would pass 15.
    sim::AddUvcCamera(system,
                      sim::UvcCamera()
                          .Card("カメラ日本語テスト用の長い名前です番号十")  // 31 of 60 bytes
                          .BusInfo("usb-0000:00:14.0-カメラ日本語")          // 31 of 35 bytes
                          .Driver("uvcvideo-ñテスト")                        // 15 of 20 bytes
                          .Nodes({0}));
    // 0xFF and 0xFE are not valid UTF-8, and the expected card keeps them unchanged.
    sim::AddUvcCamera(system, sim::UvcCamera().Card("Cam \xFF\xFE X").Port("1-2").Nodes({1}));
    media_device_info media{};
    std::strcpy(media.driver, "uvcvideo");
    std::strcpy(media.bus_info, "usb-media");
    const char* model = "Médiaカメラ日本語テスト用の名前";      // 45 bytes
    // 31 of the 45 bytes are copied: Média takes 6 and eight 3-byte characters take 24, so the
    // single byte of ト is dropped and the expected model ends at テス.
    std::strncpy(media.model, model, sizeof(media.model) - 1);  // as the kernel copies it
    sim::AddCaptureNode(system, 2, {})->FailQueryCapAfter(1, media);

    std::vector<DEVICE_INFO> devices = List();
    ASSERT_EQ(devices.size(), 3u);  // in bus-info order
    EXPECT_EQ(devices[0].card, "Cam \xFF\xFE X");
    EXPECT_EQ(devices[1].card, "カメラ日本語テスト用");
    EXPECT_EQ(devices[1].bus_info, "usb-0000:00:14.0-カメラ日");
    EXPECT_EQ(devices[1].driver, "uvcvideo-ñテ");
    EXPECT_EQ(devices[2].card, "Médiaカメラ日本語テス");
}
