/*
 * Models the NXP ROM bootloader's I2C framing and command set as a byte-level state machine. Write
 * parses each host packet: pings and ACKs drive the data phases and the armed after-ACK action,
 * command packets go to HandleCommand, and data packets fill flash during a WriteMemory. Every
 * reply is appended to out_, and Read drains it in order. Faults are keyed by command tag and
 * per-tag count (seen_), or by the running count of writes; both are counted from the moment they
 * are set.
 */
#include "sim/SimNXPBootloader.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t kStart = 0x5A;
constexpr uint8_t kAck = 0xA1;
constexpr uint8_t kNak = 0xA2;
constexpr uint8_t kCommand = 0xA4;
constexpr uint8_t kData = 0xA5;
constexpr uint8_t kPing = 0xA6;
constexpr uint8_t kPingResponse = 0xA7;

constexpr uint8_t kGenericResponse = 0xA0;
constexpr uint8_t kReadMemoryResponse = 0xA3;
constexpr uint8_t kGetPropertyResponse = 0xA7;

constexpr uint32_t kStatusUnknownCommand = 10000;
constexpr uint32_t kStatusUnknownProperty = 10300;
constexpr uint32_t kStatusRangeInvalid = 10200;

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

SimNXPBootloader::SimNXPBootloader() : flash_(kFlashSize, 0xFF) {}

// CRC-16 with polynomial 0x1021, initial value 0 and no final XOR, most significant bit first.
uint16_t SimNXPBootloader::Crc16(const uint8_t* data, std::size_t size) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Flash, fault plans, counters and recorded packets survive a reset; only the conversation state
// is dropped.
void SimNXPBootloader::Reset() {
    out_.clear();
    phase_ = Phase::Idle;
    afterAck_ = AfterAck::Nothing;
    finalPending_ = false;
    executeRequested_ = false;
}

bool SimNXPBootloader::TakeExecuteRequest() {
    return std::exchange(executeRequested_, false);
}

void SimNXPBootloader::FailCommand(uint8_t tag, Fault fault, uint32_t status, int occurrence) {
    // seen_[tag] creates a zero entry on first use. Example: after two GetProperty commands,
    // occurrence 1 targets the third.
    faults_.insert({tag, {fault, status, seen_[tag] + occurrence}});
}

void SimNXPBootloader::NackWrite(int n) {
    nackWrites_.push_back(writes_ + n);
}

bool SimNXPBootloader::Injects(uint8_t tag, Fault fault, uint32_t& status) const {
    // Matches only the entry whose occurrence equals the current command's number, since
    // HandleCommand counts the command first.
    auto [first, last] = faults_.equal_range(tag);
    auto count = seen_.find(tag);
    for (auto it = first; it != last; ++it) {
        if (it->second.fault == fault && count != seen_.end() &&
            it->second.occurrence == count->second) {
            status = it->second.status;
            return true;
        }
    }
    return false;
}

bool SimNXPBootloader::InFlash(uint32_t address, uint32_t length) const {
    // Written so that address + length is never formed. Address 0x3FFF0 with length 0x20 fails,
    // since only 0x10 bytes remain; an empty range at the very end passes.
    return address <= kFlashSize && length <= kFlashSize - address;
}

void SimNXPBootloader::QueuePacket(uint8_t type, const std::vector<uint8_t>& payload,
                                   bool swapCrc) {
    // The CRC covers the four header bytes and the payload, but it sits between them on the wire,
    // low byte first unless swapCrc swaps the two bytes.
    std::vector<uint8_t> covered = {kStart, type, static_cast<uint8_t>(payload.size()),
                                    static_cast<uint8_t>(payload.size() >> 8)};
    covered.insert(covered.end(), payload.begin(), payload.end());
    const uint16_t crc = Crc16(covered.data(), covered.size());
    uint8_t low = static_cast<uint8_t>(crc);
    uint8_t high = static_cast<uint8_t>(crc >> 8);
    if (swapCrc) {
        std::swap(low, high);
    }
    out_.insert(out_.end(), covered.begin(), covered.begin() + 4);
    out_.push_back(low);
    out_.push_back(high);
    out_.insert(out_.end(), payload.begin(), payload.end());
}

