// The AP1302 USB camera through the interface functions, over the simulated extension unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxQLICamera.h"
#include "cameras/MakerCameraRigs.h"
#include "profiles/KxZEPIRegister.h"
#include "sim/LogCapture.h"
#include "sim/StoredProfileRecord.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;
using P = KX_ISP_IMAGE_PROPERTIES;
using Flag = KX_OSP_PROFILE_FLAG;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A selector-5 write payload as the extension unit records it: 0x00 marks a write, then register
// and value each big-endian, so Write(0x7000, 0xF800) is 00 70 00 F8 00.
Bytes Write(uint16_t reg, uint16_t value) {
    return {0x00, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)};
}

class QLICamera : public ::testing::Test {
protected:
    // The rig opens an AP1302 USB camera with product id 0821. Clear then drops what Open
    // recorded, so every test starts with empty logs.
    QLICamera() : rig(test::MakeQLIRig("0821")), camera(rig->camera) { Clear(); }

    sim::MakerUsbCameraWorld& World() { return *rig->usb; }
    sim::SimAP1302& Isp() { return *World().ap1302; }

    // Resets every record the tests inspect: node queries, AP1302 and EEPROM accesses, and the
    // virtual clock's sleeps.
    void Clear() {
        World().node->ClearRecords();
        Isp().ClearAccesses();
        World().eepromLow->ClearAccesses();
        clock.ClearSleeps();
    }

    // The AP1302 writes sent through the extension unit's AP1302 selector.
    std::vector<Bytes> Selector5Writes() const {
        // Reads go out on selector 5 with first byte 0x01, so keeping payloads that start with
        // 0x00 leaves the writes alone.
        std::vector<Bytes> writes;
        for (const Bytes& sent : rig->usb->Sent(5)) {
            if (sent.at(0) == 0x00) {
                writes.push_back(sent);
            }
        }
        return writes;
    }

    // The data of the AP1302 writes that began at `reg`, by either path.
    std::vector<Bytes> IspWritesAt(uint32_t reg) { return Isp().WritesAt(reg); }

    void SetUsbFirmware(std::array<uint8_t, 4> version) {
        World().extensionUnit->SetFirmwareVersion(version);
    }

    sim::VirtualClock clock;
    std::unique_ptr<test::MakerCameraRig> rig;
    std::shared_ptr<KxCamera> camera;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Register encodings
// ---------------------------------------------------------------------------------------------

TEST_F(QLICamera, IspPropertiesTravelAsSelector5Payloads) {
    // Each case sets one property, compares the exact selector-5 writes, then reads it back.
    // Fractional properties are fixed-point: brightness -5 is -0.5, times 4096 gives -2048,
    // written 0xF800; backlight -15 is -1.5, times 256 gives -384, written 0xFE80. An exposure
    // time splits into two words: 500000 = 7 × 65536 + 41248.
    struct Case {
        P property;
        int value;  // interface units: real properties times 10
        std::vector<Bytes> payloads;
        int readBack;
    };
    const Case cases[] = {
        {P::ISP_IMAGE_BRIGHTNESS, -5, {Write(0x7000, 0xF800)}, -5},
        {P::ISP_IMAGE_GAMMA, 22, {Write(0x700A, 0x2333)}, 22},
        {P::ISP_IMAGE_SATURATION, 50, {Write(0x7006, 0x5000)}, 50},
        {P::ISP_IMAGE_CONTRAST, -25, {Write(0x7002, 0xD800)}, -25},
        {P::ISP_IMAGE_SHARPNESS, 10, {Write(0x7010, 0x1000)}, 10},
        {P::ISP_IMAGE_DENOISE, -20, {Write(0x700C, 0xE000)}, -20},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, -15, {Write(0x501A, 0xFE80)}, -15},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, 150, {Write(0x501A, 0x0F00)}, 150},
        {P::ISP_IMAGE_PAN, 5, {Write(0x118C, 0x0080)}, 5},
        {P::ISP_IMAGE_TILT, 10, {Write(0x118E, 0x0100)}, 10},
        {P::ISP_IMAGE_ZOOM, 80, {Write(0x1010, 0x0800)}, 80},
        {P::ISP_IMAGE_JPEG_QUALITY, 90, {Write(0x1018, 0x445A)}, 90},
        {P::ISP_IMAGE_WHITEBALANCE_MODE, 1, {Write(0x5100, 0x115F)}, 1},
        {P::ISP_IMAGE_WHITEBALANCE_MODE, 0, {Write(0x5100, 0x1157)}, 0},
        {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, 6500, {Write(0x510A, 0x1964)}, 6500},
        {P::ISP_IMAGE_EXPOSURE_MODE, 1, {Write(0x5002, 0x029C)}, 1},
        {P::ISP_IMAGE_EXPOSURE_MODE, 0, {Write(0x5002, 0x0290)}, 0},
        {P::ISP_IMAGE_EXPOSURE_GAIN, 16, {Write(0x5006, 0x1000)}, 16},
        {P::ISP_IMAGE_EXPOSURE_TIME, 500000, {Write(0x500C, 7), Write(0x500E, 41248)}, 500000},
        {P::ISP_IMAGE_SPECIAL_EFFECT_MODE, 3, {Write(0x1016, 0x0007)}, 3},
        {P::ISP_IMAGE_FLIP_MODE, 2, {Write(0x100C, 0x0002)}, 2},
        {P::ISP_IMAGE_FLICK_MODE, 1, {Write(0x5440, 0x3201)}, 1},
        {P::ISP_IMAGE_FLICK_MODE, 3, {Write(0x5440, 0x000E)}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.property) << " = " << c.value);
        Clear();
        ASSERT_EQ(KxSetISPImageProcessing(camera, c.property, c.value), 0);
        EXPECT_EQ(Selector5Writes(), c.payloads);
        int value = -999;
        int flag = -1;
        ASSERT_EQ(KxGetISPImageProcessing(camera, c.property, value, flag), 0);
        EXPECT_EQ(value, c.readBack);
    }
}

