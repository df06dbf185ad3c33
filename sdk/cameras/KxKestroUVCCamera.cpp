/*
 * Carries the camera's vendor requests over USB. Each request is a SET_CUR or GET_CUR query on
 * extension unit kExtensionUnit, made through the control that Open creates. I2C access to the
 * chips behind the bridge goes through a tunnel: a request holding the address, register length,
 * register and data length is written to the tunnel selector. For a read, the reply is then
 * fetched from the same selector into the same buffer. The tunnel's payload size depends on the
 * USB firmware version, which Open reads first; until then the small payload is assumed.
 */
#include "cameras/KxKestroUVCCamera.h"

#include <fmt/format.h>
#include <linux/usb/video.h>

#include <array>
#include <cstring>
#include <utility>

#include "core/CameraControl.h"
#include "core/KxLogger.h"

namespace {

constexpr uint16_t kFirmwareVersionSize = 4;
constexpr uint16_t kWidthRegister = 0x3100;
constexpr uint16_t kHeightRegister = 0x3102;
constexpr uint16_t kFormatRegister = 0x3104;

}  // namespace

KxKestroUVCCamera::KxKestroUVCCamera(cameraInfo info, uint8_t sensorDeviceAddress,
                                     uint8_t headerDeviceAddress, uint16_t headerRegister)
    : KxKestroCamera(std::move(info), sensorDeviceAddress, headerDeviceAddress),
      headerRegister(headerRegister) {}

KxKestroUVCCamera::~KxKestroUVCCamera() = default;

// If the version read fails, the payload size keeps its previous value and Open still goes on.
int KxKestroUVCCamera::Open() {
    if (KxCamera::Open() < 0) {
        return -1;
    }
    std::string version;
    GetUSBFirmwareVersion(version);
    // A camera running its boot firmware has no ISP to ask.
    if (info.cardName.find("UnknownBoot") != std::string::npos) {
        return 0;
    }
    // cachedFlipMode changes only on a successful read, so a failed read keeps the previous value.
    int flip = 0;
    int flag = 0;
    if (GetISPImageProcessing(KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_FLIP_MODE, flip, flag) == 0) {
        cachedFlipMode = flip;
    }
    return 0;
}

// UVC_SET_CUR goes to the control's setter and every other query to its getter. The control's
// result is returned as is, and the two wrappers below turn any nonzero result into -1.
int KxKestroUVCCamera::ExtensionUnitQuery(uint8_t query, uint8_t selector, uint8_t* data,
                                          uint16_t size) {
    if (!control) {
        return -1;
    }
    uvc_xu_control_query request{};
    request.unit = kExtensionUnit;
    request.selector = selector;
    request.query = query;
    request.size = size;
    request.data = data;
    return query == UVC_SET_CUR ? control->SetExtensionUnit(&request)
                                : control->GetExtensionUnit(&request);
}

int KxKestroUVCCamera::SetExtensionUnitCurrent(uint8_t selector, uint8_t* data, uint16_t size) {
    return ExtensionUnitQuery(UVC_SET_CUR, selector, data, size) == 0 ? 0 : -1;
}

int KxKestroUVCCamera::GetExtensionUnitCurrent(uint8_t selector, uint8_t* data, uint16_t size) {
    return ExtensionUnitQuery(UVC_GET_CUR, selector, data, size) == 0 ? 0 : -1;
}

std::size_t KxKestroUVCCamera::TunnelPayloadSize() const {
    return smallTunnelPayload ? kSmallTunnelPayload : kLargeTunnelPayload;
}

int KxKestroUVCCamera::GetUSBFirmwareVersion(std::string& version) {
    std::array<uint8_t, kFirmwareVersionSize> bytes{};
    if (GetExtensionUnitCurrent(kSelectorFirmwareVersion, bytes.data(), kFirmwareVersionSize) !=
            0 ||
        bytes[0] == 0) {
        KxLogger::error("UVC: Get Firmware Version Fail");
        return -1;
    }
    version = fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", bytes[0], bytes[1], bytes[2], bytes[3]);
    smallTunnelPayload = bytes[0] > 23 || bytes[1] > 11;
    return 0;
}

int KxKestroUVCCamera::ValidateI2CParams(uint8_t registerLength, uint16_t length,
                                         bool smallPayload) {
    // Only register lengths 0, 1 and 2 pass. Example: the small payload leaves 256 - 4 = 252
    // bytes, so a 2-byte register allows up to 250 data bytes.
    if (registerLength > 2) {
        return -1;
    }
    const std::size_t payload = smallPayload ? kSmallTunnelPayload : kLargeTunnelPayload;
    return std::size_t{registerLength} + length <= payload - kTunnelHeaderBytes ? 0 : -1;
}

void KxKestroUVCCamera::SetRegisterAddress(uint8_t* payload, uint8_t registerLength, uint32_t reg) {
    switch (registerLength) {
        case 1:
            payload[2] = static_cast<uint8_t>(reg);
            break;
        case 2:
            payload[2] = static_cast<uint8_t>(reg >> 8);
            payload[3] = static_cast<uint8_t>(reg);
            break;
        case 4:
            payload[2] = static_cast<uint8_t>(reg >> 24);
            payload[3] = static_cast<uint8_t>(reg >> 16);
            payload[4] = static_cast<uint8_t>(reg >> 8);
            payload[5] = static_cast<uint8_t>(reg);
            break;
        default:
            break;
    }
}

