/*
 * Simulates the bootloader end of an I2C exchange. The host writes a packet; Write checks it, runs
 * it against the in-memory flash and lock state, and queues the answer bytes in out_ for later
 * Read calls to drain. QueueResponse frames answers with the same header, length and JamCrc as
 * incoming packets. Faults scheduled by FailCommand are keyed to per-command packet counts in
 * seen_, which Write advances for each header-led write of at least four bytes, so Injects can
 * match a fault to the packet being handled.
 */
#include "sim/SimTIBootloader.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t kHeader = 0x80;
constexpr uint8_t kModeRegister = 0xBB;
constexpr uint8_t kReady = 0x51;
constexpr uint8_t kAckOk = 0x00;
constexpr uint8_t kAckBadCrc = 0x52;
constexpr uint8_t kAckBadLength = 0x53;
constexpr uint8_t kMessageLocked = 0x04;
constexpr uint8_t kMessagePassword = 0x05;
constexpr uint8_t kMessageAddress = 0x06;
constexpr uint8_t kMessageUnknown = 0x07;

// Reads four bytes from `at` as a little-endian value: bytes 78 56 34 12 give 0x12345678. The
// caller must have checked that four bytes exist.
uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// Flash starts fully erased, with every cell at 0xFF, and the password is all 0xFF until
// SetPassword replaces it.
SimTIBootloader::SimTIBootloader() : flash_(kFlashSize, 0xFF) {
    password_.fill(0xFF);
}

// Reflected CRC-32 with initial value 0xFFFFFFFF and no final inversion, so the result is the
// bitwise complement of the usual CRC-32 of the same bytes.
uint32_t SimTIBootloader::JamCrc(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return crc;
}

// Flash contents, password, recorded packets, per-command counts, scheduled faults and the erase
// count all survive a reset.
void SimTIBootloader::Reset() {
    out_.clear();
    unlocked_ = false;
    modeRead_ = false;
    startRequested_ = false;
}

void SimTIBootloader::SetPassword(const std::array<uint8_t, 32>& password) {
    password_ = password;
}

// The fault is stored against an absolute count. If three 0x20 packets have been seen, occurrence
// 1 is stored as 4 and fires on the next one.
void SimTIBootloader::FailCommand(uint8_t command, Fault fault, uint8_t value, int occurrence) {
    faults_.insert({command, {fault, value, seen_[command] + occurrence}});
}

// Leaves `value` untouched when nothing matches, which is why callers preset it to the normal
// answer.
bool SimTIBootloader::Injects(uint8_t command, Fault fault, uint8_t& value) const {
    auto [first, last] = faults_.equal_range(command);
    auto count = seen_.find(command);
    for (auto it = first; it != last; ++it) {
        if (it->second.fault == fault && count != seen_.end() &&
            it->second.occurrence == count->second) {
            value = it->second.value;
            return true;
        }
    }
    return false;
}

bool SimTIBootloader::TakeStartRequest() {
    return std::exchange(startRequested_, false);
}

