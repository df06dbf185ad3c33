/*
 * Implements the IMU services as register reads and writes on the MCU through Read and Write,
 * which turn any nonzero camera status into -1. Every public method checks HasImu first. It then
 * either writes the mode register and polls it, or sets the self-test control's excitation bits
 * and reads a data block. The block's 4-byte words are converted with FixSign and Lsb2Mg. The
 * self-test path needs EnableIMUSelfTestMode before GetIMUSelfTestData, and RebootIMUMode sends
 * the re-enable back through the camera.
 */
#include "cameras/KxImuServices.h"

#include <array>
#include <cstring>

#include "cameras/KxKestroCamera.h"
#include "core/KxByteOrder.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

// Register addresses on the MCU bus are two bytes wide; every GenericI2CRead and GenericI2CWrite
// call here passes this width.
constexpr uint8_t kRegisterLength = 2;

constexpr uint16_t kModeRegister = 0x5000;
// The data blocks sit 12 bytes apart: accelerometer at 0x5002, gyroscope at 0x500E and temperature
// at 0x501A. One 50-byte read from 0x5002 therefore covers both sensors' axes.
constexpr uint16_t kAccelerometerBlock = 0x5002;
constexpr uint16_t kGyroscopeBlock = 0x500E;
constexpr uint16_t kTemperature = 0x501A;
constexpr uint16_t kSensorTime = 0x501E;
constexpr uint16_t kSelfTestControl = 0x5034;
constexpr uint16_t kIspuResult = 0x5036;

constexpr uint8_t kModeIspu = 0x01;
constexpr uint8_t kModeSelfTest = 0x08;
// The IMU reports a selected mode as ready with this first status byte.
constexpr uint8_t kModeReady = 8;
constexpr int kModePolls = 12;
constexpr auto kModeSettle = std::chrono::seconds(1);
constexpr auto kModePollPause = std::chrono::milliseconds(100);
constexpr auto kRebootSettle = std::chrono::milliseconds(500);

// The accelerometer's excitation is in bits 0-1 and the gyroscope's in bits 2-3 of the control's
// second byte, so ReadAxes can change one without touching the other.
constexpr uint8_t kAccelerometerMask = 0x03;
constexpr uint8_t kGyroscopeMask = 0x0C;

constexpr std::size_t kAxesBytes = 12;
constexpr std::size_t kSelfTestDiscardBytes = 32;
constexpr std::size_t kSelfTestBlockBytes = 50;
constexpr std::size_t kSelfTestStatusByte = 49;
constexpr uint8_t kSelfTestDone = 7;
constexpr auto kSelfTestPause = std::chrono::milliseconds(100);

constexpr int kWordBits = 16;
constexpr int32_t kAccelerometerFullScale = 8;
constexpr int32_t kGyroscopeFullScale = 2000;

// Example: low 16 bits 0x03E8 (1000) give 1000 * 8 * 0.0305 = 244.0.
float Acceleration(uint32_t word) {
    return KxImuServices::Lsb2Mg(KxImuServices::FixSign(word, kWordBits), kAccelerometerFullScale);
}

// Example: raw 100 gives 100 * 2000 * 0.0305 / 1000 = 6.1.
float AngularRate(uint32_t word) {
    return KxImuServices::Lsb2Mg(KxImuServices::FixSign(word, kWordBits), kGyroscopeFullScale) /
           1000.0f;
}

// The excitation code of a self-test mode for one sensor; false for NOT_ALLOWED.
bool ExcitationCode(KX_IMU_SELF_TEST_MODE mode, uint8_t positive, uint8_t negative, uint8_t& code) {
    switch (mode) {
        case KX_IMU_SELF_TEST_MODE::NOT_ALLOWED:
            return false;
        case KX_IMU_SELF_TEST_MODE::POSITIVE:
            code = positive;
            return true;
        case KX_IMU_SELF_TEST_MODE::NEGATIVE:
            code = negative;
            return true;
        // Any mode other than the two excitations yields code 0, which clears this sensor's
        // excitation bits in ReadAxes.
        default:
            code = 0x00;
            return true;
    }
}

}  // namespace

KxImuServices::KxImuServices(KxKestroCamera* camera, uint8_t mcuAddress, Family family)
    : camera(camera), mcuAddress(mcuAddress), family(family) {}

// Example with bits 16: 0x7FFF stays 32767, 0x8000 has its sign bit set and becomes 32768 - 65535
// - 1 = -32768, and 0xFFFF becomes -1. A width outside 1..31 returns the value reinterpreted
// unchanged.
int32_t KxImuServices::FixSign(uint32_t value, int bits) {
    if (bits <= 0 || bits >= 32) {
        return static_cast<int32_t>(value);
    }
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    const uint32_t low = value & mask;
    const uint32_t signBit = uint32_t{1} << (bits - 1);
    return (low & signBit) != 0 ? static_cast<int32_t>(low) - static_cast<int32_t>(mask) - 1
                                : static_cast<int32_t>(low);
}

