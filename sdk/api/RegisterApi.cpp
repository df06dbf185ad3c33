/*
 * Raw register access on a KxKestroCamera, forwarded through WithCameraAs: generic I2C transfers
 * name a device address, a register width and a byte count, while the 16-bit functions reach
 * registers directly or through a sensor SID. A refused camera gives -1 and leaves data and value
 * untouched.
 */
#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"

// Neither data nor length is checked here; both reach the camera method unchanged, so the buffer
// must hold length bytes.
int KxGenericI2CRead(std::shared_ptr<KxCamera> camera, uint8_t address, uint8_t registerLength,
                     uint32_t reg, uint16_t length, uint8_t* data) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GenericI2CRead(address, registerLength, reg, length, data);
    });
}

// data is a non-const pointer even for a write; it is passed straight to the camera method.
int KxGenericI2CWrite(std::shared_ptr<KxCamera> camera, uint8_t address, uint8_t registerLength,
                      uint32_t reg, uint16_t length, uint8_t* data) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GenericI2CWrite(address, registerLength, reg, length, data);
    });
}

// value is written only by the camera method, never on refusal.
int KxAP1302I2CRead(std::shared_ptr<KxCamera> camera, uint16_t reg, uint16_t& value) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.AP1302I2CRead(reg, value); });
}

int KxAP1302I2CWrite(std::shared_ptr<KxCamera> camera, uint16_t reg, uint16_t value) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.AP1302I2CWrite(reg, value);
    });
}

// sensorSid and sensorReg pass through as given; this wrapper checks neither of them.
int KxAP1302SensorRegisterRead(std::shared_ptr<KxCamera> camera, uint16_t sensorSid,
                               uint16_t sensorReg, uint16_t& value) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.AP1302SensorRegisterRead(sensorSid, sensorReg, value);
    });
}

int KxAP1302SensorRegisterWrite(std::shared_ptr<KxCamera> camera, uint16_t sensorSid,
                                uint16_t sensorReg, uint16_t value) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.AP1302SensorRegisterWrite(sensorSid, sensorReg, value);
    });
}
