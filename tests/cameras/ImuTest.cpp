// The IMU operations of the MCU families, one suite run on the USB (QLS) and MIPI (ZEPS) camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/KxQLSCamera.h"
#include "cameras/KxZEPSCamera.h"
#include "cameras/MakerCameraRigs.h"
#include "sim/LogCapture.h"
#include "sim/VirtualClock.h"

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

using Bytes = std::vector<uint8_t>;
using Mode = KX_IMU_MODE;
using SelfTest = KX_IMU_SELF_TEST_MODE;
using Product = KX_CAMERA_PRODUCT_TYPE;
using Duration = KxClock::Duration;

// Each test runs once for every MCU family. A rig built for the ZEPM product with sensor "0234" is
// the default, and tests that need another board call Build again.
class Imu : public ::testing::TestWithParam<test::McuFamily> {
protected:
    void SetUp() override { Build(Product::KXCAM_PRODUCT_TYPE_ZEPM); }

    void Build(Product type) {
        rig = GetParam().make(type, "0234");
        // Drops the sleeps made while the rig was built, so Waits() shows only those of the call
        // under test.
        clock.ClearSleeps();
    }

    KxKestroCamera& Camera() { return *rig->camera; }
    sim::SimMcu& Mcu() { return rig->Mcu(); }

    std::vector<Bytes> WritesAt(uint32_t reg) { return Mcu().WritesAt(reg); }

    // True if any recorded MCU access was a write.
    bool AnyWrite() {
        for (const auto& access : Mcu().Accesses()) {
            if (access.write) {
                return true;
            }
        }
        return false;
    }

    // The protocol's waits, without the pauses the MIPI transport makes around each transfer.
    std::vector<Duration> Waits() const {
        std::vector<Duration> waits;
        for (Duration sleep : clock.Sleeps()) {
            // Pauses under 100 ms belong to the transport and are dropped, so both families give
            // the same list.
            if (sleep >= 100ms) {
                waits.push_back(sleep);
            }
        }
        return waits;
    }

    // Call this after setting up MCU bytes, so the setup writes and sleeps do not count toward the
    // checks.
    void Reset() {
        Mcu().ClearAccesses();
        clock.ClearSleeps();
    }

    sim::VirtualClock clock;
    std::unique_ptr<test::MakerCameraRig> rig;
};

std::string FamilyName(const testing::TestParamInfo<test::McuFamily>& info) {
    return info.param.name;
}

// Packs each word big-endian, most significant byte first: 0x12340001 becomes 12 34 00 01.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes bytes;
    for (uint32_t word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

}  // namespace

// The ZEPS product type is built without an IMU. Each call returns -1 and logs exactly one error,
// and none of them reaches the MCU or sleeps.
TEST_P(Imu, BoardsWithoutAnImuAreRefusedWithoutATransfer) {
    Build(Product::KXCAM_PRODUCT_TYPE_ZEPS);
    std::vector<float> data;
    KxImuIspu ispu{};
    IMUSelfTest selfTest{};
    float value = 0;
    KxKestroCamera& c = Camera();
    const struct {
        std::function<int()> call;
        std::string message;
    } cases[] = {
        {[&] { return c.EnableIMUMode(Mode::ISPU); },
         "Reset IMU mode is not supported on this device."},
        {[&] { return c.RebootIMUMode(Mode::ISPU); },
         "Reset IMU mode is not supported on this device."},
        {[&] { return c.GetIMUAccData(data, SelfTest::NORMAL); },
         "Get IMU Accelerometer Data is not supported on this device."},
        {[&] { return c.GetIMUGyrData(data, SelfTest::NORMAL); },
         "Get IMU Gyroscope is not supported on this device."},
        {[&] { return c.EnableIMUSelfTestMode(SelfTest::POSITIVE); },
         "Get IMU Gyroscope is not supported on this device."},
        {[&] { return c.GetIMUSelfTestData(selfTest); },
         "Get IMU Gyroscope is not supported on this device."},
        {[&] { return c.GetISPUData(ispu); }, "Get ISPU data is not supported on this device."},
        {[&] { return c.GetIMUTemperature(value); },
         "Get IMU Temperature is not supported on this device."},
        {[&] { return c.GetIMUSensorTime(value); }, GetParam().sensorTimeRefusal},
    };
    // A fresh LogCapture for each call lets the check of exactly one entry cover that call alone.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        sim::LogCapture log;
        EXPECT_EQ(test.call(), -1);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
        EXPECT_EQ(log.Texts()[0], test.message);
    }
    EXPECT_TRUE(Mcu().Accesses().empty());
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(Waits().empty());
}

