#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cameras/KxKestroCamera.h"

// The I2C transport of the maker's MIPI CSI-2 cameras: register reads and writes framed as
// combined Linux I2C transfers and run by the camera's control on the bus named in its
// cameraInfo, plus the streamer's DMA-buffer capture. Registers are addressed by 1, 2 or 4 bytes,
// most significant first. Without a control (not opened, or closed) every transfer fails with -1
// and nothing is sent.
class KxKestroMIPICamera : public KxKestroCamera {
public:
    // Register address and data of one write message together.
    static constexpr std::size_t kMaxWriteMessage = 512;
    static constexpr uint16_t kHeaderRegister = 0x4000;

    KxKestroMIPICamera(cameraInfo info, uint8_t sensorDeviceAddress, uint8_t headerDeviceAddress);
    ~KxKestroMIPICamera() override;

    int GetImageFd(int* fd, uint16_t timeoutMs) override;
    int ReleaseImageFd(int fd) override;

    int RawI2CRead(uint8_t address, uint16_t length, uint8_t* data) override;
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

    // The product name of a version-3 boot-data header (up to its first NUL, at most 64
    // bytes). A newer header has no name here: 0 with `name` untouched. -1 for an older header
    // or a failed read.
    int GetHeaderProductName(std::string& name);

    // Writes `reg` at the start of `buffer`: 1 byte, or 2 or 4 bytes most significant first.
    // Any other length throws std::invalid_argument.
    static void SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg);
};
