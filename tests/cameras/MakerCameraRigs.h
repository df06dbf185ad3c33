#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "KestroSDK.h"
#include "cameras/KxKestroCamera.h"
#include "sim/FakeUdevadm.h"
#include "sim/MakerMipiCamera.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SimSystem.h"

namespace test {

// One maker camera ready for register-level tests: a USB camera opened over the simulated
// extension unit, or a MIPI camera given its control directly. The world lives as long as the
// rig.
struct MakerCameraRig {
    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    std::optional<sim::MakerUsbCameraWorld> usb;
    std::optional<sim::MakerMipiCameraWorld> mipi;
    std::shared_ptr<KxKestroCamera> camera;

    sim::SimMcu& Mcu() { return usb ? *usb->mcu : *mipi->mcu; }
    sim::SimAP1302& Ap1302() { return usb ? *usb->ap1302 : *mipi->ap1302; }
};

// A family by name, with what tests expect of it.
struct McuFamily {
    std::string name;  // "QLS" or "ZEPS"
    std::function<std::unique_ptr<MakerCameraRig>(KX_CAMERA_PRODUCT_TYPE, const std::string& id)>
        make;
    // What differs between the families' IMU operations.
    std::chrono::milliseconds selfTestSettle;
    std::string sensorTimeRefusal;
};

// `id` is what decides eHDR support: the USB product id ("0821") of a USB camera, a part of
// the device name of a MIPI camera.
inline void PrintTo(const McuFamily& family, std::ostream* out) {
    *out << family.name;
}

std::unique_ptr<MakerCameraRig> MakeQLSRig(KX_CAMERA_PRODUCT_TYPE type, const std::string& id,
                                           sim::MakerUsbCamera layout = {});
std::unique_ptr<MakerCameraRig> MakeQLIRig(const std::string& id, sim::MakerUsbCamera layout = {});
std::unique_ptr<MakerCameraRig> MakeZEPSRig(KX_CAMERA_PRODUCT_TYPE type, const std::string& id,
                                            sim::MakerMipiCamera layout = {});

McuFamily QLSFamily();
McuFamily ZEPSFamily();

}  // namespace test
