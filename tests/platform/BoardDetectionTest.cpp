/*
 * Tests how the board is identified from the device-tree compatible list, and how the kernel
 * release is read and compared. Most tests build a sim::SimSystem first. GetPlatform and
 * GetKernelVersion are then expected to see the files that system writes, so the system must exist
 * before either call. The last test runs against this host's own files through sim::MachineRoot.
 * It skips itself when the host has a device tree.
 */
#include "platform/linux/BoardDetection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <string>
#include <vector>

#include "platform/linux/SystemCalls.h"
#include "sim/LogCapture.h"
#include "sim/SimBoard.h"
#include "sim/SimSystem.h"

namespace {

// A new SimSystem and SimBoard are built inside the loop for each profile, so one board's setup
// cannot decide another board's result.
TEST(BoardDetection, EverySimulatedBoardIsRecognised) {
    for (const sim::BoardProfile& profile : sim::Boards()) {
        SCOPED_TRACE(profile.name);
        sim::SimSystem system;
        sim::SimBoard board(system, profile);
        EXPECT_EQ(GetPlatform(), profile.boardCode);
        EXPECT_EQ(GetKernelVersion(), profile.kernelRelease);
    }
}

// The mixed rows fix the order in which detection tries its board texts. {"fsl,imx95-evk",
// "fsl,imx8mm"} gives IMX8MM even though the i.MX95 string comes first, so i.MX8MM is tried before
// i.MX95. {"fsl,imx93", "fsl,imx95"} gives IMX95, so i.MX95 is tried before i.MX93.
TEST(BoardDetection, CompatibleStringsDecideInTestOrder) {
    struct Case {
        std::vector<std::string> compatible;
        int code;
    };
    const Case cases[] = {
        {{"fsl,imx8mm-evk", "fsl,imx8mm"}, BOARD_IMX8MM},
        {{"raspberrypi,5-model-b", "brcm,bcm2712"}, BOARD_RPI5},
        {{"raspberrypi,4-model-b", "brcm,bcm2711"}, BOARD_RPI4},
        // A later string still counts: every string of the property is searched.
        {{"vendor,carrier", "fsl,imx93"}, BOARD_IMX93},
        {{"vendor,carrier", "fsl,imx95"}, BOARD_IMX95},
        {{"fsl,imx8mp-evk"}, BOARD_IMX8MP},
        {{"fsl,imx8mq-evk"}, BOARD_IMX8MQ},
        // The first test that finds its text wins, whatever the code.
        {{"fsl,imx95-evk", "fsl,imx8mm"}, BOARD_IMX8MM},
        {{"fsl,imx93", "fsl,imx95"}, BOARD_IMX95},
        // "raspberrypi" alone does not decide.
        {{"raspberrypi,cm3", "brcm,bcm2837"}, BOARD_UNKNOWN},
        {{"raspberrypi,x", "beagle,am625-beagleplay"}, BOARD_BEAGLEPLAY},
        {{"beagle,am67a-beagley-ai", "ti,j722s"}, BOARD_BEAGLEY_AI},
        {{"ti,am62a7-sk", "ti,am62a7"}, BOARD_UNKNOWN},
        {{"nvidia,p3768-0000+p3767-0005", "nvidia,tegra234"}, BOARD_UNKNOWN},
        {{""}, BOARD_UNKNOWN},
    };
    // One system serves every row. The rows only pass because WriteCompatible replaces the whole
    // property each time and GetPlatform reads it again on each call. If the strings were
    // appended, the second row would still contain "fsl,imx8mm".
    sim::SimSystem system;
    for (const Case& c : cases) {
        // front() needs at least one string, so even the empty-text row holds one element.
        SCOPED_TRACE(c.compatible.front());
        sim::WriteCompatible(system, c.compatible);
        EXPECT_EQ(GetPlatform(), c.code);
    }
}

TEST(BoardDetection, NoReadableDeviceTreeIsUnknown) {
    sim::SimSystem system;
    EXPECT_EQ(GetPlatform(), BOARD_UNKNOWN);  // a PC: no device tree
    // A property that exists but is empty must also give BOARD_UNKNOWN.
    system.WriteFile("/sys/firmware/devicetree/base/compatible", "");
    EXPECT_EQ(GetPlatform(), BOARD_UNKNOWN);
}

// The answer changes when the property changes on the same system, so GetPlatform must not keep
// its first result.
TEST(BoardDetection, TheBoardIsReadAgainOnEveryCall) {
    sim::SimSystem system;
    sim::SimBoard board(system, "rpi4");
    EXPECT_EQ(GetPlatform(), BOARD_RPI4);
    sim::WriteCompatible(system, sim::Board("beagleplay").compatible);
    EXPECT_EQ(GetPlatform(), BOARD_BEAGLEPLAY);
}

TEST(KernelVersion, UnreadableReleaseIsEmptyWithOneError) {
    sim::SimSystem system;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [] {}, "Failed to open kernel version file"},
        {"empty", [&] { system.WriteFile("/proc/sys/kernel/osrelease", ""); },
         "Failed to read kernel version"},
        {"a folder", [&] { system.MakeDirectory("/proc/sys/kernel/osrelease"); },
         "Failed to read kernel version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The capture starts after arrange(), so it sees only what GetKernelVersion logs.
        sim::LogCapture log;
        EXPECT_EQ(GetKernelVersion(), "");
        // Exactly one message is expected. A directory can be opened but not read, so it reports
        // the same read failure as an empty file.
        EXPECT_EQ(log.Texts(), std::vector<std::string>{c.message});
        // Removing the empty file or the empty directory behind the simulated path puts the system
        // back in the "missing" state before the next case.
        std::filesystem::remove(system.HostPath("/proc/sys/kernel/osrelease"));
    }
}

