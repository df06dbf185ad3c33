/*
 * Simulates GMSL serializer and deserializer chips as register files tied to shared SimGmslLink
 * objects. Reads of the status and error registers are filled just before the read from the link's
 * lock state and error counts. Writes that touch an amplitude register push the new swing in
 * millivolts to the link. Each deserializer model is described by a chip ID and one register set
 * per link.
 */
#include "sim/SimGmslChips.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sim {

namespace {

// Only bit 3 of a lock register follows the link; the other stored bits are kept.
constexpr uint8_t kLockBit = 0x08;

struct Model {
    uint8_t chipId;
    std::vector<SimGmslDeserializer::LinkRegisters> links;
};

// The number of register sets gives a model's link count. For example, MAX96714 has one link and
// MAX96724 has four.
const std::map<std::string, Model>& Models() {
    static const std::map<std::string, Model> models = {
        {"MAX96714", {0xC9, {{0x0013, 0x0022, 0x1495}}}},
        {"MAX96716A", {0xBE, {{0x0013, 0x0022, 0x1495}, {0x5009, 0x0023, 0x1595}}}},
        {"MAX9296A", {0x94, {{0x0013, 0x0022, 0x1495}, {0x5009, 0x0023, 0x1595}}}},
        {"MAX96724",
         {0xA2,
          {{0x001A, 0x0035, 0x1495},
           {0x000A, 0x0036, 0x1595},
           {0x000B, 0x0037, 0x1695},
           {0x000C, 0x0038, 0x1795}}}},
    };
    return models;
}

// Reports whether a write of `length` bytes from `start` includes `reg`. For example, start 0x1494
// with length 2 covers 0x1495.
bool Covers(uint32_t start, std::size_t length, uint32_t reg) {
    return reg >= start && reg < start + length;
}

}  // namespace

SimGmslSerializer::SimGmslSerializer(std::shared_ptr<SimGmslLink> link) : link_(std::move(link)) {
    SetBytes(kChipIdRegister, {kChipId});
    // The power-on code: 409 mV.
    SetBytes(kTxAmplitudeCode, {0x6D});
}

int SimGmslSerializer::CodeToMv(uint8_t code) {
    // Rounds the linear code-to-voltage conversion. For example, 0x6D (109) gives 109 times 5.35
    // minus 174.5, which is 408.65, so 409 mV.
    return static_cast<int>(std::lround(code * 5.35 - 174.5));
}

void SimGmslSerializer::BeforeRead(uint32_t reg, std::size_t) {
    if (reg == kErrorCounter) {
        // The register shows the link's reverse error count as taken at the moment of the read, or
        // 0 when no link is attached.
        PokeLocked(kErrorCounter, link_ ? link_->TakeReverseErrors() : 0);
    }
}

void SimGmslSerializer::AfterWrite(uint32_t reg, std::size_t length) {
    // Any write spanning the amplitude register, including a multi-byte one, updates the link's
    // forward swing.
    if (link_ && Covers(reg, length, kTxAmplitudeCode)) {
        link_->SetForwardAmplitude(CodeToMv(PeekLocked(kTxAmplitudeCode)));
    }
}

SimGmslDeserializer::SimGmslDeserializer(const std::string& model) : model_(model) {
    auto found = Models().find(model);
    if (found == Models().end()) {
        // An unknown model fails construction rather than giving a chip with no links.
        throw std::invalid_argument("unknown deserializer model " + model);
    }
    linkCount_ = static_cast<int>(found->second.links.size());
    for (int i = 0; i < linkCount_; ++i) {
        registers_[i] = found->second.links[i];
        // Automatic TX at the nominal 250 mV, in 10 mV units.
        SetBytes(registers_[i].txAmplitude, {SimGmslLink::kNominalReverseMv / 10});
    }
    SetBytes(kChipIdRegister, {found->second.chipId});
}

uint8_t SimGmslDeserializer::ChipIdOf(const std::string& model) {
    // An unknown model throws std::out_of_range from map::at.
    return Models().at(model).chipId;
}

SimGmslDeserializer& SimGmslDeserializer::Join(int index, std::shared_ptr<SimGmslLink> link) {
    if (index < 0 || index >= linkCount_) {
        throw std::out_of_range(model_ + " has no link " + std::to_string(index));
    }
    // The link is stored under the register mutex, so it does not change while a read or write
    // hook is reading `links_`.
    std::lock_guard lock(Mutex());
    links_[index] = std::move(link);
    return *this;
}

SimGmslDeserializer& SimGmslDeserializer::ChipId(uint8_t id) {
    SetBytes(kChipIdRegister, {id});
    return *this;
}

SimGmslDeserializer::LinkRegisters SimGmslDeserializer::Registers(int index) const {
    // An index outside the model's links gives a value-initialised register set.
    return index >= 0 && index < linkCount_ ? registers_[index] : LinkRegisters{};
}

int SimGmslDeserializer::LinkCount() const {
    return linkCount_;
}

void SimGmslDeserializer::BeforeRead(uint32_t reg, std::size_t) {
    for (int i = 0; i < linkCount_; ++i) {
        const std::shared_ptr<SimGmslLink>& link = links_[i];
        if (reg == registers_[i].lock) {
            // A link that is not attached reads as unlocked.
            const bool locked = link && link->Locked();
            const uint8_t stored = PeekLocked(reg);
            PokeLocked(reg,
                       static_cast<uint8_t>(locked ? (stored | kLockBit) : (stored & ~kLockBit)));
        } else if (reg == registers_[i].errors) {
            PokeLocked(reg, link ? link->TakeForwardErrors() : 0);
        }
    }
}

void SimGmslDeserializer::AfterWrite(uint32_t reg, std::size_t length) {
    for (int i = 0; i < linkCount_; ++i) {
        if (links_[i] && Covers(reg, length, registers_[i].txAmplitude)) {
            const uint8_t value = PeekLocked(registers_[i].txAmplitude);
            // With bit 7 set, the low six bits count tens of millivolts; for example, 0x99 gives
            // 25, which is 250 mV. With bit 7 clear, the link goes back to the nominal reverse
            // swing.
            links_[i]->SetReverseAmplitude((value & 0x80) != 0 ? (value & 0x3F) * 10
                                                               : SimGmslLink::kNominalReverseMv);
        }
    }
}

}  // namespace sim
