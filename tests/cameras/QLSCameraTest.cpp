/*
 * Tests KxQLSCamera against a simulated USB camera whose MCU registers, AP1302 bridge and
 * extension unit the tests can preset, fail and inspect. Each test starts from a camera that the
 * fixture has already opened, with the recorded traffic cleared. It then checks the register words
 * a setter sends, what a getter decodes from preset words, the mode-dependent flags, and the
 * refusals logged for bad input or old firmware. The later tests cover timestamp and counter
 * resets, AP1302 pass-through framing, the binary sensor-config export and the behaviour of a
 * closed camera.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/KxQLSCamera.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SensorConfigFile.h"
#include "sim/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Q = KxQLSCamera;

// Pads `bytes` with zeros up to `size`, so an expected extension-unit payload can be written as
// its meaningful prefix only. The AP1302 tests compare against 256-byte payloads built this way.
Bytes Payload(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// Reads the whole file in binary mode, so embedded NUL bytes in the export header survive the
// comparison. A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A QLS camera over the simulated MCU, opened as the interface opens it.
class QLSCamera : public ::testing::Test {
protected:
    // Builds the simulated device in `system` from `layout` and hands its record to a new camera.
    // It then opens the camera so that each test begins past Open.
    explicit QLSCamera(sim::MakerUsbCamera layout = {})
        : world(sim::AddMakerUsbCamera(system, layout)),
          camera(std::make_shared<KxQLSCamera>(world.record)) {
        // EXPECT rather than ASSERT, because a fatal assertion cannot end the test from a
        // constructor. A failed Open is still reported.
        EXPECT_EQ(camera->Open(), 0);
        // Open's own register and extension-unit traffic is dropped here, so the access counts and
        // write lists checked by a test hold only that test's calls.
        world.mcu->ClearAccesses();
        world.node->ClearRecords();
    }

    // The data of the MCU writes that began at `reg`, acknowledged or not.
    std::vector<Bytes> WritesAt(uint32_t reg) const { return world.mcu->WritesAt(reg); }

    // True if any recorded MCU access since the last clear was a write. The refusal tests use it
    // to prove that nothing reached the device.
    bool AnyMcuWrite() const {
        for (const auto& access : world.mcu->Accesses()) {
            if (access.write) {
                return true;
            }
        }
        return false;
    }

    // Members initialize in declaration order, and `world` is built from `system`, so `system`
    // must stay declared before `world`.
    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    // Shared so the extra cameras some tests build follow the same ownership as the fixture's.
    std::shared_ptr<KxQLSCamera> camera;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------------------------

TEST_F(QLSCamera, FixedPointControlsEncodeAndReadBack) {
    // One row per fixed-point control. `word` is the 16-bit register value expected for `value`,
    // and `readBack` is what the getter returns after that word is stored. `readBack` differs from
    // `value` only where the encoding truncates.
    struct Case {
        const char* name;
        int (Q::*set)(double);
        int (Q::*get)(double&, int&);
        uint16_t reg;
        double value;
        uint16_t word;
        double readBack;
    };
    const Case cases[] = {
        // 4.12 with the offset of each control
        {"brightness -1", &Q::SetBrightness, &Q::GetBrightness, 0x313E, -1.0, 0x0000, -1.0},
        {"brightness 1", &Q::SetBrightness, &Q::GetBrightness, 0x313E, 1.0, 0x2000, 1.0},
        {"contrast 5", &Q::SetContrast, &Q::GetContrast, 0x3144, 5.0, 0xA000, 5.0},
        {"contrast -2.5", &Q::SetContrast, &Q::GetContrast, 0x3144, -2.5, 0x2800, -2.5},
        {"saturation 5", &Q::SetSaturation, &Q::GetSaturation, 0x314A, 5.0, 0x5000, 5.0},
        {"gamma 2.2", &Q::SetGamma, &Q::GetGamma, 0x3150, 2.2, 0x2333, 9011 / 4096.0},
        {"gamma 0.4", &Q::SetGamma, &Q::GetGamma, 0x3150, 0.4, 0x0666, 1638 / 4096.0},
        {"denoise -2", &Q::SetDenoise, &Q::GetDenoise, 0x3156, -2.0, 0x0000, -2.0},
        {"sharpness 2", &Q::SetSharpness, &Q::GetSharpness, 0x315C, 2.0, 0x4000, 2.0},
        // 8.8; backlight compensation stores v + 15
        {"backlight -15", &Q::SetBacklightCompensation, &Q::GetBacklightCompensation, 0x3130, -15.0,
         0x0000, -15.0},
        {"backlight 15", &Q::SetBacklightCompensation, &Q::GetBacklightCompensation, 0x3130, 15.0,
         0x1E00, 15.0},
        {"backlight 0.5", &Q::SetBacklightCompensation, &Q::GetBacklightCompensation, 0x3130, 0.5,
         0x0F80, 0.5},
        {"zoom 1.5", &Q::SetDigitalZoom, &Q::GetDigitalZoom, 0x3168, 1.5, 0x0180, 1.5},
        {"zoom 8", &Q::SetDigitalZoom, &Q::GetDigitalZoom, 0x3168, 8.0, 0x0800, 8.0},
        {"pan 0.5", &Q::SetPan, &Q::GetPan, 0x316E, 0.5, 0x0080, 0.5},
        {"tilt 1", &Q::SetTilt, &Q::GetTilt, 0x3170, 1.0, 0x0100, 1.0},
    };
    // The traced encodings are word = (value + offset) scaled by 4096 for 4.12 or by 256 for 8.8.
    // For brightness 1 with offset 1, (1 + 1) × 4096 = 0x2000. For contrast -2.5 with offset 5,
    // 2.5 × 4096 = 0x2800. For gamma 2.2, 2.2 × 4096 = 9011.2 is truncated to 0x2333, so it reads
    // back as 9011/4096. For backlight 0.5, (0.5 + 15) × 256 = 0x0F80.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so WritesAt sees exactly the one write of this setter.
        world.mcu->ClearAccesses();
        ASSERT_EQ(((*camera).*c.set)(c.value), 0);
        // The word goes out big-endian, high byte first.
        EXPECT_THAT(WritesAt(c.reg),
                    testing::ElementsAre(Bytes{uint8_t(c.word >> 8), uint8_t(c.word & 0xFF)}));
        // The sentinels 99 and 7 differ from every expected result, so the checks below fail if
        // the getter leaves either output untouched.
        double value = 99.0;
        int flag = 7;
        ASSERT_EQ(((*camera).*c.get)(value, flag), 0);
        EXPECT_DOUBLE_EQ(value, c.readBack);
        EXPECT_EQ(flag, 0);
    }
}

// For contrast, 0x1000 is 1.0 in 4.12, and 1.0 - 5 = -4. For saturation, with offset 0, 0x8000
// taken as a signed 16-bit value is -32768, and -32768 / 4096 = -8.
TEST_F(QLSCamera, FixedPointReadsTakeTheOffsetWordAsSigned) {
    // Words below the offset read as negative values; an offset-0 word with its top bit set
    // reads as negative too (the register is a signed 4.12 number once the offset is taken).
    double value = 0;
    int flag = 0;
    world.mcu->SetWord(0x3144, 0x1000);  // contrast: 1 - 5
    ASSERT_EQ(camera->GetContrast(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, -4.0);
    world.mcu->SetWord(0x314A, 0x8000);
    ASSERT_EQ(camera->GetSaturation(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, -8.0);
}

TEST_F(QLSCamera, ModeMapsWriteCodesAndReadIndexes) {
    // The USB firmware version is raised first, because mode index 2 of the exposure mode (auto
    // gain) is refused on older firmware.
    world.extensionUnit->SetFirmwareVersion({24, 7, 3, 1});  // auto gain allowed
    struct Case {
        const char* name;
        int (Q::*set)(int);
        int (Q::*get)(int&, int&);
        uint16_t reg;
        std::vector<uint16_t> codes;
    };
    // `codes[i]` is the register word written for mode index i. The getter maps a stored code back
    // to its index.
    const Case cases[] = {
        {"exposure mode",
         &Q::SetExposureMode,
         &Q::GetExposureMode,
         0x3116,
         {0x0000, 0x000C, 0x0009}},
        {"white balance mode",
         &Q::SetWhiteBalanceMode,
         &Q::GetWhiteBalanceMode,
         0x3136,
         {0x0007, 0x000F}},
        {"special effects",
         &Q::SetSpecialEffects,
         &Q::GetSpecialEffects,
         0x3164,
         {0x0000, 0x0003, 0x0006, 0x0007, 0x000F}},
        {"flick mode",
         &Q::SetFlickMode,
         &Q::GetFlickMode,
         0x317C,
         {0x0000, 0x3201, 0x3C01, 0x000E}},
    };
    for (const Case& c : cases) {
        for (std::size_t index = 0; index < c.codes.size(); ++index) {
            SCOPED_TRACE(testing::Message() << c.name << " " << index);
            world.mcu->ClearAccesses();
            // Setters take the index, never the raw code.
            ASSERT_EQ(((*camera).*c.set)(static_cast<int>(index)), 0);
            const uint16_t code = c.codes[index];
            EXPECT_THAT(WritesAt(c.reg),
                        testing::ElementsAre(Bytes{uint8_t(code >> 8), uint8_t(code & 0xFF)}));
            // The sentinels -5 and 7 show that the getter really overwrote value and flag.
            int value = -5;
            int flag = 7;
            ASSERT_EQ(((*camera).*c.get)(value, flag), 0);
            EXPECT_EQ(value, static_cast<int>(index));
            EXPECT_EQ(flag, 0);
        }
        // A code outside the map leaves the caller's value alone and still succeeds.
        world.mcu->SetWord(c.reg, 0x1234);
        // 0x1234 is in none of the maps, so the getter must leave -5 in place while reporting
        // success and flag 0.
        int value = -5;
        int flag = 7;
        EXPECT_EQ(((*camera).*c.get)(value, flag), 0) << c.name;
        EXPECT_EQ(value, -5) << c.name;
        EXPECT_EQ(flag, 0) << c.name;
    }
}

TEST_F(QLSCamera, WordAndByteRegisters) {
    int value = 0;
    int flag = 0;

    // Gain 16 is sent as the full word 0x0010.
    ASSERT_EQ(camera->SetGain(16), 0);
    EXPECT_THAT(WritesAt(0x3124), testing::ElementsAre(Bytes{0x00, 0x10}));
    world.mcu->SetWord(0x3124, 0x7F20);  // the high byte is not part of the gain
    // Only the low byte is taken, so 0x7F20 reads as 0x20 = 32.
    ASSERT_EQ(camera->GetGain(value, flag), 0);
    EXPECT_EQ(value, 0x20);

    ASSERT_EQ(camera->SetFlip(3), 0);
    ASSERT_EQ(camera->SetJPEGQuality(200), 0);
    ASSERT_EQ(camera->SetWhiteBalanceTemperature(6500), 0);
    EXPECT_THAT(WritesAt(0x3162), testing::ElementsAre(Bytes{0x00, 0x03}));
    EXPECT_THAT(WritesAt(0x3180), testing::ElementsAre(Bytes{0x00, 200}));
    // The temperature is written as a plain word: 6500 = 0x1964.
    EXPECT_THAT(WritesAt(0x3138), testing::ElementsAre(Bytes{0x19, 0x64}));
    // Flip and JPEG quality read the whole word.
    world.mcu->SetWord(0x3162, 0x0102);
    // Unlike the gain, these getters keep the high byte: 0x0102 stays 258 and 0x01F4 reads as 500.
    ASSERT_EQ(camera->GetFlip(value, flag), 0);
    EXPECT_EQ(value, 0x0102);
    world.mcu->SetWord(0x3180, 0x01F4);
    ASSERT_EQ(camera->GetJPEGQuality(value, flag), 0);
    EXPECT_EQ(value, 500);

    // The trigger mode is written as 0x0380 plus the mode, so mode 2 gives 0x0382.
    ASSERT_EQ(camera->SetTriggerMode(2), 0);
    EXPECT_THAT(WritesAt(0x317A), testing::ElementsAre(Bytes{0x03, 0x82}));
    // 0x0383 decodes to mode 3. Every other word listed here decodes to 0, including 0x0390 and
    // 0x037F, which lie just outside that pattern.
    for (auto [word, mode] : {std::pair{0x0383, 3}, {0x0390, 0}, {0x0000, 0}, {0x037F, 0}}) {
        world.mcu->SetWord(0x317A, static_cast<uint16_t>(word));
        value = -1;
        ASSERT_EQ(camera->GetTriggerMode(value, flag), 0);
        EXPECT_EQ(value, mode) << std::hex << word;
    }

    uint8_t fps = 0;
    // FPS is sent in the low byte with a zero high byte.
    ASSERT_EQ(camera->SetMaxFPS(60), 0);
    EXPECT_THAT(WritesAt(0x310A), testing::ElementsAre(Bytes{0x00, 60}));
    // Reading takes the low byte only: 0x051E gives 0x1E = 30.
    world.mcu->SetWord(0x310A, 0x051E);
    ASSERT_EQ(camera->GetMaxFPS(fps), 0);
    EXPECT_EQ(fps, 30);

    uint16_t throughput = 0;
    // Throughput uses the full 16-bit word in both directions.
    ASSERT_EQ(camera->SetThroughPut(0xBEEF), 0);
    EXPECT_THAT(WritesAt(0x3108), testing::ElementsAre(Bytes{0xBE, 0xEF}));
    ASSERT_EQ(camera->GetThroughPut(throughput), 0);
    EXPECT_EQ(throughput, 0xBEEF);

    uint8_t gain = 0;
    // The low byte of 0x3300 is 0, which the getter reports as 1 rather than 0.
    world.mcu->SetWord(0x312E, 0x3300);
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    EXPECT_EQ(gain, 1);  // a low byte of 0 is the smallest gain
    world.mcu->SetWord(0x312E, 0x0008);
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    EXPECT_EQ(gain, 8);
}

TEST_F(QLSCamera, ThirtyTwoBitValuesSpanTwoRegisters) {
    // 0x12345 splits into the high word 0x0001 at 0x3118 and the low word 0x2345 at 0x311A. The
    // high half is written first.
    ASSERT_EQ(camera->SetExposure(0x12345), 0);
    EXPECT_THAT(WritesAt(0x3118), testing::ElementsAre(Bytes{0x00, 0x01}));
    EXPECT_THAT(WritesAt(0x311A), testing::ElementsAre(Bytes{0x23, 0x45}));
    // The bounds keep only bits 16-23 in their high word.
    ASSERT_EQ(camera->SetExposureMinimum(1000000), 0);
    // 1000000 = 0x000F4240, giving the high word 0x000F and the low word 0x4240.
    EXPECT_THAT(WritesAt(0x310C), testing::ElementsAre(Bytes{0x00, 0x0F}));
    EXPECT_THAT(WritesAt(0x310E), testing::ElementsAre(Bytes{0x42, 0x40}));
    // 70000 = 0x00011170, giving the high word 0x0001 and the low word 0x1170.
    ASSERT_EQ(camera->SetExposureMaximum(70000), 0);
    EXPECT_THAT(WritesAt(0x3110), testing::ElementsAre(Bytes{0x00, 0x01}));
    EXPECT_THAT(WritesAt(0x3112), testing::ElementsAre(Bytes{0x11, 0x70}));

    // The four bytes 00 02 80 01 span 0x312A and 0x312C and form 0x00028001 = 0x28001.
    world.mcu->SetBytes(0x312A, {0x00, 0x02, 0x80, 0x01});
    uint32_t current = 0;
    ASSERT_EQ(camera->GetCurrentExposure(current), 0);
    EXPECT_EQ(current, 0x28001u);
    // Two transfers, high half first.
    EXPECT_EQ(world.mcu->ReadsAt(0x312A), 1);
    // One read of each half; a single four-byte transfer would show no read at 0x312C.
    EXPECT_EQ(world.mcu->ReadsAt(0x312C), 1);

    int value = 0;
    int flag = 0;
    // The getter reassembles the two words that SetExposure stored in the simulated registers.
    ASSERT_EQ(camera->GetExposure(value, flag), 0);
    EXPECT_EQ(value, 0x12345);
}

TEST_F(QLSCamera, ExposureWritesFailAtTheFirstFailedWrite) {
    struct Case {
        const char* name;
        int (Q::*set)(int);
        int value;
        uint16_t high;
    };
    const Case cases[] = {
        {"exposure", &Q::SetExposure, 5000, 0x3118},
        {"minimum", &Q::SetExposureMinimum, 5000, 0x310C},
        {"maximum", &Q::SetExposureMaximum, 5000, 0x3110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The high half fails: the low half is not sent.
        world.mcu->ClearAccesses();
        // A failed high-word write makes the setter return -1 before it touches the low register.
        // WritesAt(c.high + 2) therefore records nothing.
        world.mcu->FailWritesAt(c.high);
        EXPECT_EQ(((*camera).*c.set)(c.value), -1);
        EXPECT_TRUE(WritesAt(c.high + 2).empty());
        // The failure is switched off again so it does not leak into the next case or the next
        // half.
        world.mcu->FailWritesAt(c.high, false);
        // The low half fails.
        world.mcu->FailWritesAt(c.high + 2);
        // A failure in the second half is also reported as -1, even though the high half already
        // went out.
        EXPECT_EQ(((*camera).*c.set)(c.value), -1);
        world.mcu->FailWritesAt(c.high + 2, false);
    }
}

TEST_F(QLSCamera, FlagsFollowTheCurrentMode) {
    struct Case {
        uint16_t exposureMode;
        int exposureFlag;
        int boundFlag;
        int gainFlag;
    };
    // Per exposure mode, the flag reported for exposure time, for its two bounds and for gain. In
    // manual mode the bounds flag 1 while exposure and gain flag 0. In auto mode exposure and gain
    // flag 1 and the bounds 0. Auto gain flags only gain and the bounds.
    const Case cases[] = {
        {0x0000, 0, 1, 0},  // manual
        {0x000C, 1, 0, 1},  // auto
        {0x0009, 0, 1, 1},  // auto gain
        {0x1234, 0, 1, 1},  // not a mode: treated as no known mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.exposureMode);
        // Each getter reads the mode register 0x3116 on its own call, so changing the word here
        // changes the flag without any setter.
        world.mcu->SetWord(0x3116, c.exposureMode);
        int value = 0;
        int flag = -1;
        ASSERT_EQ(camera->GetExposure(value, flag), 0);
        EXPECT_EQ(flag, c.exposureFlag);
        ASSERT_EQ(camera->GetExposureMinimum(value, flag), 0);
        EXPECT_EQ(flag, c.boundFlag);
        ASSERT_EQ(camera->GetExposureMaximum(value, flag), 0);
        EXPECT_EQ(flag, c.boundFlag);
        ASSERT_EQ(camera->GetGain(value, flag), 0);
        EXPECT_EQ(flag, c.gainFlag);
    }
    // The white-balance temperature flag follows 0x3136: code 0x0007 flags 0 and code 0x000F flags
    // 1.
    for (auto [mode, expected] : {std::pair<uint16_t, int>{0x0007, 0}, {0x000F, 1}}) {
        world.mcu->SetWord(0x3136, mode);
        int value = 0;
        int flag = -1;
        ASSERT_EQ(camera->GetWhiteBalanceTemperature(value, flag), 0);
        EXPECT_EQ(flag, expected);
    }
}

TEST_F(QLSCamera, UnreadableModeFailsTheExposureGettersAfterStoringTheValue) {
    // The exposure value is preset to 0x00000100 across both halves and the gain to 0x11, while
    // both mode registers are made to fail.
    world.mcu->SetBytes(0x3118, {0x00, 0x00, 0x01, 0x00});
    world.mcu->SetWord(0x3124, 0x0011);
    world.mcu->SetWord(0x3138, 4000);
    world.mcu->FailReadsAt(0x3116);
    world.mcu->FailReadsAt(0x3136);
    int value = 0;
    int flag = 0;
    // The value is stored before the mode is read, so a caller sees 0x100 even though the call
    // returns -1.
    EXPECT_EQ(camera->GetExposure(value, flag), -1);
    EXPECT_EQ(value, 0x100);
    // Gain follows the same order: the value 0x11 is set and then the failed mode read gives -1.
    EXPECT_EQ(camera->GetGain(value, flag), -1);
    EXPECT_EQ(value, 0x11);
}

// Contrasts with the exposure getters: an unreadable white-balance mode is not an error here.
TEST_F(QLSCamera, UnreadableWhiteBalanceModeStillGivesTheTemperature) {
    world.mcu->SetWord(0x3136, 0x000F);  // auto, but unreadable below
    world.mcu->SetWord(0x3138, 4000);
    world.mcu->FailReadsAt(0x3136);
    int value = 0;
    int flag = -1;
    // The stored mode is auto, yet the flag comes back 0, because the failed mode read falls back
    // to 0 and the call still succeeds.
    EXPECT_EQ(camera->GetWhiteBalanceTemperature(value, flag), 0);
    EXPECT_EQ(value, 4000);
    EXPECT_EQ(flag, 0);
}

// Every row sits just outside its range, or is NaN. Each must return -1, log exactly one error,
// and send nothing to the MCU.
TEST_F(QLSCamera, OutOfRangeValuesAreRefusedUnwritten) {
    struct Case {
        std::function<int()> call;
        const char* function;
        const char* message;
    };
    // The lambdas capture `q` by reference, so each calls into the fixture's camera when the loop
    // runs.
    Q& q = *camera;
    const Case cases[] = {
        {[&] { return q.SetExposureMode(3); }, "SetExposureMode",
         "Exposure Mode out of range: 3 (valid range: 0 ~ 2)"},
        {[&] { return q.SetExposure(0); }, "SetExposure",
         "Exposure Time out of range: 0 (valid range: 1 ~ 1000000)"},
        {[&] { return q.SetExposureMinimum(1000001); }, "SetExposureMinimum",
         "Exposure Minimum Time out of range: 1000001 (valid range: 1 ~ 1000000)"},
        {[&] { return q.SetExposureMaximum(0); }, "SetExposureMaximum",
         "Exposure Upper Time out of range: 0 (valid range: 1 ~ 1000000)"},
        {[&] { return q.SetGain(0); }, "SetGain",
         "Exposure Gain out of range: 0 (valid range: 1 ~ 255)"},
        {[&] { return q.SetGain(256); }, "SetGain",
         "Exposure Gain out of range: 256 (valid range: 1 ~ 255)"},
        {[&] { return q.SetBacklightCompensation(15.5); }, "SetBacklightCompensation",
         "Backlight Compensation out of range: 15.5 (valid range: -15 ~ 15)"},
        {[&] { return q.SetWhiteBalanceMode(2); }, "SetWhiteBalanceMode",
         "White Balance Mode out of range: 2 (valid range: 0 ~ 1)"},
        {[&] { return q.SetWhiteBalanceTemperature(2299); }, "SetWhiteBalanceTemperature",
         "White Balance Temperature out of range: 2299 (valid range: 2300 ~ 15000)"},
        {[&] { return q.SetBrightness(-1.1); }, "SetBrightness",
         "Brightness out of range: -1.1 (valid range: -1 ~ 1)"},
        {[&] { return q.SetContrast(5.1); }, "SetContrast",
         "Contrast out of range: 5.1 (valid range: -5 ~ 5)"},
        {[&] { return q.SetSaturation(-0.1); }, "SetSaturation",
         "Saturation out of range: -0.1 (valid range: 0 ~ 5)"},
        {[&] { return q.SetGamma(0.3); }, "SetGamma",
         "Gamma out of range: 0.3 (valid range: 0.4 ~ 7.9)"},
        {[&] { return q.SetDenoise(2.5); }, "SetDenoise",
         "Denoise out of range: 2.5 (valid range: -2 ~ 2)"},
        {[&] { return q.SetSharpness(-3.0); }, "SetSharpness",
         "Sharpness out of range: -3 (valid range: -2 ~ 2)"},
        {[&] { return q.SetFlip(4); }, "SetFlip", "Flip out of range: 4 (valid range: 0 ~ 3)"},
        {[&] { return q.SetSpecialEffects(5); }, "SetSpecialEffects",
         "Special Effects out of range: 5 (valid range: 0 ~ 4)"},
        {[&] { return q.SetDigitalZoom(0.9); }, "SetDigitalZoom",
         "Digital Zoom out of range: 0.9 (valid range: 1 ~ 8)"},
        {[&] { return q.SetPan(1.5); }, "SetPan", "Pan out of range: 1.5 (valid range: 0 ~ 1)"},
        {[&] { return q.SetTilt(-0.5); }, "SetTilt",
         "Tilt out of range: -0.5 (valid range: 0 ~ 1)"},
        {[&] { return q.SetTriggerMode(4); }, "SetTriggerMode",
         "Trigger Mode out of range: 4 (valid range: 0 ~ 3)"},
        {[&] { return q.SetFlickMode(-1); }, "SetFlickMode",
         "Flick Mode out of range: -1 (valid range: 0 ~ 3)"},
        {[&] { return q.SetJPEGQuality(256); }, "SetJPEGQuality",
         "JPEG Quality out of range: 256 (valid range: 0 ~ 255)"},
        {[&] { return q.SetContrast(std::nan("")); }, "SetContrast",
         "Contrast out of range: nan (valid range: -5 ~ 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh capture per case, so the size check counts only that call's log.
        sim::LogCapture log;
        EXPECT_EQ(c.call(), -1);
        // Exactly one entry: a refusal must not also log a generic write failure.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
        // The formatted message begins with "[function][". Texts() holds the message without that
        // prefix.
        EXPECT_THAT(log.Messages()[0], testing::StartsWith(std::string("[") + c.function + "]["));
        EXPECT_EQ(log.Texts()[0], c.message);
    }
    // Checked once after all cases: no refused call sent any MCU write.
    EXPECT_FALSE(AnyMcuWrite());
}

// Auto gain (exposure mode index 2) is accepted only when both the USB firmware and the MCU
// firmware are new enough. An MCU version that cannot be read counts as too old.
TEST_F(QLSCamera, AutoGainNeedsNewEnoughUsbAndMcuFirmware) {
    struct Case {
        std::array<uint8_t, 4> usb;
        std::array<uint8_t, 4> mcu;
        bool mcuReadable;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {{24, 7, 3, 0}, {24, 7, 1, 1}, true, "UVC version not support AE mode AUTO_GAIN"},
        {{24, 7, 3, 1}, {24, 7, 1, 0}, true, "ZEPS version not support AE mode AUTO_GAIN"},
        {{24, 7, 3, 1}, {24, 7, 1, 1}, false, "ZEPS version not support AE mode AUTO_GAIN"},
        {{24, 7, 3, 1}, {24, 7, 1, 1}, true, nullptr},
        {{25, 1, 0, 0}, {25, 0, 0, 0}, true, nullptr},
    };
    for (const Case& c : cases) {
        world.extensionUnit->SetFirmwareVersion(c.usb);
        world.mcu->SetFirmwareVersion(c.mcu);
        // The second argument sets or clears the failure, so only the third row sees an unreadable
        // version at 0x3000.
        world.mcu->FailReadsAt(0x3000, !c.mcuReadable);
        world.mcu->ClearAccesses();
        sim::LogCapture log;
        // A refusal logs its reason and writes nothing. Acceptance writes the auto-gain code
        // 0x0009.
        if (c.refusal != nullptr) {
            EXPECT_EQ(camera->SetExposureMode(2), -1) << c.refusal;
            EXPECT_THAT(log.Texts(), testing::Contains(c.refusal));
            EXPECT_FALSE(AnyMcuWrite());
        } else {
            EXPECT_EQ(camera->SetExposureMode(2), 0);
            EXPECT_THAT(WritesAt(0x3116), testing::ElementsAre(Bytes{0x00, 0x09}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Timestamp, frame counter, work mode
// ---------------------------------------------------------------------------------------------

TEST_F(QLSCamera, TimestampIsSignedSecondsPlusABinaryFraction) {
    // `fraction` is a 32-bit binary fraction of a second. The timestamp is `seconds` + fraction /
    // 2^32, returned as a float.
    struct Case {
        int32_t seconds;
        uint32_t fraction;
        float expected;
    };
    // For example, 5 + 0x80000000/2^32 = 5.5 and -2 + 0x40000000/2^32 = -1.75. The fraction
    // 0xFFFFFFFF is just under 1, and 1000.99999999977 rounds to 1001 in single precision.
    const Case cases[] = {
        {5, 0x80000000u, 5.5f},
        {-2, 0x40000000u, -1.75f},
        {0, 0, 0.0f},
        {1000, 0xFFFFFFFFu, 1001.0f},  // single precision rounds the fraction up
    };
    for (const Case& c : cases) {
        world.mcu->SetTimestamp(c.seconds, c.fraction);
        float seconds = -1;
        ASSERT_EQ(camera->GetTimestamp(seconds), 0);
        EXPECT_FLOAT_EQ(seconds, c.expected);
    }
    world.mcu->SetFrameCount(0xAB);
    uint8_t count = 0;
    ASSERT_EQ(camera->GetFrameCount(count), 0);
    EXPECT_EQ(count, 0xAB);
}

// Each reset is refused while the sensor is in standby, with no read of the command register. In
// work mode the reset sets its own bit in the command word and the matching counter goes to zero.
TEST_F(QLSCamera, ResetsSetTheirBitOnlyWhileTheSensorWorks) {
    struct Case {
        int (Q::*reset)();
        uint8_t bit;
        const char* refusal;
    };
    const Case cases[] = {
        {&Q::ResetTimestamp, 0x01, "Fail to reset the Timestamp. Camera is in standby mode."},
        {&Q::ResetFrameCount, 0x02, "Fail to reset the Frame Count. Camera is in standby mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        world.mcu->SetWorkMode(false);
        // The command word is preset to 0x40 0x5A, so the test can see that the reset keeps the
        // other bits.
        world.mcu->SetBytes(0x3184, {0x40, 0x5A});
        world.mcu->SetTimestamp(3, 7);
        world.mcu->SetFrameCount(9);
        world.mcu->ClearAccesses();
        {
            sim::LogCapture log;
            EXPECT_EQ(((*camera).*c.reset)(), -1);
            EXPECT_THAT(log.Texts(), testing::ElementsAre(c.refusal));
        }
        // Standby is checked before the command word is read, so the refused call leaves no access
        // at 0x3184.
        EXPECT_EQ(world.mcu->ReadsAt(0x3184), 0);
        EXPECT_FALSE(AnyMcuWrite());

        world.mcu->SetWorkMode(true);
        // The reset reads 0x3184, ORs its bit into the high byte and writes the word back. For the
        // timestamp, 0x40 | 0x01 gives 0x41 0x5A.
        ASSERT_EQ(((*camera).*c.reset)(), 0);
        // Read-modify-write keeps the other bits of the command word.
        EXPECT_THAT(WritesAt(0x3184),
                    testing::ElementsAre(Bytes{static_cast<uint8_t>(0x40 | c.bit), 0x5A}));
        float seconds = -1;
        uint8_t count = 0;
        ASSERT_EQ(camera->GetTimestamp(seconds), 0);
        ASSERT_EQ(camera->GetFrameCount(count), 0);
        // Only the counter that belongs to the bit is cleared; the other keeps its preset 3 s or
        // 9.
        EXPECT_EQ(seconds == 0.0f, c.bit == 0x01);
        EXPECT_EQ(count == 0, c.bit == 0x02);
    }
}

TEST_F(QLSCamera, WorkModeIsTheFirstByte) {
    KX_SENSOR_MODE mode = KX_SENSOR_MODE::STANDBY;
    // Only the first byte decides the mode. A second byte of 0xFF with a first byte of 0x00 still
    // reads as STANDBY.
    world.mcu->SetBytes(0x3176, {0x02, 0x00});
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, KX_SENSOR_MODE::WORK);
    world.mcu->SetBytes(0x3176, {0x00, 0xFF});
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, KX_SENSOR_MODE::STANDBY);
}

// ---------------------------------------------------------------------------------------------
// Bootloader mode and the AP1302 behind the MCU
// ---------------------------------------------------------------------------------------------

TEST_F(QLSCamera, BootloaderModeUsesItsOwnSelector) {
    // The bootloader mode is carried on extension-unit selector 12 as a one-byte payload, separate
    // from the selector-6 channel that the AP1302 tests use.
    ASSERT_EQ(camera->SetBSLMode(1), 0);
    EXPECT_EQ(world.extensionUnit->BslMode(), 1);
    EXPECT_THAT(world.Sent(12), testing::ElementsAre(Bytes{0x01}));
    world.extensionUnit->SetBslMode(0);
    uint8_t mode = 9;
    ASSERT_EQ(camera->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 0);
    // A GET_CUR failure on selector 12 with EIO makes GetBSLMode return -1.
    world.extensionUnit->FailQuery(12, UVC_GET_CUR, EIO);
    EXPECT_EQ(camera->GetBSLMode(mode), -1);
}

// AP1302 registers are reached through 256-byte requests on selector 6. The register address sits
// in bytes 4-5 and 0x0002 in bytes 6-7. A write carries its data in bytes 8-9.
TEST_F(QLSCamera, AP1302PassThroughRequestBytes) {
    world.ap1302->SetWord(0x1234, 0xCAFE);
    uint16_t value = 0;
    ASSERT_EQ(camera->AP1302I2CRead(0x1234, value), 0);
    EXPECT_EQ(value, 0xCAFE);
    ASSERT_EQ(camera->AP1302I2CWrite(0x5678, 0xBEEF), 0);
    EXPECT_EQ(world.ap1302->Word(0x5678), 0xBEEF);
    // The read request starts with 0x91 and the write request with 0x90, and both are zero-padded
    // to 256 bytes.
    EXPECT_THAT(world.Sent(6),
                testing::ElementsAre(
                    Payload({0x91, 0x04, 0xF0, 0x00, 0x12, 0x34, 0x00, 0x02}, 256),
                    Payload({0x90, 0x04, 0xF0, 0x00, 0x56, 0x78, 0x00, 0x02, 0xBE, 0xEF}, 256)));
    // A read is one SET_CUR and one GET_CUR of the same size; the write needs no answer.
    const auto queries = world.node->ExtensionUnitQueries();
    // Three queries: the read's SET_CUR, its GET_CUR answer, and the write's single SET_CUR.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1].query, UVC_GET_CUR);
    EXPECT_EQ(queries[1].size, 256);

    // The sensor access of the base class reaches the sensors through this path.
    world.ap1302->AddSensor(0x20, 0x0A56);
    uint16_t chipId = 0;
    // A sensor register read is relayed through the same AP1302 path, so 0x0A56 from the simulated
    // sensor at 0x20 comes back as the chip ID.
    ASSERT_EQ(camera->AP1302SensorRegisterRead(0x20, 0x3000, chipId), 0);
    EXPECT_EQ(chipId, 0x0A56);
}

// The answer names the offset of its data, and the two data bytes must fit inside the 256-byte
// payload.
TEST_F(QLSCamera, AP1302AnswerOffsetMustLieInThePayload) {
    world.ap1302->SetWord(0x0010, 0x1122);
    // Offset 250 puts the data at bytes 254-255, the last that fit, so the read succeeds with
    // whatever those bytes hold.
    world.extensionUnit->CorruptAnswer(6, 1, 250);  // data at 254-255: the last two bytes
    uint16_t value = 0;
    EXPECT_EQ(camera->AP1302I2CRead(0x0010, value), 0);
    EXPECT_EQ(value, 0);  // what the answer holds there
    // Offset 251 would put the data at 255-256, past the end. The read fails, logs the position
    // and leaves `value` at 7.
    world.extensionUnit->CorruptAnswer(6, 1, 251);
    value = 7;
    sim::LogCapture log;
    EXPECT_EQ(camera->AP1302I2CRead(0x0010, value), -1);
    EXPECT_EQ(value, 7);
    EXPECT_THAT(log.Texts(),
                testing::ElementsAre("AP1302 answer places its data at byte 255, outside the "
                                     "256-byte payload"));
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration export
// ---------------------------------------------------------------------------------------------

TEST_F(QLSCamera, ExportWritesTheHeaderAndOneRecordPerRegister) {
    // Every exported MCU register is preset to a distinct word (word × 3 + 7, wrapping at 16
    // bits), and `values` keeps the same map to build the expected file.
    sim::SensorConfigFile::RegisterValues values;
    uint16_t word = 0x0101;
    for (uint16_t reg : sim::SensorConfigFile::McuExportRegisters()) {
        values[reg] = word;
        world.mcu->SetWord(reg, word);
        word = static_cast<uint16_t>(word * 3 + 7);
    }
    sim::TempDir dir;
    const std::string path = dir.Path() + "/export.bin";
    {
        // The file is prefilled with 5000 bytes. The 1275-byte result below proves the export
        // truncates it rather than appending.
        std::ofstream old(path);
        old << std::string(5000, 'x');  // replaced, not appended to
    }
    ASSERT_EQ(camera->ExportSensorConfig(path), 0);
    const std::string bytes = ReadFile(path);
    // 1275 = a 35-byte header + 310 records × 4 bytes, one record per register.
    EXPECT_EQ(bytes.size(), 1275u);
    EXPECT_EQ(bytes, sim::SensorConfigFile::McuExport("QLS-AR0234", values).Bytes());
    // The header is a 20-byte name field then a 15-byte version field, each padded with NUL bytes.
    EXPECT_EQ(bytes.substr(0, 35), std::string("QLS-AR0234\0\0\0\0\0\0\0\0\0\0"
                                               "26.5.1\0\0\0\0\0\0\0\0\0",
                                               35));
    // Every register read once, in the file's order.
    EXPECT_EQ(world.mcu->Accesses().size(), 310u);
}

TEST_F(QLSCamera, ExportCutsALongNameToKeepItsTerminator) {
    // A copy of the fixture's record with a name longer than the 20-byte field.
    cameraInfo record = world.record;
    record.deviceName = "QLS-AR0234-WITH-A-LONG-NAME";
    auto named = std::make_shared<KxQLSCamera>(record);
    ASSERT_EQ(named->Open(), 0);
    sim::TempDir dir;
    ASSERT_EQ(named->ExportSensorConfig(dir.Path() + "/e.bin"), 0);
    // The name is cut to 19 characters, so the field still ends in a NUL.
    EXPECT_EQ(ReadFile(dir.Path() + "/e.bin").substr(0, 20),
              std::string("QLS-AR0234-WITH-A-L\0", 20));
}

TEST_F(QLSCamera, ExportFailures) {
    sim::TempDir dir;
    {
        sim::LogCapture log;
        // A path in a missing directory fails to open, which is logged with this hint about the
        // path.
        EXPECT_EQ(camera->ExportSensorConfig(dir.Path() + "/missing/e.bin"), -1);
        EXPECT_THAT(log.Texts(),
                    testing::ElementsAre("Fail to write the sensor binary config file. "
                                         "Please ensure the config path is correct."));
    }
    {
        // A register that cannot be read stops the export; the records before it stay.
        world.mcu->FailReadsAt(0x5000);
        // The export writes records as it reads. When 0x5000 fails, the 35-byte header and the 4 ×
        // (6 + 72) = 312 bytes of the 78 records read before it remain in the file.
        const std::string path = dir.Path() + "/partial.bin";
        EXPECT_EQ(camera->ExportSensorConfig(path), -1);
        EXPECT_EQ(ReadFile(path).size(), 35u + 4u * (6 + 72));
        world.mcu->FailReadsAt(0x5000, false);
    }
    {
        // Data that never reaches the disk is a failure, not a success.
        sim::LogCapture log;
        // /dev/full accepts the open but fails the write, so success must depend on the write
        // result as well as on opening the file.
        EXPECT_EQ(camera->ExportSensorConfig("/dev/full"), -1);
        EXPECT_THAT(log.Texts(), testing::ElementsAre("Fail to write binary file."));
    }
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile gate, firmware forwarding, closed camera
// ---------------------------------------------------------------------------------------------

TEST_F(QLSCamera, StoredProfileNeedsMcuFirmware240701) {
    // The sentinel shows that a refused call leaves the caller's string as it was.
    std::string json = "untouched";
    KX_OSP_PROFILE_FLAG flag = KX_OSP_PROFILE_FLAG::DISABLED;
    // The byte at 0x4000 is preset, so an operation that got past the version check would have
    // data to act on.
    world.mcu->SetBytes(0x4000, {3});  // a header with a stored profile behind the gate
    const std::vector<std::function<int()>> operations = {
        [&] { return camera->GetOSPProfileConfig(json); },
        [&] { return camera->GetOSPProfileFlag(flag); },
        [&] { return camera->SetOSPProfileFlag(KX_OSP_PROFILE_FLAG::ENABLED); },
    };
    // The three operations share one gate, and each is run through all three firmware states.
    for (const auto& operation : operations) {
        json = "untouched";
        world.mcu->SetFirmwareVersion({24, 7, 0, 9});
        {
            sim::LogCapture log;
            EXPECT_EQ(operation(), -1);
            EXPECT_THAT(log.Texts(),
                        testing::ElementsAre("OSP profile only support ZEPS firmware version "
                                             "higher than 24.07.01.00."));
        }
        // An unreadable version is also a refusal, logged as a version-read failure.
        world.mcu->FailReadsAt(0x3000);
        {
            sim::LogCapture log;
            EXPECT_EQ(operation(), -1);
            EXPECT_THAT(log.Texts(), testing::Contains("Get ZEPI firmware version failed."));
        }
        world.mcu->FailReadsAt(0x3000, false);
        EXPECT_EQ(json, "untouched");
        world.mcu->SetFirmwareVersion({24, 7, 1, 0});
        {
            sim::LogCapture log;
            operation();
            EXPECT_TRUE(log.Empty());  // past the gate
        }
    }
}

TEST_F(QLSCamera, FirmwareServicesComeFromTheMcu) {
    std::string version;
    // The default simulated MCU version is formatted as two digits per field, joined by dots.
    ASSERT_EQ(camera->GetZEPSFirmwareVersion(version), 0);
    EXPECT_EQ(version, "24.07.01.01");
    // Type code 1 maps to KX_MCU_TYPE_NXP.
    world.mcu->SetMcuType(1);
    KX_MCU_TYPE type = KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
    ASSERT_EQ(camera->GetMCUType(type), 0);
    EXPECT_EQ(type, KX_MCU_TYPE::KX_MCU_TYPE_NXP);
}

TEST_F(QLSCamera, ClosedCameraSendsNothing) {
    // After Close, every call below must fail without touching the device, including calls that
    // would go through the AP1302, the bootloader selector or the MCU.
    camera->Close();
    int value = 0;
    int flag = 0;
    uint16_t word = 0;
    uint8_t mode = 0;
    std::string version = "untouched";
    EXPECT_EQ(camera->GetGain(value, flag), -1);
    EXPECT_EQ(camera->SetContrast(1.0), -1);
    EXPECT_EQ(camera->AP1302I2CRead(0x10, word), -1);
    EXPECT_EQ(camera->AP1302I2CWrite(0x10, 1), -1);
    EXPECT_EQ(camera->GetBSLMode(mode), -1);
    EXPECT_EQ(camera->GetZEPSFirmwareVersion(version), -1);
    EXPECT_EQ(version, "untouched");
    // No extension-unit query at all reached the node once the camera was closed.
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
}
