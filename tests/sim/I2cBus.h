#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/I2cTarget.h"

namespace sim {

// One simulated I2C bus: 7-bit addresses to chips. Records every message, acknowledged or not,
// so tests can assert the exact bytes on the wire. An address without a chip, or one set to
// refuse, does not acknowledge.
class I2cBus {
public:
    struct Message {
        uint8_t address = 0;
        bool read = false;
        std::vector<uint8_t> bytes;  // written bytes, or the bytes a read returned
        bool acknowledged = false;
        bool operator==(const Message&) const = default;
    };

    void Attach(uint8_t address, std::shared_ptr<I2cTarget> target);
    void Detach(uint8_t address);
    std::shared_ptr<I2cTarget> Target(uint8_t address) const;

    bool Write(uint8_t address, const std::vector<uint8_t>& bytes);
    bool Read(uint8_t address, std::size_t length, std::vector<uint8_t>& bytes);

    // Faults: every message to `address` goes unacknowledged while set.
    void SetNack(uint8_t address, bool nack);

    std::vector<Message> Messages() const;
    void ClearMessages();

private:
    std::shared_ptr<I2cTarget> Responder(uint8_t address) const;
    void Record(Message message);

    mutable std::mutex mutex_;
    std::map<uint8_t, std::shared_ptr<I2cTarget>> targets_;
    std::set<uint8_t> nacking_;
    std::vector<Message> messages_;
};

}  // namespace sim
