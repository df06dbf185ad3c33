#pragma once

#include <cstdint>
#include <string>

#include "cameras/KxKestroMIPICamera.h"

// The camera object of the direct I2C firmware upgrade of a MIPI camera without a working video
// path, reached by its I2C bus and address alone. Its own behaviour is switching the MCU into and
// out of its bootloader: through the sensor driver's control when the camera has one, else (for
// the bootloader only) by running the application's hook command with I2C_BUS naming the bus.
// Neither switch reports failure by result: the MCU upgrader checks the bootloader itself.
class KxZEPSI2CUpgradeCamera : public KxKestroMIPICamera {
public:
    static constexpr uint32_t kControlBSLMode = 0x982900;

    KxZEPSI2CUpgradeCamera(cameraInfo info, unsigned char i2cAddress,
                           const std::string& hookCommand);
    ~KxZEPSI2CUpgradeCamera() override;

    // The control's value when it can be read, else 0; always 0 as result.
    int GetBSLMode(unsigned char& mode) override;
    // Always 0; failures are logged as warnings.
    int SetBSLMode(unsigned char mode) override;

private:
    // Whether the sensor driver's control can be reached: a control and a sub-device node.
    bool HasControlRoute() const;
    // Runs `hookCommand` once as a program with its words as arguments (split at runs of spaces
    // and tabs, nothing else interpreted); true when it exits with status 0.
    bool RunBSLHookCommand();

    std::string hookCommand;
    unsigned char i2cBusNumber;
};
