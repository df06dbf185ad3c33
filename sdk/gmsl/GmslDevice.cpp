/*
 * Builds the I2C path for one GMSL chip and wraps single-byte register reads and writes at 16-bit
 * register addresses. On MIPI the constructor creates a camera with its own control built from the
 * chip's record. On USB it creates a UVC camera that uses the supplied control, and if that
 * control is absent the camera stays empty and both register methods return -1. Every access that
 * reaches the camera is traced with the address, register and value.
 */
#include "gmsl/GmslDevice.h"

#include <string>
#include <utility>

#include "cameras/KxKestroMIPICamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "core/CameraControl.h"
#include "core/KxLogger.h"
#include "platform/linux/MIPICameraControl.h"

namespace {

// The chips hold no boot-data header; the transport only needs some register for it.
constexpr uint16_t kNoHeaderRegister = 0;
// Register addresses are two bytes wide and every transfer moves exactly one byte.
constexpr uint8_t kRegisterLength = 2;
constexpr uint16_t kValueLength = 1;

}  // namespace

GmslDevice::GmslDevice(uint8_t address, const cameraInfo& info,
                       std::shared_ptr<CameraControl> control)
    : address(address), info(info) {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        // On MIPI the passed control is ignored; the chip gets a fresh MIPI control made from its
        // own record.
        auto mipi = std::make_shared<KxKestroMIPICamera>(info, address, address);
        mipi->InstallControl(std::make_shared<MIPICameraControl>(info));
        camera = std::move(mipi);
        return;
    }
    auto usb = std::make_shared<KxKestroUVCCamera>(info, address, address, kNoHeaderRegister);
    // Without a control the UVC object is dropped and camera stays null, so every later access
    // returns -1.
    if (!control) {
        KXLOG_ERROR("Failed to create UVC camera control.");
        return;
    }
    usb->InstallControl(std::move(control));
    // The version read settles which tunnel frame the bridge's firmware expects; the text itself
    // is of no use here.
    std::string version;
    usb->GetUSBFirmwareVersion(version);
    camera = std::move(usb);
}

GmslDevice::~GmslDevice() = default;

int GmslDevice::WriteReg(uint16_t reg, uint8_t value) const {
    if (!camera) {
        return -1;
    }
    const int status = camera->GenericI2CWrite(address, kRegisterLength, reg, kValueLength, &value);
    KxLogger::trace(
        "WriteReg: devAddr: 0x{:02X}, regLen: {}, regAddr: 0x{:04X}, dataLen: {}, data: 0x{:02X})",
        address, kRegisterLength, reg, kValueLength, value);
    return status;
}

int GmslDevice::ReadReg(uint16_t reg, uint8_t& value) const {
    if (!camera) {
        return -1;
    }
    const int status = camera->GenericI2CRead(address, kRegisterLength, reg, kValueLength, &value);
    // The trace prints value even when the read failed, in which case it shows whatever the
    // caller's variable held.
    KxLogger::trace(
        "ReadReg: devAddr: 0x{:02X}, regLen: {}, regAddr: 0x{:04X}, dataLen: {}, data: 0x{:02X})",
        address, kRegisterLength, reg, kValueLength, value);
    return status;
}
