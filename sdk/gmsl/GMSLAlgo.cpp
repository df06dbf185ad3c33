/*
 * Measures GMSL link margin by lowering one side's transmit amplitude step by step until the link
 * loses lock or counts errors. The forward test drives the serializer's amplitude and replica
 * settings and watches the deserializer's lock and error registers. The reverse test drives the
 * deserializer's amplitude and watches the serializer's error counter. Per-link deserializer
 * registers come from a table keyed by device name. Each test checks lock and a clear error count,
 * applies settings, sweeps, reports start minus last passing amplitude, then restores the start
 * amplitude.
 */
#include "gmsl/GMSLAlgo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "gmsl/GmslDevice.h"

namespace {

// The deserializer registers of one link. An empty `linkName` marks a chip or link the map
// does not hold.
struct DesLinkRegisters {
    uint16_t lockRegister = 0;         // bit 3 set while locked ("CTRL3")
    uint16_t errorRegister = 0;        // 8-bit decoding-error counter, cleared by reading
    uint16_t txAmplitudeRegister = 0;  // the deserializer's TX amplitude ("RLMS95")
    std::string linkName;
};

using DesRegisterMap = std::map<std::string, std::map<LinkId, DesLinkRegisters>>;

const DesRegisterMap& GetDesRegisterMap() {
    // Never destroyed: a margin test may still read it on another thread while the program ends.
    static const DesRegisterMap& kDesRegisterMap = *new DesRegisterMap{
        {"MAX96714", {{LinkId::A, {0x0013, 0x0022, 0x1495, "A"}}}},
        {"MAX96716A",
         {{LinkId::A, {0x0013, 0x0022, 0x1495, "A"}}, {LinkId::B, {0x5009, 0x0023, 0x1595, "B"}}}},
        {"MAX9296A",
         {{LinkId::A, {0x0013, 0x0022, 0x1495, "A"}}, {LinkId::B, {0x5009, 0x0023, 0x1595, "B"}}}},
        {"MAX96724",
         {{LinkId::A, {0x001A, 0x0035, 0x1495, "A"}},
          {LinkId::B, {0x000A, 0x0036, 0x1595, "B"}},
          {LinkId::C, {0x000B, 0x0037, 0x1695, "C"}},
          {LinkId::D, {0x000C, 0x0038, 0x1795, "D"}}}},
    };
    return kDesRegisterMap;
}

// Looks the deserializer up by its exact device name and then by link. An unknown model, or a link
// the chip lacks, is logged and returns the default entry with an empty linkName. Both tests treat
// that as a refusal before touching any register.
DesLinkRegisters GetDesLinkRegisters(const GmslDevice& device, LinkId link) {
    const std::string& model = device.GetInfo().deviceName;
    const DesRegisterMap& map = GetDesRegisterMap();
    auto chip = map.find(model);
    if (chip == map.end()) {
        KxLogger::error("Unsupported deserializer for link margin algorithm: {}", model);
        return {};
    }
    auto entry = chip->second.find(link);
    if (entry == chip->second.end()) {
        KxLogger::error("{} does not support Link {}", model, LinkText(link));
        return {};
    }
    return entry->second;
}

// Serializer registers.
constexpr uint16_t kSerMainFfe = 0x14C9;        // RLMSC9
constexpr uint16_t kSerReplicaFfe = 0x14CA;     // RLMSCA
constexpr uint16_t kSerTxControl = 0x14CE;      // RLMSCE
constexpr uint16_t kSerMinTuneAmp = 0x14BA;     // RLMSBA
constexpr uint16_t kSerTxAmplitude = 0x14C8;    // RLMSC8
constexpr uint16_t kSerReplicaHigh = 0x1485;    // RLMS85
constexpr uint16_t kSerReplicaLow = 0x1484;     // bit 7
constexpr uint16_t kSerPeriodicAdapt = 0x14A4;  // RLMSA4
constexpr uint16_t kSerEom = 0x1404;            // RLMS4
constexpr uint16_t kSerGlobalAdapt = 0x1403;    // RLMS3
constexpr uint16_t kSerErrorCounter = 0x0022;
// Deserializer register, the same for every link.
constexpr uint16_t kDesGlobalAdapt = 0x1403;

// Both tests read bit 3 of the lock register.
constexpr uint8_t kLockBit = 0x08;
// With these, the initial error check reads up to five times and pauses 50 ms after each nonzero
// read, so a count that never clears fails after 250 ms of pauses.
constexpr int kErrorCheckAttempts = 5;
constexpr auto kErrorRetryPause = std::chrono::milliseconds(50);
// Global adapt is pulsed: enabled, held this long, then disabled.
constexpr auto kAdaptPulse = std::chrono::milliseconds(100);
// The reverse channel always starts at its nominal amplitude.
constexpr int kReverseStartMv = 250;
// Per-test progress stays below the 90 reported once the margin is known, whatever the steps.
constexpr long long kLastTestProgress = 85;

// Saturates instead of wrapping, for values derived from long long sums of user parameters.
int ClampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// A register read into a byte cleared first: a failed read counts as 0.
uint8_t ReadOrZero(const GmslDevice& device, uint16_t reg) {
    uint8_t value = 0;
    device.ReadReg(reg, value);
    return value;
}

struct ReplicaAmplitude {
    int value;
    uint8_t high;  // RLMS85
    uint8_t low;   // register 0x1484: the value's low bit in bit 7
};

// Up to 185 mV the replica setting is fixed at 6. Above that the linear fit is truncated: 300 mV
// gives (300 - 194.6) * 0.568 + 14.8 = 74.67, so 74. That is written as high byte 74 / 2 + 128 =
// 0xA5, with low bit 0 in bit 7 of the other register.
ReplicaAmplitude ReplicaFor(long long amplitudeMv) {
    if (amplitudeMv <= 185) {
        return {6, 0x83, 0x00};
    }
    const int value = static_cast<int>((static_cast<double>(amplitudeMv) - 194.6) * 0.568 + 14.8);
    return {value, static_cast<uint8_t>(value / 2 + 128), static_cast<uint8_t>((value & 1) << 7)};
}

// A step of 0 or less would never end a sweep. Refused in the name of the sweep that calls.
bool UsableStep(const AlgoParams& params, const char* sweep, int line) {
    if (params.stepMv > 0) {
        return true;
    }
    KxLogger::error("[{}][{}] Amplitude step must be greater than 0 mV, got {} mV.", sweep, line,
                    params.stepMv);
    return false;
}

void TraceSweepStart(const AlgoParams& params) {
    KxLogger::trace("[Step 5] Starting amplitude sweep...");
    KxLogger::trace("Start: {} mV", params.startMv);
    KxLogger::trace("Stop:  {} mV", params.stopMv);
    KxLogger::trace("Step:  {} mV", params.stepMv);
    KxLogger::trace("Dwell: {} s", params.dwellSeconds);
}

// Sweep length for progress only: 400 down to 100 in 25 mV steps gives 12. Never less than 1, so
// Progress::Test never divides by 0. The sweep itself may run more or fewer tests.
long long TestCount(long long startMv, long long stopMv, long long stepMv) {
    return std::max<long long>(1, (startMv - stopMv) / stepMv);
}

// Holds the caller's callback and skips reports when it is empty.
class Progress {
public:
    explicit Progress(std::function<void(int)> function) : function_(std::move(function)) {}
    void operator()(long long percent) const {
        if (function_) {
            function_(ClampToInt(percent));
        }
    }
    // Maps test k of `steps` onto 15 to 85: with 12 steps, test 1 reports 15 + 70 / 12 = 20 and
    // test 12 reports 85; extra tests stay at 85.
    void Test(long long k, long long steps) const {
        (*this)(std::min(15 + k * 70 / steps, kLastTestProgress));
    }

private:
    std::function<void(int)> function_;
};

}  // namespace