TEST_F(QLICamera, RegisterReadsTakeTheirPartOfTheWord) {
    // The concrete class exposes getters the interface does not, such as GetBacklightCompensation
    // with a double result.
    auto& qli = static_cast<KxQLICamera&>(*camera);
    int value = -7;
    int flag = -1;
    double real = 0;
    Isp().SetWord(0x501A, 0x1080);  // a high byte above 15 is negative
    ASSERT_EQ(qli.GetBacklightCompensation(real, flag), 0);
    // For 0x1080, high byte 16 is taken as 16 - 256 = -240 and low byte 0x80 as 0.5, giving
    // -239.5.
    EXPECT_DOUBLE_EQ(real, -239.5);
    Isp().SetWord(0x100C, 0xFFFE);
    ASSERT_EQ(qli.GetFlip(value, flag), 0);
    // Only the low bits of the flip word count, so 0xFFFE reads as 2.
    EXPECT_EQ(value, 2);
    Isp().SetWord(0x1018, 0x44C8);
    ASSERT_EQ(qli.GetJPEGQuality(value, flag), 0);
    // JPEG quality is the low byte alone: 0x44C8 gives 200.
    EXPECT_EQ(value, 200);
    Isp().SetWord(0x1016, 0x1236);  // effects compare the low nibble
    ASSERT_EQ(qli.GetSpecialEffects(value, flag), 0);
    EXPECT_EQ(value, 2);
    // Codes outside their map leave the caller's value alone.
    value = -7;
    Isp().SetWord(0x5440, 0x320E);  // flicker compares the whole word
    ASSERT_EQ(qli.GetFlickMode(value, flag), 0);
    Isp().SetWord(0x5002, 0x0293);
    ASSERT_EQ(qli.GetExposureMode(value, flag), 0);
    Isp().SetWord(0x5100, 0x1150);
    ASSERT_EQ(qli.GetWhiteBalanceMode(value, flag), 0);
    // All three words fall outside their maps, so value keeps -7 although each call returns 0.
    EXPECT_EQ(value, -7);

    uint8_t byte = 0;
    Isp().SetWord(0x0192, 0x00FF);
    ASSERT_EQ(KxGetCurrentGain(camera, byte), 0);
    EXPECT_EQ(byte, 1);  // a high byte of 0 is the smallest gain
    Isp().SetWord(0x0192, 0x0800);
    ASSERT_EQ(KxGetCurrentGain(camera, byte), 0);
    // Gain, maximum frame rate and frame count are the high byte of their word: 0x0800 gives 8,
    // 0x3C07 gives 60 and 0x2A01 gives 0x2A.
    EXPECT_EQ(byte, 8);
    Isp().SetWord(0x2020, 0x3C07);
    ASSERT_EQ(KxGetMaxFPS(camera, byte), 0);
    EXPECT_EQ(byte, 60);
    Isp().SetWord(0x0002, 0x2A01);
    ASSERT_EQ(KxGetFrameCount(camera, byte), 0);
    EXPECT_EQ(byte, 0x2A);
    uint16_t throughput = 0;
    Isp().SetWord(0x6132, 0x0FFF);
    ASSERT_EQ(KxGetThroughPut(camera, throughput), 0);
    // Throughput is the word shifted right by 6: 0x0FFF gives 0x3F.
    EXPECT_EQ(throughput, 0x3F);
    Clear();
    // Setting shifts left by 6: 0x0401 << 6 is 0x10040, cut to the 16-bit word 0x0040.
    ASSERT_EQ(KxSetThroughPut(camera, 0x0401), 0);
    EXPECT_THAT(Selector5Writes(), ElementsAre(Write(0x6132, 0x0040)));  // 16 bits kept
    uint32_t exposure = 0;
    Isp().SetWord(0x00E8, 0x0001);
    Isp().SetWord(0x00EA, 0x86A0);
    ASSERT_EQ(KxGetCurrentExposure(camera, exposure), 0);
    // Exposure joins two words: 0x0001 × 65536 + 0x86A0 = 100000.
    EXPECT_EQ(exposure, 100000u);
}

