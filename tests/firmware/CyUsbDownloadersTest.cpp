#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/FX3TestWorld.h"
#include "firmware/KxCyUsb.h"
#include "firmware/KxCyUsbWrappers.h"

using fx3test::FX3World;
using namespace std::chrono_literals;

// The stand-alone FX3 downloader: records in 4,096-byte pieces, a second's pause, the start
// request. Its checksum starts afresh with every call, so a second download succeeds too; a
// record running past the end of the file is refused before it is sent.
TEST(CyUsbDownloaders, Fx3ImageToRamTwice) {
    FX3World world;
    auto fx3 = world.AddBootLoader();
    const std::vector<uint8_t> data = sim::PatternBytes(5000, 7);
    const std::string path = world.WriteImage(sim::FX3Image({{0x40000000, data}}, 0x40000010));
    ASSERT_EQ(cyusb_open(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cyusb_download_fx3(cyusb_gethandle(0), path), 0);
    EXPECT_EQ(cyusb_download_fx3(cyusb_gethandle(0), path), 0);
    std::vector<uint8_t> truncated = sim::ReadBytes(path);
    truncated.resize(100);
    EXPECT_EQ(cyusb_download_fx3(cyusb_gethandle(0), world.WriteImage(truncated, "cut.img")), -22);
    EXPECT_EQ(cyusb_download_fx3(cyusb_gethandle(0), world.images / "absent.img"), -2);
    testing::internal::GetCapturedStdout();
    cyusb_close();
    EXPECT_EQ(fx3->Ram(0x40000000, 5000), data);
    EXPECT_EQ(fx3->StartedEntry(), 0x40000010);
    std::vector<std::string> shapes;
    for (const auto& t : world.TransfersOf({0xA0})) {
        shapes.push_back(fx3test::Shape(t));
    }
    EXPECT_THAT(shapes, testing::ElementsAre("40 a0 0000 4000 4096", "40 a0 1000 4000 904",
                                             "40 a0 0010 4000 0", "40 a0 0000 4000 4096",
                                             "40 a0 1000 4000 904", "40 a0 0010 4000 0"));
    EXPECT_EQ(world.clock.TotalSlept(), 2s);
}

// The FX2 downloader holds the CPU in reset around the records of an Intel HEX file.
TEST(CyUsbDownloaders, Fx2HexToRam) {
    FX3World world;
    auto device = world.AddBootLoader();
    const std::vector<uint8_t> data = sim::PatternBytes(40, 8);
    std::ofstream(world.images / "fw.hex") << sim::IntelHexText(0x0100, data) << "\n";
    std::ofstream(world.images / "bad.hex") << ":0400000001020304F0\n";
    ASSERT_EQ(cyusb_open(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cyusb_download_fx2(cyusb_gethandle(0), world.images / "fw.hex", 0xA0), 0);
    const std::string out = fx3test::Printed(testing::internal::GetCapturedStdout());
    EXPECT_EQ(device->Ram(0x0100, 40), data);
    EXPECT_EQ(device->Ram(0xE600, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(out, "Total bytes downloaded = 40\n");
    auto transfers = world.TransfersOf({0xA0});
    ASSERT_GE(transfers.size(), 3u);
    EXPECT_EQ(fx3test::Shape(transfers.front()), "40 a0 e600 0000 1");
    EXPECT_EQ(transfers.front().data, std::vector<uint8_t>{1});
    EXPECT_EQ(fx3test::Shape(transfers.back()), "40 a0 e600 0000 1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(cyusb_download_fx2(cyusb_gethandle(0), world.images / "bad.hex", 0xA0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device->Ram(0xE600, 1), std::vector<uint8_t>{0});
    cyusb_close();
}
