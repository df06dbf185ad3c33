/*
 * Tests the AP1302 camera's indirect access to its sensor's registers and its lookup of the
 * sensor's unique identifier, all against a simulated USB camera. The fixture builds a simulated
 * system holding card "QLI-AR0822" with a sensor at 0x20 (chip 0x0356) and opens a test camera on
 * it. It also keeps the sensor's register map, so tests can preset and inspect sensor words.
 * Steps() turns the AP1302's recorded accesses into {write, register, value} triples, so a test
 * can compare the exact order of the host's traffic. The virtual clock and the log capture let
 * tests check pauses and messages without real waiting.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/VirtualClock.h"
#include "TestCameras.h"

namespace {

using namespace std::chrono_literals;
using Access = sim::I2cRegisterMap::Access;

// A register access of the AP1302: {write?, register, value}.
struct Step {
    bool write;
    uint16_t reg;
    uint16_t value;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of steps, field by field.
    bool operator==(const Step&) const = default;
};

// Lets gtest print a mismatching step readably, in hex, for example "W 60a8=0" for a write of 0 to
// 0x60A8.
std::ostream& operator<<(std::ostream& out, const Step& step) {
    return out << (step.write ? "W " : "R ") << std::hex << step.reg << "=" << step.value;
}

// An AP1302 camera (header in the EEPROM at 0x54) whose AP1302 registers go through selector 5;
// its AP1302 sees the host's accesses in order.
class AP1302Access : public ::testing::Test {
protected:
    // Members are built in declaration order, so system exists before world uses it and world
    // before camera takes world.record.
    AP1302Access()
        : world(sim::AddMakerUsbCamera(
              system, sim::MakerUsbCamera().Card("QLI-AR0822").Sensor(0x20, 0x0356))),
          camera(world.record, 0x3D, 0x54, 0x0000) {
        // Called in the constructor so every test starts with the control already attached.
        camera.AttachControl();
        // The sensor at 0x20 is taken as a register map so tests can preset and read its words;
        // dynamic_pointer_cast yields null if that target is some other kind.
        sensor =
            std::dynamic_pointer_cast<sim::I2cRegisterMap>(world.ap1302->SensorBus().Target(0x20));
    }

    std::vector<Step> Steps() const {
        std::vector<Step> steps;
        for (const Access& access : world.ap1302->Accesses()) {
            // The first two recorded bytes form a big-endian word, so {0xAB, 0xCD} becomes 0xABCD;
            // an access with fewer than two bytes is shown as 0.
            uint16_t value = access.bytes.size() >= 2
                                 ? static_cast<uint16_t>((access.bytes[0] << 8) | access.bytes[1])
                                 : 0;
            steps.push_back({access.write, static_cast<uint16_t>(access.reg), value});
        }
        return steps;
    }

    // Counts reads of the status register 0x60AC, which each wait polls; the poll-limit tests
    // compare this count.
    int StatusReads() const { return world.ap1302->ReadsAt(0x60AC); }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::VirtualClock clock;
    // Holds the simulated camera; its ap1302 records every access the host makes, and Steps()
    // reads from it.
    sim::MakerUsbCameraWorld world;
    test::UvcTestCamera camera;
    // Null only if the sensor target is not a register map.
    std::shared_ptr<sim::I2cRegisterMap> sensor;
};

}  // namespace

// The twelve steps are a chip-identifier read and a status poll, then seven writes ending with the
// start at 0x60AC, then a second chip-identifier read, a second status poll, and the result read
// from 0x60A4.
TEST_F(AP1302Access, ReadWithAFreeEngineTakesTwelveAccesses) {
    sensor->SetWord(0x3012, 0xABCD);
    // Debug level is needed because every message this read logs is a debug message.
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    uint16_t value = 0;
    ASSERT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3012, value), 0);
    EXPECT_EQ(value, 0xABCD);
    const uint16_t chip = sim::SimAP1302::kDefaultChipId;
    // The result word read back at 0x60A4 is the sensor's preset 0xABCD, so the read is relayed
    // from the sensor and not invented by the AP1302.
    EXPECT_EQ(Steps(), (std::vector<Step>{{false, 0x0000, chip},
                                          {false, 0x60AC, 0},
                                          {true, 0x60A8, 0x0000},
                                          {true, 0x60AA, 0x0002},
                                          {true, 0x60A0, 0x0320},
                                          {true, 0x60A2, 0x3012},
                                          {true, 0x60A4, 0x0000},
                                          {true, 0x60A6, 0x60A4},
                                          {true, 0x60AC, 0x6032},
                                          {false, 0x0000, chip},
                                          {false, 0x60AC, 0},
                                          {false, 0x60A4, 0xABCD}}));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "QLI-AR0822: AP1302SensorRegisterRead Sen_SID:0x20, Sen_AddrReg:0x3012",
                  "QLI-AR0822: AP1302SensorRegisterRead ISP IS WORKING! ISP_ID:0x265",
                  "QLI-AR0822: AP1302SensorRegisterRead I2C BUS 1 Check Addr:0x60ac, Data:0x0",
                  "QLI-AR0822: AP1302SensorRegisterRead ISP IS WORKING! ISP_ID:0x265",
                  "QLI-AR0822: AP1302SensorRegisterRead Check Status Addr:0x60ac, Data:0x0"}));
    EXPECT_EQ(clock.TotalSlept(), 0s);  // the engine is polled back to back
}

// A write skips the chip-identifier reads a read makes: one status poll, seven writes, one status
// poll. The data 0x1234 goes in 0x60A2 and the sensor register 0x301A in 0x60A6.
TEST_F(AP1302Access, WriteWithAFreeEngineTakesNineAccesses) {
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    ASSERT_EQ(camera.AP1302SensorRegisterWrite(0x20, 0x301A, 0x1234), 0);
    // The sensor word itself changed, so the write reached the sensor and was not only recorded at
    // the AP1302.
    EXPECT_EQ(sensor->Word(0x301A), 0x1234);
    EXPECT_EQ(Steps(), (std::vector<Step>{{false, 0x60AC, 0},
                                          {true, 0x60A8, 0x0000},
                                          {true, 0x60AA, 0x0002},
                                          {true, 0x60A0, 0x0000},
                                          {true, 0x60A2, 0x1234},
                                          {true, 0x60A4, 0xF320},
                                          {true, 0x60A6, 0x301A},
                                          {true, 0x60AC, 0x0301},
                                          {false, 0x60AC, 0}}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "QLI-AR0822: AP1302SensorRegisterWrite AdvWriteSensorRegister "
                                  "Success. Sensor Reg=0x301a, Data=0x1234"}));
}

// How long each wait polls: a read gives up after 21 busy statuses, a write after 20, before
// and after the transaction alike.
TEST_F(AP1302Access, PollLimitsWhileTheEngineStaysBusy) {
    struct Case {
        const char* what;
        bool write;
        bool stuckBeforeStart;
        int busyAfterCommand;
        int result;
        int statusReads;
        const char* error;
    };
    // "1 +" counts the first wait, which finds the engine free on its first poll. A read whose
    // engine stays busy 20 times succeeds on poll 21, its last allowed one. A write stays busy 19
    // times and succeeds on poll 20.
    const Case cases[] = {
        {"read, never free", false, true, 0, -1, 21, "I2C BUS 1 Check Fail!"},
        {"read, never done", false, false, 1000, -1, 1 + 21, "Check Status Fail!"},
        {"read, done on the last poll", false, false, 20, 0, 1 + 21, nullptr},
        {"write, never free", true, true, 0, -1, 20, "I2C BUS 1 Check Fail!"},
        {"write, never done", true, false, 1000, -1, 1 + 20, "Check Status Fail!"},
        {"write, done on the last poll", true, false, 19, 0, 1 + 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is shared by all cases, so each case sets both busy settings and clears the
        // access log itself.
        world.ap1302->SetStuckBusy(c.stuckBeforeStart);
        world.ap1302->SetBusyReads(c.busyAfterCommand);
        world.ap1302->ClearAccesses();
        sim::LogCapture log;
        // A sentinel: on failure the read must leave the caller's value as it was.
        uint16_t value = 0x5555;
        int result = c.write ? camera.AP1302SensorRegisterWrite(0x20, 0x3000, 1)
                             : camera.AP1302SensorRegisterRead(0x20, 0x3000, value);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(StatusReads(), c.statusReads);
        if (c.error != nullptr) {
            // The error is the last message, prefixed by the card name and the operation name.
            EXPECT_EQ(log.Messages().back(),
                      std::string("QLI-AR0822: ") +
                          (c.write ? "AP1302SensorRegisterWrite " : "AP1302SensorRegisterRead ") +
                          c.error);
            EXPECT_EQ(value, 0x5555);
        }
        // When the engine is never free, only status reads happen and the last access is one of
        // them.
        if (c.stuckBeforeStart) {
            EXPECT_EQ(Steps().back().reg, 0x60AC);  // nothing was started
            for (const Step& step : Steps()) {
                EXPECT_FALSE(step.write);
            }
        }
    }
}

// A status that cannot be read is no proof of a free engine: both waits give up as if busy, and
// a write never reports success without the AP1302 having answered.
TEST_F(AP1302Access, UnreadableStatusCountsAsBusy) {
    // Every status read fails from here on, for the read below and for the write after it.
    world.ap1302->FailReadsAt(0x60AC);
    sim::LogCapture log;
    uint16_t value = 0x5555;
    EXPECT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    // An unreadable status costs the full 21 polls of a read, just as a busy one does.
    EXPECT_EQ(StatusReads(), 21);
    EXPECT_EQ(value, 0x5555);
    world.ap1302->ClearAccesses();
    EXPECT_EQ(camera.AP1302SensorRegisterWrite(0x20, 0x3000, 1), -1);
    EXPECT_EQ(StatusReads(), 20);
    // All 20 steps are status reads, so no set-up word or command followed.
    EXPECT_EQ(Steps().size(), 20u);  // no transaction was started
    // 0x3000 still holds 0x0356, the value given to Sensor(0x20, 0x0356), so the write never
    // reached the sensor.
    EXPECT_EQ(sensor->Word(0x3000), 0x0356);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "QLI-AR0822: AP1302SensorRegisterRead I2C BUS 1 Check Fail!",
                               "QLI-AR0822: AP1302SensorRegisterWrite I2C BUS 1 Check Fail!"}));
}

// A parameter word the AP1302 refused would run the transaction on a stale value: the first
// refused write ends the operation, and neither the later words nor the command are sent.
TEST_F(AP1302Access, RefusedSetUpWriteEndsTheTransaction) {
    struct Case {
        bool write;
        uint16_t failingReg;
        std::size_t writesBefore;  // accepted writes before the refused one
    };
    // Each refused register is tried for both a read and a write. 0x60A8 is the first of the seven
    // writes, 0x60A2 the fourth, and 0x60AC, the start command, the seventh.
    const Case cases[] = {
        {false, 0x60A8, 0}, {false, 0x60A2, 3}, {false, 0x60AC, 6},
        {true, 0x60A8, 0},  {true, 0x60A2, 3},  {true, 0x60AC, 6},
    };
    sensor->SetWord(0x3012, 0x0BAD);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.write ? "write " : "read ") << std::hex << c.failingReg);
        world.ap1302->FailWritesAt(c.failingReg);
        // If a read went on after the refusal it would return this stale 0x5A5A instead of leaving
        // 0x5555.
        world.ap1302->SetWord(0x60A4, 0x5A5A);  // a previous transaction's result
        world.ap1302->ClearAccesses();
        sim::LogCapture log;
        uint16_t value = 0x5555;
        int result = c.write ? camera.AP1302SensorRegisterWrite(0x20, 0x3012, 0x1234)
                             : camera.AP1302SensorRegisterRead(0x20, 0x3012, value);
        // Cleared right after the call so the next case has only its own register refused.
        world.ap1302->FailWritesAt(c.failingReg, false);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(value, 0x5555);
        EXPECT_EQ(sensor->Word(0x3012), 0x0BAD);
        std::vector<Step> writes;
        for (const Step& step : Steps()) {
            if (step.write) {
                writes.push_back(step);
            }
        }
        ASSERT_EQ(writes.size(), c.writesBefore + 1);
        EXPECT_EQ(writes.back().reg, c.failingReg);
        EXPECT_EQ(Steps().back(), writes.back());  // nothing read or written after it
        ASSERT_EQ(log.Texts().size(), 1u);
        // fmt writes the refused register in lower-case hex, matching the message, for example
        // "Addr:0x60a2".
        EXPECT_THAT(log.Texts()[0],
                    testing::StartsWith(
                        std::string("QLI-AR0822: ") +
                        (c.write ? "AP1302SensorRegisterWrite" : "AP1302SensorRegisterRead") +
                        " Write ISP Reg Fail! Addr:0x" + fmt::format("{:x}", c.failingReg)));
    }
}

// The transaction runs, but its result at 0x60A4 cannot be read back, so the read fails and leaves
// the value untouched.
TEST_F(AP1302Access, UnreadableResultFailsTheRead) {
    world.ap1302->FailReadsAt(0x60A4);
    sim::LogCapture log;
    uint16_t value = 0x5555;
    EXPECT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"QLI-AR0822: AP1302SensorRegisterRead Read Result Fail!"});
}

// With the chip-identifier register 0x0000 unreadable, the read stops before the first status
// poll.
TEST_F(AP1302Access, SilentIspFailsTheReadBeforeAnyTransaction) {
    world.ap1302->FailReadsAt(0x0000);
    sim::LogCapture log;
    uint16_t value = 0;
    EXPECT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    EXPECT_EQ(StatusReads(), 0);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"QLI-AR0822: AP1302SensorRegisterRead Check ISP ID Fail!"});
}

// After Close, all three calls fail without changing their outputs and without a single
// extension-unit query.
TEST_F(AP1302Access, ClosedCameraNeverSucceeds) {
    camera.Close();
    uint16_t value = 0x5555;
    std::string uid = "keep";
    EXPECT_EQ(camera.AP1302SensorRegisterRead(0x20, 0x3000, value), -1);
    EXPECT_EQ(camera.AP1302SensorRegisterWrite(0x20, 0x3000, 1), -1);
    EXPECT_EQ(camera.GetSensorUniqueID(uid), -1);
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(uid, "keep");
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
}

// ---------------------------------------------------------------------------------------------
// The sensor's unique identifier
// ---------------------------------------------------------------------------------------------

namespace {

// Builds a version-3 header whose 16 fuse bytes are 0xA0 to 0xAF, with the given fixed-section
// checksum.
KxHeaderV3 HeaderWithFuse(uint16_t fixChecksum) {
    KxHeaderV3 header{};
    header.headerVersion = 3;
    for (uint8_t i = 0; i < 16; ++i) {
        header.sensorFuseId[i] = static_cast<uint8_t>(0xA0 + i);
    }
    header.fixChecksum = fixChecksum;
    return header;
}

// Puts eight words from base upward in steps of 2: 0x1111 at base, 0x2222 at base+2, and so on up
// to 0x8888 at base+14.
void PutFuseWords(sim::I2cRegisterMap& sensor, uint16_t base) {
    for (uint16_t i = 0; i < 8; ++i) {
        sensor.SetWord(base + 2 * i, static_cast<uint16_t>(0x1111 * (i + 1)));
    }
}

}  // namespace

// With fixChecksum 0x1234 the header alone gives the identifier: its 16 bytes in order as
// upper-case hex. The AP1302 is not touched and nothing sleeps.
TEST_F(AP1302Access, UniqueIdFromAValidHeaderAlone) {
    world.eepromLow->SetRecord(0x0000, HeaderWithFuse(0x1234));
    std::string uid;
    ASSERT_EQ(camera.GetSensorUniqueID(uid), 0);
    EXPECT_EQ(uid, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_TRUE(world.ap1302->Accesses().empty());
    EXPECT_EQ(clock.TotalSlept(), 0s);
}

// With a failing header the identifier comes from the sensor's eight fuse words, last word first,
// so 0x8888 leads and 0x1111 ends.
TEST_F(AP1302Access, UniqueIdFromTheSensorHighestWordFirst) {
    world.eepromLow->SetRecord(0x0000, HeaderWithFuse(0xFFFF));  // no valid fixed section
    PutFuseWords(*sensor, 0x3800);                               // chip 0x0356
    sim::LogCapture log;
    std::string uid;
    ASSERT_EQ(camera.GetSensorUniqueID(uid), 0);
    EXPECT_EQ(uid, "88887777666655554444333322221111");
    // The fuse set-up leaves 0x0100 in 0x304C and 0x0210 in 0x304A, followed by two 500 ms pauses.
    EXPECT_EQ(sensor->Word(0x304C), 0x0100);
    EXPECT_EQ(sensor->Word(0x304A), 0x0210);
    EXPECT_EQ(clock.Sleeps(), (std::vector<sim::VirtualClock::Duration>{500ms, 500ms}));
    EXPECT_TRUE(
        log.Contains("QLI-AR0822: GetSensorUniqueID Check Header V3 Fix Checksum Fail: "
                     "0xffff"));
}

TEST_F(AP1302Access, UniqueIdSearchesTheSensorAndItsFuseBase) {
    struct Case {
        uint8_t sid;
        uint16_t chipId;
        uint16_t fuseBase;
    };
    // Each case puts a single sensor at an address other than 0x20, with a chip identifier that
    // chooses the fuse base 0x34C0 or 0x3800.
    const Case cases[] = {{0x6C, 0x0F56, 0x34C0}, {0x6E, 0x2557, 0x34C0}, {0x6C, 0x0A56, 0x3800}};
    for (const Case& c : cases) {
        // All three candidate addresses are emptied first, so only this case's sensor answers.
        world.ap1302->SensorBus().Detach(0x20);
        world.ap1302->SensorBus().Detach(0x6C);
        world.ap1302->SensorBus().Detach(0x6E);
        PutFuseWords(*world.ap1302->AddSensor(c.sid, c.chipId), c.fuseBase);
        world.ap1302->SensorBus().ClearMessages();
        std::string uid;
        ASSERT_EQ(camera.GetSensorUniqueID(uid), 0) << std::hex << c.chipId;
        EXPECT_EQ(uid, "88887777666655554444333322221111");
        // Each candidate before the sensor cost a full transaction that nobody answered.
        std::vector<sim::I2cBus::Message> messages = world.ap1302->SensorBus().Messages();
        // Every case leaves 0x20 empty, so the first bus message goes there and is not
        // acknowledged before the search moves on.
        EXPECT_EQ(messages.front().address, 0x20);
        EXPECT_FALSE(messages.front().acknowledged);
    }
}

// With nothing at 0x20 the lookup fails and leaves the caller's string as it was.
TEST_F(AP1302Access, UniqueIdWithoutASensorFails) {
    world.ap1302->SensorBus().Detach(0x20);
    sim::LogCapture log;
    std::string uid = "keep";
    EXPECT_EQ(camera.GetSensorUniqueID(uid), -1);
    EXPECT_EQ(uid, "keep");
    EXPECT_TRUE(log.Contains("QLI-AR0822: GetSensorUniqueID Check Sensor SID Fail!"));
}

// Without the fuse set-up the words read back are whatever the sensor held: no identifier.
TEST_F(AP1302Access, UniqueIdStopsAtARefusedFuseSetUp) {
    PutFuseWords(*sensor, 0x3800);
    // Only the sensor writes put the sensor's identifier | 0xF300 in 0x60A4.
    world.ap1302->FailWritesOf(0x60A4, {0xF3, 0x20});
    sim::LogCapture log;
    std::string uid = "keep";
    EXPECT_EQ(camera.GetSensorUniqueID(uid), -1);
    EXPECT_EQ(uid, "keep");
    // 0x304C was never set, unlike the 0x0100 a working set-up leaves there.
    EXPECT_EQ(sensor->Word(0x304C), 0x0000);
    EXPECT_EQ(world.ap1302->ReadsAt(0x60A4), 1);  // the chip identifier only, no fuse word
    EXPECT_EQ(log.Texts().back(),
              "QLI-AR0822: GetSensorUniqueID Fuse Setup Write Fail! Sensor Reg=0x304c");
}

// The AP1302 never acknowledges, so the wait for it pauses 10 ms 49 times and then gives up.
TEST_F(AP1302Access, UniqueIdWaitsForTheIsp) {
    world.bus->SetNack(sim::SimAP1302::kAddress, true);
    sim::LogCapture log;
    std::string uid;
    EXPECT_EQ(camera.GetSensorUniqueID(uid), -1);
    EXPECT_EQ(clock.Sleeps(), std::vector<sim::VirtualClock::Duration>(49, 10ms));
    EXPECT_EQ(log.Texts().back(), "QLI-AR0822: GetSensorUniqueID Check ISP ID Fail!");
}

TEST_F(AP1302Access, UniqueIdWakesASleepingSensor) {
    PutFuseWords(*sensor, 0x3800);
    struct Case {
        int readsToWake;
        std::vector<sim::VirtualClock::Duration> wakePauses;
        const char* message;
    };
    const Case cases[] = {
        {2, {5ms, 5ms}, "QLI-AR0822: GetSensorUniqueID Wake Sensor Up Success!"},
        {-1, std::vector<sim::VirtualClock::Duration>(9, 5ms),
         "QLI-AR0822: GetSensorUniqueID Wake Sensor Up Fail!"},
    };
    for (const Case& c : cases) {
        // readsToWake 2 wakes the sensor after two 5 ms pauses; -1 keeps it asleep through all
        // nine.
        world.ap1302->SetAsleep(true, c.readsToWake);
        clock.ClearSleeps();
        sim::LogCapture log;
        std::string uid;
        // A sensor that stays asleep does not stop the attempt.
        EXPECT_EQ(camera.GetSensorUniqueID(uid), 0);
        std::vector<sim::VirtualClock::Duration> expected = c.wakePauses;
        // After the wake attempt, in either case, the fuse set-up's two 500 ms pauses follow.
        expected.insert(expected.end(), {500ms, 500ms});
        EXPECT_EQ(clock.Sleeps(), expected);
        EXPECT_TRUE(log.Contains(c.message));
    }
}