float KxImuServices::Lsb2Mg(int32_t raw, int32_t fullScale) {
    return static_cast<float>(raw) * static_cast<float>(fullScale) * 0.0305f;
}

bool KxImuServices::HasImu() const {
    return camera->GetInfo().productType == KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPM;
}

int KxImuServices::Read(uint16_t reg, uint16_t length, uint8_t* data) {
    return camera->GenericI2CRead(mcuAddress, kRegisterLength, reg, length, data) == 0 ? 0 : -1;
}

int KxImuServices::Write(uint16_t reg, uint16_t length, uint8_t* data) {
    return camera->GenericI2CWrite(mcuAddress, kRegisterLength, reg, length, data) == 0 ? 0 : -1;
}

int KxImuServices::EnableIMUMode(KX_IMU_MODE mode) {
    if (!HasImu()) {
        KXLOG_ERROR("Reset IMU mode is not supported on this device.");
        return -1;
    }
    if (mode == KX_IMU_MODE::ISPU || mode == KX_IMU_MODE::SELF_TEST) {
        std::array<uint8_t, 2> command = {0x00,
                                          mode == KX_IMU_MODE::ISPU ? kModeIspu : kModeSelfTest};
        if (Write(kModeRegister, command.size(), command.data()) != 0) {
            return -1;
        }
        kx::SleepFor(kModeSettle);
    }
    for (int poll = 0; poll < kModePolls; ++poll) {
        if (poll > 0) {
            kx::SleepFor(kModePollPause);
        }
        std::array<uint8_t, 2> status{};
        if (Read(kModeRegister, status.size(), status.data()) != 0) {
            return -1;
        }
        if (status[0] == kModeReady) {
            return 0;
        }
    }
    KXLOG_ERROR("IMU disable check failed after {} retries", kModePolls - 1);
    return -1;
}

int KxImuServices::RebootIMUMode(KX_IMU_MODE mode) {
    if (!HasImu()) {
        KXLOG_ERROR("Reset IMU mode is not supported on this device.");
        return -1;
    }
    // Writing zero clears the current mode, and the 500 ms pause lets the IMU settle before the
    // camera's EnableIMUMode selects `mode` again. On the base class that call returns -1, so this
    // succeeds only where a family overrides it.
    std::array<uint8_t, 2> clear = {0x00, 0x00};
    if (Write(kModeRegister, clear.size(), clear.data()) != 0) {
        return -1;
    }
    kx::SleepFor(kRebootSettle);
    if (camera->EnableIMUMode(mode) != 0) {
        KXLOG_ERROR("Failed to enable IMU.");
        return -1;
    }
    return 0;
}

int KxImuServices::ReadAxes(uint8_t mask, KX_IMU_SELF_TEST_MODE mode, uint8_t positive,
                            uint8_t negative, uint16_t block, uint32_t (&words)[3]) {
    // The control is read first so the other sensor's bits survive. Example: second byte 0x06 with
    // mask 0x03 and POSITIVE code 0x01 becomes (0x06 & ~0x03) | 0x01 = 0x05. NOT_ALLOWED returns
    // -1 after this read and before any write.
    std::array<uint8_t, 2> control{};
    if (Read(kSelfTestControl, control.size(), control.data()) != 0) {
        return -1;
    }
    uint8_t code = 0;
    if (!ExcitationCode(mode, positive, negative, code)) {
        KXLOG_WARN("The IMU Data is not allowed to retrieved.");
        return -1;
    }
    // Only this sensor's half of the control changes; the other keeps its excitation.
    control[1] = static_cast<uint8_t>((control[1] & ~mask) | code);
    if (Write(kSelfTestControl, control.size(), control.data()) != 0) {
        return -1;
    }
    std::array<uint8_t, kAxesBytes> bytes{};
    if (Read(block, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // The 12 bytes split into three 4-byte words: x at offset 0, y at 4, z at 8.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        words[axis] = kx::BigEndian32(&bytes[axis * 4]);
    }
    return 0;
}

int KxImuServices::GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    if (!HasImu()) {
        KXLOG_ERROR("Get IMU Accelerometer Data is not supported on this device.");
        return -1;
    }
    uint32_t words[3] = {};
    // The codes 0x01 and 0x02 fall inside mask 0x03, as the gyroscope's 0x04 and 0x0C fall inside
    // its mask 0x0C.
    if (ReadAxes(kAccelerometerMask, mode, 0x01, 0x02, kAccelerometerBlock, words) != 0) {
        return -1;
    }
    for (uint32_t word : words) {
        data.push_back(Acceleration(word));
    }
    return 0;
}