void KxKestroUVCCamera::FillTunnelRequest(uint8_t* payload, bool read, uint8_t address,
                                          uint8_t registerLength, uint32_t reg, uint16_t length) {
    // Example: a 1-byte read at device 0x50 from 2-byte register 0x4000 gives A1 02 40 00 00 01,
    // and the returned data starts at byte 6.
    payload[0] = static_cast<uint8_t>((address << 1) | (read ? 1 : 0));
    payload[1] = registerLength;
    std::size_t lengthAt = 2 + std::size_t{registerLength};
    if (read && registerLength == 0) {
        // The bridge's plain-read request keeps the data length one byte further on.
        payload[2] = static_cast<uint8_t>(reg);
        lengthAt = 3;
    } else {
        SetRegisterAddress(payload, registerLength, reg);
    }
    payload[lengthAt] = static_cast<uint8_t>(length >> 8);
    payload[lengthAt + 1] = static_cast<uint8_t>(length);
}

int KxKestroUVCCamera::GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg,
                                      uint16_t length, uint8_t* data) {
    // Null data is refused even when the length is zero.
    if (data == nullptr || ValidateI2CParams(registerLength, length, smallTunnelPayload) != 0) {
        return -1;
    }
    const std::size_t size = TunnelPayloadSize();
    // The buffer always has the large size, but only TunnelPayloadSize bytes are sent and fetched.
    std::array<uint8_t, kLargeTunnelPayload> payload{};
    FillTunnelRequest(payload.data(), true, address, registerLength, reg, length);
    // The request is written first, then the reply is fetched into the same buffer, overwriting
    // the request. The data is taken from after the header and register bytes.
    if (SetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size)) !=
            0 ||
        GetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size)) !=
            0) {
        KxLogger::error("UVC: Generic I2C Read Fail");
        return -1;
    }
    // ValidateI2CParams keeps the data inside the payload.
    std::memcpy(data, payload.data() + kTunnelHeaderBytes + registerLength, length);
    return 0;
}

int KxKestroUVCCamera::GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg,
                                       uint16_t length, uint8_t* data) {
    if (data == nullptr || ValidateI2CParams(registerLength, length, smallTunnelPayload) != 0) {
        return -1;
    }
    const std::size_t size = TunnelPayloadSize();
    std::array<uint8_t, kLargeTunnelPayload> payload{};
    FillTunnelRequest(payload.data(), false, address, registerLength, reg, length);
    // The data follows the register bytes, the same offset a read takes its data from.
    std::memcpy(payload.data() + kTunnelHeaderBytes + registerLength, data, length);
    if (SetExtensionUnitCurrent(kSelectorI2CTunnel, payload.data(), static_cast<uint16_t>(size)) !=
        0) {
        KxLogger::error("UVC: Generic I2C Write Fail");
        return -1;
    }
    return 0;
}

// The boot-data header sits at headerDeviceAddress and the register given at construction, always
// behind a 2-byte register address.
int KxKestroUVCCamera::GetHeaderVersion(uint8_t& version) {
    return GenericI2CRead(headerDeviceAddress, 2, headerRegister, 1, &version);
}

int KxKestroUVCCamera::GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>& header) {
    if (!header) {
        header = std::make_unique<KxHeaderV2>();
    }
    // A header too large for the tunnel payload fails validation with -1, and nothing is sent.
    return GenericI2CRead(headerDeviceAddress, 2, headerRegister, sizeof(KxHeaderV2),
                          reinterpret_cast<uint8_t*>(header.get()));
}

int KxKestroUVCCamera::GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header) {
    if (!header) {
        header = std::make_unique<KxHeaderV3>();
    }
    return GenericI2CRead(headerDeviceAddress, 2, headerRegister, sizeof(KxHeaderV3),
                          reinterpret_cast<uint8_t*>(header.get()));
}

// Unlike the MIPI transport, which uses the camera's own address, this reads the format registers
// at sensorDeviceAddress.
uint8_t KxKestroUVCCamera::GetSensorFormatDeviceAddr() {
    return sensorDeviceAddress;
}

uint16_t KxKestroUVCCamera::GetWidthRegisterAddr() const {
    return kWidthRegister;
}

uint16_t KxKestroUVCCamera::GetHeightRegisterAddr() const {
    return kHeightRegister;
}

uint16_t KxKestroUVCCamera::GetFormatRegisterAddr() const {
    return kFormatRegister;
}

// `value` is a local copy, and the single byte sent is taken from it.
int KxKestroUVCCamera::SendOneByte(uint8_t selector, uint8_t value) {
    return SetExtensionUnitCurrent(selector, &value, 1);
}

int KxKestroUVCCamera::ResetUVC() {
    if (SendOneByte(kSelectorResetUVC, 1) != 0) {
        KxLogger::error("UVC: Reset UVC Fail");
        return -1;
    }
    return 0;
}

int KxKestroUVCCamera::EnterBootloaderMode() {
    if (SendOneByte(kSelectorBootloader, 1) != 0) {
        KxLogger::error("UVC: Enter Bootloader Mode Fail");
        return -1;
    }
    return 0;
}

// `run` goes out as 1, otherwise 0.
int KxKestroUVCCamera::ResetISP(bool run) {
    if (SendOneByte(kSelectorResetISP, run ? 1 : 0) != 0) {
        KxLogger::error("UVC: Reset ISP Fail");
        return -1;
    }
    return 0;
}