// Rounds the linear conversion to a 7-bit code: 400 mV gives 574.5 / 5.35 = 107.4, so code 107.
// With offsetLowCodes, codes up to 63 are moved down by 35 before the mask.
int GMSLAlgo::AmplitudeToCode(int amplitudeMv, bool offsetLowCodes) {
    long long code = std::llround((amplitudeMv + 174.5) / 5.35);
    if (offsetLowCodes && code <= 63) {
        code -= 35;
    }
    return static_cast<int>(code & 0x7F);
}

// The inverse of AmplitudeToCode, adding the 35 back to low codes. Code 107 gives 107 * 5.35 -
// 174.5 = 397.95, so 398 mV, and a round trip snaps 400 mV to 398.
int GMSLAlgo::CodeToAmplitude(int code, bool offsetLowCodes) {
    long long value = code;
    if (offsetLowCodes && value <= 63) {
        value += 35;
    }
    return ClampToInt(std::llround(static_cast<double>(value) * 5.35 - 174.5));
}

// Steps the serializer's TX amplitude down from params.startMv toward params.stopMv, stopping at
// the first loss of lock or nonzero error count on the deserializer. With quantizeAmplitude, the
// start and each tested value are snapped to what a code can express, and the margin uses those
// values. Returns -1 only for a bad step, an unknown link, an unlocked link or errors that never
// clear.
int GMSLAlgo::ForwardMarginAlgo2(const GmslDevice& serializer, const GmslDevice& deserializer,
                                 const AlgoParams& params, bool quantizeAmplitude, int& marginMv,
                                 std::function<void(int)> progress) {
    if (!UsableStep(params, __func__, __LINE__)) {
        return -1;
    }
    const DesLinkRegisters registers = GetDesLinkRegisters(deserializer, params.link);
    if (registers.linkName.empty()) {
        return -1;
    }
    const Progress report(std::move(progress));
    const std::string link = LinkText(params.link);

    KxLogger::trace("[Step 1] Checking LOCK status on Deserializer Link {}.", link);
    const uint8_t lock = ReadOrZero(deserializer, registers.lockRegister);
    if ((lock & kLockBit) == 0) {
        KXLOG_ERROR("Link {} not locked (0x{:02X}). Verify link before running.", link, lock);
        return -1;
    }
    KxLogger::trace("[OK] Link {} is LOCKED.", link);
    report(5);

    KxLogger::trace("[Step 2] Checking initial errors on Deserializer Link {}.", link);
    // Each nonzero read pauses before the attempt check, so the fifth failing read still waits 50
    // ms before returning -1.
    for (int attempt = 1;; ++attempt) {
        const uint8_t errors = ReadOrZero(deserializer, registers.errorRegister);
        if (errors == 0) {
            break;
        }
        KxLogger::warn("Retry {}/5: Link {} has {} errors, waiting 50ms...", attempt, link,
                       int{errors});
        kx::SleepFor(kErrorRetryPause);
        if (attempt == kErrorCheckAttempts) {
            KXLOG_ERROR("Link {} still has {} errors after 5 retries", link, int{errors});
            return -1;
        }
    }
    KxLogger::trace("[OK] No initial errors.");
    report(10);
    KxLogger::trace("[Step 3] Link {} is locked and running error free.", link);
    KxLogger::trace("[Step 4] Applying initial settings...");

    // FFE is disabled and TX control set before the sweep; none of these writes is read back.
    KxLogger::trace("a. Disabling SER Main FFE   (RLMSC9 = 0x00)...");
    serializer.WriteReg(kSerMainFfe, 0x00);
    KxLogger::trace("b. Disabling SER Replica FFE (RLMSCA = 0x00)...");
    serializer.WriteReg(kSerReplicaFfe, 0x00);
    KxLogger::trace("c. Enabling Serializer TX Control (RLMSCE = 0x3E)...");
    serializer.WriteReg(kSerTxControl, 0x3E);
    KxLogger::trace("d. Setting Serializer Minimum Tune Amp (RLMSBA = 0x08)...");
    serializer.WriteReg(kSerMinTuneAmp, 0x08);
    KxLogger::trace("[OK] Initial settings applied.");
    report(15);

    TraceSweepStart(params);

    const long long stop = params.stopMv;
    const long long step = params.stepMv;
    // The amplitude a code actually produces, with no low-code offset.
    auto applied = [&](long long amplitude) -> long long {
        return CodeToAmplitude(AmplitudeToCode(ClampToInt(amplitude), false), false);
    };
    long long amplitude = quantizeAmplitude ? applied(params.startMv) : params.startMv;
    const long long initial = amplitude;
    const long long steps = TestCount(amplitude, stop, step);

    bool failed = false;
    // A stop at or above the start skips the sweep.
    if (stop < amplitude) {
        long long lastApplied = amplitude;
        for (long long k = 1;; ++k) {
            // Below one code step the quantised amplitude would come back to the one just
            // tested, and a sweep that cannot go lower has held as far as it can go.
            if (quantizeAmplitude && k > 1 && applied(amplitude) >= lastApplied) {
                break;
            }
            KxLogger::trace("[Test #{}] Amplitude: {} mV", k, amplitude);
            report.Test(k, steps);

            const int code = AmplitudeToCode(ClampToInt(amplitude), false);
            if (quantizeAmplitude) {
                // Later steps subtract from this snapped value, so the sweep follows the codes.
                amplitude = CodeToAmplitude(code, false);
            }
            lastApplied = amplitude;
            KxLogger::trace("TX_Amplitude_Code = {} (0x{:02X})", code, code);
            KxLogger::trace("Setting Serializer TX Amplitude (RLMSC8 = 0x{:02X}))...", code);
            serializer.WriteReg(kSerTxAmplitude, static_cast<uint8_t>(code));

            // Uses the tested, possibly snapped, amplitude, so the replica setting stays paired
            // with the TX code.
            const ReplicaAmplitude replica = ReplicaFor(amplitude);
            KxLogger::trace("Replica amplitude = {}", replica.value);
            serializer.WriteReg(kSerReplicaHigh, replica.high);
            serializer.WriteReg(kSerReplicaLow, replica.low);

            KxLogger::trace("Enabling Deserializer global adapt...");
            deserializer.WriteReg(kDesGlobalAdapt, 0x8A);
            kx::SleepFor(kAdaptPulse);
            deserializer.WriteReg(kDesGlobalAdapt, 0x0A);

            const uint8_t lockNow = ReadOrZero(deserializer, registers.lockRegister);
            if ((lockNow & kLockBit) == 0) {
                KxLogger::trace("[X] Link LOST LOCK (CTRL3 = 0x{:02X})", lockNow);
                failed = true;
                break;
            }
            KxLogger::trace("[OK] Link still LOCKED");
            ReadOrZero(deserializer, registers.errorRegister);  // clears the counter
            KxLogger::trace("Waiting {} s for error observation...", params.dwellSeconds);
            if (params.dwellSeconds > 0) {
                kx::SleepFor(std::chrono::seconds(params.dwellSeconds));
            }
            const uint8_t errors = ReadOrZero(deserializer, registers.errorRegister);
            if (errors != 0) {
                KxLogger::trace("[X] Errors detected: {}", int{errors});
                failed = true;
                break;
            }
            KxLogger::trace("[OK] No errors detected");
            amplitude -= step;
            if (amplitude <= stop) {
                break;
            }
        }
    }

    KxLogger::trace("[Step 6] Calculating Link Margin...");
    // After a failure, amplitude is the one that failed and one step up is taken as passing. After
    // a clean stop or a quantisation break, amplitude sits one step below the last tested value,
    // so the same sum gives that value. Example: start 400, stop 300, step 25, no failure: tests
    // 400, 375, 350 and 325, leaving 300, so passing is 325 and the margin 75.
    const long long passing = amplitude + step;
    if (failed) {
        KxLogger::trace("Failure detected at {} mV", amplitude);
        KxLogger::trace("Last passing amplitude: {} mV", passing);
    } else {
        KxLogger::trace("Test completed successfully down to {} mV", passing);
    }
    marginMv = ClampToInt(initial - passing);
    KxLogger::trace("RESULT: Forward Link Margin = {} mV (Initial {} mV - Final Passing {} mV)",
                    marginMv, initial, passing);
    report(90);

    KxLogger::trace("[Step 7] Restoring Serializer settings to initial {} mV...", initial);
    // Restores the start amplitude's code and sets TX control to 0x01. It then rewrites the
    // replica high byte for that amplitude and pulses global adapt again.
    const int initialCode = AmplitudeToCode(ClampToInt(initial), false);
    KxLogger::trace("a. Restoring TX Amplitude (RLMSC8 = 0x{:02X})...", initialCode);
    serializer.WriteReg(kSerTxAmplitude, static_cast<uint8_t>(initialCode));
    KxLogger::trace("b. Setting RLMSCE = 0x01...");
    serializer.WriteReg(kSerTxControl, 0x01);
    const ReplicaAmplitude replica = ReplicaFor(initial);
    KxLogger::trace("c. Restoring Replica Amplitude (RLMS85 = 0x{:02X}, rep_ampl={})...",
                    replica.high, replica.value);
    serializer.WriteReg(kSerReplicaHigh, replica.high);
    KxLogger::trace("d. Enabling Deserializer global adapt...");
    deserializer.WriteReg(kDesGlobalAdapt, 0x8A);
    kx::SleepFor(kAdaptPulse);
    KxLogger::trace("f. Disabling Deserializer global adapt...");
    deserializer.WriteReg(kDesGlobalAdapt, 0x0A);
    report(100);
    return 0;
}

