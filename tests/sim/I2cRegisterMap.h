#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/I2cTarget.h"

namespace sim {

// A chip whose registers form one byte-addressed memory behind a register pointer, as most I2C
// chips (MCU register maps, EEPROMs, ISPs, image sensors) present themselves: a write message
// begins with the register address (1, 2 or 4 bytes, most significant first) and stores the
// bytes after it; a read message returns bytes from the pointer on. The pointer advances with
// every byte and wraps at the end of the address space. Multi-byte values are big-endian.
//
// Chips with side effects derive from it and use the hooks. Every register access is recorded.
class I2cRegisterMap : public I2cTarget {
public:
    struct Access {
        bool write = false;
        uint32_t reg = 0;            // where the message began
        std::vector<uint8_t> bytes;  // stored, or returned by a read
        bool acknowledged = true;
        bool operator==(const Access&) const = default;
    };

    // `fill` is what never-written registers read as.
    explicit I2cRegisterMap(unsigned addressBytes = 2, uint8_t fill = 0x00);

    bool Write(const std::vector<uint8_t>& bytes) override;
    bool Read(std::size_t length, std::vector<uint8_t>& bytes) override;

    void SetBytes(uint32_t reg, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Bytes(uint32_t reg, std::size_t count) const;
    void SetWord(uint32_t reg, uint16_t value);
    uint16_t Word(uint32_t reg) const;
    // A packed record (a boot-data header, say) stored byte for byte from `reg` on.
    template <class Record>
    void SetRecord(uint32_t reg, const Record& record) {
        static_assert(std::is_trivially_copyable_v<Record>);
        std::vector<uint8_t> bytes(sizeof(Record));
        std::memcpy(bytes.data(), &record, sizeof(Record));
        SetBytes(reg, bytes);
    }

    // Faults: a read beginning at `reg` is not acknowledged while set (the register address
    // itself is still taken).
    void FailReadsAt(uint32_t reg, bool fail = true);
    // Faults: a write storing data from `reg` on is not acknowledged (and stores nothing).
    void FailWritesAt(uint32_t reg, bool fail = true);
    // Faults: a write storing exactly `data` from `reg` on is not acknowledged, other writes
    // there succeed (a register shared by several transactions fails in one of them only).
    void FailWritesOf(uint32_t reg, std::vector<uint8_t> data);
    // Faults: the `n`-th write that stores data from now on (1: the next one) is not
    // acknowledged and stores nothing; the writes after it succeed again (0 clears it).
    void FailWriteNumber(int n);
    // Faults: the `n`-th read from now on is not acknowledged (0 clears it).
    void FailReadNumber(int n);

    // Register accesses: writes that stored data and reads, in order (a write that only moves
    // the pointer is not an access).
    std::vector<Access> Accesses() const;
    // Reads that began at `reg`, acknowledged or not.
    int ReadsAt(uint32_t reg) const;
    // The data of the writes that began at `reg`, acknowledged or not, in order.
    std::vector<std::vector<uint8_t>> WritesAt(uint32_t reg) const;
    void ClearAccesses();

protected:
    // Called with the map's lock held, before a read takes `length` bytes from `reg` on.
    virtual void BeforeRead(uint32_t reg, std::size_t length);
    // Called with the lock held after a write stored `length` bytes from `reg` on.
    virtual void AfterWrite(uint32_t reg, std::size_t length);

    // The lock of the map's state, for derived chips' own settings.
    std::mutex& Mutex() const { return mutex_; }
    // For the hooks (the lock is already held).
    uint8_t PeekLocked(uint32_t reg) const;
    void PokeLocked(uint32_t reg, uint8_t value);
    uint16_t WordLocked(uint32_t reg) const;
    void SetWordLocked(uint32_t reg, uint16_t value);
    uint32_t Wrap(uint64_t reg) const;

private:
    const unsigned addressBytes_;
    const uint8_t fill_;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint8_t> memory_;
    uint32_t pointer_ = 0;
    std::set<uint32_t> failing_;
    std::set<uint32_t> failingWrites_;
    std::set<std::pair<uint32_t, std::vector<uint8_t>>> failingWritesOf_;
    int writesUntilFailure_ = 0;  // 0: no counted failure pending
    int readsUntilFailure_ = 0;
    std::vector<Access> accesses_;
};

}  // namespace sim
