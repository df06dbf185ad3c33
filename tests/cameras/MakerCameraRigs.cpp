/*
 * Builds maker-camera rigs for register-level tests and the two MCU families that parameterise
 * them. Each builder fills the layout with product type and identifiers, adds the simulated camera
 * to the rig's own system and creates the camera on its record. The USB builders open the camera
 * and clear chip access logs so tests see only their own accesses. The MIPI builder installs a
 * control instead of opening.
 */
#include "cameras/MakerCameraRigs.h"

#include "cameras/KxQLICamera.h"
#include "cameras/KxQLSCamera.h"
#include "cameras/KxZEPSCamera.h"

namespace test {

std::unique_ptr<MakerCameraRig> MakeQLSRig(KX_CAMERA_PRODUCT_TYPE type, const std::string& id,
                                           sim::MakerUsbCamera layout) {
    auto rig = std::make_unique<MakerCameraRig>();
    // The id is parsed as hex for the USB product id, so "0821" gives 0x0821; std::stoi throws on
    // text with no leading hex digits.
    layout.ProductType(type).Ids(0x2b03, static_cast<uint16_t>(std::stoi(id, nullptr, 16)));
    rig->usb = sim::AddMakerUsbCamera(rig->system, layout);
    rig->camera = std::make_shared<KxQLSCamera>(rig->usb->record);
    rig->camera->Open();
    rig->usb->mcu->ClearAccesses();
    rig->usb->ap1302->ClearAccesses();
    return rig;
}

std::unique_ptr<MakerCameraRig> MakeQLIRig(const std::string& id, sim::MakerUsbCamera layout) {
    auto rig = std::make_unique<MakerCameraRig>();
    layout.ProductType(KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPI)
        .Chips(false, true, true)
        .Card("QLI-AR" + id)
        .Ids(0x2b03, static_cast<uint16_t>(std::stoi(id, nullptr, 16)));
    rig->usb = sim::AddMakerUsbCamera(rig->system, layout);
    rig->camera = std::make_shared<KxQLICamera>(rig->usb->record);
    rig->camera->Open();
    // Only the AP1302 log is cleared here, while the QLS rig also clears the MCU's.
    rig->usb->ap1302->ClearAccesses();
    return rig;
}

std::unique_ptr<MakerCameraRig> MakeZEPSRig(KX_CAMERA_PRODUCT_TYPE type, const std::string& id,
                                            sim::MakerMipiCamera layout) {
    auto rig = std::make_unique<MakerCameraRig>();
    layout.ProductType(type).Name("zeps_ar" + id);
    rig->mipi = sim::AddMakerMipiCamera(rig->system, layout);
    rig->camera = std::make_shared<KxZEPSCamera>(rig->mipi->record);
    // The MIPI camera is never opened; MakeControl hands it a control directly.
    rig->camera->InstallControl(rig->mipi->MakeControl());
    return rig;
}

McuFamily QLSFamily() {
    // The lambda supplies the default layout argument, which a two-parameter std::function cannot
    // do by pointing at MakeQLSRig itself.
    return {"QLS",
            [](KX_CAMERA_PRODUCT_TYPE type, const std::string& id) { return MakeQLSRig(type, id); },
            std::chrono::milliseconds(1000),
            "Get IMU Sensor Time is not supported on this device."};
}

McuFamily ZEPSFamily() {
    return {
        "ZEPS",
        [](KX_CAMERA_PRODUCT_TYPE type, const std::string& id) { return MakeZEPSRig(type, id); },
        std::chrono::milliseconds(500), "Get IMU time is not supported on this device."};
}

}  // namespace test
