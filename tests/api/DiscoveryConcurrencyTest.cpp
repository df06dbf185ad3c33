/*
 * Checks that discovery and camera construction stay consistent when four threads call them at
 * once on one simulated world. Each thread discovers 20 times, checking the names and the counts
 * from both discovery functions, and on some rounds also builds a camera and checks its device
 * path. Any mismatch increments a shared atomic counter, which is checked after all threads join.
 * The manager is reset before the world is built, and reset again inside the scope while the world
 * still exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/ScopedConfig.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

const char* const kSeriesConfig = "[QLS]\nproducts = QLS-\n\n[QLI]\nproducts = QLI-\n";

// Discovery and camera creation from several threads at once: the calls run one after the
// other under the manager's locks and every thread sees the whole, unchanged list.
TEST(DiscoveryConcurrency, SeveralThreadsDiscoverAndBuildCameras) {
    sim::ResetCameraManager();
    {
        sim::ScopedConfig config(kSeriesConfig);
        sim::SimSystem system;
        sim::FakeUdevadm udevadm(system);
        sim::FakeUsb usb;
        // This camera has no port; it sits on node 0, which index 1 returns.
        sim::AddUvcCamera(system, sim::UvcCamera().Card("HD Webcam").Serial("SN0000").Nodes({0}));
        sim::AddUvcCamera(
            system, sim::UvcCamera().Card("QLS-CAM-B").Serial("SN0001").Port("1-2").Nodes({1}));
        sim::AddCaptureNode(system, 2, "unicam", "platform:fe801000.csi");
        // The receiver's node is a MIPI camera, listed first.
        const std::vector<std::string> expected = {
            "unicam (/dev/video2)", "HD Webcam (/dev/video0)", "QLS-CAM-B-N0001 (/dev/video1)"};

        // It is atomic because all four threads increment it; the checks in the threads count
        // failures here instead of asserting.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    std::vector<std::string> names;
                    std::vector<std::pair<std::string, std::string>> devices;
                    if (KxDiscoverCameraDevices(names) != 3 || names != expected ||
                        KxDiscoverCameraDevicesWithLocation(devices) != 3) {
                        ++wrong;
                    }
                    // For example, thread 0 builds on rounds 0, 5, 10 and 15 and thread 1 on
                    // rounds 1, 6, 11 and 16. Index 1 + t % 2 gives /dev/video0 for even threads
                    // and /dev/video1 for odd ones.
                    if (i % 5 == t % 5) {
                        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(1 + t % 2);
                        std::string path;
                        if (!camera || KxGetDevicePath(camera, path) != 0 ||
                            path != "/dev/video" + std::to_string(t % 2)) {
                            ++wrong;
                        }
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        // Every device node opened during discovery or construction must be closed by now.
        EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
        // Reset while the system is still alive, so the manager built from it is dropped before
        // the world is destroyed.
        sim::ResetCameraManager();
    }
}

}  // namespace