int KxImuServices::GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode) {
    if (!HasImu()) {
        KXLOG_ERROR("Get IMU Gyroscope is not supported on this device.");
        return -1;
    }
    uint32_t words[3] = {};
    if (ReadAxes(kGyroscopeMask, mode, 0x04, 0x0C, kGyroscopeBlock, words) != 0) {
        return -1;
    }
    for (uint32_t word : words) {
        data.push_back(AngularRate(word));
    }
    return 0;
}

int KxImuServices::GetISPUData(KxImuIspu& data) {
    if (!HasImu()) {
        KXLOG_ERROR("Get ISPU data is not supported on this device.");
        return -1;
    }
    static_assert(sizeof(KxImuIspu) == 28);
    // The struct is filled straight from the raw bytes, so its layout must match the 28-byte
    // block; the static_assert stops a size change from compiling.
    std::array<uint8_t, sizeof(KxImuIspu)> bytes{};
    if (Read(kIspuResult, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // The processing unit delivers its floats in the host's own layout.
    std::memcpy(&data, bytes.data(), bytes.size());
    return 0;
}

int KxImuServices::GetIMUTemperature(float& temperature) {
    if (!HasImu()) {
        KXLOG_ERROR("Get IMU Temperature is not supported on this device.");
        return -1;
    }
    std::array<uint8_t, 4> bytes{};
    if (Read(kTemperature, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // Only the low 16 bits of the word count, read as signed, divided by 256 and offset by 25.
    // Example: 0x0200 gives 512 / 256 + 25 = 27.0.
    temperature =
        static_cast<float>(FixSign(kx::BigEndian32(bytes.data()), kWordBits) / 256.0 + 25.0);
    return 0;
}

int KxImuServices::GetIMUSensorTime(float& sensorTime) {
    if (!HasImu()) {
        KxLogger::error("[{}][{}] {}", __func__, __LINE__, family.sensorTimeRefusal);
        return -1;
    }
    std::array<uint8_t, 4> bytes{};
    if (Read(kSensorTime, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // Each count is 0.000025, so 40000 counts give 1.0; the product is formed in double and then
    // narrowed to float.
    sensorTime = static_cast<float>(kx::BigEndian32(bytes.data()) * 0.000025);
    return 0;
}

int KxImuServices::EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode) {
    if (!HasImu()) {
        KXLOG_ERROR("Get IMU Gyroscope is not supported on this device.");
        return -1;
    }
    uint8_t code = 0;
    // 0x05 is the accelerometer's positive 0x01 plus the gyroscope's positive 0x04, and 0x0E is
    // 0x02 plus 0x0C, so both sensors are excited together. The whole control is overwritten here,
    // not merged as in ReadAxes.
    if (!ExcitationCode(mode, 0x05, 0x0E, code)) {
        KXLOG_WARN("The IMU Data is not allowed to retrieved.");
        return -1;
    }
    std::array<uint8_t, 2> control = {0x00, code};
    if (Write(kSelfTestControl, control.size(), control.data()) != 0) {
        return -1;
    }
    kx::SleepFor(family.selfTestSettle);
    // The first block after a change of excitation is stale.
    std::array<uint8_t, kSelfTestDiscardBytes> stale{};
    if (Read(kAccelerometerBlock, stale.size(), stale.data()) != 0) {
        return -1;
    }
    kx::SleepFor(kSelfTestPause);
    return 0;
}

int KxImuServices::GetIMUSelfTestData(IMUSelfTest& result) {
    if (!HasImu()) {
        KXLOG_ERROR("Get IMU Gyroscope is not supported on this device.");
        return -1;
    }
    // Byte 49 of the 50-byte block reports completion. The first 24 bytes hold six 4-byte words:
    // accelerometer x, y, z, then gyroscope x, y, z.
    std::array<uint8_t, kSelfTestBlockBytes> block{};
    if (Read(kAccelerometerBlock, block.size(), block.data()) != 0) {
        return -1;
    }
    if (block[kSelfTestStatusByte] != kSelfTestDone) {
        // The self-test had not finished: give it time and take the block it then holds.
        kx::SleepFor(kSelfTestPause);
        // The second read is used whatever its status byte holds; there is no further retry.
        if (Read(kAccelerometerBlock, block.size(), block.data()) != 0) {
            return -1;
        }
    }
    uint32_t words[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        words[i] = kx::BigEndian32(&block[i * 4]);
    }
    result.accX = Acceleration(words[0]);
    result.accY = Acceleration(words[1]);
    result.accZ = Acceleration(words[2]);
    result.gyrX = AngularRate(words[3]);
    result.gyrY = AngularRate(words[4]);
    result.gyrZ = AngularRate(words[5]);
    return 0;
}
