#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/UsbDeviceModel.h"

namespace sim {

// An FX20 bridge: SPI flash for the FPGA bitstream (64 KiB erase sectors, 2,048-byte chunks with a
// status read after each) and RAM for its firmware at 0x10008000, started by request 0xE0.
class SimFX20 final : public UsbDeviceModel {
public:
    static constexpr uint16_t kProductId = 0x00E1;

    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                uint8_t* data, uint16_t length) override;
    uint16_t ProductId() const override { return kProductId; }
    std::string Product() const override { return "FX20"; }

    const std::vector<uint8_t>& Flash() const { return flash_; }
    const std::vector<int>& ErasedSectors() const { return erased_; }
    // The firmware bytes written from 0x10008000 on.
    const std::vector<uint8_t>& Firmware() const { return firmware_; }
    bool Started() const { return started_; }

private:
    std::vector<uint8_t> flash_;
    std::vector<int> erased_;
    std::vector<uint8_t> firmware_;
    bool started_ = false;
};

}  // namespace sim