// A read is a 5-byte SET_CUR carrying 0x01 and the register, then a 5-byte GET_CUR for the value;
// a write is one query. A failed GET_CUR returns -1 and leaves the output alone.
TEST_F(QLICamera, AP1302AccessIsOneOrTwoSelector5Queries) {
    Isp().SetWord(0x1234, 0xCAFE);
    uint16_t value = 0;
    ASSERT_EQ(KxAP1302I2CRead(camera, 0x1234, value), 0);
    EXPECT_EQ(value, 0xCAFE);
    ASSERT_EQ(KxAP1302I2CWrite(camera, 0x5678, 0xBEEF), 0);
    const auto queries = World().node->ExtensionUnitQueries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].data, (Bytes{0x01, 0x12, 0x34, 0x00, 0x00}));
    EXPECT_EQ(queries[1].query, UVC_GET_CUR);
    EXPECT_EQ(queries[1].size, 5);
    EXPECT_EQ(queries[2].data, Write(0x5678, 0xBEEF));
    EXPECT_EQ(Isp().Word(0x5678), 0xBEEF);

    World().extensionUnit->FailQuery(5, UVC_GET_CUR, EIO);
    value = 7;
    EXPECT_EQ(KxAP1302I2CRead(camera, 0x1234, value), -1);
    EXPECT_EQ(value, 7);
}

// ---------------------------------------------------------------------------------------------
// Frame rate and exposure
// ---------------------------------------------------------------------------------------------

TEST_F(QLICamera, FramePeriodFollowsTheFrameRateInAutoGain) {
    SetUsbFirmware({24, 7, 3, 1});
    struct Case {
        const char* name;
        uint16_t exposureMode;
        uint16_t maxFps;
        std::function<int()> call;
        std::vector<Bytes> payloads;
    };
    // The period is 1000000 / fps microseconds split into two words: 30 fps gives 33333 (high word
    // 0), and 1 fps gives 1000000 = 15 × 65536 + 16960. It is written before the rate in mode
    // 0x0292 and before the mode word when switching to auto gain. It is not written for a rate of
    // 0, in mode 0x0299, or when no rate is set.
    const Case cases[] = {
        {"rate, auto", 0x0299, 0, [&] { return KxSetMaxFPS(camera, 30); }, {Write(0x2020, 0x1E00)}},
        {"rate, paced",
         0x0292,
         0,
         [&] { return KxSetMaxFPS(camera, 30); },
         {Write(0x500C, 0), Write(0x500E, 33333), Write(0x2020, 0x1E00)}},
        {"rate 0, paced",
         0x0292,
         0,
         [&] { return KxSetMaxFPS(camera, 0); },
         {Write(0x2020, 0x0000)}},
        {"auto gain at 30",
         0x0290,
         0x1E00,
         [&] { return KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MODE, 2); },
         {Write(0x500C, 0), Write(0x500E, 33333), Write(0x5002, 0x0299)}},
        {"auto gain at 1",
         0x0290,
         0x0100,
         [&] { return KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MODE, 2); },
         {Write(0x500C, 15), Write(0x500E, 16960), Write(0x5002, 0x0299)}},
        {"auto gain, no rate",
         0x0290,
         0x0000,
         [&] { return KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MODE, 2); },
         {Write(0x5002, 0x0299)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Isp().SetWord(0x5002, c.exposureMode);
        Isp().SetWord(0x2020, c.maxFps);
        Clear();
        ASSERT_EQ(c.call(), 0);
        EXPECT_EQ(Selector5Writes(), c.payloads);
    }

    // A failed period write stops before the rate.
    Isp().SetWord(0x5002, 0x0292);
    // The low period word fails, so KxSetMaxFPS returns -1 before writing 0x2020.
    Isp().FailWritesAt(0x500E);
    Clear();
    EXPECT_EQ(KxSetMaxFPS(camera, 30), -1);
    EXPECT_THAT(IspWritesAt(0x2020), IsEmpty());
}

