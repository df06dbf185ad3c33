#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace sim {

// The ROM bootloader of the maker's NXP MCU as the host reaches it over I2C: framing packets
// (0x5A, type, 16-bit length, CRC-16/XMODEM, payload). It answers a ping with its ping response,
// a command with an ACK and an 18-byte response, and runs the data phases of ReadMemory and
// WriteMemory in chunks of its maximum packet size, each ACKed by the receiver. It serves
// GetProperty (0x10 device id, 0x01 version, 0x0B maximum packet size), ReadMemory, WriteMemory,
// FlashEraseRegion, Execute, Reset and FlashEraseAllUnsecure over its 256 KiB of flash. A command
// packet with a bad CRC or length is answered with a NAK. Writes that are not framing packets are
// not acknowledged.
class SimNXPBootloader {
public:
    static constexpr std::size_t kFlashSize = 0x40000;
    static constexpr uint32_t kDeviceId = 0x12345678;
    static constexpr uint32_t kVersion = 0x4B020800;

    enum class Fault {
        NackWrite,   // the write of the command packet is not acknowledged on the I2C bus
        Nak,         // a NAK instead of the ACK of the command
        Status,      // the response carries `status`
        SwappedCrc,  // the response's two CRC bytes are swapped
    };

    SimNXPBootloader();

    // Called when the MCU enters the bootloader: pending answers and phases are dropped.
    void Reset();

    bool Write(const std::vector<uint8_t>& bytes);
    bool Read(std::size_t length, std::vector<uint8_t>& bytes);

    // Whether an Execute (or Reset) was acknowledged since the last call.
    bool TakeExecuteRequest();

    void SetMaxPacketSize(uint32_t size) { maxPacketSize_ = size; }
    // The `occurrence`-th command (counted from now, 1 first) with `tag` meets `fault`.
    void FailCommand(uint8_t tag, Fault fault, uint32_t status = 0, int occurrence = 1);
    // The `n`-th write of any packet (counted from now, 1 first) is not acknowledged.
    void NackWrite(int n);

    std::vector<uint8_t>& Flash() { return flash_; }
    const std::vector<uint8_t>& Flash() const { return flash_; }
    // Every packet the host wrote, whole, in order.
    const std::vector<std::vector<uint8_t>>& Packets() const { return packets_; }
    // (address, length) of every FlashEraseRegion, in order.
    const std::vector<std::pair<uint32_t, uint32_t>>& Erases() const { return erases_; }

    static uint16_t Crc16(const uint8_t* data, std::size_t size);

private:
    enum class Phase { Idle, ReadData, WriteData };
    enum class AfterAck { Nothing, StartRead, StartWrite, Execute };

    struct Injected {
        Fault fault;
        uint32_t status;
        int occurrence;
    };

    void QueuePacket(uint8_t type, const std::vector<uint8_t>& payload, bool swapCrc = false);
    void QueueResponse(uint8_t tag, uint32_t status, uint32_t second, bool swapCrc);
    void QueueNextReadChunk();
    bool HandleCommand(const std::vector<uint8_t>& payload);
    bool Injects(uint8_t tag, Fault fault, uint32_t& status) const;
    bool InFlash(uint32_t address, uint32_t length) const;

    std::vector<uint8_t> flash_;
    uint32_t maxPacketSize_ = 32;
    std::deque<uint8_t> out_;
    Phase phase_ = Phase::Idle;
    AfterAck afterAck_ = AfterAck::Nothing;
    uint32_t address_ = 0;
    uint32_t remaining_ = 0;
    bool finalPending_ = false;
    bool executeRequested_ = false;
    std::map<uint8_t, int> seen_;
    std::multimap<uint8_t, Injected> faults_;
    int writes_ = 0;
    std::vector<int> nackWrites_;
    std::vector<std::vector<uint8_t>> packets_;
    std::vector<std::pair<uint32_t, uint32_t>> erases_;
};

}  // namespace sim
