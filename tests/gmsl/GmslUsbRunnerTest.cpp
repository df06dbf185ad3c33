/*
 * Drives KxGMSLMarginAlgo end to end against a simulated maker USB camera whose tunnel bus carries
 * one serializer and one deserializer on a shared link, with virtual time. The fixture opens the
 * camera, clears the bus record, runs the algorithm with an optional progress callback and lists
 * the probed addresses. Tests then check the status, the result fields, the captured log lines and
 * the progress values. Separate tests cover chip discovery on varied address layouts, the logger
 * level during the chip scan through a camera whose reads a function answers, and which cameras
 * the entry point refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroMIPICamera.h"
#include "cameras/KxQLSCamera.h"
#include "core/KxGenericCamera.h"
#include "core/KxLogger.h"
#include "gmsl/GmslChipScan.h"
#include "gmsl/GmslTestWorld.h"
#include "sim/LogCapture.h"

namespace {

// The caller's view of `iterations` ideal iterations.
std::vector<int> RunProgress(int iterations) {
    std::vector<int> values;
    // Each iteration has two phases, a forward sweep then a reverse one, and each phase's own 0 to
    // 100 values are squeezed into an equal share: for one iteration the forward sweep's first 5
    // becomes (0 * 100 + 5) / 2 = 2, its closing 100 becomes 50, and the reverse sweep's 100
    // becomes (100 + 100) / 2 = 100.
    const int phases = 2 * iterations;
    for (int phase = 0; phase < phases; ++phase) {
        // The forward sweep reports 34 tests of 35 steps, so its per-test values run 17, 19, up to
        // 83; the reverse sweep reports 20 of 20, ending at 85.
        for (int p : phase % 2 == 0 ? test::SweepProgress(35, 34) : test::SweepProgress(20, 20)) {
            values.push_back((phase * 100 + p) / phases);
        }
    }
    return values;
}

class GmslUsbRunnerTest : public ::testing::Test {
protected:
    // pair is declared before camera, so it is built first and its USB record exists when the
    // camera is made from it; reordering the members would break this.
    GmslUsbRunnerTest() : camera(std::make_shared<KxQLSCamera>(pair.usb.record)) {}

    void Open() {
        ASSERT_EQ(KxOpen(camera), 0);
        // Dropping the traffic of opening leaves only the run's messages for ProbedAddresses and
        // the no-access checks.
        pair.usb.bus->ClearMessages();
    }

    int Run(int iterations, std::function<void(int)> progress = nullptr) {
        return KxGMSLMarginAlgo(camera, result, iterations, std::move(progress));
    }

    // The addresses that were asked for their chip identifier, in order.
    std::vector<int> ProbedAddresses() const {
        std::vector<int> addresses;
        for (const sim::I2cBus::Message& message : pair.usb.bus->Messages()) {
            // A write of the bytes 0x00 0x0D selects the two-byte register 0x000D before the
            // identifier read, so each such write marks one probed address.
            if (!message.read && message.bytes == std::vector<uint8_t>{0x00, 0x0D}) {
                addresses.push_back(message.address);
            }
        }
        return addresses;
    }

    test::UsbGmslPair pair;
    std::shared_ptr<KxCamera> camera;
    // 7 and 8 are sentinels: tests that expect failure check they survive, showing the run wrote
    // nothing.
    GMSLMarginResult result{7, 8};
};

TEST_F(GmslUsbRunnerTest, IterationCountsBelowOneAreRefusedBeforeAnyChipAccess) {
    Open();
    for (int iterations : {0, -3}) {
        sim::LogCapture logs;
        std::vector<int> progress;
        // Zero and negative counts are refused with -1 before discovery, so no progress value is
        // sent and no bus message appears.
        EXPECT_EQ(Run(iterations, [&](int p) { progress.push_back(p); }), -1);
        EXPECT_EQ(logs.Texts(), std::vector<std::string>{"Iteration count must be greater than 0"});
        EXPECT_TRUE(logs.Contains("[RunGMSLAlgo]["));
        EXPECT_TRUE(progress.empty());
        EXPECT_TRUE(pair.usb.bus->Messages().empty());
        EXPECT_EQ(result.forwardMarginMv, 7);
        EXPECT_EQ(result.reverseMarginMv, 8);
    }
}

TEST_F(GmslUsbRunnerTest, OneIterationMeasuresBothDirections) {
    Open();
    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    std::vector<int> progress;
    ASSERT_EQ(Run(1, [&](int p) { progress.push_back(p); }), 0);

    EXPECT_EQ(result.forwardMarginMv, 353);
    EXPECT_EQ(result.reverseMarginMv, 200);
    EXPECT_EQ(progress, RunProgress(1));
    // 2 is the forward sweep's first 5 halved, 50 the forward sweep's end and 100 the reverse
    // sweep's end.
    EXPECT_EQ(progress.front(), 2);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const std::vector<std::string> info = {
        "Find Deserializer: MAX96724(0x27), Serializer: MAX96717(0x40), Link: A.",
        "Start GMSL link margin algorithm.",
        "Running iteration 1/1.",
        "Start Forward algorithm.",
        "Forward algorithm completed.",
        "Start Reverse algorithm.",
        "Reverse algorithm completed.",
        "GMSL link margin algorithm completed.",
    };
    EXPECT_EQ(logs.Texts(), info);

    // The scan asked every 7-bit address from 0x03 to 0x77 once, in order, and its failed
    // probes printed nothing; the level is back afterwards.
    std::vector<int> expected;
    for (int address = 0x03; address <= 0x77; ++address) {
        expected.push_back(address);
    }
    EXPECT_EQ(ProbedAddresses(), expected);
    EXPECT_FALSE(logs.Contains("Generic I2C Read Fail"));
    // The scan turns logging off while probing; the INFO level in force before the run must be
    // back.
    EXPECT_EQ(KxLogger::GetLogLevel(), KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}

TEST_F(GmslUsbRunnerTest, ProgressSpreadsOverAllIterations) {
    Open();
    std::vector<int> progress;
    ASSERT_EQ(Run(2, [&](int p) { progress.push_back(p); }), 0);
    EXPECT_EQ(progress, RunProgress(2));
    // With four phases the first 5 becomes 5 / 4 = 1, and each phase ends on a quarter: (phase *
    // 100 + 100) / 4 gives 25, 50, 75 and 100.
    EXPECT_EQ(progress.front(), 1);
    for (int boundary : {25, 50, 75, 100}) {
        EXPECT_NE(std::find(progress.begin(), progress.end(), boundary), progress.end());
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(result.forwardMarginMv, 353);

    // Without a progress function nothing is called and the result is the same.
    result = {};
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(result.forwardMarginMv, 353);
    EXPECT_EQ(result.reverseMarginMv, 200);
}

TEST_F(GmslUsbRunnerTest, MarginsAreAveragedWithTruncation) {
    Open();
    // Three iterations; the link degrades as the run goes on. Phases report their "10" at
    // (phase * 100 + 10) / 6.
    bool reverseDegraded = false;
    bool lateDegraded = false;
    ASSERT_EQ(Run(3,
                  [&](int p) {
                      // With six phases the first forward sweep ends at 100 / 6 = 16 and the first
                      // reverse sweep reports 17 then 18, so the reverse errors start inside that
                      // sweep; 68 is (400 + 10) / 6, reached only in the third forward sweep,
                      // after reverse values up to 66 and its own 67.
                      if (!reverseDegraded && p >= 18) {  // first reverse sweep
                          pair.link->ReverseErrorsBelow(251);
                          reverseDegraded = true;
                      }
                      if (!lateDegraded && p >= 68) {  // third forward sweep
                          pair.link->ForwardLockBelow(380).ReverseErrorsBelow(245);
                          lateDegraded = true;
                      }
                  }),
              0);
    // Forward 353, 353, 22; reverse -10, -10, 0.
    EXPECT_EQ(result.forwardMarginMv, 242);
    // Sums are divided by three and truncated toward zero: 728 / 3 = 242 forward, and -20 / 3 =
    // -6, not -7, reverse.
    EXPECT_EQ(result.reverseMarginMv, -6);
}

TEST_F(GmslUsbRunnerTest, FailedLaterIterationLeavesTheResultUntouched) {
    Open();
    sim::LogCapture logs;
    bool cut = false;
    std::vector<int> progress;
    EXPECT_EQ(Run(2,
                  [&](int p) {
                      progress.push_back(p);
                      // 50 appears once in a two-iteration run, as (100 + 100) / 4 at the end of
                      // the first reverse sweep; cutting forward lock there makes the second
                      // iteration's lock check fail.
                      if (!cut && p == 50) {  // the first iteration is complete
                          pair.link->ForwardLockBelow(1000);
                          cut = true;
                      }
                  }),
              -1);
    // A failure in any iteration keeps the earlier iteration's margins from being written, so both
    // sentinels remain.
    EXPECT_EQ(result.forwardMarginMv, 7);
    EXPECT_EQ(result.reverseMarginMv, 8);
    // Nothing past 50 means the second iteration failed before its forward sweep reported its
    // first 5, which would be 51.
    EXPECT_EQ(progress.back(), 50);
    // The sweep's own line is the last word: the run loop adds nothing.
    ASSERT_FALSE(logs.Texts().empty());
    EXPECT_EQ(logs.Texts().back(), "Link A not locked (0x00). Verify link before running.");
    // The second iteration is announced exactly once before it fails.
    EXPECT_EQ(logs.Count("Running iteration 2/2."), 1);
}

TEST(GmslUsbDiscoveryTest, ScanFindsTheChipsOrSaysWhatIsMissing) {
    struct Chip {
        uint8_t address;
        std::string model;  // "MAX96717" for a serializer
    };
    struct Case {
        const char* what;
        std::vector<Chip> chips;
        bool open;
        std::vector<std::string> messages;
    };
    const std::string video = "/dev/video0";
    // The lowest deserializer address wins, and serializers at addresses the link map lacks are
    // skipped: here 0x40 maps to link A, 0x44 to C and 0x46 to D, while 0x10 and 0x41 match
    // nothing.
    const Case cases[] = {
        {"lowest deserializer, lowest mapped serializer",
         {{0x29, "MAX9296A"}, {0x27, "MAX96724"}, {0x42, "MAX96717"}, {0x40, "MAX96717"}},
         true,
         {"Find Deserializer: MAX96724(0x27), Serializer: MAX96717(0x40), Link: A."}},
        {"a serializer below the deserializer and off the map",
         {{0x10, "MAX96717"}, {0x27, "MAX96716A"}, {0x44, "MAX96717"}},
         true,
         {"Find Deserializer: MAX96716A(0x27), Serializer: MAX96717(0x44), Link: C."}},
        {"a deserializer on a low address",
         {{0x04, "MAX96714"}, {0x46, "MAX96717"}},
         true,
         {"Find Deserializer: MAX96714(0x04), Serializer: MAX96717(0x46), Link: D."}},
        {"no mapped serializer",
         {{0x27, "MAX96724"}, {0x41, "MAX96717"}},
         true,
         {"No serializer address matched the link map on USB device " + video + ".",
          "Failed to locate GMSL deserializer/serializer."}},
        {"no deserializer",
         {{0x40, "MAX96717"}},
         true,
         {"No GMSL deserializer found on USB device " + video + ".",
          "Failed to locate GMSL deserializer/serializer."}},
        {"no serializer",
         {{0x27, "MAX96724"}},
         true,
         {"No GMSL serializer (MAX96717) found on USB device " + video + ".",
          "Failed to locate GMSL deserializer/serializer."}},
        {"camera not open",
         {{0x27, "MAX96724"}, {0x40, "MAX96717"}},
         false,
         {"No GMSL deserializer found on USB device " + video + ".",
          "Failed to locate GMSL deserializer/serializer."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimSystem system;
        sim::VirtualClock clock;
        sim::MakerUsbCameraWorld usb =
            sim::AddMakerUsbCamera(system, sim::MakerUsbCamera().Chips(false, false, false));
        // Every link is down, so a run ends at the first lock check, right after discovery.
        for (const Chip& chip : c.chips) {
            // Only MAX96717 becomes a serializer; any other model name becomes a deserializer of
            // that model.
            if (chip.model == "MAX96717") {
                usb.bus->Attach(chip.address, std::make_shared<sim::SimGmslSerializer>());
            } else {
                usb.bus->Attach(chip.address,
                                std::make_shared<sim::SimGmslDeserializer>(chip.model));
            }
        }
        auto camera = std::make_shared<KxQLSCamera>(usb.record);
        // An unopened camera answers no probe, so the deserializer is reported missing first.
        if (c.open) {
            ASSERT_EQ(KxOpen(camera), 0);
        }
        // Capture starts after opening, so only the run's lines are compared.
        sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
        GMSLMarginResult result{7, 8};
        EXPECT_EQ(KxGMSLMarginAlgo(camera, result, 1, nullptr), -1);
        std::vector<std::string> texts = logs.Texts();
        // Only the leading lines are compared; later ones, such as the lock failure after a
        // successful discovery, are cut. A shorter log than expected fails the comparison.
        texts.resize(std::min(texts.size(), c.messages.size()));
        EXPECT_EQ(texts, c.messages);
        EXPECT_EQ(result.forwardMarginMv, 7);
    }
}

// A maker camera whose I2C reads are answered by a function.
class ScriptedCamera : public KxKestroCamera {
public:
    explicit ScriptedCamera(std::function<int(uint8_t, uint8_t*)> answer)
        : KxKestroCamera(cameraInfo{}, 0x48, 0x48), answer(std::move(answer)) {}
    int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* data) override {
        // Only the one-byte read of the two-byte register 0x000D reaches the script; any other
        // read fails with -1.
        if (registerLength != 2 || reg != 0x000D || length != 1) {
            return -1;
        }
        return answer(address, data);
    }
    uint8_t GetSensorFormatDeviceAddr() override { return 0x48; }
    uint16_t GetWidthRegisterAddr() const override { return 0; }
    uint16_t GetHeightRegisterAddr() const override { return 0; }
    uint16_t GetFormatRegisterAddr() const override { return 0; }

    // Public, so the test can swap the script between scans.
    std::function<int(uint8_t, uint8_t*)> answer;
};

TEST(GmslChipScanTest, LoggingIsOffDuringTheScanAndRestoredOnEveryExit) {
    KxLogger::SetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    std::set<KX_LOG_LEVEL> levelsSeen;
    auto identifiers = [&](uint8_t address, uint8_t* id) {
        // Recording the level at each probe shows logging was off throughout the scan.
        levelsSeen.insert(KxLogger::GetLogLevel());
        switch (address) {
            case 0x05:
                *id = 0xBF;
                return 0;  // a serializer below every deserializer
            case 0x30:
                *id = 0x94;
                return 0;
            case 0x31:
                *id = 0xC9;
                return 0;  // a second deserializer: ignored
            case 0x50:
                *id = 0x12;
                return 0;  // something else
            case 0x51:
                *id = 0xBF;
                return -1;  // a failed probe counts for nothing
            case 0x77:
                *id = 0xBF;
                return 0;
            default:
                return -1;
        }
    };
    auto camera = std::make_shared<ScriptedCamera>(identifiers);
    const GmslChipScan::Result found = GmslChipScan::Run(*camera);
    // The scan keeps the lowest deserializer, ignoring 0x31, lists serializers in address order,
    // and drops 0x50's unknown identifier and 0x51's failed probe even though it wrote a
    // serializer identifier.
    EXPECT_EQ(found.deserializerAddress, 0x30);
    EXPECT_EQ(found.deserializerModel, "MAX9296A");
    EXPECT_EQ(found.serializers, (std::vector<uint8_t>{0x05, 0x77}));
    EXPECT_EQ(levelsSeen, std::set<KX_LOG_LEVEL>{KX_LOG_LEVEL::KX_LOG_LEVEL_OFF});
    EXPECT_EQ(KxLogger::GetLogLevel(), KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);

    camera->answer = [](uint8_t address, uint8_t*) -> int {
        if (address == 0x20) {
            throw std::runtime_error("transport gone");
        }
        return -1;
    };
    // An exception from a probe leaves Run, yet the logger level is still restored.
    EXPECT_THROW(GmslChipScan::Run(*camera), std::runtime_error);
    EXPECT_EQ(KxLogger::GetLogLevel(), KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    // Sets the process-wide level back to INFO so later tests do not start at DEBUG.
    KxLogger::SetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}

TEST(GmslEntryTest, OnlyMakerCamerasOnUsbOrMipiAreAccepted) {
    sim::SimSystem system;
    cameraInfo generic{};
    generic.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    generic.deviceName = "Webcam";
    cameraInfo ethernet{};
    ethernet.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_ETHERNET;
    ethernet.deviceName = "GigE";
    struct Case {
        std::shared_ptr<KxCamera> camera;
        std::string message;
        const char* function;
    };
    // A null camera and a non-maker camera are refused with the device name, or a placeholder for
    // null; a maker MIPI camera class on an Ethernet interface passes that check but is refused
    // for its interface, with a function tag in the log.
    const Case cases[] = {
        {nullptr, "<null camera>: Cannot Support this Function: KxGMSLMarginAlgo", nullptr},
        {std::make_shared<KxGenericCamera>(generic),
         "Webcam: Cannot Support this Function: KxGMSLMarginAlgo", nullptr},
        {std::make_shared<KxKestroMIPICamera>(ethernet, 0x1A, 0x1A),
         "Unsupported interface type for GMSL algo.", "[KxGMSLMarginAlgo]["},
    };
    for (const Case& c : cases) {
        sim::LogCapture logs;
        GMSLMarginResult result{7, 8};
        // The callback fails the test if called, so refusal must come before any progress.
        EXPECT_EQ(KxGMSLMarginAlgo(c.camera, result, 1, [](int) { FAIL(); }), -1);
        EXPECT_EQ(logs.Texts(), std::vector<std::string>{c.message});
        if (c.function != nullptr) {
            EXPECT_TRUE(logs.Contains(c.function));
        }
        EXPECT_EQ(result.forwardMarginMv, 7);
        EXPECT_EQ(result.reverseMarginMv, 8);
    }
}

}  // namespace
