#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/CameraControl.h"
#include "gmsl/GmslDevice.h"
#include "platform/linux/UVCCameraControlLinux.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SimGmslChips.h"
#include "sim/SimGmslLink.h"
#include "sim/SimSystem.h"
#include "sim/VirtualClock.h"

namespace test {

// A serializer and a deserializer joined by one link on a maker USB camera's tunnel bus (the
// camera has no other chips), and GmslDevice objects that reach them through the camera's
// control. Time is virtual.
struct UsbGmslPair {
    static constexpr uint8_t kSerializer = 0x40;
    static constexpr uint8_t kDeserializer = 0x27;

    explicit UsbGmslPair(const std::string& model = "MAX96724", int linkIndex = 0)
        : usb(sim::AddMakerUsbCamera(system, sim::MakerUsbCamera().Chips(false, false, false))),
          link(std::make_shared<sim::SimGmslLink>()),
          serializer(std::make_shared<sim::SimGmslSerializer>(link)),
          deserializer(std::make_shared<sim::SimGmslDeserializer>(model)) {
        deserializer->Join(linkIndex, link);
        usb.bus->Attach(kSerializer, serializer);
        usb.bus->Attach(kDeserializer, deserializer);
    }

    std::shared_ptr<CameraControl> Control() {
        if (!control) {
            control = std::make_shared<UVCCameraControlLinux>(usb.record);
        }
        return control;
    }

    cameraInfo ChipRecord(const std::string& model, uint8_t address) const {
        cameraInfo record{};
        record.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
        record.devicePath = usb.record.devicePath;
        record.deviceName = model;
        record.i2cAddress = address;
        return record;
    }

    std::unique_ptr<GmslDevice> Serializer() {
        return std::make_unique<GmslDevice>(kSerializer, ChipRecord("MAX96717", kSerializer),
                                            Control());
    }
    std::unique_ptr<GmslDevice> Deserializer(const std::string& model) {
        return std::make_unique<GmslDevice>(kDeserializer, ChipRecord(model, kDeserializer),
                                            Control());
    }

    // Forgets what the chips and the clock saw so far.
    void ClearRecords() {
        serializer->ClearAccesses();
        deserializer->ClearAccesses();
        clock.ClearSleeps();
    }

    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::MakerUsbCameraWorld usb;
    std::shared_ptr<sim::SimGmslLink> link;
    std::shared_ptr<sim::SimGmslSerializer> serializer;
    std::shared_ptr<sim::SimGmslDeserializer> deserializer;
    std::shared_ptr<CameraControl> control;
};

// What one sweep of `tests` tests out of `steps` reports of its own work when nothing fails.
inline std::vector<int> SweepProgress(int steps, int tests) {
    std::vector<int> values{5, 10, 15};
    for (int k = 1; k <= tests; ++k) {
        values.push_back(15 + k * 70 / steps);
    }
    values.push_back(90);
    values.push_back(100);
    return values;
}

// The register writes among a chip's accesses, as (register, value) pairs.
inline std::vector<std::pair<uint32_t, uint8_t>> Writes(const sim::I2cRegisterMap& chip) {
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    for (const sim::I2cRegisterMap::Access& access : chip.Accesses()) {
        if (access.write && !access.bytes.empty()) {
            writes.emplace_back(access.reg, access.bytes[0]);
        }
    }
    return writes;
}

}  // namespace test
