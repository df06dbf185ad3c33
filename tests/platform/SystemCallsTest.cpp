/*
 * Checks the seam through which the library reaches the operating system. While a sim::SimSystem
 * exists, fixed absolute paths resolve under its root, and directory listings and links come from
 * the files it writes. Device nodes it adds answer opens, stats and ioctls, and a test can make
 * any of these fail with a chosen errno. SystemPath and SystemCalls::Current() are global, so each
 * SimSystem is built before the calls it serves, and its end restores the earlier mapping. The
 * clock test swaps time in the same way: a live sim::VirtualClock drives kx::Now and kx::SleepFor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

#include "core/KxClock.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "sim/SimSystem.h"
#include "sim/VirtualClock.h"

namespace {

// Answers every ioctl by writing request + 1 into the argument, so an answer of 42 to request 41
// proves the call reached this device object.
class EchoDevice : public sim::SimDevice {
public:
    int Ioctl(unsigned long request, void* argument) override {
        *static_cast<unsigned long*>(argument) = request + 1;
        return 0;
    }
};

}  // namespace

TEST(SystemCalls, FixedPathsResolveUnderTheSimulatedRoot) {
    sim::SimSystem system;
    EXPECT_EQ(SystemPath("/sys/class"), system.Root() + "/sys/class");
    // Only absolute paths are redirected; a relative one passes through unchanged.
    EXPECT_EQ(SystemPath("relative/path"), "relative/path");
    system.WriteFile("/sys/class/video4linux/video0/name", "cam\n");
    system.MakeSymlink("/sys/class/video4linux/video0/device", "../../../devices/usb1");

    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> names;
    ASSERT_EQ(calls.ListDirectory("/sys/class/video4linux/video0", names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"device", "name"}));
    std::string target;
    ASSERT_EQ(calls.Readlink("/sys/class/video4linux/video0/device", target), 0);
    EXPECT_EQ(target, "../../../devices/usb1");
    // As with readlink(2), asking for the target of a plain file fails with EINVAL.
    EXPECT_EQ(calls.Readlink("/sys/class/video4linux/video0/name", target), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(SystemCalls, RootIsRestoredWhenTheWorldEnds) {
    // Outside a simulated world the mapping already differs from the real path, as the next test
    // requires; here only the return to that earlier value is checked.
    const std::string before = SystemPath("/sys");
    {
        sim::SimSystem system;
        EXPECT_EQ(SystemPath("/sys"), system.Root() + "/sys");
    }
    EXPECT_EQ(SystemPath("/sys"), before);
    // Current() hands back the same object each time.
    EXPECT_EQ(&SystemCalls::Current(), &SystemCalls::Current());
}

// Whether the machine has cameras, or an installed library's configuration in
// /usr/share/kestrosdk, must not change a test's answer: test processes never resolve a fixed
// system path to the machine's own, with or without a simulated world, before or after one.
TEST(SystemCalls, TestsNeverResolveTheMachinesOwnPaths) {
    const std::vector<std::string> paths = {"/usr/share/kestrosdk/KxConfig.conf",
                                            "/usr/share/kestrosdk/KxExposure.yaml", "/dev/video0",
                                            "/sys/class/video4linux", "/proc/device-tree/compatible",
                                            "/etc/cyusb.conf"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Checked before any world is made and again after one ends, so neither state resolves to
        // the machine's own file.
        EXPECT_NE(SystemPath(path), path);
        { sim::SimSystem system; }
        EXPECT_NE(SystemPath(path), path) << "after a simulated world ended";
    }
}

TEST(SystemCalls, SimulatedDeviceNodesAnswerThroughTheSeam) {
    sim::SimSystem system;
    // The node is a character device with major 81 and minor 3, which the stat below reads back.
    system.AddDevice("/dev/video3", std::make_shared<EchoDevice>(), makedev(81, 3));
    SystemCalls& calls = SystemCalls::Current();
    struct stat info {};
    ASSERT_EQ(calls.Stat("/dev/video3", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(major(info.st_rdev), 81u);
    EXPECT_EQ(minor(info.st_rdev), 3u);
    {
        UniqueFd fd(calls.Open("/dev/video3", O_RDWR));
        ASSERT_TRUE(fd);
        unsigned long answer = 0;
        EXPECT_EQ(calls.Ioctl(fd.Get(), 41, &answer), 0);
        EXPECT_EQ(answer, 42u);
        // Exactly one descriptor is open while `fd` lives.
        EXPECT_EQ(system.OpenDeviceDescriptors(), 1u);
        // Injects EIO for request 41 on this node only.
        system.SetIoctlError("/dev/video3", 41, EIO);
        EXPECT_EQ(calls.Ioctl(fd.Get(), 41, &answer), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);  // UniqueFd closed it
    system.SetOpenError("/dev/video3", EBUSY);
    EXPECT_EQ(calls.Open("/dev/video3", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    // Failed opens count too: the earlier successful open plus the refused one make 2.
    EXPECT_EQ(system.OpenCount("/dev/video3"), 2);
}

TEST(Clock, VirtualClockRecordsSleepsAndMovesTime) {
    sim::VirtualClock clock;
    auto start = kx::Now();
    kx::SleepFor(std::chrono::milliseconds(100));
    kx::SleepFor(std::chrono::seconds(2));
    // Virtual sleeps return at once and move time forward by their length: 100 ms + 2 s = 2100 ms,
    // and each sleep is recorded in order.
    EXPECT_EQ(kx::Now() - start, std::chrono::milliseconds(2100));
    EXPECT_EQ(clock.Sleeps(), (std::vector<KxClock::Duration>{std::chrono::milliseconds(100),
                                                              std::chrono::seconds(2)}));
}