void SimTIBootloader::Queue(std::initializer_list<uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// For code 0x3B with one message byte, the frame is 0x80, 0x02, 0x00, 0x3B, the message, then the
// body's CRC, least significant byte first.
void SimTIBootloader::QueueResponse(uint8_t code, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body = {code};
    body.insert(body.end(), data.begin(), data.end());
    const uint16_t length = static_cast<uint16_t>(body.size());
    Queue({kHeader, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    out_.insert(out_.end(), body.begin(), body.end());
    const uint32_t crc = JamCrc(body.data(), body.size());
    Queue({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
           static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)});
}

bool SimTIBootloader::Write(const std::vector<uint8_t>& bytes) {
    if (bytes.size() == 1 && bytes[0] == kModeRegister) {
        modeRead_ = true;
        return true;
    }
    if (bytes.size() == 2 && bytes[0] == kHeader) {
        return true;  // the register phase of a read
    }
    if (bytes.size() < 4 || bytes[0] != kHeader) {
        return false;
    }
    const uint8_t command = bytes[3];
    // Counted before the NackWrite check, so a refused write still uses up its occurrence and a
    // retry counts as the next one.
    ++seen_[command];
    uint8_t value = 0;
    if (Injects(command, Fault::NackWrite, value)) {
        return false;
    }
    packets_.push_back(bytes);
    // A new packet discards any unread answer and any pending mode-register read.
    out_.clear();
    modeRead_ = false;
    const std::size_t length = bytes[1] | bytes[2] << 8;
    // The length covers the command and data, so a packet of length L is 3 + L + 4 bytes. A bare
    // connection packet has length 1 and eight bytes in all.
    if (length == 0 || bytes.size() != 3 + length + 4) {
        Queue({kAckBadLength});
        return true;
    }
    // A bad length or CRC gets only its acknowledgement byte, and the command is not run.
    if (JamCrc(bytes.data() + 3, length) != Le32(bytes, 3 + length)) {
        Queue({kAckBadCrc});
        return true;
    }
    const std::vector<uint8_t> data(bytes.begin() + 4, bytes.begin() + 3 + length);
    uint8_t ack = kAckOk;
    // An injected non-zero acknowledgement still lets the command run, but suppresses the message
    // response below.
    Injects(command, Fault::Ack, ack);
    uint8_t message = 0x00;
    switch (command) {
        case 0x12:  // connection
            Queue({ack});
            return true;
        case 0x40:  // start application: no answer
            startRequested_ = true;
            return true;
        case 0x21:  // unlock
            // A wrong password also locks a bootloader that was already unlocked.
            unlocked_ = data.size() == password_.size() &&
                        std::equal(data.begin(), data.end(), password_.begin());
            message = unlocked_ ? 0x00 : kMessagePassword;
            break;
        case 0x23: {  // range erase, both ends inclusive
            if (!unlocked_) {
                message = kMessageLocked;
                break;
            }
            // A payload of anything but eight bytes gives start 1 and end 0, which the check below
            // rejects.
            const uint32_t start = data.size() == 8 ? Le32(data, 0) : 1;
            const uint32_t end = data.size() == 8 ? Le32(data, 4) : 0;
            if (end < start || end >= kFlashSize) {
                message = kMessageAddress;
                break;
            }
            // Erasing 0x1000 to 0x1FFF clears 0x1000 bytes. Only successful erases are counted.
            std::fill(flash_.begin() + start, flash_.begin() + end + 1, 0xFF);
            ++erases_;
            break;
        }
        case 0x20: {  // program: flash cells only lose bits
            if (!unlocked_) {
                message = kMessageLocked;
                break;
            }
            // Without a four-byte address, the address is forced out of range. The check compares
            // count with kFlashSize - address so that nothing overflows: at 0x1FFFC only four
            // bytes fit.
            const uint32_t address = data.size() >= 4 ? Le32(data, 0) : kFlashSize;
            const std::size_t count = data.size() >= 4 ? data.size() - 4 : 0;
            if (address >= kFlashSize || count > kFlashSize - address) {
                message = kMessageAddress;
                break;
            }
            for (std::size_t i = 0; i < count; ++i) {
                // Programming 0x0F over 0xF0 leaves 0x00, so rewriting data needs an erase first.
                flash_[address + i] &= data[4 + i];
            }
            break;
        }
        case 0x26: {  // CRC of a flash range
            const uint32_t address = data.size() == 8 ? Le32(data, 0) : kFlashSize;
            const uint32_t count = data.size() == 8 ? Le32(data, 4) : 0;
            // The address may equal kFlashSize when the count is zero. This command returns before
            // the message path, so Fault::Message never applies to it.
            if (address > kFlashSize || count > kFlashSize - address) {
                Queue({ack});
                QueueResponse(0x3B, {kMessageAddress});
                return true;
            }
            uint32_t crc = JamCrc(flash_.data() + address, count);
            uint8_t ignored = 0;
            if (Injects(command, Fault::CrcValue, ignored)) {
                crc += 1;
            }
            Queue({ack});
            QueueResponse(0x32, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                 static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)});
            return true;
        }
        default:
            message = kMessageUnknown;
            break;
    }
    Injects(command, Fault::Message, message);
    Queue({ack});
    if (ack == kAckOk) {
        QueueResponse(0x3B, {message});
    }
    return true;
}

bool SimTIBootloader::Read(std::size_t length, std::vector<uint8_t>& bytes) {
    bytes.assign(length, 0xFF);
    // The ready byte answers one read only, and queued answer bytes stay in place for later reads;
    // unfilled bytes read 0xFF.
    if (modeRead_) {
        modeRead_ = false;
        if (length > 0) {
            bytes[0] = kReady;
        }
        return true;
    }
    for (std::size_t i = 0; i < length && !out_.empty(); ++i) {
        bytes[i] = out_.front();
        out_.pop_front();
    }
    return true;
}

}  // namespace sim
