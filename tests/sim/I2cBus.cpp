/*
 * Maps 7-bit addresses to shared chip objects and logs every message. One mutex guards the target
 * map, the nack set and the log. Write and Read fetch the chip under the lock through Responder,
 * call the chip unlocked, then lock again to log. Because they hold a shared_ptr copy, a Detach
 * during a transfer does not destroy the chip mid-call.
 */
#include "sim/I2cBus.h"

#include <utility>

namespace sim {

void I2cBus::Attach(uint8_t address, std::shared_ptr<I2cTarget> target) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Attaching at an occupied address replaces the chip there.
    targets_[address] = std::move(target);
}

void I2cBus::Detach(uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.erase(address);
}

// Unlike Responder, this ignores the nack set, so tests can reach a refusing chip directly.
std::shared_ptr<I2cTarget> I2cBus::Target(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = targets_.find(address);
    return found == targets_.end() ? nullptr : found->second;
}

std::shared_ptr<I2cTarget> I2cBus::Responder(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A nacking address answers like an empty one.
    if (nacking_.count(address) != 0) {
        return nullptr;
    }
    auto found = targets_.find(address);
    return found == targets_.end() ? nullptr : found->second;
}

void I2cBus::Record(Message message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
}

// Chips run without the bus lock: a chip may drive a bus of its own.
bool I2cBus::Write(uint8_t address, const std::vector<uint8_t>& bytes) {
    std::shared_ptr<I2cTarget> target = Responder(address);
    // With no responder, the write is not delivered and the message is logged as unacknowledged.
    bool acknowledged = target && target->Write(bytes);
    Record({address, false, bytes, acknowledged});
    return acknowledged;
}

bool I2cBus::Read(uint8_t address, std::size_t length, std::vector<uint8_t>& bytes) {
    std::shared_ptr<I2cTarget> target = Responder(address);
    bytes.clear();
    bool acknowledged = target && target->Read(length, bytes);
    if (!acknowledged) {
        // Cleared again so a refused read returns and logs no bytes, even if the chip filled some.
        bytes.clear();
    }
    Record({address, true, bytes, acknowledged});
    return acknowledged;
}

void I2cBus::SetNack(uint8_t address, bool nack) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nack) {
        nacking_.insert(address);
    } else {
        nacking_.erase(address);
    }
}

std::vector<I2cBus::Message> I2cBus::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock.
    return messages_;
}

void I2cBus::ClearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

}  // namespace sim