// Always sweeps from 250 mV, whatever startMv says. Each step drives the link's deserializer TX
// amplitude and is judged by the deserializer's lock bit and the serializer's error counter.
// Return values mirror the forward test.
int GMSLAlgo::ReverseMarginAlgo3(const GmslDevice& serializer, const GmslDevice& deserializer,
                                 const AlgoParams& params, int& marginMv,
                                 std::function<void(int)> progress) {
    if (!UsableStep(params, __func__, __LINE__)) {
        return -1;
    }
    long long amplitude = kReverseStartMv;
    if (params.startMv != kReverseStartMv) {
        KxLogger::warn("Reverse channel must start at 250mV, adjusting from {} mV", params.startMv);
    }
    const DesLinkRegisters registers = GetDesLinkRegisters(deserializer, params.link);
    if (registers.linkName.empty()) {
        return -1;
    }
    const Progress report(std::move(progress));
    const std::string link = LinkText(params.link);

    KxLogger::trace("[Step 1] Checking LOCK status on Deserializer Link {}.", link);
    const uint8_t lock = ReadOrZero(deserializer, registers.lockRegister);
    if ((lock & kLockBit) == 0) {
        KXLOG_ERROR("Link {} not locked initially (CTRL3 = 0x{:02X}).", link, lock);
        return -1;
    }
    KxLogger::trace("[OK] Link {} is LOCKED.", link);
    report(5);

    KxLogger::trace("[Step 2] Checking initial errors on Serializer...");
    // The same five-read retry as the forward test, on the serializer's counter.
    for (int attempt = 1;; ++attempt) {
        const uint8_t errors = ReadOrZero(serializer, kSerErrorCounter);
        if (errors == 0) {
            break;
        }
        KxLogger::warn("Retry {}/5: Serializer has {} errors, waiting 50ms...", attempt,
                       int{errors});
        kx::SleepFor(kErrorRetryPause);
        if (attempt == kErrorCheckAttempts) {
            KXLOG_ERROR("Serializer still has {} errors after 5 retries", int{errors});
            return -1;
        }
    }
    KxLogger::trace("[OK] No initial errors on Serializer");
    report(10);
    KxLogger::trace("[Step 3] Link {} is locked and running error free", link);
    KxLogger::trace("[Step 4] Applying initial settings...");

    KxLogger::trace("a. Turning off Periodic Adapt on Serializer (RLMSA4 = 0x00)...");
    serializer.WriteReg(kSerPeriodicAdapt, 0x00);
    KxLogger::trace("b. Turning off EOM on Serializer (RLMS4 = 0x00)...");
    serializer.WriteReg(kSerEom, 0x00);
    KxLogger::trace("c. Turning off Global Adapt on Serializer (RLMS3 = 0x00)...");
    serializer.WriteReg(kSerGlobalAdapt, 0x00);
    KxLogger::trace("d. Enabling Manual TX on Deserializer Link {} (RLMS95[7] = 1)...", link);
    // Read-modify-write sets only bit 7 of the TX amplitude register, keeping its other bits.
    const uint8_t txControl = ReadOrZero(deserializer, registers.txAmplitudeRegister);
    deserializer.WriteReg(registers.txAmplitudeRegister, static_cast<uint8_t>(txControl | 0x80));
    KxLogger::trace("e. Clear errors on Serializer");
    // Reading the counter clears it, so the sweep starts from zero.
    ReadOrZero(serializer, kSerErrorCounter);
    KxLogger::trace("[OK] Initial settings applied");
    report(15);

    TraceSweepStart(params);

    const long long stop = params.stopMv;
    const long long step = params.stepMv;
    const long long steps = TestCount(kReverseStartMv, stop, step);
    bool failed = false;
    // As in the forward test, a stop at or above 250 mV skips the sweep; the margin is then 250 -
    // stop.
    if (stop < kReverseStartMv) {
        for (long long k = 1;; ++k) {
            KxLogger::trace("[Test #{}] Amplitude: {} mV", k, amplitude);
            report.Test(k, steps);

            // The register takes tens of millivolts in its low six bits under bit 7: 250 mV gives
            // 25, so 0x99. Both 245 and 240 mV give 24, so a step under 10 mV can repeat a
            // setting.
            const long long tenths = amplitude / 10;
            KxLogger::trace("TX_Amplitude_Code = {} (0x{:02X})", tenths, tenths);
            const uint8_t code = static_cast<uint8_t>(0x80 | (tenths & 0x3F));
            KxLogger::trace("Setting DES TX Amplitude (RLMS95 = 0x{:02X})...", code);
            deserializer.WriteReg(registers.txAmplitudeRegister, code);

            KxLogger::trace("Enabling Serializer global adapt...");
            serializer.WriteReg(kSerGlobalAdapt, 0x80);
            kx::SleepFor(kAdaptPulse);
            serializer.WriteReg(kSerGlobalAdapt, 0x00);

            const uint8_t lockNow = ReadOrZero(deserializer, registers.lockRegister);
            if ((lockNow & kLockBit) == 0) {
                KxLogger::trace("[X] Link LOST LOCK (CTRL3 = 0x{:02X}).", lockNow);
                failed = true;
                break;
            }
            KxLogger::trace("[OK] Link still LOCKED");
            ReadOrZero(serializer, kSerErrorCounter);  // clears the counter
            KxLogger::trace("Waiting {} s for error observation...", params.dwellSeconds);
            if (params.dwellSeconds > 0) {
                kx::SleepFor(std::chrono::seconds(params.dwellSeconds));
            }
            const uint8_t errors = ReadOrZero(serializer, kSerErrorCounter);
            if (errors != 0) {
                KxLogger::trace("[X] Errors detected on Serializer: {}", int{errors});
                failed = true;
                break;
            }
            KxLogger::trace("[OK] No errors detected");
            amplitude -= step;
            if (amplitude <= stop) {
                break;
            }
        }
    }

    KxLogger::trace("[Step 6] Calculating Link Margin...");
    // Without a failure the passing amplitude is stop itself. For example, 250 down to 150 in 20
    // mV steps tests 250 to 170 and reports 150, a margin of 100. After a failure it is the
    // failing amplitude plus one step.
    long long passing = stop;
    if (failed) {
        passing = amplitude + step;
        KxLogger::trace("Failure detected at {} mV", amplitude);
        KxLogger::trace("Last passing amplitude: {} mV", passing);
    } else {
        KxLogger::trace("Test completed successfully down to {} mV", passing);
    }
    marginMv = ClampToInt(kReverseStartMv - passing);
    KxLogger::trace("RESULT: Reverse Link Margin = {} mV (Initial {} mV - Final Passing {} mV)",
                    marginMv, kReverseStartMv, passing);
    report(90);

    // Computed at compile time from kReverseStartMv: 25 under bit 7, giving 0x99.
    constexpr uint8_t kStartCode = 0x80 | ((kReverseStartMv / 10) & 0x3F);
    KxLogger::trace("[Step 7] Restoring Deserializer TX Amplitude to {} mV (RLMS95=0x{:02X})...",
                    kReverseStartMv, kStartCode);
    deserializer.WriteReg(registers.txAmplitudeRegister, kStartCode);
    report(100);
    return 0;
}