void SimNXPBootloader::QueueResponse(uint8_t tag, uint32_t status, uint32_t second, bool swapCrc) {
    // The payload holds the tag, flags, reserved byte and parameter count 2, then status and one
    // more word: 12 bytes, or 18 with the framing.
    std::vector<uint8_t> payload = {tag, 0x00, 0x00, 0x02};
    PutLe32(payload, status);
    PutLe32(payload, second);
    QueuePacket(kCommand, payload, swapCrc);
}

void SimNXPBootloader::QueueNextReadChunk() {
    if (remaining_ == 0) {
        // After the last chunk the final response closes the phase, its second word naming
        // ReadMemory. The host's ACK of it is swallowed through finalPending_.
        QueueResponse(kGenericResponse, 0, 0x03, false);
        finalPending_ = true;
        phase_ = Phase::Idle;
        return;
    }
    // Example: 70 bytes with a 32-byte packet size go out as 32, 32 and 6 bytes, each chunk queued
    // on the host's ACK of the one before.
    const uint32_t n = std::min(remaining_, maxPacketSize_);
    QueuePacket(kData,
                std::vector<uint8_t>(flash_.begin() + address_, flash_.begin() + address_ + n));
    address_ += n;
    remaining_ -= n;
}

bool SimNXPBootloader::HandleCommand(const std::vector<uint8_t>& payload) {
    const uint8_t tag = payload[0];
    // Counted before any check, so NAKed and malformed commands still count toward FailCommand
    // occurrences.
    ++seen_[tag];
    uint32_t injected = 0;
    if (Injects(tag, Fault::Nak, injected)) {
        out_.insert(out_.end(), {kStart, kNak});
        return true;
    }
    const std::size_t count = payload[3];
    // The fourth payload byte is the parameter count, and the payload must hold exactly that many
    // 32-bit words.
    if (payload.size() != 4 + 4 * count) {
        out_.insert(out_.end(), {kStart, kNak});
        return true;
    }
    const auto parameter = [&payload, count](std::size_t i) {
        // Missing parameters read as 0.
        return i < count ? Le32(payload, 4 + 4 * i) : 0;
    };
    uint8_t responseTag = kGenericResponse;
    uint32_t status = 0;
    // A generic response names the command it answers.
    uint32_t second = tag;
    AfterAck after = AfterAck::Nothing;
    switch (tag) {
        case 0x07:  // GetProperty
            responseTag = kGetPropertyResponse;
            switch (parameter(0)) {
                case 0x10:
                    second = kDeviceId;
                    break;
                case 0x01:
                    second = kVersion;
                    break;
                case 0x0B:
                    second = maxPacketSize_;
                    break;
                default:
                    status = kStatusUnknownProperty;
                    second = 0;
                    break;
            }
            break;
        case 0x03:  // ReadMemory
            responseTag = kReadMemoryResponse;
            second = parameter(1);
            if (!InFlash(parameter(0), parameter(1))) {
                status = kStatusRangeInvalid;
            } else {
                address_ = parameter(0);
                remaining_ = parameter(1);
                after = AfterAck::StartRead;
            }
            break;
        case 0x04:  // WriteMemory
            if (!InFlash(parameter(0), parameter(1))) {
                status = kStatusRangeInvalid;
            } else {
                address_ = parameter(0);
                remaining_ = parameter(1);
                after = AfterAck::StartWrite;
            }
            break;
        case 0x02:  // FlashEraseRegion
            if (!InFlash(parameter(0), parameter(1))) {
                status = kStatusRangeInvalid;
            } else {
                std::fill(flash_.begin() + parameter(0),
                          flash_.begin() + parameter(0) + parameter(1), 0xFF);
                erases_.emplace_back(parameter(0), parameter(1));
            }
            break;
        case 0x09:  // Execute
        case 0x0B:  // Reset
            after = AfterAck::Execute;
            break;
        case 0x0D:  // FlashEraseAllUnsecure
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            break;
        default:
            status = kStatusUnknownCommand;
            break;
    }
    // An injected status also cancels the data phase or execute that the command would have armed.
    if (Injects(tag, Fault::Status, injected)) {
        status = injected;
        after = AfterAck::Nothing;
    }
    const bool swap = Injects(tag, Fault::SwappedCrc, injected);
    out_.insert(out_.end(), {kStart, kAck});
    QueueResponse(responseTag, status, second, swap);
    // Only a successful command arms an action for the host's next ACK.
    afterAck_ = status == 0 ? after : AfterAck::Nothing;
    return true;
}