TEST_F(QLICamera, AutoGainNeedsUsbFirmware240703_01) {
    Isp().SetWord(0x2020, 0x1E00);
    for (auto version : {std::array<uint8_t, 4>{24, 7, 3, 0}, {23, 11, 0, 0}}) {
        SetUsbFirmware(version);
        Clear();
        sim::LogCapture log;
        EXPECT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MODE, 2), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("UVC version not support AE mode AUTO_GAIN"));
        EXPECT_THAT(Selector5Writes(), IsEmpty());
    }
    World().extensionUnit->FailQuery(1, UVC_GET_CUR, EIO);
    Clear();
    EXPECT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MODE, 2), -1);
    EXPECT_THAT(Selector5Writes(), IsEmpty());
}

TEST_F(QLICamera, ExposureLimitsGoThroughTheTunnel) {
    // Each limit is a 32-bit value over two word registers: 1000000 is 0x000F 0x4240, and 70000 is
    // 0x0001 0x1170. They go as tunnel writes on selector 6 to the AP1302 at 0x3D, giving 0x7A as
    // the first byte, not as selector-5 writes.
    ASSERT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MIN_TIME, 1000000), 0);
    ASSERT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MAX_TIME, 70000), 0);
    EXPECT_THAT(IspWritesAt(0x2024), ElementsAre(Bytes{0x00, 0x0F}));
    EXPECT_THAT(IspWritesAt(0x2026), ElementsAre(Bytes{0x42, 0x40}));
    EXPECT_THAT(IspWritesAt(0x2028), ElementsAre(Bytes{0x00, 0x01}));
    EXPECT_THAT(IspWritesAt(0x202A), ElementsAre(Bytes{0x11, 0x70}));
    EXPECT_THAT(Selector5Writes(), IsEmpty());
    const auto tunnel = World().Sent(6);
    ASSERT_EQ(tunnel.size(), 4u);
    EXPECT_EQ(Bytes(tunnel[0].begin(), tunnel[0].begin() + 8),
              (Bytes{0x7A, 0x02, 0x20, 0x24, 0x00, 0x02, 0x00, 0x0F}));

    int value = 0;
    int flag = -1;
    Isp().SetWord(0x5002, 0x029C);  // auto: the limits apply
    ASSERT_EQ(KxGetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MIN_TIME, value, flag), 0);
    EXPECT_EQ(value, 1000000);
    EXPECT_EQ(flag, 0);

    // 0x123456 is beyond the range; nothing goes out.
    Clear();
    sim::LogCapture log;
    // 0x123456 is 1193046, above the maximum of 1000000; the range check comes before any query.
    EXPECT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_EXPOSURE_MIN_TIME, 0x123456), -1);
    EXPECT_THAT(log.Texts(),
                ElementsAre("Exposure Time out of range: 1193046 (valid range: 1 ~ 1000000)"));
    EXPECT_TRUE(World().node->ExtensionUnitQueries().empty());
}

// For each split property, a failing high-word write stops before the low word, and a failing
// low-word write also fails the call.
TEST_F(QLICamera, SplitWritesStopAtTheFirstFailure) {
    struct Case {
        P property;
        uint16_t high;
    };
    for (const Case& c :
         {Case{P::ISP_IMAGE_EXPOSURE_TIME, 0x500C}, Case{P::ISP_IMAGE_EXPOSURE_MIN_TIME, 0x2024},
          Case{P::ISP_IMAGE_EXPOSURE_MAX_TIME, 0x2028}}) {
        SCOPED_TRACE(c.high);
        Isp().FailWritesAt(c.high);
        Clear();
        EXPECT_EQ(KxSetISPImageProcessing(camera, c.property, 5000), -1);
        EXPECT_THAT(IspWritesAt(c.high + 2), IsEmpty());
        Isp().FailWritesAt(c.high, false);
        Isp().FailWritesAt(c.high + 2);
        EXPECT_EQ(KxSetISPImageProcessing(camera, c.property, 5000), -1);
        Isp().FailWritesAt(c.high + 2, false);
    }
}

