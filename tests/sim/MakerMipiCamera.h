#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "KestroSDK.h"
#include "core/CameraControl.h"
#include "sim/I2cBus.h"
#include "sim/SimAP1302.h"
#include "sim/SimBoard.h"
#include "sim/SimI2cAdapter.h"
#include "sim/SimMcu.h"
#include "sim/SimSensorControls.h"
#include "sim/SimSystem.h"

namespace sim {

// One of the maker's MIPI cameras with an MCU: the MCU at `i2cAddress` on I2C adapter `i2cBus`,
// with the AP1302 behind its pass-through registers, and the sensor sub-device whose controls hold
// the standard image controls and the driver's private ones (0x982900-0x982905). The MCU starts as
// a working TI board of firmware 24.07.01.01. Stated in a line:
// MakerMipiCamera().Address(0x42).McuFirmware({24, 7, 0, 9}).
struct MakerMipiCamera {
    uint8_t i2cBus = 2;
    uint8_t i2cAddress = 0x1A;
    int subdevNumber = 3;
    std::string deviceName = "zeps_ar0234";
    KX_CAMERA_PRODUCT_TYPE productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPS;
    std::array<uint8_t, 4> mcuFirmware{24, 7, 1, 1};

    MakerMipiCamera& Bus(uint8_t bus) {
        i2cBus = bus;
        return *this;
    }
    MakerMipiCamera& Address(uint8_t address) {
        i2cAddress = address;
        return *this;
    }
    MakerMipiCamera& Name(std::string name) {
        deviceName = std::move(name);
        return *this;
    }
    MakerMipiCamera& ProductType(KX_CAMERA_PRODUCT_TYPE type) {
        productType = type;
        return *this;
    }
    MakerMipiCamera& McuFirmware(std::array<uint8_t, 4> version) {
        mcuFirmware = version;
        return *this;
    }
};

struct MakerMipiCameraWorld {
    std::shared_ptr<I2cBus> bus;
    std::shared_ptr<SimI2cAdapter> adapter;  // /dev/i2c-<bus> over `bus`
    std::shared_ptr<SimMcu> mcu;
    std::shared_ptr<SimAP1302> ap1302;
    std::shared_ptr<SimSensorControls> controls;  // also the sub-device node's device
    // The camera as the MIPI enumeration describes it.
    cameraInfo record;

    // The camera's own control (MIPICameraControl over the adapter and the sub-device), to give
    // a camera that is not opened through its streamer.
    std::shared_ptr<CameraControl> MakeControl() const;
};

MakerMipiCameraWorld AddMakerMipiCamera(SimSystem& system, const MakerMipiCamera& camera = {});
// The same camera laid out on `board` as its sensor driver registers it: the sub-device through
// SimBoard::AddSensor (sysfs name "zeps <bus>-<address>", class entry, /dev node answering with
// the driver's controls) and the MCU on the board's adapter of the camera's bus.
MakerMipiCameraWorld AddMakerMipiCamera(SimBoard& board, const MakerMipiCamera& camera = {});

}  // namespace sim
