// A program that ends - returning from main or calling exit() - while other threads of it are
// inside library calls: discoveries, a capture with frames arriving, a long wait for a frame that
// never comes, a firmware upgrade and log files being set. The library's state those calls use must
// outlive them, so the program ends with the status it chose, every run.
//
// The program is this test binary itself, started again with a variable that makes the test play
// the program's part; under the sanitized twin the program runs sanitized as well.

#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../firmware/McuFlashWorld.h"
#include "KestroSDK.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUsb.h"
#include "sim/Process.h"
#include "sim/ScopedEnv.h"
#include "sim/SimVideoSource.h"
#include "sim/UvcCamera.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgramVariable = "KX_TEST_END_WITH_CALLS_IN_FLIGHT";
constexpr int kExitStatus = 7;
constexpr uint8_t kMcuAddress = 0x4A;

KxFormat Small() {
    KxFormat format;
    format.width = 160;
    format.height = 120;
    format.framerate = 120;
    format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    return format;
}

// Two webcams (the second one's stream ends after its first frame) and a MIPI camera on I2C bus
// 2, upgraded through its sensor sub-device. Built once and never destroyed: a machine's devices do
// not vanish when a program ends either.
struct World {
    World()
        : mipi(
              sim::AddMakerMipiCamera(system, sim::MakerMipiCamera().Bus(2).Address(kMcuAddress))) {
        sim::SimVideoSource::RegisterElements();
        for (int node : {0, 1}) {
            const std::string port = "1-" + std::to_string(node + 1);
            sim::UvcCameraNodes nodes = sim::AddUvcCamera(
                system,
                sim::UvcCamera().Card("Webcam " + std::to_string(node)).Port(port).Nodes({node}));
            sim::SimV4L2Device::Format yuyv;
            yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
            yuyv.sizes = {{160, 120, {{1, 120}}}};
            nodes.Node(node)->AddFormat(yuyv);
            usb.AddDevice(port, 0x0c45, static_cast<uint16_t>(0x6366 + node), LIBUSB_SPEED_HIGH);
            sources.push_back(sim::SimVideoSource::ForDevice("/dev/video" + std::to_string(node)));
        }
        sources[1]->ScheduleFaults(-1, 1);
        sim::WriteBytes(image, mcu_test::TIImage().Build());
        system.WriteFile("/sys/class/video4linux/v4l-subdev3/name", "zeps 2-004A\n");
    }

    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::FakeUdevadm udevadm{system};
    sim::FakeUsb usb;
    sim::TempDir dir;
    sim::MakerMipiCameraWorld mipi;
    std::vector<std::shared_ptr<sim::SimVideoSource>> sources;
    std::string image = dir / "image.bin";
};

World* world = nullptr;  // reachable to the end, so a leak check does not count it

std::shared_ptr<KxCamera> StreamingCamera(int index) {
    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(index);
    if (!camera || KxOpen(camera) != 0 || KxSetFormat(camera, Small()) != 0 ||
        KxStartStreaming(camera) != 0) {
        return nullptr;
    }
    return camera;
}

// Registered before the library first logs, so it runs after every static object created since
// has been destroyed, as a thread still inside KxSetLogFile would.
void SetLogFileAtExit() {
    KxSetLogFile(world->dir / "logs-at-exit");
}

// The program's part: starts the threads, waits until each has been inside its call, then ends
// as `how` says while they go on.
void EndWithCallsInFlight(const std::string& how) {
    std::atexit(SetLogFileAtExit);
    sim::ResetCameraManager();
    world = new World;
    std::shared_ptr<KxCamera> capturing = StreamingCamera(0);
    std::shared_ptr<KxCamera> waiting = StreamingCamera(1);
    ASSERT_TRUE(capturing && waiting);

    static std::atomic<int> discoveries{0};
    static std::atomic<int> frames{0};
    static std::atomic<int> waits{0};
    static std::atomic<int> progressReports{0};
    static std::atomic<int> logFiles{0};
    for (int t = 0; t < 4; ++t) {
        std::thread([] {
            for (;;) {
                std::vector<std::string> names;
                KxDiscoverCameraDevices(names);
                ++discoveries;
            }
        }).detach();
    }
    std::thread([capturing] {
        std::vector<uint8_t> buffer(160 * 120 * 3);
        for (;;) {
            int size = 0;
            if (KxGetImage(capturing, buffer.data(), &size, 1000) == 0) {
                ++frames;
            }
        }
    }).detach();
    std::thread([waiting] {
        std::vector<uint8_t> buffer(160 * 120 * 3);
        for (;;) {
            ++waits;
            int size = 0;
            KxGetImage(waiting, buffer.data(), &size, 60000);
        }
    }).detach();
    std::thread([] {
        for (;;) {
            KxUpgradeSensorFWByI2C(
                2, "/dev/v4l-subdev3", world->image, [](int) { ++progressReports; }, "", 0);
        }
    }).detach();

    for (const char* folder : {"logs-a", "logs-b"}) {
        std::thread([folder] {
            for (const std::string path = world->dir / folder;;) {
                KxSetLogFile(path);
                ++logFiles;
            }
        }).detach();
    }

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (discoveries < 8 || frames < 3 || waits < 2 || progressReports < 3 || logFiles < 4) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the threads never got going: " << discoveries << " discoveries, " << frames
            << " frames, " << waits << " waits, " << progressReports << " progress reports, "
            << logFiles << " log files set";
        std::this_thread::sleep_for(5ms);
    }
    std::printf("ending with calls in flight\n");
    std::fflush(stdout);
    if (how == "exit") {
        std::exit(kExitStatus);
    }
    // "return": the test ends and main returns 0 with the threads still inside their calls.
}

}  // namespace

TEST(ProcessExit, ThreadsInsideCallsWhenTheProgramEnds) {
    if (const char* how = std::getenv(kProgramVariable)) {
        EndWithCallsInFlight(how);
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    struct Case {
        const char* how;
        int status;
    };
    for (const Case& c : {Case{"return", 0}, Case{"exit", kExitStatus}}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.how) + ", run " + std::to_string(run));
            // The program's own temporary folders go in here, since it never removes its world.
            sim::TempDir scratch("kx-exit");
            sim::ScopedEnv tmpdir("TMPDIR", scratch.Path());
            sim::ScopedEnv program(kProgramVariable, c.how);
            const sim::ProcessResult result = sim::RunProcess(
                {self, "--gtest_filter=ProcessExit.ThreadsInsideCallsWhenTheProgramEnds"},
                std::chrono::seconds(120));
            EXPECT_FALSE(result.timedOut) << result.output;
            EXPECT_NE(result.output.find("ending with calls in flight"), std::string::npos)
                << result.output;
            EXPECT_EQ(result.signal, 0) << result.output;
            EXPECT_EQ(result.exitCode, c.status) << result.output;
            EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("runtime error"), std::string::npos) << result.output;
        }
    }
}
