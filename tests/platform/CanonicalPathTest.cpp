/*
 * Checks WeaklyCanonicalPath on a simulated sysfs tree with relative, absolute and self-referring
 * links. Dot parts and doubled slashes are dropped, and links resolve inside the simulated root. A
 * missing tail is kept as written. A loop, a relative path or an empty path gives an empty string.
 */
#include <gtest/gtest.h>

#include "platform/linux/CanonicalPath.h"
#include "sim/SimSystem.h"

TEST(CanonicalPath, ResolvesLinksInsideTheSimulatedRoot) {
    sim::SimSystem system;
    system.MakeDirectory("/sys/devices/usb1/1-1/1-1:1.0/video4linux/video0");
    system.MakeSymlink("/sys/class/video4linux/video0",
                       "../../devices/usb1/1-1/1-1:1.0/video4linux/video0");
    system.MakeSymlink("/sys/devices/usb1/1-1/1-1:1.0/video4linux/video0/device",
                       "../../../1-1:1.0");
    system.MakeSymlink("/sys/absolute", "/sys/devices/usb1");
    system.MakeSymlink("/sys/loop", "/sys/loop");

    struct Case {
        const char* path;
        const char* canonical;
    };
    const Case cases[] = {
        {"/sys/class/video4linux/video0/device/..", "/sys/devices/usb1/1-1"},
        {"/sys/absolute/1-1", "/sys/devices/usb1/1-1"},  // absolute targets stay in the root
        {"/sys/class/./video4linux//video0", "/sys/devices/usb1/1-1/1-1:1.0/video4linux/video0"},
        {"/sys/class/video4linux/video9/device/..", "/sys/class/video4linux/video9"},
        {"/sys/../..", "/"},
        {"/sys/loop", ""},
        {"relative/path", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WeaklyCanonicalPath(c.path), c.canonical) << c.path;
    }
}
