#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "sim/I2cBus.h"
#include "sim/I2cRegisterMap.h"
#include "sim/MakerExtensionUnit.h"
#include "sim/SimAP1302.h"
#include "sim/SimMcu.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace sim {

// One of the maker's USB cameras: a UVC camera whose video node answers extension unit 3, with
// the chips behind the USB bridge on one I2C bus: the MCU at 0x48, the AP1302 at 0x3D (with its
// image sensors on its own bus; the MCU reaches it through its pass-through registers too), the
// two boot-data EEPROM banks at 0x54 and 0x55 and, on request, the IMU at 0x6A. The MCU starts
// as a working TI board of MCU firmware 24.07.01.01 whose sensor identification finds an AR0234
// colour sensor. Stated in a line: MakerUsbCamera().Card("QLI-AR0822").Firmware({23, 11, 0, 0}).
struct MakerUsbCamera {
    static constexpr uint8_t kMcuAddress = 0x48;
    static constexpr uint8_t kEepromLowAddress = 0x54;
    static constexpr uint8_t kEepromHighAddress = 0x55;
    static constexpr uint8_t kImuAddress = 0x6A;
    static constexpr uint8_t kImuChipId = 0x22;

    UvcCamera usb = UvcCamera().Card("QLS-AR0234").Ids(0x2b03, 0xf780);
    std::array<uint8_t, 4> firmware{24, 7, 3, 0};
    KX_CAMERA_PRODUCT_TYPE productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPS;
    bool mcu = true;
    bool ap1302 = true;
    bool eeprom = true;
    bool imu = false;
    std::array<uint8_t, 4> mcuFirmware{24, 7, 1, 1};
    // Image sensors on the AP1302's bus: identifier and chip identifier.
    std::vector<std::pair<uint8_t, uint16_t>> sensors;

    MakerUsbCamera& Card(std::string card) {
        usb.Card(std::move(card));
        return *this;
    }
    MakerUsbCamera& Ids(uint16_t vendorId, uint16_t productId) {
        usb.Ids(vendorId, productId);
        return *this;
    }
    MakerUsbCamera& Firmware(std::array<uint8_t, 4> version) {
        firmware = version;
        return *this;
    }
    MakerUsbCamera& ProductType(KX_CAMERA_PRODUCT_TYPE type) {
        productType = type;
        return *this;
    }
    MakerUsbCamera& Chips(bool withMcu, bool withAp1302, bool withEeprom) {
        mcu = withMcu;
        ap1302 = withAp1302;
        eeprom = withEeprom;
        return *this;
    }
    MakerUsbCamera& Imu(bool withImu) {
        imu = withImu;
        return *this;
    }
    MakerUsbCamera& McuFirmware(std::array<uint8_t, 4> version) {
        mcuFirmware = version;
        return *this;
    }
    MakerUsbCamera& Sensor(uint8_t sid, uint16_t chipId) {
        sensors.emplace_back(sid, chipId);
        return *this;
    }
};

// What AddMakerUsbCamera built; chips left out are empty.
struct MakerUsbCameraWorld {
    UvcCameraNodes nodes;
    std::shared_ptr<SimV4L2Device> node;  // the first capture node
    std::shared_ptr<MakerExtensionUnit> extensionUnit;
    std::shared_ptr<I2cBus> bus;
    std::shared_ptr<SimMcu> mcu;
    std::shared_ptr<SimAP1302> ap1302;
    std::shared_ptr<I2cRegisterMap> eepromLow;
    std::shared_ptr<I2cRegisterMap> eepromHigh;
    std::shared_ptr<I2cRegisterMap> imu;  // 1-byte registers; 0x0F holds the chip identifier
    // The camera as the USB lister describes it.
    cameraInfo record;

    // The SET_CUR payloads that reached `selector` of the extension unit, in order.
    std::vector<std::vector<uint8_t>> Sent(uint8_t selector) const;
};

MakerUsbCameraWorld AddMakerUsbCamera(SimSystem& system, const MakerUsbCamera& camera = {});

}  // namespace sim
