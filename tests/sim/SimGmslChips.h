#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/I2cRegisterMap.h"
#include "sim/SimGmslLink.h"

namespace sim {

// The MAX96717 serializer: 16-bit registers of 8 bits, its identifier 0xBF at 0x000D. Writing
// its TX amplitude code (0x14C8) sets the forward amplitude of its link; reading its decoding
// error counter (0x0022) answers and clears the link's reverse errors.
class SimGmslSerializer : public I2cRegisterMap {
public:
    static constexpr uint16_t kChipIdRegister = 0x000D;
    static constexpr uint8_t kChipId = 0xBF;
    static constexpr uint16_t kTxAmplitudeCode = 0x14C8;
    static constexpr uint16_t kErrorCounter = 0x0022;

    explicit SimGmslSerializer(std::shared_ptr<SimGmslLink> link = nullptr);

    const std::shared_ptr<SimGmslLink>& Link() const { return link_; }
    // The amplitude a TX code gives, as the chip applies it.
    static int CodeToMv(uint8_t code);

protected:
    void BeforeRead(uint32_t reg, std::size_t length) override;
    void AfterWrite(uint32_t reg, std::size_t length) override;

private:
    std::shared_ptr<SimGmslLink> link_;
};

// A deserializer of one of the four models ("MAX96714", "MAX96716A", "MAX9296A", "MAX96724";
// std::invalid_argument for another), identifier at 0x000D, with up to four links. For each link
// it has: a lock register whose bit 3 shows the link's lock when read (the other bits are what
// was stored there), a decoding-error counter that answers and clears the link's forward errors,
// and a TX amplitude register (bit 7 manual, bits 0-5 in 10 mV) that sets the link's reverse
// amplitude (automatic: 250 mV). A link the model does not have, or that has no SimGmslLink,
// reads as unlocked and error free.
class SimGmslDeserializer : public I2cRegisterMap {
public:
    static constexpr uint16_t kChipIdRegister = 0x000D;

    struct LinkRegisters {
        uint16_t lock = 0;
        uint16_t errors = 0;
        uint16_t txAmplitude = 0;
    };

    explicit SimGmslDeserializer(const std::string& model);

    // Joins `link` to link `index` (0 = A ... 3 = D).
    SimGmslDeserializer& Join(int index, std::shared_ptr<SimGmslLink> link);
    // Answers another identifier (0x000D) than the model's.
    SimGmslDeserializer& ChipId(uint8_t id);

    const std::string& Model() const { return model_; }
    static uint8_t ChipIdOf(const std::string& model);
    // The model's registers of link `index`; all zero for a link it does not have.
    LinkRegisters Registers(int index) const;
    int LinkCount() const;

protected:
    void BeforeRead(uint32_t reg, std::size_t length) override;
    void AfterWrite(uint32_t reg, std::size_t length) override;

private:
    std::string model_;
    std::array<LinkRegisters, 4> registers_{};
    std::array<std::shared_ptr<SimGmslLink>, 4> links_{};
    int linkCount_ = 0;
};

}  // namespace sim
