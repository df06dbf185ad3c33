/*
 * Tests how the direct I2C upgrade camera switches bootloader (BSL) mode. SetBSLMode first writes
 * the sensor sub-device control. If that write is refused, or the record has no route, it falls
 * back to an external hook command; it logs what happened and still returns 0. The fixture builds
 * each camera from a shared simulated world, so refusals and stored control values persist across
 * the cases of one test. The RecordingHook accumulates every run with its arguments, its I2C_BUS
 * value and its open descriptors, so the tests count runs as differences.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cameras/KxZEPSI2CUpgradeCamera.h"
#include "sim/LogCapture.h"
#include "sim/MakerMipiCamera.h"
#include "sim/RecordingHook.h"
#include "sim/ScopedEnv.h"
#include "sim/TempDir.h"

namespace {

using Write = sim::SimSensorControls::Write;
using testing::ElementsAre;

// Control ID that SetBSLMode writes and GetBSLMode reads through the simulated control; every
// expected Write and every refusal uses it.
constexpr uint32_t kBSLMode = 0x982900;
// Logged only when a route exists and its control write failed; the no-route cases go straight to
// the hook without it.
constexpr const char* kFallback = "Failed to set BSL mode via subdev, fallback to hook.";
// Follows any failed hook run (timeout, other exit code, signal, failure to execute), after which
// SetBSLMode still answers 0.
constexpr const char* kContinue =
    "BSL hook command failed, continue and rely on subsequent ping to verify BSL state.";

// The headless camera as the direct I2C upgrade builds it: bus 263 (the hook sees its low 8
// bits), and the sensor sub-device's control as its only route to the driver.
class HeadlessCamera : public ::testing::Test {
protected:
    // The simulated camera sits on bus 7, while the record says 263; since 263 & 0xFF = 7, the
    // hook can only report 7 if it is given the low 8 bits.
    HeadlessCamera() : world(sim::AddMakerMipiCamera(system, sim::MakerMipiCamera().Bus(7))) {
        world.record.i2cBus = 263;
    }

    // Copies the record, so clearing the route affects only this camera and later calls still get
    // the full record. The control is made from the same world, so every camera in a test shares
    // world.controls.
    std::shared_ptr<KxZEPSI2CUpgradeCamera> Make(const std::string& hookCommand,
                                                 bool withRoute = true) {
        cameraInfo record = world.record;
        if (!withRoute) {
            // An empty sensor entity name is how a camera without a route is made in these tests.
            record.sensorEntityName.clear();
        }
        auto camera =
            std::make_shared<KxZEPSI2CUpgradeCamera>(record, record.i2cAddress, hookCommand);
        camera->InstallControl(world.MakeControl());
        return camera;
    }

    // Declared before world because world's initializer uses system, and members are built in
    // declaration order.
    sim::SimSystem system;
    sim::MakerMipiCameraWorld world;
    // Outlives the cameras of a test, so its runs accumulate across loop cases.
    sim::RecordingHook hook;
};

}  // namespace

TEST_F(HeadlessCamera, DriverControlComesFirst) {
    auto camera = Make("kx-bsl-hook");
    sim::LogCapture log;
    // With the control accepting the write, exactly one write {kBSLMode, 1} happens, the hook
    // never runs and nothing is logged.
    EXPECT_EQ(camera->SetBSLMode(1), 0);
    EXPECT_THAT(world.controls->Writes(), ElementsAre(Write{kBSLMode, 1}));
    EXPECT_TRUE(hook.Runs().empty());
    EXPECT_TRUE(log.Empty());
    unsigned char mode = 0;
    // Reads back through the same control the value just written.
    EXPECT_EQ(camera->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST_F(HeadlessCamera, FallbacksWhenTheControlFails) {
    // Set once, the refusal applies to every camera built in the loop because they share
    // world.controls.
    world.controls->RefuseSet(kBSLMode, EIO);
    struct Case {
        const char* name;
        std::string hookCommand;
        bool withRoute;
        unsigned char mode;
        int exitCode;
        std::vector<std::string> messages;
        std::size_t runs;
    };
    // Exit code 124 is reported as a timeout, followed by kContinue, yet the call still answers 0.
    // Mode 0 with a route logs the fallback but runs no hook.
    const Case cases[] = {
        {"no hook", "", true, 1, 0, {kFallback}, 0},
        {"hook succeeds", "kx-bsl-hook", true, 1, 0, {kFallback}, 1},
        {"hook times out",
         "kx-bsl-hook",
         true,
         1,
         124,
         {kFallback, "BSL hook command exited with timeout code 124. command: kx-bsl-hook",
          kContinue},
         1},
        {"normal mode: no hook", "kx-bsl-hook", true, 0, 0, {kFallback}, 0},
        {"no route: straight to the hook", "kx-bsl-hook", false, 1, 0, {}, 1},
        {"no route, no hook", "", false, 1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hook state outlives each case, so the exit code is reset every time.
        hook.SetExitCode(c.exitCode);
        const std::size_t before = hook.Runs().size();
        auto camera = Make(c.hookCommand, c.withRoute);
        sim::LogCapture log;
        EXPECT_EQ(camera->SetBSLMode(c.mode), 0);
        EXPECT_EQ(log.Texts(), c.messages);
        EXPECT_EQ(hook.Runs().size() - before, c.runs);
    }
}

TEST_F(HeadlessCamera, HookOutcomes) {
    world.controls->RefuseSet(kBSLMode, EIO);
    struct Case {
        const char* name;
        std::string hookCommand;
        int exitCode;
        int signal;
        std::string message;
        KX_LOG_LEVEL level;
    };
    // Each case yields exactly two entries, the outcome from RunBSLHookCommand and then kContinue
    // from SetBSLMode. Only 124 is a warning. A command of only blanks has no program word and
    // fails like a missing program.
    const Case cases[] = {
        {"other exit status", "kx-bsl-hook", 3, 0,
         "BSL hook command exited with code 3. command: kx-bsl-hook",
         KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR},
        {"signal", "kx-bsl-hook", 0, 15,
         "BSL hook command terminated by signal 15. command: kx-bsl-hook",
         KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR},
        {"program not found", "kx-no-such-hook --now", 0, 0,
         "BSL hook command failed to execute: No such file or directory. command: "
         "kx-no-such-hook --now",
         KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR},
        {"no words", " \t ", 0, 0,
         "BSL hook command failed to execute: No such file or directory. command:  \t ",
         KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR},
        {"timeout status", "kx-bsl-hook", 124, 0,
         "BSL hook command exited with timeout code 124. command: kx-bsl-hook",
         KX_LOG_LEVEL::KX_LOG_LEVEL_WARN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hook.SetExitCode(c.exitCode);
        // 0 means the hook is not killed by a signal.
        hook.SetSignal(c.signal);
        // With no route there is no fallback message, so the hook's two messages are the whole
        // log.
        auto camera = Make(c.hookCommand, false);
        sim::LogCapture log;
        EXPECT_EQ(camera->SetBSLMode(1), 0);
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(log.Texts()[0], c.message);
        EXPECT_EQ(entries[0].level, c.level);
        // rfind with start 0 tests for a prefix: the message must begin with the bracketed
        // function name.
        EXPECT_EQ(log.Messages()[0].rfind("[RunBSLHookCommand][", 0), 0u);
        EXPECT_EQ(log.Texts()[1], kContinue);
        EXPECT_EQ(log.Messages()[1].rfind("[SetBSLMode][", 0), 0u);
    }
}

TEST_F(HeadlessCamera, HookWordsArePassedLiterally) {
    const struct {
        std::string command;
        std::vector<std::string> arguments;
    } cases[] = {
        {"kx-bsl-hook a;b $HOME", {"a;b", "$HOME"}},
        {"kx-bsl-hook  'x y'\t\"z\"  `id` |cat", {"'x", "y'", "\"z\"", "`id`", "|cat"}},
        {hook.Path() + " --by-path", {"--by-path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = hook.Runs().size();
        EXPECT_EQ(Make(c.command, false)->SetBSLMode(1), 0);
        const auto runs = hook.Runs();
        ASSERT_EQ(runs.size(), before + 1);
        EXPECT_EQ(runs.back().arguments, c.arguments);
    }
}

TEST_F(HeadlessCamera, OnlyTheHookSeesItsBus) {
    // The test process has I2C_BUS=99. The hook must see only the camera's value, set once, and
    // the process's own value must be unchanged afterwards.
    sim::ScopedEnv inherited("I2C_BUS", "99");
    ASSERT_EQ(Make("kx-bsl-hook", false)->SetBSLMode(1), 0);
    const auto runs = hook.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].i2cBus, "7");  // 263, low 8 bits
    EXPECT_EQ(runs[0].i2cBusEntries, 1);
    EXPECT_STREQ(std::getenv("I2C_BUS"), "99");
}

TEST_F(HeadlessCamera, NoDescriptorOfTheProcessReachesTheHook) {
    // A descriptor some part of the process opened without close-on-exec.
    sim::TempDir dir;
    const std::string marker = dir.Path() + "/open-without-cloexec";
    // Opened without O_CLOEXEC, so it would cross an exec unless the launch closes it.
    const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Make("kx-bsl-hook", false)->SetBSLMode(1), 0);
    ::close(fd);
    const auto runs = hook.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].descriptors, testing::Not(testing::Contains(marker)));
}

TEST_F(HeadlessCamera, BootloaderModeReadsAsZeroWhenUnknown) {
    // 0x101 keeps its low 8 bits, giving 1. A missing route, a refused read and a closed camera
    // each give mode 0, and every call still answers 0.
    world.controls->SetValue(kBSLMode, 0x101);
    unsigned char mode = 9;
    EXPECT_EQ(Make("", true)->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 1);  // low 8 bits
    mode = 9;
    EXPECT_EQ(Make("", false)->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 0);
    world.controls->RefuseGet(kBSLMode, EIO);
    mode = 9;
    EXPECT_EQ(Make("", true)->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 0);
    auto closed = Make("", true);
    closed->Close();
    mode = 9;
    EXPECT_EQ(closed->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 0);
}
