/*
 * Tests the read-side queries of KxZEPSFirmwareUpgrade against a simulated MCU: the firmware
 * version text, the MCU type, the product and colour names, and the intrinsics record. The fixture
 * builds a simulated system with one maker USB camera, opens a KxQLSCamera on it and binds the
 * upgrade front end to that camera. It then clears the bus and MCU logs, so each test sees only
 * the traffic it causes. Read failures are injected per register with FailReadsAt, and passing
 * false to FailReadsAt lifts the fault again. Several tests run a case table and use SCOPED_TRACE
 * so that a failure names its case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "cameras/KxQLSCamera.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxZEPSFirmwareUpgrade.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

// The front end bound to an opened QLS camera over the simulated MCU.
class ZEPSFirmwareUpgrade : public ::testing::Test {
protected:
    // Members are built in declaration order, so system, noUdevadm and clock exist before world,
    // world's record exists before the camera, and the camera exists before upgrade takes its raw
    // pointer; reordering the fields would break this chain. The default layout turns the IMU on.
    explicit ZEPSFirmwareUpgrade(sim::MakerUsbCamera layout = sim::MakerUsbCamera().Imu(true))
        : world(sim::AddMakerUsbCamera(system, layout)),
          camera(std::make_shared<KxQLSCamera>(world.record)),
          upgrade(camera.get(), 0x48) {
        EXPECT_EQ(camera->Open(), 0);
        // Opening the camera makes bus and MCU traffic of its own; clearing it here lets a test
        // such as the product check take Accesses().front() as the first access it caused.
        world.bus->ClearMessages();
        world.mcu->ClearAccesses();
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::VirtualClock clock;
    sim::MakerUsbCameraWorld world;
    std::shared_ptr<KxQLSCamera> camera;
    KxZEPSFirmwareUpgrade upgrade;
};

// Returns a fixed calibration that the intrinsics tests store and compare with exact float
// equality, so the record must carry each value's bits unchanged both ways.
KxIntrinsics Calibration() {
    KxIntrinsics intrinsics;
    intrinsics.w = 1920;
    intrinsics.h = 1080;
    intrinsics.fx = 1000.5f;
    intrinsics.fy = 999.25f;
    intrinsics.cx = 960.0f;
    intrinsics.cy = 540.0f;
    intrinsics.coeffs[0] = -0.25f;
    intrinsics.coeffs[1] = 0.125f;
    intrinsics.coeffs[2] = 0.0f;
    intrinsics.coeffs[3] = 0.001f;
    intrinsics.coeffs[4] = -0.002f;
    return intrinsics;
}

}  // namespace

TEST_F(ZEPSFirmwareUpgrade, FirmwareVersionText) {
    std::string version;
    world.mcu->SetFirmwareVersion({24, 7, 1, 0});
    ASSERT_EQ(upgrade.GetZEPSFirmwareVersion(version), 0);
    EXPECT_EQ(version, "24.07.01.00");
    world.mcu->SetFirmwareVersion({0, 0, 0, 0});  // an MCU waiting for recovery
    ASSERT_EQ(upgrade.GetZEPSFirmwareVersion(version), 0);
    EXPECT_EQ(version, "00.00.00.00");
    world.mcu->SetFirmwareVersion({255, 100, 9, 10});
    ASSERT_EQ(upgrade.GetZEPSFirmwareVersion(version), 0);
    EXPECT_EQ(version, "255.100.09.10");
}

// A failed read at the version register must return -1 and leave the output string alone, so a
// caller never mistakes a read error for version 00.00.00.00.
TEST_F(ZEPSFirmwareUpgrade, UnreadableVersionIsAFailureNotVersionZero) {
    std::string version = "untouched";
    world.mcu->FailReadsAt(0x3000);
    EXPECT_EQ(upgrade.GetZEPSFirmwareVersion(version), -1);
    EXPECT_EQ(version, "untouched");
}

TEST_F(ZEPSFirmwareUpgrade, McuTypeFromTheSecondByte) {
    // Byte 0 maps to TI, 1 maps to NXP and every other value, including 0xFF, maps to unknown; the
    // 0x07 passed as the second argument must not affect the result.
    for (auto [typeByte, expected] : {std::pair{0, KX_MCU_TYPE::KX_MCU_TYPE_TI},
                                      {1, KX_MCU_TYPE::KX_MCU_TYPE_NXP},
                                      {2, KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN},
                                      {0xFF, KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN}}) {
        world.mcu->SetMcuType(static_cast<uint8_t>(typeByte), 0x07);
        KX_MCU_TYPE type = kMcuTypeNotRead;
        ASSERT_EQ(upgrade.GetMCUType(type), 0);
        EXPECT_EQ(type, expected) << typeByte;
    }
    // When the type register read fails, the call returns -1 and the sentinel in the output stays
    // as it was.
    world.mcu->FailReadsAt(0x3020);
    KX_MCU_TYPE type = kMcuTypeNotRead;
    EXPECT_EQ(upgrade.GetMCUType(type), -1);
    EXPECT_EQ(type, kMcuTypeNotRead);
}

TEST_F(ZEPSFirmwareUpgrade, CheckProductNamesBoardSensorAndColour) {
    struct Case {
        uint8_t mcuType;
        bool imu;
        uint8_t imuId;
        uint16_t chipId;
        uint16_t customerId;
        const char* product;
        const char* color;
    };
    // The product's prefix is ZEPM only when the board is NXP and the IMU at 0x6A answers with
    // 0x22. The sensor name follows the chip id, and the colour letter follows the customer id,
    // with C used for an id not in the table.
    const Case cases[] = {
        {0, true, 0x22, 0x0A56, 0x0412, "ZEPS-AR0234", "C"},   // TI: the IMU is not asked
        {1, true, 0x22, 0x0A56, 0x0432, "ZEPM-AR0234", "M"},   // NXP with the IMU
        {1, false, 0x00, 0x0F56, 0x0012, "ZEPS-AR0822", "M"},  // NXP, no IMU answers
        {1, true, 0x6B, 0x0153, 0x0412, "ZEPS-AR1335", "C"},   // another chip at 0x6A
        {0, false, 0x00, 0x0457, 0x7777, "ZEPS-AR0521", "C"},  // unknown customer: colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        world.mcu->SetMcuType(c.mcuType);
        world.mcu->SetSensorIds(c.chipId, c.customerId);
        world.imu->SetBytes(0x0F, {c.imuId});
        // When a case has no IMU, the simulated bus NACKs address 0x6A, so any read of the IMU
        // fails instead of returning stale bytes.
        world.bus->SetNack(0x6A, !c.imu);
        // The bus log is cleared per case so that imuAsked reflects only this case's traffic.
        world.bus->ClearMessages();
        std::string product;
        std::string color;
        ASSERT_EQ(upgrade.CheckProduct(product, color), 0);
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(color, c.color);
        bool imuAsked = false;
        for (const auto& message : world.bus->Messages()) {
            imuAsked = imuAsked || message.address == 0x6A;
        }
        // The IMU must be queried on NXP boards only. A TI board never touches 0x6A, even when an
        // IMU would answer.
        EXPECT_EQ(imuAsked, c.mcuType != 0);
    }
    // The start command went to 0x3006.
    EXPECT_EQ(world.mcu->Accesses().front().reg, 0x3006u);
    // Accesses are not cleared inside the loop, so front() is the first MCU access of the first
    // case. The start command must therefore come before any identification read.
    EXPECT_EQ(world.mcu->Accesses().front().bytes, (std::vector<uint8_t>{0x00, 0x01}));
}

TEST_F(ZEPSFirmwareUpgrade, CheckProductWaitsForTheSensorIdentification) {
    std::string product = "untouched";
    std::string color = "untouched";
    // Three busy reads give one 500 ms wait before the first poll and then a 200 ms wait after
    // each busy answer: 500, 200, 200, 200.
    world.mcu->SetSensorIdBusyReads(3);
    ASSERT_EQ(upgrade.CheckProduct(product, color), 0);
    EXPECT_THAT(clock.Sleeps(), testing::ElementsAre(500ms, 200ms, 200ms, 200ms));

    clock.ClearSleeps();
    // A sensor that never becomes ready stops the polling after 20 sleeps, which is 500 ms + 19 ×
    // 200 ms = 4.3 s. The call then returns -1 and logs the last status.
    world.mcu->SetSensorIdBusyReads(-1);
    product = "untouched";
    color = "untouched";
    sim::LogCapture log;
    EXPECT_EQ(upgrade.CheckProduct(product, color), -1);
    EXPECT_EQ(product, "untouched");
    EXPECT_EQ(color, "untouched");
    EXPECT_EQ(clock.Sleeps().size(), 20u);
    EXPECT_EQ(clock.TotalSlept(), 500ms + 19 * 200ms);
    EXPECT_THAT(log.Texts(), testing::ElementsAre("Check SID status fail, error = 0x0001"));
}

TEST_F(ZEPSFirmwareUpgrade, CheckProductRefusesAnUnknownOrUnreadableSensor) {
    std::string product = "untouched";
    std::string color = "untouched";
    // A chip id missing from the known table is refused with -1, and the refusal is logged.
    world.mcu->SetSensorIds(0x1234, 0x0412);
    {
        sim::LogCapture log;
        EXPECT_EQ(upgrade.CheckProduct(product, color), -1);
        EXPECT_THAT(log.Texts(), testing::ElementsAre("Unknown sensor chip"));
    }
    // An identifier that cannot be read is zero, which names no sensor: never a stale value.
    world.mcu->SetSensorIds(0x0A56, 0x0412);
    // With a known chip id stored, a failing read at 0x3008 must still be refused. The failed read
    // has to yield zero, not the previous value.
    world.mcu->FailReadsAt(0x3008);
    {
        sim::LogCapture log;
        EXPECT_EQ(upgrade.CheckProduct(product, color), -1);
        EXPECT_THAT(log.Texts(), testing::Contains("Unknown sensor chip"));
    }
    EXPECT_EQ(product, "untouched");
    EXPECT_EQ(color, "untouched");

    // An MCU type that cannot be read counts as a TI board.
    world.mcu->FailReadsAt(0x3008, false);
    world.mcu->SetMcuType(1);
    world.mcu->FailReadsAt(0x3020);
    // The board holds an NXP type, but the type read fails, so the product falls back to the TI
    // naming; with the stored ids that is ZEPS-AR0234.
    ASSERT_EQ(upgrade.CheckProduct(product, color), 0);
    EXPECT_EQ(product, "ZEPS-AR0234");
}

TEST_F(ZEPSFirmwareUpgrade, IntrinsicsReadBigEndianRecords) {
    world.mcu->SetCalibration(Calibration());
    KxIntrinsics read;
    ASSERT_EQ(upgrade.GetIntrinsics(read), 0);
    const KxIntrinsics expected = Calibration();
    EXPECT_EQ(read.w, 1920);
    EXPECT_EQ(read.h, 1080);
    EXPECT_EQ(read.fx, expected.fx);
    EXPECT_EQ(read.fy, expected.fy);
    EXPECT_EQ(read.cx, expected.cx);
    EXPECT_EQ(read.cy, expected.cy);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(read.coeffs[i], expected.coeffs[i]) << i;
    }
    EXPECT_EQ(read.model, KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN);
    // Width 1920 is 0x0780 and height 1080 is 0x0438, each stored as a big-endian 16-bit word at
    // the start of the record.
    EXPECT_EQ(world.mcu->Bytes(0x4800, 4), (std::vector<uint8_t>{0x07, 0x80, 0x04, 0x38}));
}

TEST_F(ZEPSFirmwareUpgrade, IntrinsicsValidation) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const char* const kData = "Invalid intrinsics calibration data.";
    const char* const kCoefficients = "Invalid intrinsics distortion coefficients.";
    struct Case {
        const char* name;
        void (*spoil)(KxIntrinsics&);
        const char* message;
    };
    // Zero, negative or non-finite width, height, focal length or principal point values give the
    // data message. A non-finite distortion coefficient gives the coefficient message. The zero in
    // coeffs[2] of the base calibration is accepted.
    const Case cases[] = {
        {"zero width", [](KxIntrinsics& k) { k.w = 0; }, kData},
        {"zero height", [](KxIntrinsics& k) { k.h = 0; }, kData},
        {"zero fx", [](KxIntrinsics& k) { k.fx = 0.0f; }, kData},
        {"negative fy", [](KxIntrinsics& k) { k.fy = -1.0f; }, kData},
        {"NaN fx", [](KxIntrinsics& k) { k.fx = kNaN; }, kData},
        {"infinite cx", [](KxIntrinsics& k) { k.cx = kInf; }, kData},
        {"NaN cy", [](KxIntrinsics& k) { k.cy = kNaN; }, kData},
        {"NaN radial", [](KxIntrinsics& k) { k.coeffs[1] = kNaN; }, kCoefficients},
        {"infinite tangential", [](KxIntrinsics& k) { k.coeffs[4] = -kInf; }, kCoefficients},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxIntrinsics stored = Calibration();
        c.spoil(stored);
        world.mcu->SetCalibration(stored);
        KxIntrinsics read;
        sim::LogCapture log;
        EXPECT_EQ(upgrade.GetIntrinsics(read), -1);
        EXPECT_THAT(log.Texts(), testing::ElementsAre(c.message));
        // The caller sees what was read.
        EXPECT_EQ(read.w, stored.w);
        // NaN never compares equal, so the test compares whether each side is NaN rather than the
        // values themselves.
        EXPECT_EQ(std::isnan(read.fx), std::isnan(stored.fx));
        EXPECT_EQ(read.model, KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN);
    }
}

TEST_F(ZEPSFirmwareUpgrade, IntrinsicsStopAtTheFirstFailedRead) {
    world.mcu->SetCalibration(Calibration());
    struct Case {
        uint32_t reg;
        const char* message;
    };
    // The five parts are read in this order. The register gaps give each part's size: 4 bytes of
    // resolution, 8 of focal length, 8 of principal point and 12 of radial coefficients before the
    // tangential ones.
    const Case cases[] = {
        {0x4800, "Failed to read resolution information."},
        {0x4804, "Failed to read focal length information."},
        {0x480C, "Failed to read principal point information."},
        {0x4814, "Failed to read radial dist coef information."},
        {0x4820, "Failed to read tangential dist coef information."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        world.mcu->FailReadsAt(c.reg);
        world.mcu->ClearAccesses();
        KxIntrinsics read;
        read.w = 77;
        sim::LogCapture log;
        EXPECT_EQ(upgrade.GetIntrinsics(read), -1);
        EXPECT_THAT(log.Texts(), testing::Contains(c.message));
        EXPECT_EQ(read.w, 77);  // nothing filled before every part is read
        // The last MCU access must be the failing register, so reading stops at the first failure
        // and no later part is requested.
        EXPECT_EQ(world.mcu->Accesses().back().reg, c.reg);
        // Lifts this fault before the next case; otherwise an earlier register would fail first in
        // the next case.
        world.mcu->FailReadsAt(c.reg, false);
    }
}
