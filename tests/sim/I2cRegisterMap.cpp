/*
 * Models a chip as a sparse byte memory behind a register pointer; registers never written read as
 * fill_. One mutex guards the memory, the pointer, the fault settings and the access log. Write
 * decodes the big-endian register address, moves the pointer, checks faults, stores the bytes,
 * logs them and calls AfterWrite. Read starts at the pointer, checks faults, calls BeforeRead and
 * then copies bytes. Both wrap addresses with Wrap. The hooks run with the lock held, so they must
 * use the Locked helpers; the public accessors would lock the mutex again.
 */
#include "sim/I2cRegisterMap.h"

#include <stdexcept>

namespace sim {

I2cRegisterMap::I2cRegisterMap(unsigned addressBytes, uint8_t fill)
    : addressBytes_(addressBytes), fill_(fill) {
    if (addressBytes != 1 && addressBytes != 2 && addressBytes != 4) {
        throw std::invalid_argument("register addresses are 1, 2 or 4 bytes");
    }
}

uint32_t I2cRegisterMap::Wrap(uint64_t reg) const {
    // Wraps at the address width: 1-byte 0xFF + 1 gives 0x00, and 2-byte 0xFFFF + 2 gives 0x0001.
    // A 4-byte address wraps through the uint32_t cast.
    return addressBytes_ == 4 ? static_cast<uint32_t>(reg)
                              : static_cast<uint32_t>(reg % (uint64_t{1} << (8 * addressBytes_)));
}

bool I2cRegisterMap::Write(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A message shorter than an address leaves the chip as it was.
    if (bytes.size() < addressBytes_) {
        // Not logged, and the pointer is unchanged.
        return true;
    }
    uint32_t reg = 0;
    for (unsigned i = 0; i < addressBytes_; ++i) {
        // With 2-byte addresses, {0x12, 0x34, 0xAB} sets reg 0x1234 and stores 0xAB.
        reg = (reg << 8) | bytes[i];
    }
    std::vector<uint8_t> data(bytes.begin() + addressBytes_, bytes.end());
    // Set before the fault checks, so a refused write still leaves the pointer at reg.
    pointer_ = reg;
    if (data.empty()) {
        // An address-only write just positions the pointer for the next read. It is not logged and
        // does not use up a counted failure.
        return true;
    }
    // Only data-storing writes count down. After FailWriteNumber(2) the first write succeeds, the
    // second fails, and the counter stays at 0 with no further failures.
    const bool countedFailure = writesUntilFailure_ > 0 && --writesUntilFailure_ == 0;
    if (countedFailure || failingWrites_.count(reg) != 0 ||
        failingWritesOf_.count({reg, data}) != 0) {
        // The refused data is logged but not stored.
        accesses_.push_back({true, reg, data, false});
        return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        PokeLocked(Wrap(uint64_t{reg} + i), data[i]);
    }
    // Points just past the last stored byte, so a following read continues there.
    pointer_ = Wrap(uint64_t{reg} + data.size());
    accesses_.push_back({true, reg, data, true});
    AfterWrite(reg, data.size());
    return true;
}

bool I2cRegisterMap::Read(std::size_t length, std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t reg = pointer_;
    // Every read counts down, refused or not.
    const bool countedFailure = readsUntilFailure_ > 0 && --readsUntilFailure_ == 0;
    if (countedFailure || failing_.count(reg) != 0) {
        accesses_.push_back({false, reg, {}, false});
        // A refused read leaves the pointer where it was.
        return false;
    }
    // Runs before the copy, so a derived chip can update registers that this read then returns.
    BeforeRead(reg, length);
    bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = PeekLocked(Wrap(uint64_t{reg} + i));
    }
    pointer_ = Wrap(uint64_t{reg} + length);
    accesses_.push_back({false, reg, bytes, true});
    return true;
}

void I2cRegisterMap::BeforeRead(uint32_t, std::size_t) {}

void I2cRegisterMap::AfterWrite(uint32_t, std::size_t) {}

uint8_t I2cRegisterMap::PeekLocked(uint32_t reg) const {
    auto found = memory_.find(reg);
    return found == memory_.end() ? fill_ : found->second;
}

void I2cRegisterMap::PokeLocked(uint32_t reg, uint8_t value) {
    memory_[reg] = value;
}

uint16_t I2cRegisterMap::WordLocked(uint32_t reg) const {
    // Big-endian: 0x12 at reg and 0x34 at reg + 1 read as 0x1234.
    return static_cast<uint16_t>((PeekLocked(reg) << 8) | PeekLocked(Wrap(uint64_t{reg} + 1)));
}

void I2cRegisterMap::SetWordLocked(uint32_t reg, uint16_t value) {
    PokeLocked(reg, static_cast<uint8_t>(value >> 8));
    PokeLocked(Wrap(uint64_t{reg} + 1), static_cast<uint8_t>(value));
}

// Test setup only: no log entry, no pointer move and no hooks.
void I2cRegisterMap::SetBytes(uint32_t reg, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        PokeLocked(Wrap(uint64_t{reg} + i), bytes[i]);
    }
}

std::vector<uint8_t> I2cRegisterMap::Bytes(uint32_t reg, std::size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = PeekLocked(Wrap(uint64_t{reg} + i));
    }
    return bytes;
}

void I2cRegisterMap::SetWord(uint32_t reg, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetWordLocked(reg, value);
}

uint16_t I2cRegisterMap::Word(uint32_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return WordLocked(reg);
}

void I2cRegisterMap::FailReadsAt(uint32_t reg, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail) {
        failing_.insert(reg);
    } else {
        failing_.erase(reg);
    }
}

void I2cRegisterMap::FailWritesAt(uint32_t reg, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail) {
        failingWrites_.insert(reg);
    } else {
        failingWrites_.erase(reg);
    }
}

void I2cRegisterMap::FailWritesOf(uint32_t reg, std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries are only ever added, so this fault stays in place for the life of the map.
    failingWritesOf_.insert({reg, std::move(data)});
}

void I2cRegisterMap::FailWriteNumber(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    writesUntilFailure_ = n;
}

void I2cRegisterMap::FailReadNumber(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    readsUntilFailure_ = n;
}

std::vector<I2cRegisterMap::Access> I2cRegisterMap::Accesses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accesses_;
}

int I2cRegisterMap::ReadsAt(uint32_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int reads = 0;
    for (const Access& access : accesses_) {
        // Refused reads at reg are counted too.
        reads += !access.write && access.reg == reg;
    }
    return reads;
}

std::vector<std::vector<uint8_t>> I2cRegisterMap::WritesAt(uint32_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<uint8_t>> writes;
    for (const Access& access : accesses_) {
        if (access.write && access.reg == reg) {
            writes.push_back(access.bytes);
        }
    }
    return writes;
}

void I2cRegisterMap::ClearAccesses() {
    std::lock_guard<std::mutex> lock(mutex_);
    accesses_.clear();
}

}  // namespace sim
