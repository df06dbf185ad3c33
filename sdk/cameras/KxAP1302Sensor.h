#pragma once

#include <cstdint>
#include <span>
#include <string>

class KxKestroCamera;

// Indirect access to the image sensor behind an AP1302: the host cannot address the sensor, so
// it asks the AP1302's transaction engine to run each sensor read or write on the AP1302's own
// sensor bus. The AP1302's registers are reached through the owning camera's AP1302I2CRead and
// AP1302I2CWrite, whatever transport the camera's family uses. Keeps no state between calls.
class KxAP1302Sensor {
public:
    // `camera` owns this object and outlives it.
    explicit KxAP1302Sensor(KxKestroCamera* camera);
    virtual ~KxAP1302Sensor();

    int AP1302SensorRegisterRead(unsigned short sensorSid, unsigned short sensorReg,
                                 unsigned short& value);
    int AP1302SensorRegisterWrite(unsigned short sensorSid, unsigned short sensorReg,
                                  unsigned short value);
    // The sensor's fuse identifier as 32 upper-case hexadecimal digits: from a valid version-3
    // boot-data header when the camera has one, otherwise read from the sensor.
    int GetSensorUniqueID(std::string& uid);

private:
    struct RegisterWrite {
        uint16_t reg;
        uint16_t value;
    };
    // Sends the parameter and command words of one engine transaction, stopping at the first
    // write the AP1302 refuses.
    bool WriteTransaction(std::span<const RegisterWrite> writes, const char* operation);
    // Polls the engine's status until its low three bits clear, at most `attempts` reads; the
    // wait before a transaction (`completion` false) and the wait for its end report apart. A
    // status that cannot be read counts as busy: the engine's state is unknown.
    bool WaitForFreeEngine(int attempts, const char* operation, bool completion, bool logPolls);
    bool CheckIspAnswers(const char* operation);
    bool ReadUniqueIDFromHeader(std::string& uid);
    void WakeSensor();
    const std::string& CameraName() const;

    KxKestroCamera* camera;
};
