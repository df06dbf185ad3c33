/*
 * Checks MIPICameraControl against a simulated Linux system with an I2C adapter at /dev/i2c-2
 * carrying one chip and a V4L2 sensor subdevice at /dev/v4l-subdev3. Each test builds a control
 * from the fixture's cameraInfo, then checks what reached the simulated adapter and bus, which
 * pauses the virtual clock recorded, and what was logged. I2C transfers are expected to set the
 * adapter's retries and time-out once per call, try the transfer up to ten times with 1 ms pauses,
 * and report failures through one error message. V4L2 controls go to the subdevice without
 * logging. The last test uses the machine's real system calls.
 */
#include "platform/linux/MIPICameraControl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <variant>

#include "platform/linux/SystemCalls.h"
#include "sim/I2cRegisterMap.h"
#include "sim/LogCapture.h"
#include "sim/SimI2cAdapter.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"
#include "sim/VirtualClock.h"

namespace {

using namespace std::chrono_literals;
using Event = sim::SimI2cAdapter::Event;
using Kind = Event::Kind;

// Bus address of the simulated chip; both RegisterRead messages target it, and the NACK test
// silences it.
constexpr uint8_t kChip = 0x48;

class MipiControl : public ::testing::Test {
protected:
    // Everything a control opens must exist before a test constructs one, because the control
    // opens both nodes in its constructor. Registers 0x3000 to 0x3003 hold 1, 2, 3, 4, and the
    // subdevice's Gain starts at 7, so reads and gets have known answers.
    MipiControl() {
        adapter = sim::AddI2cAdapter(system, 2);
        adapter->Bus()->Attach(kChip, chip);
        chip->SetBytes(0x3000, {0x01, 0x02, 0x03, 0x04});
        sim::SimV4L2Device::Control gain;
        gain.id = V4L2_CID_GAIN;
        gain.name = "Gain";
        gain.value = 7;
        sensor->AddControl(gain);
        system.AddDevice("/dev/v4l-subdev3", sensor, makedev(81, 12));
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.i2cDevicePath = "/dev/i2c-2";
        info.sensorEntityName = "/dev/v4l-subdev3";
    }

