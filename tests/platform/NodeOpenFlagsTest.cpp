#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/linux/UVCCameraControlLinux.h"
#include "platform/linux/UVCCameraStreamerLinux.h"
#include "platform/linux/V4L2Devices.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

// Listing opens each node read-write and blocking, for queries the driver answers at once;
// control and streaming open it read-write and non-blocking, so a busy device never stalls a
// caller.
TEST(NodeOpenFlags, EachUserOpensTheNodeAsItNeeds) {
    struct Case {
        const char* user;
        std::function<void()> open;
        int expected;
    };
    cameraInfo info;
    info.devicePath = "/dev/video0";
    const Case cases[] = {
        {"listing",
         [] {
             std::vector<v4l2::devices::DEVICE_INFO> devices;
             v4l2::devices::list(devices, {});
         },
         O_RDWR},
        {"control", [&] { UVCCameraControlLinux control(info); }, O_RDWR | O_NONBLOCK},
        {"streaming", [&] { UVCCameraStreamerLinux streamer(info); }, O_RDWR | O_NONBLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        sim::SimSystem system;
        sim::AddUvcCamera(system, {});
        c.open();
        const std::vector<int> flags = system.OpenFlags("/dev/video0");
        ASSERT_FALSE(flags.empty());
        for (int flag : flags) {
            EXPECT_EQ(flag & (O_ACCMODE | O_NONBLOCK), c.expected);
        }
    }
}
