#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace sim {

// The ROM bootloader of the maker's TI MCU as the host reaches it over I2C: packets of header
// 0x80, a little-endian length of command and data, the command, the data and a CRC-32/JAMCRC.
// Every packet is checked (header, length, CRC) and answered with an acknowledgement byte
// (0x00, or 0x52 for a bad CRC, 0x53 for a bad length), then, by command, a message response
// (0x3B and a message byte, 0x00 for success) or a CRC response (0x32 and the JAMCRC of the
// flash range). Erase and program need the bootloader unlocked with its password. The register
// 0xBB, read with a one-byte register address, reads 0x51 (ready).
//
// A write of only two bytes beginning with 0x80 is the register phase of a read through the USB
// bridge and changes nothing; any other write that is not a packet is not acknowledged, as the
// application's registers are not there while the bootloader runs.
class SimTIBootloader {
public:
    static constexpr std::size_t kFlashSize = 0x20000;

    enum class Fault {
        NackWrite,  // the packet write is not acknowledged on the I2C bus
        Ack,        // the acknowledgement byte is `value`
        Message,    // the message response carries `value` instead of 0x00
        CrcValue,   // the CRC response's value is off by one
    };

    SimTIBootloader();

    // Called when the MCU enters the bootloader: pending answers are dropped, the lock is set.
    void Reset();

    bool Write(const std::vector<uint8_t>& bytes);
    bool Read(std::size_t length, std::vector<uint8_t>& bytes);

    // Whether a start-application packet arrived since the last call.
    bool TakeStartRequest();

    void SetPassword(const std::array<uint8_t, 32>& password);
    // The `occurrence`-th packet (counted from now, 1 first) of `command` meets `fault`.
    void FailCommand(uint8_t command, Fault fault, uint8_t value = 0, int occurrence = 1);

    std::vector<uint8_t>& Flash() { return flash_; }
    const std::vector<uint8_t>& Flash() const { return flash_; }
    // The packets received, whole, in order.
    const std::vector<std::vector<uint8_t>>& Packets() const { return packets_; }
    int ErasesSeen() const { return erases_; }

    static uint32_t JamCrc(const uint8_t* data, std::size_t size);

private:
    struct Injected {
        Fault fault;
        uint8_t value;
        int occurrence;
    };

    void Queue(std::initializer_list<uint8_t> bytes);
    void QueueResponse(uint8_t code, const std::vector<uint8_t>& data);
    bool Injects(uint8_t command, Fault fault, uint8_t& value) const;

    std::vector<uint8_t> flash_;
    std::array<uint8_t, 32> password_{};
    bool unlocked_ = false;
    bool modeRead_ = false;
    bool startRequested_ = false;
    std::deque<uint8_t> out_;
    std::map<uint8_t, int> seen_;
    std::multimap<uint8_t, Injected> faults_;
    std::vector<std::vector<uint8_t>> packets_;
    int erases_ = 0;
};

}  // namespace sim
