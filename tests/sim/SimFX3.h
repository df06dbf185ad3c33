#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/UsbDeviceModel.h"

namespace sim {

// A Cypress FX3 (or SD3) in its boot loader. Images downloaded to its RAM and started run: the
// flash programmer image the test names re-enumerates the device on its port as the programmer
// (0x4720, answering "FX3PROG"), with boot EEPROM devices (64 KiB each, numbers 0 to 15) and an SPI
// flash whose erase keeps it busy for a number of status polls. Any other image just runs.
class SimFX3 final : public UsbDeviceModel {
public:
    enum class State { BootLoader, Programmer, Running };

    static constexpr uint16_t kBootLoaderId = 0x00F3;
    static constexpr uint16_t kSD3BootId = 0x0053;
    static constexpr uint16_t kProgrammerId = 0x4720;
    static constexpr std::size_t kEepromSize = 65536;

    // `programmerImage`: the FX3 image file bytes the boot loader recognises as the programmer.
    explicit SimFX3(std::vector<uint8_t> programmerImage = {}, uint16_t bootId = kBootLoaderId,
                    std::size_t flashSize = 1 << 20);
    // Starts already running the programmer.
    static SimFX3 Programmer(std::size_t flashSize = 1 << 20);

    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                uint8_t* data, uint16_t length) override;
    uint16_t ProductId() const override;
    std::string Product() const override;
    int Generation() const override { return generation_; }

    // Status polls that answer busy after each sector erase.
    void BusyPolls(int polls) { busyPolls_ = polls; }

    State GetState() const { return state_; }
    // The entry point of the last start request; -1 before any.
    int64_t StartedEntry() const { return startedEntry_; }
    std::vector<uint8_t> Ram(uint32_t address, std::size_t size) const;
    const std::vector<uint8_t>& Eeprom(int device);
    const std::vector<uint8_t>& Flash() const { return flash_; }
    const std::vector<int>& ErasedSectors() const { return erased_; }
    bool Closed() const { return closed_; }

private:
    bool ProgrammerLoaded(uint32_t entry) const;

    std::vector<uint8_t> programmerImage_;
    uint16_t bootId_;
    State state_ = State::BootLoader;
    int generation_ = 0;
    std::map<uint32_t, uint8_t> ram_;
    int64_t startedEntry_ = -1;
    std::map<int, std::vector<uint8_t>> eeproms_;
    std::vector<uint8_t> flash_;
    std::vector<int> erased_;
    int busyPolls_ = 0;
    int busyLeft_ = 0;
    bool closed_ = false;
};

}  // namespace sim
