#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxMCUFirmwareImage.h"
#include "firmware/KxTIBootloaderPassword.h"

class KxKestroCamera;

// The host side of the TI MCU's ROM bootloader, spoken over the camera's own I2C path: packets
// of header 0x80, a 16-bit length, the command and its data, and a CRC-32/JAMCRC. It runs the
// full upgrade of an image's control and boot-data sections and the rewriting of one small
// section. The front end owns the image, the entry mode and the image's MCU type; this client
// only refers to them and must not outlive them.
class KxZEPSTIFirmwareUpgrade {
public:
    // The two packets that never change, from byte 2 on (bytes 0 and 1 travel as the register).
    static constexpr std::array<uint8_t, 6> kConnectToBslCommand = {0x00, 0x12, 0x3A,
                                                                    0x61, 0x44, 0xDE};
    static constexpr std::array<uint8_t, 6> kStartApplicationCommand = {0x00, 0x40, 0xE2,
                                                                        0x51, 0x21, 0x5B};
    static constexpr uint8_t kBslReady = 0x51;

    KxZEPSTIFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress, KxMCUFirmwareImage& image,
                            int& bslEntryMode, KX_MCU_TYPE& imageMcuType);
    ~KxZEPSTIFirmwareUpgrade();
    KxZEPSTIFirmwareUpgrade(const KxZEPSTIFirmwareUpgrade&) = delete;
    KxZEPSTIFirmwareUpgrade& operator=(const KxZEPSTIFirmwareUpgrade&) = delete;

    // A KX_UPGRADE_RESULT value.
    int UpdateSensorFirmwareRevA(std::function<void(int)> progress);
    // Calibration or product information; with `fromImage` false the calibration data is the
    // start of the image's bytes (a calibration block). 0 or -1.
    int FlashSectionRevA(KX_FLASH_FW_TYPE type, bool fromImage);
    // Unlock and erase of one region; expects the MCU in its bootloader. 0 or -1.
    int CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE type);

    // Programs `data` at flash `address` in packets of up to 128 bytes; 0 or -1.
    int ProgramSectionRevA(uint32_t address, std::span<const uint8_t> data,
                           std::function<void(int)> progress, int progressStart, int progressEnd);
    // Whether the bootloader's CRC of the flash range equals the CRC of `data`.
    bool VerifySectionRevA(uint32_t address, std::span<const uint8_t> data, bool logFailures);

    int CheckDriver();
    int CheckDriverForUsb();
    int CheckDriverForMipi();
    int EnterBSLMode();
    int RetryEnterBSLMode();
    int ResetBSLModeToZero();
    int TryConnectToBSLMode();
    bool IsBSLReady();
    int ReadBSLMode(uint8_t& mode);
    int BSLRead(uint16_t reg, uint16_t count, uint8_t* buffer);
    int ReadBSLResponseWithLength(uint16_t reg, std::vector<uint8_t>& response);

    // Whether the last flow left the MCU in its bootloader (entered, then failed).
    bool InBootloader() const { return inBootloader; }

    // CRC-32/JAMCRC: reflected 0xEDB88320, initial 0xFFFFFFFF, no final XOR.
    static uint32_t JamCrc(std::span<const uint8_t> bytes);
    // 0x80, the length of command and data, the command, the data, the CRC.
    static std::vector<uint8_t> BuildPacket(uint8_t command, std::span<const uint8_t> data);

private:
    // A whole packet as one write: its first two bytes form the register address.
    int SendPacket(std::span<const uint8_t> packet);
    // One of the two constant packets: 0x80, length 1, then its six bytes.
    int SendFixedPacket(const std::array<uint8_t, 6>& tail);
    // The end of a successful flow: the application is started when the entry used the
    // connection command (mode 2), then the switch goes back to 0. -1 when the start packet
    // cannot be sent (the MCU stays in its bootloader).
    int LeaveBootloader();
    // [start, end], both inclusive, of a region; false for a type without one or a region that
    // ends before it starts.
    bool Region(KX_FLASH_FW_TYPE type, uint32_t& start, uint32_t& end) const;
    bool VerifyInPieces(uint32_t address, std::span<const uint8_t> data);
    int LoadPassword();
    void Report(const std::function<void(int)>& progress, int value) const;
    const std::string& Name() const;

    KxKestroCamera* camera;
    uint8_t mcuAddress;
    KxMCUFirmwareImage& image;
    int& bslEntryMode;
    KX_MCU_TYPE& imageMcuType;
    std::optional<KxTIBootloaderPassword::Bytes> password;
    bool inBootloader = false;
};
