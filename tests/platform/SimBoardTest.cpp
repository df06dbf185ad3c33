// The simulated boards must look like the real ones where the MIPI enumeration reads them.
#include "sim/SimBoard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/SystemCalls.h"

namespace {

// Reads the whole file, reached through SystemPath, as raw bytes. A file that cannot be opened
// gives an empty string, because the failed stream yields an empty iterator range.
std::string FileText(const std::string& absolutePath) {
    std::ifstream file(SystemPath(absolutePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The inner scope destroys the first board and system before the second board is built. The final
// Stat therefore shows that the second board lays out no device tree, and that nothing is left
// over from the first.
TEST(SimBoard, LaysOutTheDeviceTreeWithNulSeparatedStrings) {
    {
        sim::SimSystem system;
        sim::SimBoard board(system, "rpi5");
        // The two compatible entries are 21 and 12 characters, and each is followed by a NUL: 22 +
        // 13 = 35 bytes. The explicit length is needed because the plain literal constructor would
        // stop at the first NUL.
        EXPECT_EQ(FileText("/sys/firmware/devicetree/base/compatible"),
                  std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35));
        EXPECT_EQ(FileText("/proc/sys/kernel/osrelease"), "6.12.25+rpt-rpi-2712\n");
    }
    sim::SimSystem pc;
    sim::SimBoard ipu6(pc, "ipu6");
    struct stat status {};
    EXPECT_NE(SystemCalls::Current().Stat("/sys/firmware/devicetree/base/compatible", &status), 0);
}

TEST(SimBoard, SensorsAppearInSysfsAndDevWithMatchingNumbers) {
    sim::SimSystem system;
    sim::SimBoard board(system, "imx8mm");
    // Sub-device 0 is taken here, so the two sensors get v4l-subdev1 and v4l-subdev2 in the order
    // they are added.
    board.AddSubdevice(0, "csis-32e30000.mipi-csi");
    // The default Sensor gives driver "zeps" on bus 2 at 0x48. The client name is the bus, a dash
    // and the address as four hex digits: "2-0048". The second sensor gives "3-003c".
    sim::SimBoard::SensorNodes zeps = board.AddSensor({});
    sim::SimBoard::Sensor other;
    other.driver = "zepi-ap1302";
    other.bus = 3;
    other.address = 0x3c;
    sim::SimBoard::SensorNodes zepi = board.AddSensor(other);
    std::shared_ptr<sim::SimV4L2Device> capture = board.AddCaptureNode(0);

    EXPECT_EQ(zeps.subdevPath, "/dev/v4l-subdev1");
    EXPECT_EQ(zeps.i2cClient, "2-0048");
    EXPECT_EQ(zeps.i2cDevicePath, "/dev/i2c-2");
    EXPECT_EQ(zepi.subdevPath, "/dev/v4l-subdev2");
    EXPECT_EQ(FileText("/sys/class/video4linux/v4l-subdev1/name"), "zeps 2-0048\n");
    EXPECT_EQ(FileText("/sys/class/video4linux/v4l-subdev2/name"), "zepi-ap1302 3-003c\n");
    EXPECT_EQ(FileText("/sys/class/video4linux/v4l-subdev0/name"), "csis-32e30000.mipi-csi\n");
    EXPECT_EQ(FileText("/sys/class/video4linux/video0/name"), "imx7-csi\n");

    // The client's video4linux directory lists the sub-device made for it. This ties the sysfs I2C
    // client to its V4L2 node.
    std::vector<std::string> names;
    ASSERT_EQ(
        SystemCalls::Current().ListDirectory("/sys/bus/i2c/devices/3-003c/video4linux/", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"v4l-subdev2"});

    // Every V4L2 node has its own minor, and sysfs agrees with /dev.
    std::vector<dev_t> numbers;
    // For each node, /dev must hold a character device, and the sysfs dev file must read
    // "major:minor\n" from the same st_rdev.
    for (const char* node : {"v4l-subdev0", "v4l-subdev1", "v4l-subdev2", "video0"}) {
        SCOPED_TRACE(node);
        struct stat status {};
        ASSERT_EQ(SystemCalls::Current().Stat(std::string("/dev/") + node, &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        EXPECT_EQ(FileText(std::string("/sys/class/video4linux/") + node + "/dev"),
                  std::to_string(major(status.st_rdev)) + ":" +
                      std::to_string(minor(status.st_rdev)) + "\n");
        // The count is taken before the push, so any node that repeats an earlier number fails
        // here.
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), status.st_rdev), 0);
        numbers.push_back(status.st_rdev);
    }
    struct stat status {};
    EXPECT_EQ(SystemCalls::Current().Stat("/dev/i2c-3", &status), 0);
    EXPECT_EQ(status.st_rdev, makedev(89, 3));
    // The board returns the same adapter for bus 2 that the first sensor's nodes recorded.
    EXPECT_EQ(board.I2cAdapter(2), zeps.adapter);
}

}  // namespace