TEST(KernelVersion, ReleaseIsTheFirstLine) {
    sim::SimSystem system;
    // Only the text before the first newline is returned. The second write shows that a release
    // without a newline is returned whole.
    system.WriteFile("/proc/sys/kernel/osrelease", "6.6.23-lts-next\nsecond\n");
    EXPECT_EQ(GetKernelVersion(), "6.6.23-lts-next");
    system.WriteFile("/proc/sys/kernel/osrelease", "6.1.0");  // no line end
    EXPECT_EQ(GetKernelVersion(), "6.1.0");
}

// The release is compared by major number, then minor number, as integers. For example, "6.12.0"
// against 6.6 gives 12 > 6, so it is true. Any release without two numbers that parse gives false.
TEST(KernelVersion, ComparesTheFirstTwoNumbers) {
    struct Case {
        std::string release;
        int major;
        int minor;
        bool atLeast;
    };
    const Case cases[] = {
        {"6.6.23-lts", 6, 6, true},
        {"6.12.0", 6, 6, true},  // numbers, not text
        {"5.15.0-1012-tegra", 6, 6, false},
        {"7.0", 6, 12, true},
        {"6.5.99", 6, 6, false},
        {"6.12.25+rpt-rpi-v8", 6, 12, true},
        {"6.11", 6, 12, false},
        {"6", 6, 6, false},
        {"", 6, 6, false},
        {"6.x", 6, 6, false},
        {"6.0-rc1", 6, 0, true},  // the rest of a part is ignored
        {" 6. +7", 6, 7, true},   // white space and a sign before a number are taken
        {"6.-1", 6, 0, false},
        {"v6.6", 6, 6, false},
        {"6.99999999999", 6, 6, false},  // does not fit: only one number stands
        {"2147483647.0", 6, 6, true},
        {"6..6", 6, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(IsKernelVersionAtLeast(c.release, c.major, c.minor), c.atLeast);
    }
}

// The real system calls of this machine: a PC with no device tree and no cameras.
TEST(BoardDetectionOnThisMachine, IsUnknownWithAKernelRelease) {
    // stat checks the real host path, not a simulated one. A host with a device tree could name a
    // board, so the test is skipped there rather than failed.
    struct stat status {};
    if (::stat("/sys/firmware/devicetree/base/compatible", &status) == 0) {
        GTEST_SKIP() << "this machine has a device tree";
    }
    sim::MachineRoot machine;
    EXPECT_EQ(GetPlatform(), BOARD_UNKNOWN);
    const std::string release = GetKernelVersion();
    EXPECT_FALSE(release.empty());
    // Any release this host reports must parse and be at least 3.0. The release is streamed so a
    // failure shows the text.
    EXPECT_TRUE(IsKernelVersionAtLeast(release, 3, 0)) << release;
}

}  // namespace
