/*
 * Carries the camera's register access over Linux I2C. Each read or write is built as i2c_msg
 * records in one i2c_rdwr_ioctl_data transfer and handed to the control's I2CRead or I2CWrite, and
 * any nonzero result becomes -1. The boot-data header accessors and GetHeaderProductName sit on
 * GenericI2CRead, at the camera's own address and kHeaderRegister. Capture goes straight to the
 * streamer.
 */
#include "cameras/KxKestroMIPICamera.h"

#include <linux/i2c.h>

#include <array>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "core/KxLogger.h"

namespace {

// The sensor's current width, height and format registers, read through the base's current-format
// query; the USB transport reports the same three addresses.
constexpr uint16_t kWidthRegister = 0x3100;
constexpr uint16_t kHeightRegister = 0x3102;
constexpr uint16_t kFormatRegister = 0x3104;
// Header registers take a 2-byte address, so kHeaderRegister 0x4000 goes out as 0x40, 0x00.
constexpr uint8_t kHeaderRegisterLength = 2;

// The lengths SetRegisterAddress accepts; both I2C operations check this first, so it never throws
// from them.
bool ValidRegisterLength(uint8_t registerLength) {
    return registerLength == 1 || registerLength == 2 || registerLength == 4;
}

}  // namespace

KxKestroMIPICamera::KxKestroMIPICamera(cameraInfo info, uint8_t sensorDeviceAddress,
                                       uint8_t headerDeviceAddress)
    : KxKestroCamera(std::move(info), sensorDeviceAddress, headerDeviceAddress) {}

KxKestroMIPICamera::~KxKestroMIPICamera() = default;

// Without a streamer this reports KX_OTHER_ERROR rather than -1; otherwise the streamer's result
// passes through unchanged.
int KxKestroMIPICamera::GetImageFd(int* fd, uint16_t timeoutMs) {
    if (!streamer) {
        return static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
    }
    return streamer->GetImageFd(fd, timeoutMs);
}

int KxKestroMIPICamera::ReleaseImageFd(int fd) {
    return streamer ? streamer->ReleaseImageFd(fd) : -1;
}

// Example: reg 0x12345678 gives 12 34 56 78 with length 4, only 56 78 with length 2 and only 78
// with length 1.
void KxKestroMIPICamera::SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg) {
    switch (registerLength) {
        case 1:
            buffer[0] = static_cast<uint8_t>(reg);
            break;
        case 2:
            buffer[0] = static_cast<uint8_t>(reg >> 8);
            buffer[1] = static_cast<uint8_t>(reg);
            break;
        case 4:
            buffer[0] = static_cast<uint8_t>(reg >> 24);
            buffer[1] = static_cast<uint8_t>(reg >> 16);
            buffer[2] = static_cast<uint8_t>(reg >> 8);
            buffer[3] = static_cast<uint8_t>(reg);
            break;
        default:
            throw std::invalid_argument("Invalid register length");
    }
}

// A single read message with no register write before it; null data is allowed only for a
// zero-length read.
int KxKestroMIPICamera::RawI2CRead(uint8_t address, uint16_t length, uint8_t* data) {
    if (!control || (data == nullptr && length != 0)) {
        return -1;
    }
    i2c_msg message{address, I2C_M_RD, length, data};
    i2c_rdwr_ioctl_data transfer{&message, 1};
    return control->I2CRead(&transfer) == 0 ? 0 : -1;
}

int KxKestroMIPICamera::GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg,
                                       uint16_t length, uint8_t* data) {
    if (!ValidRegisterLength(registerLength)) {
        // This one goes to the console, not the log, as the camera's tools expect it there.
        std::cout << "ZEPS: Generic I2C Read Fail - Invalid regLen" << std::endl;
        return -1;
    }
    if (!control || (data == nullptr && length != 0)) {
        return -1;
    }
    // The register address is written and `length` bytes are then read in the same transfer, so
    // the read starts at that register; only `registerLength` of these bytes are sent.
    std::array<uint8_t, 4> registerBytes{};
    SetRegisterAddress(registerBytes.data(), registerLength, reg);
    std::array<i2c_msg, 2> messages = {{
        {address, 0, registerLength, registerBytes.data()},
        {address, I2C_M_RD, length, data},
    }};
    i2c_rdwr_ioctl_data transfer{messages.data(), messages.size()};
    return control->I2CRead(&transfer) == 0 ? 0 : -1;
}

