#include "sim/SensorConfigFile.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "profiles/KxDecodeRegister.h"

namespace sim {

namespace {

std::string Field(const std::string& text, std::size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    return field;
}

}  // namespace

SensorConfigFile::SensorConfigFile(const std::string& productName, const std::string& version)
    : bytes_(Field(productName, 20) + Field(version, 15)) {}

std::vector<uint16_t> SensorConfigFile::McuExportRegisters() {
    static constexpr std::pair<uint16_t, uint16_t> kRanges[] = {
        {0x3000, 0x300A}, {0x3100, 0x318E}, {0x5000, 0x503E}, {0x4000, 0x414E}, {0x5100, 0x513E}};
    std::vector<uint16_t> registers;
    for (const auto& [first, last] : kRanges) {
        for (uint32_t reg = first; reg <= last; reg += 2) {
            registers.push_back(static_cast<uint16_t>(reg));
        }
    }
    return registers;
}

std::vector<uint16_t> SensorConfigFile::QliExportRegisters() {
    KxDecodeRegister::RegisterIndex index;
    KxDecodeRegister::BuildRegisterIndex(index, KxDecodeRegister::GroupsForSeries("QLI"));
    std::vector<uint16_t> registers;
    for (const auto& [address, matches] : index) {
        const KxDecodeRegister::KxRegisterMatch* widest = &matches.front();
        for (const auto& match : matches) {
            if (match.width > widest->width) {
                widest = &match;
            }
        }
        const int words = (widest->width - widest->startBit - 1) / 16 + 1;
        for (int k = 0; k <= words; ++k) {
            registers.push_back(static_cast<uint16_t>(address + 2 * k));
        }
    }
    return registers;
}

SensorConfigFile SensorConfigFile::McuExport(const std::string& productName,
                                             const RegisterValues& values) {
    SensorConfigFile file(productName);
    file.Records(McuExportRegisters(), values);
    return file;
}

SensorConfigFile SensorConfigFile::QliExport(const std::string& productName,
                                             const RegisterValues& values) {
    SensorConfigFile file(productName);
    file.Records(QliExportRegisters(), values);
    return file;
}

void SensorConfigFile::SetBytes(RegisterValues& values, uint16_t address,
                                const std::vector<uint8_t>& bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const uint32_t byteAddress = address + k;
        uint16_t& word = values[static_cast<uint16_t>(byteAddress & ~1u)];
        if (byteAddress % 2 == 0) {
            word = static_cast<uint16_t>((word & 0x00FF) | (bytes[k] << 8));
        } else {
            word = static_cast<uint16_t>((word & 0xFF00) | bytes[k]);
        }
    }
}

SensorConfigFile& SensorConfigFile::Record(uint16_t registerAddress, uint16_t value) {
    const char record[4] = {static_cast<char>(registerAddress & 0xFF),
                            static_cast<char>(registerAddress >> 8), static_cast<char>(value >> 8),
                            static_cast<char>(value & 0xFF)};
    bytes_.append(record, sizeof record);
    ++records_;
    return *this;
}

SensorConfigFile& SensorConfigFile::Records(const std::vector<uint16_t>& registers,
                                            const RegisterValues& values) {
    for (uint16_t reg : registers) {
        auto found = values.find(reg);
        Record(reg, found == values.end() ? 0 : found->second);
    }
    return *this;
}

SensorConfigFile& SensorConfigFile::Append(const std::string& raw) {
    bytes_ += raw;
    return *this;
}

std::string SensorConfigFile::WriteTo(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

}  // namespace sim