    sim::SimSystem system;
    // Records each pause the code under test asks for; tests compare the list of durations instead
    // of waiting.
    sim::VirtualClock clock;
    // Collects log messages with their levels; tests compare their texts or require that none were
    // written.
    sim::LogCapture log;
    std::shared_ptr<sim::SimI2cAdapter> adapter;
    std::shared_ptr<sim::I2cRegisterMap> chip = std::make_shared<sim::I2cRegisterMap>();
    std::shared_ptr<sim::SimV4L2Device> sensor =
        std::make_shared<sim::SimV4L2Device>(sim::SimV4L2Device::Identity{});
    cameraInfo info;
};

// A register read as the MIPI transport frames it: register address out, then four bytes in.
struct RegisterRead {
    // High byte first, these two bytes select register 0x3000, where the fixture stored 1, 2, 3,
    // 4.
    uint8_t address[2] = {0x30, 0x00};
    uint8_t answer[4] = {};
    // Both messages point into this object's own arrays, so the answer lands in `answer`; a copy
    // of the struct would still point at the original's arrays.
    i2c_msg messages[2] = {{kChip, 0, 2, address}, {kChip, I2C_M_RD, 4, answer}};
    i2c_rdwr_ioctl_data data{messages, 2};
};

// Builds the adapter events one call is expected to produce: retries set to 5 and time-out to 150
// once, then one event per attempted transfer carrying its two messages and error. For example (3,
// true, EAGAIN) gives Retries, Timeout, three transfers failing with EAGAIN and one succeeding:
// six events.
std::vector<Event> SettingsThenTransfers(int failures, bool lastSucceeds, int error) {
    std::vector<Event> events{{Kind::Retries, 5, 0}, {Kind::Timeout, 150, 0}};
    for (int i = 0; i < failures; ++i) {
        events.push_back({Kind::Transfer, 2, error});
    }
    if (lastSucceeds) {
        events.push_back({Kind::Transfer, 2, 0});
    }
    return events;
}

TEST_F(MipiControl, TransferSetsTheAdapterUpFirstAndPausesAfterSuccess) {
    MIPICameraControl control(info);
    // A second round shows the adapter settings are repeated per call, not kept from the first.
    for (int round = 0; round < 2; ++round) {
        RegisterRead read;
        ASSERT_EQ(control.I2CRead(&read.data), 0);
        EXPECT_EQ(std::vector<uint8_t>(read.answer, read.answer + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    // Retries and time-out are set again before every transfer.
    std::vector<Event> once = SettingsThenTransfers(0, true, 0);
    std::vector<Event> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(adapter->Events(), twice);
    // One 1 ms pause follows each successful call, even with no retry.
    EXPECT_EQ(clock.Sleeps(), (std::vector<KxClock::Duration>{1ms, 1ms}));
    EXPECT_TRUE(log.Empty());
}

TEST_F(MipiControl, RetriesAFailingTransferUpToTenTimes) {
    struct Case {
        const char* name;
        bool always;
        int failures;  // of the transfer before it succeeds
        int error;
        int result;
        std::vector<KxClock::Duration> sleeps;
    };
    // Ten failed attempts leave nine pauses, one between each pair; none follows the last failure.
    const std::vector<KxClock::Duration> nine(9, 1ms);
    const std::vector<KxClock::Duration> four(4, 1ms);  // three retry pauses and the final one
    const Case cases[] = {
        {"rejected every time", true, 10, EREMOTEIO, -1, nine},
        {"succeeds at the fourth attempt", false, 3, EAGAIN, 0, four},
        {"succeeds at the tenth attempt", false, 9, EIO, 0,
         std::vector<KxClock::Duration>(10, 1ms)},
    };
    // Adapter events, sleeps and log are cleared per case so each comparison sees only that case's
    // call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.ClearSleeps();
        adapter->ClearEvents();
        log.Clear();
        if (c.always) {
            adapter->FailAllTransfers(c.error);
        } else {
            // A limited number of failures lets the following attempt succeed; FailAllTransfers
            // keeps rejecting.
            adapter->FailNextTransfers(c.failures, c.error);
        }
        MIPICameraControl control(info);
        RegisterRead read;
        // I2CWrite is given the same read messages; the retry counts expected are the same as for
        // reads.
        EXPECT_EQ(control.I2CWrite(&read.data), c.result);
        EXPECT_EQ(clock.Sleeps(), c.sleeps);
        // Settings appear once however many attempts follow, so they are set per call, not per
        // attempt.
        EXPECT_EQ(adapter->Events(), SettingsThenTransfers(c.failures, c.result == 0, c.error));
        if (c.result == 0) {
            EXPECT_TRUE(log.Empty());
        } else {
            ASSERT_EQ(log.Texts(), std::vector<std::string>{"Failed to write to the i2c bus: " +
                                                            std::string(std::strerror(c.error))});
            EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
        }
        // Clears the persistent failure so the next case starts from a working adapter.
        adapter->FailAllTransfers(0);
    }
}

TEST_F(MipiControl, AChipThatDoesNotAnswerFailsAfterTenAttempts) {
    // A chip that does not acknowledge makes each transfer fail with ENXIO, as the log check below
    // expects.
    adapter->Bus()->SetNack(kChip, true);
    MIPICameraControl control(info);
    RegisterRead read;
    EXPECT_EQ(control.ReadWriteI2C(&read.data), -1);
    // Same nine pauses as a transfer rejected ten times.
    EXPECT_EQ(clock.Sleeps().size(), 9u);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Failed to write to the i2c bus: " +
                                                    std::string(std::strerror(ENXIO))});
    // Only the address message went out, once per attempt; the read never did.
    EXPECT_EQ(adapter->Bus()->Messages().size(), 10u);
}

TEST_F(MipiControl, AdapterSettingFailuresEndTheTransfer) {
    struct Case {
        unsigned long request;
        std::string message;
    };
    for (const Case& c : {Case{I2C_RETRIES, "Failed to set retry times: "},
                          Case{I2C_TIMEOUT, "Failed to set timeout: "}}) {
        // Only the named adapter setting fails; it is reset at the end of the loop so the second
        // case isolates the time-out setting.
        system.SetIoctlError("/dev/i2c-2", c.request, EBUSY);
        log.Clear();
        adapter->ClearEvents();
        MIPICameraControl control(info);
        RegisterRead read;
        EXPECT_EQ(control.ReadWriteI2C(&read.data), -1);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{c.message + std::strerror(EBUSY)});
        // A failed setting ends the call before any transfer is attempted.
        for (const Event& event : adapter->Events()) {
            EXPECT_NE(event.kind, Kind::Transfer);
        }
        system.SetIoctlError("/dev/i2c-2", c.request, 0);
    }
    // No pauses across both cases: the retry loop is never reached.
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(MipiControl, AnI2cDeviceThatDidNotOpenFailsEveryTransferWithTheOpenError) {
    // The i2c node fails to open, while the sensor node still opens normally.
    system.SetOpenError("/dev/i2c-2", EACCES);
    MIPICameraControl control(info);
    RegisterRead read;
    for (int i = 0; i < 2; ++i) {
        errno = EINTR;  // whatever happened since must not colour the message
        EXPECT_EQ(control.ReadWriteI2C(&read.data), -1);
    }
    const std::string expected =
        "Failed to open I2C device '/dev/i2c-2'. error: " + std::string(std::strerror(EACCES));
    // The open error is reported on every transfer, not only once, and always with the errno saved
    // at open time.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(adapter->Events().empty());
    EXPECT_TRUE(clock.Sleeps().empty());
    // The sensor node opened independently.
    v4l2_control gain{V4L2_CID_GAIN, 0};
    EXPECT_EQ(control.GetV4L2Control(&gain), 0);
    EXPECT_EQ(gain.value, 7);
}

TEST_F(MipiControl, ControlsGoToTheSensorSubdevice) {
    MIPICameraControl control(info);
    v4l2_control gain{V4L2_CID_GAIN, 42};
    EXPECT_EQ(control.SetV4L2Control(&gain), 0);
    EXPECT_EQ(sensor->ControlValue(V4L2_CID_GAIN), 42);
    gain.value = 0;
    EXPECT_EQ(control.GetV4L2Control(&gain), 0);
    EXPECT_EQ(gain.value, 42);
    // The driver's refusal comes back unchanged.
    v4l2_control unknown{0x00981fff, 1};
    errno = 0;
    // An unknown control id is refused by the simulated driver; -1 and a nonzero errno come back
    // without a log message.
    EXPECT_EQ(control.SetV4L2Control(&unknown), -1);
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(log.Empty());
}

TEST_F(MipiControl, AMissingSensorNodeFailsControlsWithEbadfSilently) {
    // No device was added at this path, so the sensor node fails to open and each control call
    // fails with EBADF, without logging.
    info.sensorEntityName = "/dev/v4l-subdev9";
    MIPICameraControl control(info);
    v4l2_control gain{V4L2_CID_GAIN, 1};
    errno = 0;
    EXPECT_EQ(control.SetV4L2Control(&gain), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(control.GetV4L2Control(&gain), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(log.Empty());
}

TEST_F(MipiControl, OperationsAMipiCameraLacksTouchNoDevice) {
    MIPICameraControl control(info);
    adapter->ClearEvents();
    sensor->ClearRecords();
    v4l2_queryctrl query{};
    query.id = V4L2_CID_GAIN;
    uvc_xu_control_query xu{};
    // Querying controls and extension-unit access are not supported on a MIPI camera: each returns
    // -1 and touches neither the adapter nor the sensor.
    EXPECT_EQ(control.QueryV4L2Control(&query), -1);
    EXPECT_EQ(control.SetExtensionUnit(&xu), -1);
    EXPECT_EQ(control.GetExtensionUnit(&xu), -1);
    RegisterRead read;
    EXPECT_EQ(control.SetExtensionUnit(&read.data), -1);
    EXPECT_TRUE(adapter->Events().empty());
    EXPECT_TRUE(sensor->ControlWrites().empty());
    EXPECT_TRUE(log.Empty());
}

TEST_F(MipiControl, TheExtensionUnitAlternativeIsRefusedByTheI2cOperations) {
    MIPICameraControl control(info);
    uvc_xu_control_query xu{};
    // The I2C operations take a variant and extract the I2C alternative, so passing the
    // extension-unit query throws std::bad_variant_access before any adapter event.
    EXPECT_THROW(control.I2CRead(&xu), std::bad_variant_access);
    EXPECT_THROW(control.I2CWrite(&xu), std::bad_variant_access);
    EXPECT_TRUE(adapter->Events().empty());
}

TEST_F(MipiControl, HoldsBothNodesForItsLifeAndClosesThem) {
    {
        MIPICameraControl control(info);
        // Both nodes are opened in the constructor and stay open for the object's life.
        EXPECT_EQ(system.OpenDeviceDescriptors(), 2u);
    }
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
    // Each node is opened exactly once, however many calls were made.
    EXPECT_EQ(system.OpenCount("/dev/i2c-2"), 1);
    EXPECT_EQ(system.OpenCount("/dev/v4l-subdev3"), 1);
}

}  // namespace

namespace {

// The real system calls of this machine, which has no I2C adapters.
TEST(MipiControlOnThisMachine, ATransferOnAMissingAdapterLogsTheOpenFailure) {
    struct stat status {};
    // The expected ENOENT message only holds where the adapter node is absent, so a machine that
    // has it skips the test.
    if (::stat("/dev/i2c-1", &status) == 0) {
        GTEST_SKIP() << "this machine has /dev/i2c-1";
    }
    sim::LogCapture log;
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.i2cDevicePath = "/dev/i2c-1";
    info.sensorEntityName = "/dev/v4l-subdev0";
    MIPICameraControl control(info);
    RegisterRead read;
    EXPECT_EQ(control.ReadWriteI2C(&read.data), -1);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"Failed to open I2C device '/dev/i2c-1'. error: " +
                                       std::string(std::strerror(ENOENT))});
    v4l2_control gain{V4L2_CID_GAIN, 0};
    // The sensor subdevice call is expected to fail here as well.
    EXPECT_EQ(control.GetV4L2Control(&gain), -1);
}

}  // namespace
