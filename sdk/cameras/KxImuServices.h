#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "KestroSDK.h"

class KxKestroCamera;

// The IMU behind the MCU of the maker's MCU cameras (only boards of product type ZEPM carry
// one): mode handshake, accelerometer, gyroscope, temperature, sensor clock, self-test and the
// on-chip processing unit, all in the MCU's 0x5000 block. Every access goes through the owning
// camera's GenericI2CRead / GenericI2CWrite at the MCU's address with 2-byte register addresses,
// so the USB and MIPI families share it; they differ only in what `Family` holds.
class KxImuServices {
public:
    struct Family {
        // How long the IMU needs after a self-test excitation is set.
        std::chrono::milliseconds selfTestSettle;
        // GetIMUSensorTime's refusal on a board without an IMU.
        const char* sensorTimeRefusal;
    };

    // `camera` owns this object and outlives it.
    KxImuServices(KxKestroCamera* camera, uint8_t mcuAddress, Family family);
    KxImuServices(const KxImuServices&) = delete;
    KxImuServices& operator=(const KxImuServices&) = delete;

    // Sign extension of the low `bits` bits of `value` (1 to 32); the bits above are ignored.
    static int32_t FixSign(uint32_t value, int bits);
    // A raw reading at `fullScale` in milli-units (milli-g for the accelerometer).
    static float Lsb2Mg(int32_t raw, int32_t fullScale);

    int EnableIMUMode(KX_IMU_MODE mode);
    // Clears the mode, then selects `mode` again through the camera's own EnableIMUMode.
    int RebootIMUMode(KX_IMU_MODE mode);
    // Append x, y, z to `data`, and only after the whole block has been read.
    int GetIMUAccData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode);
    int GetIMUGyrData(std::vector<float>& data, KX_IMU_SELF_TEST_MODE mode);
    int GetISPUData(KxImuIspu& data);
    int GetIMUTemperature(float& temperature);
    int GetIMUSensorTime(float& sensorTime);
    int EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE mode);
    int GetIMUSelfTestData(IMUSelfTest& result);

private:
    bool HasImu() const;
    int Read(uint16_t reg, uint16_t length, uint8_t* data);
    int Write(uint16_t reg, uint16_t length, uint8_t* data);
    // Sets the excitation bits (`mask`) of the self-test control to the code of `mode` (one of
    // 0, `positive`, `negative`), then reads the 12-byte block at `block` into three words.
    int ReadAxes(uint8_t mask, KX_IMU_SELF_TEST_MODE mode, uint8_t positive, uint8_t negative,
                 uint16_t block, uint32_t (&words)[3]);

    KxKestroCamera* camera;
    uint8_t mcuAddress;
    Family family;
};