TEST_F(QLICamera, FlagsFollowTheModeWords) {
    struct Case {
        uint16_t exposureMode;
        int exposureFlag;
        int limitFlag;
        int gainFlag;
    };
    // In every row the limit flag is the opposite of the exposure flag, and the unknown word
    // 0x0293 reads as manual.
    const Case cases[] = {
        {0x0290, 0, 1, 0},  // manual
        {0x029C, 1, 0, 1},  // auto
        {0x0299, 0, 1, 1},  // auto gain
        {0x0293, 0, 1, 0},  // not a mode: manual
    };
    auto& qli = static_cast<KxQLICamera&>(*camera);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureMode);
        Isp().SetWord(0x5002, c.exposureMode);
        int value = 0;
        int flag = -1;
        ASSERT_EQ(qli.GetExposure(value, flag), 0);
        EXPECT_EQ(flag, c.exposureFlag);
        ASSERT_EQ(qli.GetExposureMinimum(value, flag), 0);
        EXPECT_EQ(flag, c.limitFlag);
        ASSERT_EQ(qli.GetExposureMaximum(value, flag), 0);
        EXPECT_EQ(flag, c.limitFlag);
        ASSERT_EQ(qli.GetGain(value, flag), 0);
        EXPECT_EQ(flag, c.gainFlag);
    }
    Isp().SetWord(0x510A, 4500);
    // Only 0x115F sets the temperature flag; 0x1157 and the unknown 0x1150 clear it, and the
    // temperature is returned either way.
    for (auto [word, expected] : {std::pair<uint16_t, int>{0x115F, 1}, {0x1157, 0}, {0x1150, 0}}) {
        Isp().SetWord(0x5100, word);
        int value = 0;
        int flag = -1;
        ASSERT_EQ(qli.GetWhiteBalanceTemperature(value, flag), 0);
        EXPECT_EQ(value, 4500);
        EXPECT_EQ(flag, expected);
    }
    // An unreadable white-balance mode still gives the temperature; an unreadable exposure
    // mode fails the getters whose flag depends on it.
    Isp().SetWord(0x5100, 0x115F);
    Isp().FailReadsAt(0x5100);
    Isp().FailReadsAt(0x5002);
    int value = 0;
    int flag = -1;
    // The white-balance mode read fails, yet the call returns 0 with flag 0.
    EXPECT_EQ(qli.GetWhiteBalanceTemperature(value, flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(qli.GetExposure(value, flag), -1);
    EXPECT_EQ(qli.GetExposureMinimum(value, flag), -1);
    EXPECT_EQ(qli.GetExposureMaximum(value, flag), -1);
    EXPECT_EQ(qli.GetGain(value, flag), -1);
}

// ---------------------------------------------------------------------------------------------
// Timestamp, resets, product check
// ---------------------------------------------------------------------------------------------

TEST_F(QLICamera, TimestampAndSensorFormatComeThroughTheTunnel) {
    // The first four bytes are whole seconds and the last four a binary fraction: 5 plus
    // 0x80000000 / 2^32 = 0.5 gives 5.5.
    Isp().SetBytes(0x6128, {0x00, 0x00, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00});
    float seconds = 0;
    ASSERT_EQ(KxGetTimestamp(camera, seconds), 0);
    EXPECT_FLOAT_EQ(seconds, 5.5f);
    // Width, height and format sit at 0x2000, 0x2002 and 0x2012; format 1 reads as MJPG, as with
    // the MCU's sensor format.
    Isp().SetWord(0x2000, 3840);
    Isp().SetWord(0x2002, 2160);
    Isp().SetWord(0x2012, 0x0001);
    int width = 0;
    int height = 0;
    std::string format;
    ASSERT_EQ(KxGetSensorFormat(camera, width, height, format), 0);
    EXPECT_EQ(width, 3840);
    EXPECT_EQ(height, 2160);
    EXPECT_EQ(format, "MJPG");
}

TEST_F(QLICamera, ResetsSetTheirBitWhileTheSensorWorks) {
    struct Case {
        std::function<int()> reset;
        uint16_t bit;
        const char* refusal;
    };
    // Each reset sets its bit in 0x6126 by read-modify-write and keeps the 0x0001 already there:
    // 0x0100 for the timestamp, 0x0200 for the frame count. In standby it refuses with a log line
    // and writes nothing, and KxGetSensorWorkMode reports STANDBY from the same state.
    const Case cases[] = {
        {[&] { return KxResetTimestamp(camera); }, 0x0100,
         "Fail to reset the Timestamp. Camera is in standby mode."},
        {[&] { return KxResetFrameCount(camera); }, 0x0200,
         "Fail to reset the Frame Count. Camera is in standby mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        Isp().SetAsleep(true, -1);  // 0x601A reads with bit 9 set
        Isp().SetWord(0x6126, 0x0001);
        Clear();
        {
            sim::LogCapture log;
            EXPECT_EQ(c.reset(), -1);
            EXPECT_THAT(log.Texts(), ElementsAre(c.refusal));
            EXPECT_THAT(Selector5Writes(), IsEmpty());
        }
        KX_SENSOR_MODE mode = KX_SENSOR_MODE::WORK;
        ASSERT_EQ(KxGetSensorWorkMode(camera, mode), 0);
        EXPECT_EQ(mode, KX_SENSOR_MODE::STANDBY);

        Isp().SetAsleep(false);
        Clear();
        ASSERT_EQ(c.reset(), 0);
        EXPECT_THAT(Selector5Writes(), ElementsAre(Write(0x6126, 0x0001 | c.bit)));
    }
}

TEST_F(QLICamera, ProductCheckRestartsAnIspThatAnswers) {
    // 0x0000 and 0xFFFF at 0x6002 count as no answer. Any other word makes the check restart the
    // ISP through selector 9, sending 0 then 1, with two 50 ms pauses first among the sleeps. An
    // unreadable 0x6002 sends no restart.
    for (uint16_t word : {uint16_t{0x1234}, uint16_t{0x0000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(word);
        Isp().SetWord(0x6002, word);
        Clear();
        std::string name = "keep";
        std::string color = "keep";
        sim::LogCapture log;
        // No image sensor behind this ISP: the identification itself fails.
        EXPECT_EQ(KxCheckProduct(camera, name, color), -1);
        EXPECT_EQ(name, "keep");
        EXPECT_TRUE(log.Contains("Unknown sensor chip"));
        const bool answers = word != 0x0000 && word != 0xFFFF;
        const std::vector<Bytes> resets = {{0x00}, {0x01}};
        EXPECT_EQ(World().Sent(9), answers ? resets : std::vector<Bytes>{});
        // The restart's two pauses come first.
        const auto sleeps = clock.Sleeps();
        if (answers) {
            ASSERT_GE(sleeps.size(), 2u);
            EXPECT_EQ(sleeps[0], 50ms);
            EXPECT_EQ(sleeps[1], 50ms);
        }
    }
    Isp().FailReadsAt(0x6002);
    Clear();
    std::string name;
    std::string color;
    EXPECT_EQ(KxCheckProduct(camera, name, color), -1);
    EXPECT_TRUE(World().Sent(9).empty());
}

// This camera has no MCU, so MCU, IMU, intrinsics and trigger calls all return -1 without sending
// a query.
TEST_F(QLICamera, McuOperationsAreNotThere) {
    std::string version = "keep";
    KxIntrinsics intrinsics{};
    KX_MCU_TYPE type = KX_MCU_TYPE::KX_MCU_TYPE_TI;
    std::vector<float> data;
    float temperature = 0;
    int value = 0;
    int flag = 0;
    auto& qli = static_cast<KxQLICamera&>(*camera);
    sim::LogCapture log;
    EXPECT_EQ(KxGetZEPSFirmwareVersion(camera, version), -1);
    EXPECT_EQ(KxGetIntrinsics(camera, intrinsics), -1);
    EXPECT_EQ(KxGetMCUType(camera, type), -1);
    EXPECT_EQ(KxEnableIMUMode(camera, KX_IMU_MODE::ISPU), -1);
    EXPECT_EQ(KxGetIMUAccData(camera, data, KX_IMU_SELF_TEST_MODE::NORMAL), -1);
    EXPECT_EQ(KxGetIMUTemperature(camera, temperature), -1);
    EXPECT_EQ(qli.GetTriggerMode(value, flag), -1);
    EXPECT_EQ(qli.SetTriggerMode(1), -1);
    EXPECT_EQ(version, "keep");
    EXPECT_TRUE(World().node->ExtensionUnitQueries().empty());
}

// After KxClose, getters, setters, raw AP1302 reads and rate changes all return -1 and send no
// query.
TEST_F(QLICamera, ClosedCameraSendsNothing) {
    ASSERT_EQ(KxClose(camera), 0);
    int value = 0;
    int flag = 0;
    uint16_t word = 0;
    EXPECT_EQ(KxGetISPImageProcessing(camera, P::ISP_IMAGE_GAMMA, value, flag), -1);
    EXPECT_EQ(KxSetISPImageProcessing(camera, P::ISP_IMAGE_GAMMA, 22), -1);
    EXPECT_EQ(KxAP1302I2CRead(camera, 0x10, word), -1);
    EXPECT_EQ(KxSetMaxFPS(camera, 30), -1);
    EXPECT_TRUE(World().node->ExtensionUnitQueries().empty());
}

// ---------------------------------------------------------------------------------------------
// Camera-stored profile
// ---------------------------------------------------------------------------------------------

TEST_F(QLICamera, StoredProfileNeedsUsbFirmware240703_00) {
    // contentOffset 0x0100 plus contentLen 0x0200 ends at 0x0300, where the stored profile record
    // is placed. Its byte 0 of 0x02 reads back as ENABLED_AND_SAVE.
    KxHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = 0x0100;
    header.contentLen = 0x0200;
    World().eepromLow->SetRecord(0, header);
    World().eepromLow->SetBytes(0x0300, sim::StoredProfileRecord().Byte(0, 0x02).Bytes());

    std::string json = "keep";
    Flag flag = Flag::DISABLED;
    const std::vector<std::function<int()>> operations = {
        [&] { return KxGetOSPProfileConfig(camera, json); },
        [&] { return KxGetOSPProfileFlag(camera, flag); },
        [&] { return KxSetOSPProfileFlag(camera, Flag::ENABLED); },
    };
    SetUsbFirmware({24, 7, 2, 99});
    for (const auto& operation : operations) {
        Clear();
        sim::LogCapture log;
        EXPECT_EQ(operation(), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("OSP profile only support USB firmware version higher "
                                             "than 24.07.03.00."));
        EXPECT_TRUE(World().eepromLow->Accesses().empty());
    }
    // With the version unreadable, each operation fails and logs the version failure, and json is
    // never written.
    World().extensionUnit->FailQuery(1, UVC_GET_CUR, EIO);
    for (const auto& operation : operations) {
        sim::LogCapture log;
        EXPECT_EQ(operation(), -1);
        EXPECT_THAT(log.Texts(), testing::Contains("Get USB firmware version failed."));
    }
    EXPECT_EQ(json, "keep");
    // Error 0 is set before the later version reads, which are expected to succeed.
    World().extensionUnit->FailQuery(1, UVC_GET_CUR, 0);

    // From 24.07.03.00 on, the profile behind the boot data is reached end to end.
    SetUsbFirmware({24, 7, 3, 0});
    ASSERT_EQ(KxGetOSPProfileFlag(camera, flag), 0);
    EXPECT_EQ(flag, Flag::ENABLED_AND_SAVE);
    ASSERT_EQ(KxGetOSPProfileConfig(camera, json), 0);
    EXPECT_THAT(json, testing::HasSubstr("\"ProfileName\""));
    Clear();
    ASSERT_EQ(KxSetOSPProfileFlag(camera, Flag::ENABLED), 0);
    // The flag goes out as one byte on selector 7.
    EXPECT_THAT(World().Sent(7), ElementsAre(Bytes{static_cast<uint8_t>(Flag::ENABLED)}));
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration export and unique id
// ---------------------------------------------------------------------------------------------

namespace {

// Values that tell which chip a record came from.
uint16_t IspValue(uint32_t reg) {
    // XOR with two different constants gives each register distinct values on the two chips, so a
    // record's value shows which chip it came from.
    return static_cast<uint16_t>(reg ^ 0xA5A5);
}
uint16_t EepromValue(uint32_t reg) {
    return static_cast<uint16_t>(reg ^ 0x5A5A);
}

}  // namespace

TEST_F(QLICamera, ExportReadsTheTableRegistersFromTheirChips) {
    // Every even register on both chips gets its tagged value, so any register the export reads
    // has a known answer.
    for (uint32_t reg = 0; reg < 0x10000; reg += 2) {
        Isp().SetWord(reg, IspValue(reg));
        World().eepromLow->SetWord(reg, EepromValue(reg));
    }
    Clear();
    sim::TempDir dir;
    const std::string path = dir.Path() + "/qli.bin";
    ASSERT_EQ(KxExportSensorConfig(camera, path), 0);
    const std::string bytes = ReadFile(path);
    // The file is 571 bytes: a 35-byte head with a 20-byte name field and a 15-byte version field,
    // then 134 records of 4 bytes.
    ASSERT_EQ(bytes.size(), 571u);
    EXPECT_EQ(bytes.substr(0, 35), std::string("QLI-AR0821\0\0\0\0\0\0\0\0\0\0"
                                               "26.5.1\0\0\0\0\0\0\0\0\0",
                                               35));
    std::multimap<uint16_t, bool> records;  // register -> from the header EEPROM
    for (std::size_t at = 35; at + 4 <= bytes.size(); at += 4) {
        const auto* record = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        // Each record is the register little-endian followed by the value big-endian.
        const uint16_t reg = static_cast<uint16_t>(record[0] | record[1] << 8);
        const uint16_t value = static_cast<uint16_t>(record[2] << 8 | record[3]);
        ASSERT_TRUE(value == IspValue(reg) || value == EepromValue(reg)) << reg;
        records.emplace(reg, value == EepromValue(reg));
    }
    EXPECT_EQ(records.size(), 134u);
    // Every field's first register is there, read from the chip its table describes.
    for (const auto& [name, info] : KxZEPIRegister::ISPHeader) {
        auto found = records.equal_range(info.registerAddress);
        ASSERT_NE(found.first, found.second) << name;
        EXPECT_TRUE(std::any_of(found.first, found.second, [](auto& r) { return r.second; }))
            << name;
    }
    for (const auto* table : {&KxZEPIRegister::CameraProfile, &KxZEPIRegister::ISPCtrl}) {
        for (const auto& [name, info] : *table) {
            auto found = records.equal_range(info.registerAddress);
            ASSERT_NE(found.first, found.second) << name;
        }
    }
    // One 2-byte read per record.
    EXPECT_EQ(Isp().Accesses().size() + World().eepromLow->Accesses().size(), 134u);
}

// Three failures are checked: a path in a missing directory, /dev/full where the write fails, and
// an EEPROM that stops answering mid-export. Each returns -1.
TEST_F(QLICamera, ExportFailures) {
    sim::TempDir dir;
    {
        sim::LogCapture log;
        EXPECT_EQ(KxExportSensorConfig(camera, dir.Path() + "/missing/e.bin"), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Fail to write the sensor binary config file. "
                                             "Please ensure the config path is correct."));
    }
    {
        sim::LogCapture log;
        EXPECT_EQ(KxExportSensorConfig(camera, "/dev/full"), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Fail to write binary file."));
    }
    {
        // A chip that stops answering ends the export; the records before stay in the file.
        World().bus->Detach(0x54);
        const std::string path = dir.Path() + "/partial.bin";
        EXPECT_EQ(KxExportSensorConfig(camera, path), -1);
        const std::size_t size = ReadFile(path).size();
        EXPECT_GE(size, 35u);
        EXPECT_LT(size, 571u);
        // What was written is the head plus whole 4-byte records.
        EXPECT_EQ((size - 35) % 4, 0u);
    }
}

// The 20-byte name field holds 19 characters and a terminating zero, so the longer name is cut
// after "QLI-AR0821-WITH-A-L".
TEST_F(QLICamera, ExportCutsALongNameToKeepItsTerminator) {
    cameraInfo record = World().record;
    record.deviceName = "QLI-AR0821-WITH-A-LONG-NAME";
    auto named = std::make_shared<KxQLICamera>(record);
    ASSERT_EQ(named->Open(), 0);
    sim::TempDir dir;
    ASSERT_EQ(KxExportSensorConfig(named, dir.Path() + "/e.bin"), 0);
    EXPECT_EQ(ReadFile(dir.Path() + "/e.bin").substr(0, 20),
              std::string("QLI-AR0821-WITH-A-L\0", 20));
}

// The id is the header's 16 fuse bytes as upper-case hex, read from the EEPROM alone, with no
// selector-5 write and no AP1302 access.
TEST_F(QLICamera, UniqueIdComesFromTheHeaderEeprom) {
    KxHeaderV3 header{};
    header.headerVersion = 3;
    header.fixChecksum = 0x1234;
    for (int i = 0; i < 16; ++i) {
        header.sensorFuseId[i] = static_cast<uint8_t>(0xA0 + i);
    }
    World().eepromLow->SetRecord(0, header);
    Clear();
    std::string uid;
    ASSERT_EQ(KxGetSensorUniqueID(camera, uid), 0);
    EXPECT_EQ(uid, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_THAT(Selector5Writes(), IsEmpty());
    EXPECT_TRUE(Isp().Accesses().empty());
}