TEST_P(Imu, ModeHandshakeWaitsForTheReadyByte) {
    struct Case {
        Mode mode;
        int ackReads;  // -1: never
        Bytes command;
        int result;
        int statusReads;
    };
    // ackReads counts the status reads that come back not ready. The handshake reads the status at
    // most 12 times, the first try plus 11 retries. With an ack after 11 reads, the 12th read is
    // ready and the call succeeds. With 12 or never, the call fails.
    const Case cases[] = {
        {Mode::ISPU, 0, {0x00, 0x01}, 0, 1},    {Mode::SELF_TEST, 3, {0x00, 0x08}, 0, 4},
        {Mode::ISPU, 11, {0x00, 0x01}, 0, 12},  // ready at the last read
        {Mode::ISPU, 12, {0x00, 0x01}, -1, 12}, {Mode::SELF_TEST, -1, {0x00, 0x08}, -1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ack after " << c.ackReads);
        Mcu().SetImuAckReads(c.ackReads);
        Reset();
        sim::LogCapture log;
        EXPECT_EQ(Camera().EnableIMUMode(c.mode), c.result);
        EXPECT_THAT(WritesAt(0x5000), ElementsAre(c.command));
        EXPECT_EQ(Mcu().ReadsAt(0x5000), c.statusReads);
        // One 1 s wait follows the mode command, then 100 ms before each further status read. Four
        // reads give {1s, 100ms, 100ms, 100ms}.
        std::vector<Duration> waits = {1s};
        waits.insert(waits.end(), c.statusReads - 1, 100ms);
        EXPECT_EQ(Waits(), waits);
        if (c.result != 0) {
            EXPECT_THAT(log.Texts(), ElementsAre("IMU disable check failed after 11 retries"));
        } else {
            EXPECT_TRUE(log.Empty());
        }
    }
}

// DISABLE writes no command. Status bytes {0x08, 0x00} count as ready on the first read, while
// {0x00, 0x00} uses up all 12 reads and fails.
TEST_P(Imu, DisableOnlyPollsTheStatus) {
    Mcu().SetBytes(0x5000, {0x08, 0x00});
    Reset();
    EXPECT_EQ(Camera().EnableIMUMode(Mode::DISABLE), 0);
    EXPECT_FALSE(AnyWrite());
    EXPECT_EQ(Mcu().ReadsAt(0x5000), 1);
    EXPECT_TRUE(Waits().empty());

    Mcu().SetBytes(0x5000, {0x00, 0x00});
    Reset();
    EXPECT_EQ(Camera().EnableIMUMode(Mode::DISABLE), -1);
    EXPECT_FALSE(AnyWrite());
    EXPECT_EQ(Mcu().ReadsAt(0x5000), 12);

    // A status that cannot be read ends the handshake at once.
    Mcu().FailReadsAt(0x5000);
    Reset();
    sim::LogCapture log;
    EXPECT_EQ(Camera().EnableIMUMode(Mode::ISPU), -1);
    // Only the 1 s settle after the command appears, because the read failure ends polling before
    // any 100 ms pause or retry log.
    EXPECT_EQ(Waits(), std::vector<Duration>{1s});  // no poll pauses
    EXPECT_FALSE(log.Contains("IMU disable check failed after 11 retries"));
}

TEST_P(Imu, RebootClearsTheModeThenSelectsItAgain) {
    Reset();
    EXPECT_EQ(Camera().RebootIMUMode(Mode::SELF_TEST), 0);
    // Reboot first writes 0x0000 to clear the mode, waits 500 ms, then writes the mode and runs
    // the usual handshake with its 1 s wait.
    EXPECT_THAT(WritesAt(0x5000), ElementsAre(Bytes{0x00, 0x00}, Bytes{0x00, 0x08}));
    EXPECT_EQ(Waits(), (std::vector<Duration>{500ms, 1s}));

    Mcu().SetImuAckReads(-1);
    Reset();
    sim::LogCapture log;
    EXPECT_EQ(Camera().RebootIMUMode(Mode::ISPU), -1);
    EXPECT_THAT(log.Texts(),
                ElementsAre("IMU disable check failed after 11 retries", "Failed to enable IMU."));

    // When the clearing write fails, reboot stops before its first wait.
    Mcu().FailWritesAt(0x5000);
    Reset();
    EXPECT_EQ(Camera().RebootIMUMode(Mode::ISPU), -1);
    EXPECT_TRUE(Waits().empty());
}

// Byte 0 of register 0x5034 is kept. Byte 1 is rewritten in place: bits 0-1 for the accelerometer
// and bits 2-3 for the gyroscope. For the accelerometer, normal, positive and negative are 0, 1
// and 2. Any other value clears the field, as 0x03 becomes 0x00. For the gyroscope they are 0x00,
// 0x04 and 0x0C, so negative turns 0x05 into 0x0D.
TEST_P(Imu, ReadsRewriteTheirHalfOfTheSelfTestControl) {
    using Read = int (KxKestroCamera::*)(std::vector<float>&, SelfTest);
    const Read acc = &KxKestroCamera::GetIMUAccData;
    const Read gyr = &KxKestroCamera::GetIMUGyrData;
    struct Case {
        const char* name;
        Read read;
        SelfTest mode;
        uint8_t before;
        uint8_t after;
        uint16_t block;
    };
    const Case cases[] = {
        {"acc normal", acc, SelfTest::NORMAL, 0x07, 0x04, 0x5002},
        {"acc positive", acc, SelfTest::POSITIVE, 0x0E, 0x0D, 0x5002},
        {"acc negative", acc, SelfTest::NEGATIVE, 0x05, 0x06, 0x5002},
        {"acc other value", acc, static_cast<SelfTest>(7), 0x03, 0x00, 0x5002},
        {"gyr normal", gyr, SelfTest::NORMAL, 0x0F, 0x03, 0x500E},
        {"gyr positive", gyr, SelfTest::POSITIVE, 0x0C, 0x04, 0x500E},
        {"gyr negative", gyr, SelfTest::NEGATIVE, 0x05, 0x0D, 0x500E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mcu().SetBytes(0x5034, {0xA5, c.before});
        Reset();
        std::vector<float> data;
        ASSERT_EQ((Camera().*c.read)(data, c.mode), 0);
        EXPECT_THAT(WritesAt(0x5034), ElementsAre(Bytes{0xA5, c.after}));
        EXPECT_EQ(Mcu().ReadsAt(c.block), 1);
        EXPECT_EQ(data.size(), 3u);
    }
    // NOT_ALLOWED is rejected after the control is read once. Nothing is written, no sample is
    // read, and one warning is logged.
    for (Read read : {acc, gyr}) {
        Mcu().SetBytes(0x5034, {0x00, 0x05});
        Reset();
        std::vector<float> data;
        sim::LogCapture log;
        EXPECT_EQ((Camera().*read)(data, SelfTest::NOT_ALLOWED), -1);
        EXPECT_EQ(Mcu().ReadsAt(0x5034), 1);
        EXPECT_FALSE(AnyWrite());
        EXPECT_TRUE(data.empty());
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
        EXPECT_EQ(log.Texts()[0], "The IMU Data is not allowed to retrieved.");
    }
}

TEST_P(Imu, SamplesAreConvertedAndAppended) {
    // Only the low 16 bits of a word count, as a signed number.
    Mcu().SetBytes(0x5002, Words({0x00007FFF, 0x0000FFFF, 0x12340001}));
    Mcu().SetBytes(0x500E, Words({0x00000064, 0x0000FF9C, 0}));
    // Samples are appended: two reads after the 42 already there give seven values.
    std::vector<float> data = {42.0f};
    ASSERT_EQ(Camera().GetIMUAccData(data, SelfTest::NORMAL), 0);
    ASSERT_EQ(Camera().GetIMUAccData(data, SelfTest::NORMAL), 0);
    const auto full = testing::FloatEq(32767 * 8 * 0.0305f);
    const auto minusOne = testing::FloatEq(-0.244f);
    const auto plusOne = testing::FloatEq(0.244f);
    EXPECT_THAT(data, ElementsAre(42.0f, full, minusOne, plusOne, full, minusOne, plusOne));

    data.clear();
    ASSERT_EQ(Camera().GetIMUGyrData(data, SelfTest::NORMAL), 0);
    // Gyroscope words scale by 0.061: 0x64 is 100, giving 6.1, and 0xFF9C is -100, giving -6.1.
    EXPECT_THAT(data, ElementsAre(testing::FloatEq(6.1f), testing::FloatEq(-6.1f), 0.0f));

    // A block that cannot be read adds nothing.
    Mcu().FailReadsAt(0x500E);
    EXPECT_EQ(Camera().GetIMUGyrData(data, SelfTest::NORMAL), -1);
    EXPECT_EQ(data.size(), 3u);

    float celsius = 0;
    // Temperature is 25 + signed16/256: 0x0100 gives 26 and 0xFF00 (-256) gives 24.
    for (auto [word, expected] : {std::pair{0x00000100u, 26.0f}, {0x0000FF00u, 24.0f}}) {
        Mcu().SetBytes(0x501A, Words({word}));
        ASSERT_EQ(Camera().GetIMUTemperature(celsius), 0);
        EXPECT_FLOAT_EQ(celsius, expected);
    }
    float seconds = 0;
    Mcu().SetBytes(0x501E, Words({40000}));
    ASSERT_EQ(Camera().GetIMUSensorTime(seconds), 0);
    // Sensor time ticks are 25 µs, so 40000 ticks equal 1.0 s.
    EXPECT_FLOAT_EQ(seconds, 1.0f);
    // The sensor time is unsigned.
    Mcu().SetBytes(0x501E, Words({0xFFFFFFFF}));
    ASSERT_EQ(Camera().GetIMUSensorTime(seconds), 0);
    EXPECT_FLOAT_EQ(seconds, 4294967295.0 * 0.000025);
}

TEST_P(Imu, SelfTestExcitationWaitsForTheImu) {
    struct Case {
        SelfTest mode;
        uint8_t code;
    };
    for (const Case& c : {Case{SelfTest::NORMAL, 0x00}, Case{SelfTest::POSITIVE, 0x05},
                          Case{SelfTest::NEGATIVE, 0x0E}, Case{static_cast<SelfTest>(9), 0x00}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Mcu().SetBytes(0x5034, {0x77, 0xFF});
        Reset();
        ASSERT_EQ(Camera().EnableIMUSelfTestMode(c.mode), 0);
        // The whole word is written, the other half of the control cleared.
        EXPECT_THAT(WritesAt(0x5034), ElementsAre(Bytes{0x00, c.code}));
        const auto accesses = Mcu().Accesses();
        ASSERT_EQ(accesses.size(), 2u);
        // After the control write comes a single 32-byte read of the sample block at 0x5002. It is
        // preceded by the family's settle time and a 100 ms pause.
        EXPECT_EQ(accesses[1].reg, 0x5002u);
        EXPECT_EQ(accesses[1].bytes.size(), 32u);
        EXPECT_EQ(Waits(), (std::vector<Duration>{GetParam().selfTestSettle, 100ms}));
    }
    Reset();
    sim::LogCapture log;
    EXPECT_EQ(Camera().EnableIMUSelfTestMode(SelfTest::NOT_ALLOWED), -1);
    EXPECT_TRUE(Mcu().Accesses().empty());
    EXPECT_THAT(log.Texts(), ElementsAre("The IMU Data is not allowed to retrieved."));
}

// Byte 49 of the 50-byte block at 0x5002 holds the test status. The value 7 means finished, so the
// block is read once. Any other value causes one 100 ms wait and a second read, whose data is used
// without checking the status again.
TEST_P(Imu, SelfTestDataWaitsOnceForAnUnfinishedTest) {
    Bytes block = Words({0x0000FFFF, 1, 2, 0x00000064, 0, 0});
    block.resize(50, 0);
    for (uint8_t status : {uint8_t{7}, uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(status));
        block[49] = status;
        Mcu().SetBytes(0x5002, block);
        Reset();
        IMUSelfTest result{};
        ASSERT_EQ(Camera().GetIMUSelfTestData(result), 0);
        EXPECT_FLOAT_EQ(result.accX, -0.244f);
        EXPECT_FLOAT_EQ(result.accY, 0.244f);
        EXPECT_FLOAT_EQ(result.accZ, 0.488f);
        EXPECT_FLOAT_EQ(result.gyrX, 6.1f);
        EXPECT_EQ(result.gyrZ, 0.0f);
        EXPECT_EQ(Mcu().ReadsAt(0x5002), status == 7 ? 1 : 2);
        const std::vector<Duration> retry = {100ms};
        EXPECT_EQ(Waits(), status == 7 ? std::vector<Duration>{} : retry);
        EXPECT_EQ(Mcu().Accesses()[0].bytes.size(), 50u);
    }
}

TEST_P(Imu, IspuResultIsCopiedRaw) {
    // The seven floats are laid out in the struct's field order, and roll is the last of them.
    const float values[7] = {1.5f, -2.0f, 0.25f, 1.0f, 90.0f, -45.5f, 3.0e-8f};
    Bytes raw(28);
    std::memcpy(raw.data(), values, raw.size());
    Mcu().SetBytes(0x5036, raw);
    KxImuIspu ispu{};
    ASSERT_EQ(Camera().GetISPUData(ispu), 0);
    EXPECT_EQ(std::memcmp(&ispu, raw.data(), raw.size()), 0);
    EXPECT_EQ(ispu.roll, 3.0e-8f);

    Mcu().FailReadsAt(0x5036);
    KxImuIspu untouched{};
    // On a failed read the struct keeps its zero values.
    EXPECT_EQ(Camera().GetISPUData(untouched), -1);
    EXPECT_EQ(untouched.x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Families, Imu, testing::Values(test::QLSFamily(), test::ZEPSFamily()),
                         FamilyName);

// FixSign takes the low `bits` bits as two's complement and ignores the rest: 0x12348000 with 16
// bits is -32768, and 0xFF with 8 bits is -1. Lsb2Mg(-1, 8) is -1 × 8 × 0.0305.
TEST(ImuConversions, FixSignUsesTheLowBitsOnly) {
    struct Case {
        uint32_t value;
        int bits;
        int32_t expected;
    };
    const Case cases[] = {
        {0x00007FFF, 16, 32767},  {0x00008000, 16, -32768}, {0xFFFF0001, 16, 1},
        {0x12348000, 16, -32768}, {0x000000FF, 8, -1},      {0x0000007F, 8, 127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxQLSCamera::FixSign(c.value, c.bits), c.expected) << std::hex << c.value;
        EXPECT_EQ(KxZEPSCamera::FixSign(c.value, c.bits), c.expected) << std::hex << c.value;
    }
    EXPECT_FLOAT_EQ(KxZEPSCamera::Lsb2Mg(-1, 8), -0.244f);
}