bool SimNXPBootloader::Write(const std::vector<uint8_t>& bytes) {
    // Counted before anything else, so NackWrite plans count every write, framing or not. A
    // refused write is not recorded in packets_.
    ++writes_;
    if (std::find(nackWrites_.begin(), nackWrites_.end(), writes_) != nackWrites_.end()) {
        return false;
    }
    if (bytes.size() < 2 || bytes[0] != kStart) {
        return false;
    }
    packets_.push_back(bytes);
    switch (bytes[1]) {
        case kPing:
            // A ping drops any conversation in progress before answering.
            Reset();
            out_.insert(out_.end(),
                        {kStart, kPingResponse, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0xAA, 0xEA});
            return true;
        case kAck: {
            if (finalPending_) {
                finalPending_ = false;
                return true;
            }
            // The armed action is taken once; later ACKs during a read phase each fetch the next
            // chunk.
            const AfterAck after = std::exchange(afterAck_, AfterAck::Nothing);
            if (after == AfterAck::StartRead) {
                phase_ = Phase::ReadData;
                QueueNextReadChunk();
            } else if (after == AfterAck::StartWrite) {
                phase_ = Phase::WriteData;
                if (remaining_ == 0) {
                    QueueResponse(kGenericResponse, 0, 0x04, false);
                    phase_ = Phase::Idle;
                }
            } else if (after == AfterAck::Execute) {
                executeRequested_ = true;
            } else if (phase_ == Phase::ReadData) {
                QueueNextReadChunk();
            }
            return true;
        }
        case kNak:
            return true;
        default:
            break;
    }
    if (bytes.size() < 6) {
        out_.insert(out_.end(), {kStart, kNak});
        return true;
    }
    const std::size_t length = bytes[2] | bytes[3] << 8;
    std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + 4);
    covered.insert(covered.end(), bytes.begin() + 6, bytes.end());
    const uint16_t crc = Crc16(covered.data(), covered.size());
    if (bytes.size() != 6 + length || bytes[4] != static_cast<uint8_t>(crc) ||
        bytes[5] != static_cast<uint8_t>(crc >> 8)) {
        // A corrupt packet discards any queued reply, so the host reads only the NAK.
        out_.clear();
        out_.insert(out_.end(), {kStart, kNak});
        return true;
    }
    const std::vector<uint8_t> payload(bytes.begin() + 6, bytes.end());
    if (bytes[1] == kCommand && payload.size() >= 4) {
        // A new command abandons any queued reply, data phase or pending final ACK.
        out_.clear();
        phase_ = Phase::Idle;
        finalPending_ = false;
        return HandleCommand(payload);
    }
    // Data is accepted only during a WriteMemory and only up to the maximum packet size; bytes
    // beyond the remaining count are dropped.
    if (bytes[1] == kData && phase_ == Phase::WriteData && payload.size() <= maxPacketSize_) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(payload.size()), remaining_);
        for (uint32_t i = 0; i < n; ++i) {
            // Example: 0xF0 written over 0x0F leaves 0x00, so a region must be erased before it is
            // written.
            flash_[address_ + i] &= payload[i];  // flash cells only lose bits
        }
        address_ += n;
        remaining_ -= n;
        out_.insert(out_.end(), {kStart, kAck});
        if (remaining_ == 0) {
            QueueResponse(kGenericResponse, 0, 0x04, false);
            finalPending_ = true;
            phase_ = Phase::Idle;
        }
        return true;
    }
    out_.insert(out_.end(), {kStart, kNak});
    return true;
}

bool SimNXPBootloader::Read(std::size_t length, std::vector<uint8_t>& bytes) {
    // Pads with zero bytes once the queue runs dry and always succeeds, so an empty queue reads as
    // zeros.
    bytes.assign(length, 0x00);
    for (std::size_t i = 0; i < length && !out_.empty(); ++i) {
        bytes[i] = out_.front();
        out_.pop_front();
    }
    return true;
}

}  // namespace sim
