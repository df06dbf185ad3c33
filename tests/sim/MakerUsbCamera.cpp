/*
 * Assembles a simulated USB camera: the UVC nodes, a private I2C bus with the optional AP1302,
 * MCU, IMU and EEPROM targets on it, and the extension unit that answers the node's extension-unit
 * queries over that bus. Sent reads back, from the node's query log, the SET_CUR payloads sent to
 * one selector of the unit.
 */
#include "sim/MakerUsbCamera.h"

#include <linux/usb/video.h>

namespace sim {

MakerUsbCameraWorld AddMakerUsbCamera(SimSystem& system, const MakerUsbCamera& camera) {
    MakerUsbCameraWorld world;
    world.nodes = AddUvcCamera(system, camera.usb);
    // The first capture node is the one the extension unit and the record use; at() throws if the
    // list is empty.
    const int nodeNumber = camera.usb.captureNodes.at(0);
    world.node = world.nodes.Node(nodeNumber);
    world.bus = std::make_shared<I2cBus>();
    // The AP1302 is created before the MCU so that the MCU block can connect it.
    if (camera.ap1302) {
        world.ap1302 = std::make_shared<SimAP1302>();
        for (const auto& [sid, chipId] : camera.sensors) {
            world.ap1302->AddSensor(sid, chipId);
        }
        world.bus->Attach(SimAP1302::kAddress, world.ap1302);
    }
    if (camera.mcu) {
        world.mcu = std::make_shared<SimMcu>();
        world.mcu->SetFirmwareVersion(camera.mcuFirmware);
        world.mcu->SetMcuType(0);
        world.mcu->SetSensorIds(0x0A56, 0x0412);  // AR0234, colour
        world.mcu->SetWorkMode(true);
        world.mcu->ConnectAp1302(world.ap1302);
        world.bus->Attach(MakerUsbCamera::kMcuAddress, world.mcu);
    }
    if (camera.imu) {
        // The IMU is a register map whose only preset byte is the chip id at register 0x0F.
        world.imu = std::make_shared<I2cRegisterMap>(1);
        world.imu->SetBytes(0x0F, {MakerUsbCamera::kImuChipId});
        world.bus->Attach(MakerUsbCamera::kImuAddress, world.imu);
    }
    if (camera.eeprom) {
        // Erased EEPROM cells read as 0xFF.
        world.eepromLow = std::make_shared<I2cRegisterMap>(2, 0xFF);
        world.eepromHigh = std::make_shared<I2cRegisterMap>(2, 0xFF);
        // The two EEPROM halves are separate targets at their own addresses.
        world.bus->Attach(MakerUsbCamera::kEepromLowAddress, world.eepromLow);
        world.bus->Attach(MakerUsbCamera::kEepromHighAddress, world.eepromHigh);
    }
    world.extensionUnit = std::make_shared<MakerExtensionUnit>(world.bus);
    world.extensionUnit->SetFirmwareVersion(camera.firmware);
    if (world.mcu) {
        // Selector 12 is the MCU's bootloader switch; 0x10 is where an NXP bootloader may answer.
        world.extensionUnit->SetBslModeListener(
            [mcu = std::weak_ptr<SimMcu>(world.mcu)](uint8_t mode) {
                if (auto target = mcu.lock()) {
                    target->SetBootloaderSwitch(mode);
                }
            });
        // This runs only when there is an MCU. Without one, selector 12 still stores modes but
        // drives nothing, and no target answers at the bootloader address.
        world.bus->Attach(SimMcu::kNXPBootloaderAddress, world.mcu->BootloaderPort());
    }
    // The lambda holds a shared pointer to the extension unit, so the unit lives as long as the
    // node keeps the handler.
    world.node->SetExtensionUnitHandler(
        [unit = world.extensionUnit](uvc_xu_control_query& query) { return unit->Handle(query); });

    cameraInfo& record = world.record;
    record.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    record.productType = camera.productType;
    record.cardName = camera.usb.card;
    record.deviceName = camera.usb.card;
    // The path follows the first capture node, so node number 2 gives /dev/video2.
    record.devicePath = "/dev/video" + std::to_string(nodeNumber);
    record.serialNumber = camera.usb.serial;
    record.vendorId = camera.usb.vendorId;
    record.productId = camera.usb.productId;
    return world;
}

std::vector<std::vector<uint8_t>> MakerUsbCameraWorld::Sent(uint8_t selector) const {
    std::vector<std::vector<uint8_t>> sent;
    // Keeps only SET_CUR queries on this unit and selector, in the order the node recorded them.
    for (const auto& query : node->ExtensionUnitQueries()) {
        if (query.unit == MakerExtensionUnit::kUnit && query.selector == selector &&
            query.query == UVC_SET_CUR) {
            sent.push_back(query.data);
        }
    }
    return sent;
}

}  // namespace sim