int KxKestroMIPICamera::GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg,
                                        uint16_t length, uint8_t* data) {
    if (!ValidRegisterLength(registerLength)) {
        std::cout << "ZEPS: Generic I2C Write Fail - Invalid regLen" << std::endl;
        return -1;
    }
    // Checked before the control, so an oversized write is logged even on a closed camera.
    // Example: a 2-byte register leaves room for 510 data bytes; 511 is refused.
    if (std::size_t{registerLength} + length > kMaxWriteMessage) {
        KXLOG_ERROR(
            "A write of {} data bytes behind a {}-byte register does not fit the {}-byte "
            "message; nothing was sent.",
            length, registerLength, kMaxWriteMessage);
        return -1;
    }
    if (!control || (data == nullptr && length != 0)) {
        return -1;
    }
    // The register address comes first, with the data right after it; their sum is at most 512, so
    // it fits the uint16_t message length.
    std::array<uint8_t, kMaxWriteMessage> buffer{};
    SetRegisterAddress(buffer.data(), registerLength, reg);
    if (length != 0) {
        std::memcpy(buffer.data() + registerLength, data, length);
    }
    i2c_msg message{address, 0, static_cast<uint16_t>(registerLength + length), buffer.data()};
    i2c_rdwr_ioctl_data transfer{&message, 1};
    return control->I2CWrite(&transfer) == 0 ? 0 : -1;
}

// Reads one byte at the camera's own I2C address, not at headerDeviceAddress.
int KxKestroMIPICamera::GetHeaderVersion(uint8_t& version) {
    return GenericI2CRead(info.i2cAddress, kHeaderRegisterLength, kHeaderRegister, 1, &version);
}

// The device's bytes are copied raw into the record, so the record's layout must match the
// header's.
int KxKestroMIPICamera::GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>& header) {
    if (!header) {
        header = std::make_unique<KxHeaderV2>();
    }
    return GenericI2CRead(info.i2cAddress, kHeaderRegisterLength, kHeaderRegister,
                          sizeof(KxHeaderV2), reinterpret_cast<uint8_t*>(header.get()));
}

int KxKestroMIPICamera::GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header) {
    if (!header) {
        header = std::make_unique<KxHeaderV3>();
    }
    return GenericI2CRead(info.i2cAddress, kHeaderRegisterLength, kHeaderRegister,
                          sizeof(KxHeaderV3), reinterpret_cast<uint8_t*>(header.get()));
}

uint8_t KxKestroMIPICamera::GetSensorFormatDeviceAddr() {
    return info.i2cAddress;
}

uint16_t KxKestroMIPICamera::GetWidthRegisterAddr() const {
    return kWidthRegister;
}

uint16_t KxKestroMIPICamera::GetHeightRegisterAddr() const {
    return kHeightRegister;
}

uint16_t KxKestroMIPICamera::GetFormatRegisterAddr() const {
    return kFormatRegister;
}

// Only version 3 yields a name. A failed read or a version of 2 or below gives -1, and above 3 the
// call returns 0 without reading. The name stops at the first NUL, or takes the whole field when
// there is none.
int KxKestroMIPICamera::GetHeaderProductName(std::string& name) {
    uint8_t version = 0;
    if (GetHeaderVersion(version) != 0 || version <= 2) {
        return -1;
    }
    if (version > 3) {
        return 0;
    }
    std::unique_ptr<KxHeaderV3> header;
    if (GetBootdataHeaderV3(header) != 0) {
        return -1;
    }
    const char* field = header->productName;
    const void* nul = std::memchr(field, '\0', sizeof header->productName);
    name.assign(
        field, nul != nullptr ? static_cast<const char*>(nul) - field : sizeof header->productName);
    return 0;
}
