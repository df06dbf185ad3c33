#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Writes new firmware into an FX20 USB bridge: the FPGA bitstream into its SPI flash, then the
// controller firmware into its RAM, which is then started. Meant for one download; every
// operation answers 0 or -1 with the reason in getLastError() and the SDK log.
class KxFX20FirmwareUpgrade {
public:
    KxFX20FirmwareUpgrade();
    virtual ~KxFX20FirmwareUpgrade();
    KxFX20FirmwareUpgrade(const KxFX20FirmwareUpgrade&) = delete;
    KxFX20FirmwareUpgrade& operator=(const KxFX20FirmwareUpgrade&) = delete;

    void setTargetSerial(const std::string& serial);
    void setTimeout(uint32_t timeoutMs);
    std::string getLastError() const;

    int LoadFromSeparateFiles(std::string fpgaPath, std::string fx20Path);
    // A combined image (bitstream and firmware).
    int StartFX20FWUpgrade(std::string path, std::function<void(int)> progress);
    int StartFPGAUpgrade(std::string path, std::function<void(int)> progress);
    // A firmware alone: Intel HEX by its file name's extension, raw binary otherwise.
    int StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress);
    // The same with the file's format stated by the caller, whatever its name.
    int StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress, bool intelHex);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};
