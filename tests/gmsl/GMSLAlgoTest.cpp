/*
 * Checks the GMSL link-margin sweeps against a simulated serializer and deserializer pair. The
 * forward sweep lowers the serializer's TX amplitude from its start toward the stop and reports
 * how far it fell before lock or errors failed. The reverse sweep does the same on the
 * deserializer's TX, always from 250 mV. The fixture's Forward and Reverse helpers take fresh
 * handles on one shared pair, clear its records and seed the margin with 12345, so each run's
 * register traffic and margin can be checked on their own. Tests that need a degraded link build
 * their own UsbGmslPair and shape it before sweeping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmsl/GMSLAlgo.h"
#include "gmsl/GmslDevice.h"
#include "gmsl/GmslTypes.h"
#include "gmsl/GmslTestWorld.h"
#include "sim/LogCapture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Link A, start 410 mV, stop 50 mV, 10 mV steps. The sweep quantises 410 to code 109, which is 409
// mV, the value every forward test below starts from and restores to.
constexpr AlgoParams kForward{LinkId::A, 410, 50, 10, 2};
// The same parameters from 250 mV, the only start the reverse sweep uses.
constexpr AlgoParams kReverse{LinkId::A, 250, 50, 10, 2};

// The amplitudes a quantised forward sweep with the runners' parameters applies, in order.
const std::vector<int> kForwardAmplitudes = {
    409, 398, 387, 377, 366, 355, 344, 334, 323, 312, 302, 291, 280, 270, 259, 248, 237,
    227, 216, 205, 195, 184, 173, 163, 152, 141, 130, 120, 109, 98,  88,  77,  66,  56};

// Status and margin as the sweep left them; progress holds each value the callback reported, in
// order.
struct Outcome {
    int status = 0;
    int margin = 0;
    std::vector<int> progress;
};

class GMSLAlgoTest : public ::testing::Test {
protected:
    explicit GMSLAlgoTest(const std::string& model = "MAX96724") : pair(model) {}

    Outcome Forward(const AlgoParams& params, bool quantize = true,
                    const std::string& model = "MAX96724") {
        auto serializer = pair.Serializer();
        auto deserializer = pair.Deserializer(model);
        // Cleared after the handles are made, so the access counts the tests compare cover only
        // the sweep itself.
        pair.ClearRecords();
        Outcome outcome;
        // Sentinel: a sweep that refuses leaves it unchanged, which the refusal tests check.
        outcome.margin = 12345;
        outcome.status = GMSLAlgo().ForwardMarginAlgo2(
            *serializer, *deserializer, params, quantize, outcome.margin,
            [&](int p) { outcome.progress.push_back(p); });
        return outcome;
    }

    Outcome Reverse(const AlgoParams& params, const std::string& model = "MAX96724") {
        auto serializer = pair.Serializer();
        auto deserializer = pair.Deserializer(model);
        pair.ClearRecords();
        Outcome outcome;
        outcome.margin = 12345;
        outcome.status =
            GMSLAlgo().ReverseMarginAlgo3(*serializer, *deserializer, params, outcome.margin,
                                          [&](int p) { outcome.progress.push_back(p); });
        return outcome;
    }

    test::UsbGmslPair pair;
};

TEST(GMSLAlgoConversionTest, CodesAndAmplitudesConvertBothWays) {
    struct Case {
        int amplitude;
        bool offset;
        int code;
    };
    // Both 410 and 409 land on code 109, so a start between codes is rounded onto one. The table
    // also pins down inputs far outside any sweep, -200 and 1000 mV.
    const Case toCode[] = {
        {410, false, 109}, {409, false, 109},  {50, false, 42},   {50, true, 7},
        {10, true, 127},   {-200, false, 123}, {1000, false, 92},
    };
    GMSLAlgo algo;
    for (const Case& c : toCode) {
        EXPECT_EQ(algo.AmplitudeToCode(c.amplitude, c.offset), c.code)
            << c.amplitude << " mV, offset " << c.offset;
    }
    // Code 109 gives back 409, not 410, so 410 turned into a code and back ends at 409. Codes 0
    // and 127 give the ends of the range, -175 and 505 mV.
    const Case toAmplitude[] = {
        {409, false, 109}, {50, true, 7}, {56, false, 43}, {-175, false, 0}, {505, false, 127},
    };
    for (const Case& c : toAmplitude) {
        EXPECT_EQ(algo.CodeToAmplitude(c.code, c.offset), c.amplitude)
            << "code " << c.code << ", offset " << c.offset;
    }
}

TEST_F(GMSLAlgoTest, IdealForwardLinkHoldsDownToTheStop) {
    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    // All 34 tests from 409 down to 56 mV pass, so the margin is 409 − 56 = 353. The drops between
    // applied amplitudes are 10 or 11 mV because each one is a code's amplitude.
    const Outcome outcome = Forward(kForward);

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.margin, 353);
    std::vector<int> applied = kForwardAmplitudes;
    applied.push_back(409);  // the restore
    EXPECT_EQ(pair.link->ForwardHistory(), applied);
    EXPECT_EQ(outcome.progress, test::SweepProgress(35, 34));
    EXPECT_TRUE(logs.Contains("Test completed successfully down to 56 mV"));
    // The totals below work out to 34 × 2.1 s + 0.1 s = 71.5 s of sleep, 4 + 102 + 3 = 109
    // serializer accesses and 2 + 170 + 2 = 174 deserializer accesses.
    EXPECT_TRUE(logs.Contains(
        "RESULT: Forward Link Margin = 353 mV (Initial 409 mV - Final Passing 56 mV)"));

    // Per test one adapt pulse and the dwell; the restore pulses once more.
    EXPECT_EQ(pair.clock.TotalSlept(), 34 * (milliseconds(100) + seconds(2)) + milliseconds(100));
    // Set-up 4 writes; per test TX code and both replica registers; restore 3 writes.
    EXPECT_EQ(pair.serializer->Accesses().size(), 4u + 34 * 3 + 3);
    // Lock and error check; per test the adapt pulse (2 writes), lock and two error reads; the
    // restore's adapt pulse.
    EXPECT_EQ(pair.deserializer->Accesses().size(), 2u + 34 * 5 + 2);

    // Restored: the initial code, TX control back to 1, the initial replica amplitude.
    EXPECT_EQ(pair.serializer->Bytes(0x14C8, 1), std::vector<uint8_t>{0x6D});
    // 0x6D above is 109, the initial code. 0x14CE returns to 1 after set-up wrote 0x3E to it.
    EXPECT_EQ(pair.serializer->Bytes(0x14CE, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(pair.serializer->Bytes(0x1485, 1), std::vector<uint8_t>{0xC4});
    EXPECT_EQ(pair.serializer->Bytes(0x14C9, 2), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(pair.serializer->Bytes(0x14BA, 1), std::vector<uint8_t>{0x08});
    // 0x0A is the value the adapt pulse ends on, after 0x8A; see the protocol-order test.
    EXPECT_EQ(pair.deserializer->Bytes(0x1403, 1), std::vector<uint8_t>{0x0A});
}

TEST_F(GMSLAlgoTest, ForwardSetUpAndFirstTestTouchTheRegistersInProtocolOrder) {
    // Lock holds at 409 and fails at 398, so the margin is 409 − (398 + 10) = 1. Both the set-up
    // writes and the first test's writes are then on record.
    pair.link->ForwardLockBelow(400);  // the second test loses lock
    ASSERT_EQ(Forward(kForward).margin, 1);

    using W = std::pair<uint32_t, uint8_t>;
    const std::vector<W> serializerWrites = test::Writes(*pair.serializer);
    const std::vector<W> expectedStart = {
        {0x14C9, 0x00}, {0x14CA, 0x00}, {0x14CE, 0x3E}, {0x14BA, 0x08},  // set-up
        {0x14C8, 0x6D}, {0x1485, 0xC4}, {0x1484, 0x00},                  // test 1 at 409 mV
    };
    ASSERT_GE(serializerWrites.size(), expectedStart.size());
    // Only the first seven writes are compared: the four set-up writes, then the TX code 0x6D and
    // the two replica bytes of the 409 mV test.
    EXPECT_EQ(std::vector<W>(serializerWrites.begin(), serializerWrites.begin() + 7),
              expectedStart);

    const std::vector<sim::I2cRegisterMap::Access> des = pair.deserializer->Accesses();
    ASSERT_GE(des.size(), 7u);
    // Lock, initial error check, then the adapt pulse, lock and the two error reads of test 1.
    const uint32_t expectedRegisters[] = {0x001A, 0x0035, 0x1403, 0x1403, 0x001A, 0x0035, 0x0035};
    const bool expectedWrite[] = {false, false, true, true, false, false, false};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(des[i].reg, expectedRegisters[i]) << i;
        EXPECT_EQ(des[i].write, expectedWrite[i]) << i;
    }
    // The adapt pulse writes 0x8A and then 0x0A to 0x1403, which sets and then clears the top bit.
    EXPECT_EQ(des[2].bytes, std::vector<uint8_t>{0x8A});
    EXPECT_EQ(des[3].bytes, std::vector<uint8_t>{0x0A});
}

TEST_F(GMSLAlgoTest, ReplicaAmplitudeFollowsTheAppliedAmplitude) {
    ASSERT_EQ(Forward(kForward).status, 0);
    // Each test writes the TX code, then RLMS85 and the low bit.
    const auto writes = test::Writes(*pair.serializer);
    struct Replica {
        uint8_t high;
        uint8_t low;
    };
    std::map<int, Replica> byAmplitude;
    // Finds each TX-code write that is directly followed by the two replica writes, and keys the
    // pair by that code's amplitude. A later triple at the same amplitude replaces an earlier one.
    for (std::size_t i = 0; i + 2 < writes.size(); ++i) {
        if (writes[i].first == 0x14C8 && writes[i + 1].first == 0x1485 &&
            writes[i + 2].first == 0x1484) {
            byAmplitude[sim::SimGmslSerializer::CodeToMv(writes[i].second)] = {
                writes[i + 1].second, writes[i + 2].second};
        }
    }
    struct Case {
        int amplitude;
        uint8_t high;
        uint8_t low;
    };
    // 355 mV sets the low byte to 0x80, while 409 and 184 do not. Both 184 and 56 mV give
    // 0x83/0x00, so the replica value stops following the amplitude somewhere at or above 184.
    const Case cases[] = {
        {409, 0xC4, 0x00}, {355, 0xB4, 0x80}, {184, 0x83, 0x00}, {56, 0x83, 0x00}};
    for (const Case& c : cases) {
        ASSERT_EQ(byAmplitude.count(c.amplitude), 1u) << c.amplitude;
        EXPECT_EQ(byAmplitude[c.amplitude].high, c.high) << c.amplitude;
        EXPECT_EQ(byAmplitude[c.amplitude].low, c.low) << c.amplitude;
    }
}

TEST_F(GMSLAlgoTest, ForwardFailuresGiveTheMarginBelowTheLastPass) {
    struct Case {
        const char* what;
        std::function<void(sim::SimGmslLink&)> degrade;
        int failingMv;
        const char* reason;
    };
    // Each case names the first failing amplitude in the quantised list, and the expected margin
    // adds one step to it. For example, 195 + 10 = 205 gives 409 − 205 = 204, and a failure at the
    // first test gives 409 − 419 = −10. The sweep still returns 0 in every case.
    const Case cases[] = {
        {"lock below 200", [](sim::SimGmslLink& l) { l.ForwardLockBelow(200); }, 195,
         "[X] Link LOST LOCK (CTRL3 = 0x00)"},
        {"lock below 300", [](sim::SimGmslLink& l) { l.ForwardLockBelow(300); }, 291,
         "[X] Link LOST LOCK (CTRL3 = 0x00)"},
        {"errors below 100", [](sim::SimGmslLink& l) { l.ForwardErrorsBelow(100); }, 98,
         "[X] Errors detected: 20"},
        {"errors below 380", [](sim::SimGmslLink& l) { l.ForwardErrorsBelow(380); }, 377,
         "[X] Errors detected: 20"},
        {"errors at the first test", [](sim::SimGmslLink& l) { l.ForwardErrorsBelow(500); }, 409,
         "[X] Errors detected: 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair per case, because a degradation stays on the link once it is applied.
        test::UsbGmslPair world;
        c.degrade(*world.link);
        sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        auto serializer = world.Serializer();
        auto deserializer = world.Deserializer("MAX96724");
        int margin = 0;
        ASSERT_EQ(GMSLAlgo().ForwardMarginAlgo2(*serializer, *deserializer, kForward, true, margin,
                                                nullptr),
                  0);
        EXPECT_EQ(margin, 409 - (c.failingMv + 10));
        EXPECT_TRUE(logs.Contains(c.reason));
        EXPECT_TRUE(logs.Contains("Failure detected at " + std::to_string(c.failingMv) + " mV"));
        // The restore still ran.
        EXPECT_EQ(world.link->ForwardHistory().back(), 409);
    }
}

TEST_F(GMSLAlgoTest, ReverseIdealLinkAndFailures) {
    {
        sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        // Manual TX is switched on at 250 mV, then 20 tests from 250 down to 60 mV all pass. The
        // margin 200 is 250 − 50.
        const Outcome outcome = Reverse(kReverse);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.margin, 200);
        EXPECT_EQ(outcome.progress, test::SweepProgress(20, 20));
        std::vector<int> applied = {250};  // manual TX switched on at the current amplitude
        for (int mv = 250; mv >= 60; mv -= 10) {
            applied.push_back(mv);
        }
        applied.push_back(250);  // the restore
        EXPECT_EQ(pair.link->ReverseHistory(), applied);
        EXPECT_TRUE(logs.Contains("Setting DES TX Amplitude (RLMS95 = 0x99)..."));
        EXPECT_TRUE(logs.Contains("Setting DES TX Amplitude (RLMS95 = 0x86)..."));
        EXPECT_TRUE(logs.Contains("Test completed successfully down to 50 mV"));
        // 20 × 2.1 s = 42 s; unlike the forward sweep, no extra sleep is added for the restore.
        EXPECT_EQ(pair.clock.TotalSlept(), 20 * (milliseconds(100) + seconds(2)));
        // Lock; set-up: 3 writes and the counter read twice; per test two adapt writes and two
        // counter reads.
        EXPECT_EQ(pair.serializer->Accesses().size(), 1u + 3 + 1 + 20 * 4);
        // Lock, the manual-TX read and write, per test the TX write and lock, the restore.
        EXPECT_EQ(pair.deserializer->Accesses().size(), 1u + 2 + 20 * 2 + 1);
        // Manual TX stays selected at 250 mV; serializer adaptation stays off.
        EXPECT_EQ(pair.deserializer->Bytes(0x1495, 1), std::vector<uint8_t>{0x99});
        EXPECT_EQ(pair.serializer->Bytes(0x1403, 2), (std::vector<uint8_t>{0x00, 0x00}));
        EXPECT_EQ(pair.serializer->Bytes(0x14A4, 1), std::vector<uint8_t>{0x00});
    }
    struct Case {
        std::function<void(sim::SimGmslLink&)> degrade;
        int margin;
    };
    // Lock lost below 125 fails at 120 with 130 as the last pass: 250 − 130 = 120. Errors below
    // 200 fail at 190: 250 − 200 = 50. Errors below 251 fail the first test: 250 − 260 = −10. Lock
    // lost below 55 never triggers because the lowest test is 60, so the ideal 200 stands.
    const Case cases[] = {
        {[](sim::SimGmslLink& l) { l.ReverseLockBelow(125); }, 120},
        {[](sim::SimGmslLink& l) { l.ReverseErrorsBelow(200); }, 50},
        {[](sim::SimGmslLink& l) { l.ReverseErrorsBelow(251); }, -10},
        {[](sim::SimGmslLink& l) { l.ReverseLockBelow(55); }, 200},
    };
    for (const Case& c : cases) {
        test::UsbGmslPair world;
        c.degrade(*world.link);
        auto serializer = world.Serializer();
        auto deserializer = world.Deserializer("MAX96724");
        int margin = 0;
        ASSERT_EQ(
            GMSLAlgo().ReverseMarginAlgo3(*serializer, *deserializer, kReverse, margin, nullptr),
            0);
        EXPECT_EQ(margin, c.margin);
        // Every case, failing or not, leaves 0x1495 at 0x99, the 250 mV setting the ideal run
        // logs.
        EXPECT_EQ(world.deserializer->Bytes(0x1495, 1), std::vector<uint8_t>{0x99});
    }
}

TEST_F(GMSLAlgoTest, ReverseAlwaysStartsAt250) {
    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    AlgoParams params = kReverse;
    // 410 is replaced by 250. The log still reports the requested start, but the first test and
    // the margin use 250.
    params.startMv = 410;
    const Outcome outcome = Reverse(params);
    EXPECT_EQ(outcome.margin, 200);
    EXPECT_TRUE(logs.Contains("Reverse channel must start at 250mV, adjusting from 410 mV"));
    EXPECT_TRUE(logs.Contains("Start: 410 mV"));
    EXPECT_TRUE(logs.Contains("[Test #1] Amplitude: 250 mV"));
}

TEST_F(GMSLAlgoTest, StopAtOrAboveTheStartRunsNoTestButRestores) {
    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    AlgoParams forward = kForward;
    // A stop equal to the quantised start runs no test: the margin is 409 − 419 = −10 and only the
    // restore is applied.
    forward.stopMv = 409;
    const Outcome f = Forward(forward);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.margin, -10);
    EXPECT_TRUE(logs.Contains("Test completed successfully down to 419 mV"));
    EXPECT_FALSE(logs.Contains("[Test #1]"));
    // With no tests, progress jumps straight from 15 to 90.
    EXPECT_EQ(f.progress, (std::vector<int>{5, 10, 15, 90, 100}));
    EXPECT_EQ(pair.link->ForwardHistory(), std::vector<int>{409});  // the restore only

    logs.Clear();
    AlgoParams reverse = kReverse;
    // Stop 300 lies above the fixed 250 start, giving 250 − 300 = −50 while DES TX still ends at
    // 0x99.
    reverse.stopMv = 300;
    const Outcome r = Reverse(reverse);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.margin, -50);
    EXPECT_TRUE(logs.Contains("Test completed successfully down to 300 mV"));
    EXPECT_EQ(pair.deserializer->Bytes(0x1495, 1), std::vector<uint8_t>{0x99});
}

TEST_F(GMSLAlgoTest, UnsupportedChipOrLinkTouchesNoRegister) {
    struct Case {
        std::string model;
        LinkId link;
        std::string message;
    };
    // The model name is matched exactly, so lower case is refused, and an out-of-range link is
    // logged as unknown. Each message is expected twice, once per sweep.
    const Case cases[] = {
        {"MAX9999", LinkId::A, "Unsupported deserializer for link margin algorithm: MAX9999"},
        {"max96724", LinkId::A, "Unsupported deserializer for link margin algorithm: max96724"},
        {"MAX96716A", LinkId::C, "MAX96716A does not support Link C"},
        {"MAX96714", LinkId::B, "MAX96714 does not support Link B"},
        {"MAX96724", static_cast<LinkId>(4), "MAX96724 does not support Link unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        sim::LogCapture logs;
        AlgoParams forward = kForward;
        forward.link = c.link;
        AlgoParams reverse = kReverse;
        reverse.link = c.link;
        const Outcome f = Forward(forward, true, c.model);
        const Outcome r = Reverse(reverse, c.model);
        EXPECT_EQ(f.status, -1);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(f.margin, 12345);
        EXPECT_EQ(r.margin, 12345);
        EXPECT_TRUE(f.progress.empty());
        EXPECT_EQ(logs.Count(c.message), 2);
        EXPECT_TRUE(pair.serializer->Accesses().empty());
        EXPECT_TRUE(pair.deserializer->Accesses().empty());
    }
}

TEST_F(GMSLAlgoTest, EveryLinkOfEveryModelIsSwept) {
    struct Case {
        std::string model;
        int link;
    };
    // Every supported model with each link it accepts. Forward errors below 300 fail at 291,
    // giving 409 − 301 = 108, and reverse lock lost below 125 gives 120, as in the single-link
    // tests.
    const Case cases[] = {{"MAX96714", 0}, {"MAX96716A", 0}, {"MAX96716A", 1}, {"MAX9296A", 1},
                          {"MAX96724", 1}, {"MAX96724", 2},  {"MAX96724", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " link " + std::to_string(c.link));
        test::UsbGmslPair world(c.model, c.link);
        // Lock and errors only show on the chip's registers of that link.
        world.link->ForwardErrorsBelow(300).ReverseLockBelow(125);
        auto serializer = world.Serializer();
        auto deserializer = world.Deserializer(c.model);
        AlgoParams forward = kForward;
        forward.link = static_cast<LinkId>(c.link);
        AlgoParams reverse = kReverse;
        reverse.link = forward.link;
        int margin = 0;
        ASSERT_EQ(GMSLAlgo().ForwardMarginAlgo2(*serializer, *deserializer, forward, true, margin,
                                                nullptr),
                  0);
        EXPECT_EQ(margin, 409 - 301);
        ASSERT_EQ(
            GMSLAlgo().ReverseMarginAlgo3(*serializer, *deserializer, reverse, margin, nullptr), 0);
        EXPECT_EQ(margin, 120);
    }
}

TEST_F(GMSLAlgoTest, UnlockedLinkIsRefusedBeforeAnyWrite) {
    struct Case {
        uint8_t stored;
        bool locked;
        int status;
    };
    // The lock bit alone decides: 0x08 passes, 0xF7 (every other bit) fails.
    const Case cases[] = {{0x00, true, 0}, {0xF7, false, -1}};
    for (const Case& c : cases) {
        test::UsbGmslPair world;
        // The second case loses forward lock below 1000 mV, which is above every start, so both
        // sweeps see 0xF7 at their first lock read and refuse.
        world.deserializer->SetBytes(0x001A, {c.stored});
        if (!c.locked) {
            world.link->ForwardLockBelow(1000);
        }
        sim::LogCapture logs;
        auto serializer = world.Serializer();
        auto deserializer = world.Deserializer("MAX96724");
        // 77 must survive both refused sweeps, since the reverse sweep runs on the same margin
        // after the forward one.
        int margin = 77;
        EXPECT_EQ(GMSLAlgo().ForwardMarginAlgo2(*serializer, *deserializer, kForward, true, margin,
                                                nullptr),
                  c.status);
        EXPECT_EQ(
            GMSLAlgo().ReverseMarginAlgo3(*serializer, *deserializer, kReverse, margin, nullptr),
            c.status);
        if (c.status != 0) {
            EXPECT_EQ(margin, 77);
            EXPECT_TRUE(test::Writes(*world.serializer).empty());
            EXPECT_TRUE(test::Writes(*world.deserializer).empty());
            const std::vector<std::string> texts = logs.Texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(),
                                "Link A not locked (0xF7). Verify link before running."),
                      texts.end());
            EXPECT_NE(std::find(texts.begin(), texts.end(),
                                "Link A not locked initially (CTRL3 = 0xF7)."),
                      texts.end());
            EXPECT_TRUE(logs.Contains("[ForwardMarginAlgo2]["));
            EXPECT_TRUE(logs.Contains("[ReverseMarginAlgo3]["));
        }
    }
}

TEST_F(GMSLAlgoTest, InitialErrorsAreRetriedFiveTimes) {
    {
        // Five forward reads of 3 errors and five reverse reads of 4 use up all five retries. Each
        // read with errors waits 50 ms, and then the sweep returns −1 having written nothing and
        // reported only progress 5.
        pair.link->ScriptForwardErrors({3, 3, 3, 3, 3}).ScriptReverseErrors({4, 4, 4, 4, 4});
        sim::LogCapture logs;
        const Outcome f = Forward(kForward);
        EXPECT_EQ(f.status, -1);
        EXPECT_EQ(f.margin, 12345);
        EXPECT_EQ(f.progress, std::vector<int>{5});
        EXPECT_EQ(pair.clock.Sleeps(), std::vector<KxClock::Duration>(5, milliseconds(50)));
        EXPECT_TRUE(logs.Contains("Retry 1/5: Link A has 3 errors, waiting 50ms..."));
        EXPECT_TRUE(logs.Contains("Retry 5/5: Link A has 3 errors, waiting 50ms..."));
        EXPECT_TRUE(logs.Contains("Link A still has 3 errors after 5 retries"));
        EXPECT_TRUE(test::Writes(*pair.serializer).empty());

        const Outcome r = Reverse(kReverse);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(pair.clock.TotalSlept(), 5 * milliseconds(50));
        EXPECT_TRUE(logs.Contains("Retry 5/5: Serializer has 4 errors, waiting 50ms..."));
        EXPECT_TRUE(logs.Contains("Serializer still has 4 errors after 5 retries"));
        EXPECT_TRUE(test::Writes(*pair.serializer).empty());
        EXPECT_TRUE(test::Writes(*pair.deserializer).empty());
    }
    // Errors that clear on the fifth read let the sweep run.
    pair.link->ScriptForwardErrors({9, 9, 9, 9}).ScriptReverseErrors({9, 9, 9, 9});
    // Four scripted reads of 9 and then a clean fifth read, so both sweeps reach their ideal
    // margins of 353 and 200.
    EXPECT_EQ(Forward(kForward).margin, 353);
    EXPECT_EQ(Reverse(kReverse).margin, 200);
}

TEST_F(GMSLAlgoTest, UnusableParametersAreRefusedOrBounded) {
    // A step of 0 or less never ends: refused before any register access.
    for (int step : {0, -10}) {
        AlgoParams forward = kForward;
        forward.stepMv = step;
        AlgoParams reverse = kReverse;
        reverse.stepMv = step;
        sim::LogCapture logs;
        EXPECT_EQ(Forward(forward).status, -1);
        EXPECT_EQ(Reverse(reverse).status, -1);
        EXPECT_TRUE(pair.serializer->Accesses().empty());
        EXPECT_TRUE(pair.deserializer->Accesses().empty());
        // Each refusal names the sweep that refused, as every other line of the sweeps does.
        std::vector<std::string> refusals;
        // Cuts each matching message at its first ']' to keep just the sweep-name prefix.
        for (const std::string& message : logs.Messages()) {
            if (message.find("Amplitude step must be greater than 0 mV") != std::string::npos) {
                refusals.push_back(message.substr(0, message.find(']') + 1));
            }
        }
        EXPECT_EQ(refusals,
                  (std::vector<std::string>{"[ForwardMarginAlgo2]", "[ReverseMarginAlgo3]"}));
        EXPECT_TRUE(logs.Contains("] Amplitude step must be greater than 0 mV, got " +
                                  std::to_string(step) + " mV."));
    }

    // A step below one code: the quantised amplitude cannot drop, so the sweep holds there.
    AlgoParams fine = kForward;
    // From 409 with a 1 mV step, the next amplitude rounds back to code 109. The history holds one
    // test at 409 plus the restore, and the margin is 0.
    fine.stopMv = 400;
    fine.stepMv = 1;
    const Outcome held = Forward(fine);
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.margin, 0);
    EXPECT_EQ(pair.link->ForwardHistory(), (std::vector<int>{409, 409}));

    // Start and stop closer than one step: one test, progress within bounds.
    AlgoParams close = kForward;
    close.startMv = 60;
    close.stopMv = 55;
    // Unquantised, only 60 is tested, because 50 lies below the stop of 55. The single test
    // reports 85 and progress stays within 0 to 100.
    const Outcome one = Forward(close, false);
    EXPECT_EQ(one.margin, 0);
    EXPECT_EQ(one.progress, (std::vector<int>{5, 10, 15, 85, 90, 100}));

    // Two tests on one step's count: the per-test progress never passes the 90 that follows.
    AlgoParams uneven = kForward;
    uneven.startMv = 60;
    uneven.stopMv = 50;
    // (60 − 50) / 6 counts one step, yet 60 and 54 both lie at or above 50. So two tests run, and
    // both report 85 rather than climbing past 90.
    uneven.stepMv = 6;
    const Outcome two = Forward(uneven, false);
    EXPECT_EQ(two.progress, (std::vector<int>{5, 10, 15, 85, 85, 90, 100}));
    EXPECT_TRUE(std::is_sorted(two.progress.begin(), two.progress.end()));
}

TEST(GmslDeviceTest, UsbDeviceWithoutControlHasNoCamera) {
    sim::LogCapture logs;
    cameraInfo record{};
    record.deviceName = "MAX96717";
    // A null control gives a device with no camera: reads and writes fail with −1, the read target
    // is left untouched, and only the creation failure is logged.
    GmslDevice device(0x40, record, nullptr);
    EXPECT_FALSE(device.HasCamera());
    uint8_t value = 0x5A;
    EXPECT_EQ(device.ReadReg(0x000D, value), -1);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(device.WriteReg(0x14C8, 1), -1);
    const std::vector<std::string> texts = logs.Texts();
    EXPECT_EQ(texts, std::vector<std::string>{"Failed to create UVC camera control."});
    EXPECT_TRUE(logs.Contains("[GmslDevice]["));
}

TEST_F(GMSLAlgoTest, DeviceWithoutChipReadsAsUnlocked) {
    test::UsbGmslPair world;
    // With the deserializer detached from the bus its reads fail, the lock register reads as 0x00,
    // and the forward sweep refuses with −1.
    world.usb.bus->Detach(test::UsbGmslPair::kDeserializer);
    auto serializer = world.Serializer();
    auto deserializer = world.Deserializer("MAX96724");
    uint8_t value = 0x33;
    EXPECT_NE(deserializer->ReadReg(0x000D, value), 0);
    EXPECT_EQ(value, 0x33);
    int margin = 5;
    sim::LogCapture logs;
    EXPECT_EQ(
        GMSLAlgo().ForwardMarginAlgo2(*serializer, *deserializer, kForward, true, margin, nullptr),
        -1);
    EXPECT_TRUE(logs.Contains("Link A not locked (0x00)."));
}

}  // namespace
