#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxMCUFirmwareImage.h"

class KxKestroCamera;

// The host side of the NXP MCU's ROM bootloader over the camera's I2C path: framing packets
// (0x5A, a type byte, a length, a CRC-16/XMODEM), commands with their ACKed responses, and data
// phases in chunks of the bootloader's maximum packet size. On top of the primitives it runs the
// programming flows of the MCU's flash map. The front end owns the image and the image's MCU
// type; this client only refers to them and must not outlive them.
class KxZEPSNXPFirmwareUpgrade {
public:
    static constexpr uint8_t kBootloaderAddress = 0x10;
    static constexpr uint32_t kFlashSize = 0x40000;

    KxZEPSNXPFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress, KxMCUFirmwareImage& image,
                             KX_MCU_TYPE& imageMcuType);
    KxZEPSNXPFirmwareUpgrade(const KxZEPSNXPFirmwareUpgrade&) = delete;
    KxZEPSNXPFirmwareUpgrade& operator=(const KxZEPSNXPFirmwareUpgrade&) = delete;

    // Flows. The update returns a KX_UPGRADE_RESULT value (or -11 when the application cannot be
    // started); the others 0 or -1.
    int CleanSensorFirmwareRevB(KX_FLASH_FW_TYPE type);
    int FlashSectionRevB(KX_FLASH_FW_TYPE type, bool fromImage);
    int UpdateSensorFirmwareRevB(std::function<void(int)> progress);
    int FlashEraseAllUnsecure();

    // Primitives: 0 or -1 unless said otherwise.
    int BSLRead(uint16_t length, uint8_t* buffer);
    // CRC-16/XMODEM of `length` bytes into out[0] (low) and out[1] (high); always 0.
    static int CRC16(uint32_t length, const uint8_t* data, uint8_t* out);
    int CheckCommand(uint32_t length, const uint8_t* packet);
    int SendAckByBSL();
    int PingDevice();
    int GetSystemDeviceId();
    int GetBSLVersion();
    int GetMaxPacketSize();
    int RunCommandPack(std::vector<uint8_t> commandHeader, uint32_t param1, uint32_t param2,
                       bool longWait);
    int StartReadMemoryByBSL(uint32_t address, uint32_t length);
    int ReadMemoryChunkByBSL(uint32_t length, std::vector<uint8_t>& crcBuffer,
                             std::vector<uint8_t>& packet);
    int FinishReadMemoryByBSL();
    int ReadMemoryByBSL(uint32_t address, uint32_t length, uint8_t* out);
    int VerifyData(uint32_t address, uint32_t length, const uint8_t* expected,
                   std::function<void(int)> progress, int progressStart, int progressEnd);
    // Writes `data` to MCU memory at `address`.
    int ProgramSectionRevB(uint32_t address, std::span<const uint8_t> data,
                           std::function<void(int)> progress, int progressStart, int progressEnd);
    int EraseFlashRegionRevB(uint32_t address, uint32_t length);
    int ExecuteDevice();
    int ResetDevice();
    int FlashEraseAllUnsecureCommand();
    int InitBSLModeRevB();

    uint8_t McuAddress() const { return mcuAddress; }
    uint32_t MaxPacketSize() const { return maxPacketSize; }
    // Whether the last flow left the MCU in its bootloader (entered, then failed).
    bool InBootloader() const { return inBootloader; }

private:
    enum class Reply { Ok, NoAck, BadResponse };

    int WriteTo(uint8_t address, std::span<const uint8_t> packet, const char* function,
                bool logFailure);
    int Write(std::span<const uint8_t> packet, const char* function);
    int ReadFrom(uint8_t address, uint16_t length, uint8_t* buffer);
    // Reads the ACK and the 18-byte response of a command into `buffer` (20 bytes).
    Reply ReceiveResponse(uint8_t* buffer);
    int SendCommand(std::span<const uint8_t> payload, bool longWait, const char* function);
    int GetProperty(uint32_t property, const char* function, uint32_t* value);
    int SimpleCommand(uint8_t tag, std::chrono::milliseconds wait, const char* function);
    bool Region(KX_FLASH_FW_TYPE type, uint32_t& start, uint32_t& length) const;
    bool SectionData(KX_FLASH_FW_TYPE type, bool fromImage, const char*& name, uint32_t& address,
                     std::span<const uint8_t>& data) const;
    void LogDeviceError(const char* function, int line) const;
    const std::string& Name() const;

    KxKestroCamera* camera;
    uint8_t mcuAddress;
    KxMCUFirmwareImage& image;
    uint32_t maxPacketSize = 0;
    KX_MCU_TYPE& imageMcuType;
    bool inBootloader = false;
};
