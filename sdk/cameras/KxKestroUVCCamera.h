#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cameras/KxKestroCamera.h"

// The USB transport of the maker's cameras. Everything beyond the standard UVC controls goes
// through the camera's vendor extension unit: the USB firmware version, resets, the bootloader
// switch, and an I2C tunnel to the chips behind the USB bridge (MCU, ISP, boot-data EEPROM).
// Every request needs the control that Open creates; without it an operation fails with -1 and
// sends nothing.
class KxKestroUVCCamera : public KxKestroCamera {
public:
    // Extension unit of the maker's firmware and its selectors.
    static constexpr uint8_t kExtensionUnit = 3;
    static constexpr uint8_t kSelectorFirmwareVersion = 1;
    static constexpr uint8_t kSelectorBootloader = 2;
    static constexpr uint8_t kSelectorResetUVC = 3;
    static constexpr uint8_t kSelectorAP1302 = 5;
    static constexpr uint8_t kSelectorI2CTunnel = 6;
    static constexpr uint8_t kSelectorProfileFlag = 7;
    static constexpr uint8_t kSelectorResetISP = 9;
    static constexpr uint8_t kSelectorBSLMode = 12;
    static constexpr std::size_t kSmallTunnelPayload = 256;
    static constexpr std::size_t kLargeTunnelPayload = 512;
    // Bytes of a tunnel payload that are not register or data: address, register length and the
    // two data-length bytes.
    static constexpr std::size_t kTunnelHeaderBytes = 4;

    KxKestroUVCCamera(cameraInfo info, uint8_t sensorDeviceAddress, uint8_t headerDeviceAddress,
                      uint16_t headerRegister);
    ~KxKestroUVCCamera() override;

    // Opens the transports, then reads the USB firmware version (which picks the tunnel's
    // payload size) and, unless the camera runs its boot firmware, the current flip mode.
    // Fails only when the transports cannot be created.
    int Open() override;

    int GetUSBFirmwareVersion(std::string& version) override;
    int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* data) override;
    int GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                        uint8_t* data) override;
    int GetHeaderVersion(uint8_t& version) override;
    // An empty `header` first receives a new zero-filled record.
    int GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>& header) override;
    int GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header) override;
    uint8_t GetSensorFormatDeviceAddr() override;
    uint16_t GetWidthRegisterAddr() const override;
    uint16_t GetHeightRegisterAddr() const override;
    uint16_t GetFormatRegisterAddr() const override;

    int ResetUVC();
    int EnterBootloaderMode();
    int ResetISP(bool run);

    // 0 when a tunnel transfer of `length` data bytes behind a register of `registerLength`
    // bytes fits the payload; -1 otherwise, and for a register length above 2.
    static int ValidateI2CParams(uint8_t registerLength, uint16_t length, bool smallPayload);
    // Writes `reg` at byte 2 of `payload`: 1 byte, or 2 or 4 bytes most significant first; any
    // other length writes nothing.
    static void SetRegisterAddress(uint8_t* payload, uint8_t registerLength, uint32_t reg);

protected:
    // One SET_CUR / GET_CUR on the extension unit; -1 without a control or when the query fails.
    int SetExtensionUnitCurrent(uint8_t selector, uint8_t* data, uint16_t size);
    int GetExtensionUnitCurrent(uint8_t selector, uint8_t* data, uint16_t size);
    // The tunnel payload size the camera's firmware expects.
    std::size_t TunnelPayloadSize() const;

    // Set by every successful firmware-version read. Firmware of the current generation uses
    // the small payload, so that is assumed until the version has been read; a wrong guess is
    // refused by the driver for its size, never misread.
    bool smallTunnelPayload = true;
    uint16_t headerRegister;

    // The four header bytes of a tunnel request and its register address.
    static void FillTunnelRequest(uint8_t* payload, bool read, uint8_t address,
                                  uint8_t registerLength, uint32_t reg, uint16_t length);

private:
    int ExtensionUnitQuery(uint8_t query, uint8_t selector, uint8_t* data, uint16_t size);
    int SendOneByte(uint8_t selector, uint8_t value);
};
