#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Builds sensor binary configuration files from register values, laid out as the cameras'
// exports write them: a 20-byte product-name field, a 15-byte version field, then one 4-byte
// record per register read (address little-endian, value high byte first).
class SensorConfigFile {
public:
    using RegisterValues = std::map<uint16_t, uint16_t>;

    // The name fills the 20-byte field, padded with NUL bytes; a 20-character name leaves no NUL
    // (which the cameras never write, but readers must cope with), a longer one is cut.
    explicit SensorConfigFile(const std::string& productName,
                              const std::string& version = "26.5.1");

    // What the export of the MCU camera families writes: every even register of its five
    // ranges, in their order (310 records), each with its value in `values` or 0.
    static SensorConfigFile McuExport(const std::string& productName, const RegisterValues& values);
    // What the export of the AP1302 family writes: for each register where a field of the
    // AP1302 family begins, the words its widest field spans plus one (134 records, some
    // registers twice), in the documentation's row order (the camera writes them in its register
    // index's order; readers do not depend on it).
    static SensorConfigFile QliExport(const std::string& productName, const RegisterValues& values);
    static std::vector<uint16_t> McuExportRegisters();
    static std::vector<uint16_t> QliExportRegisters();

    // Stores `bytes` at byte address `address` onwards in 16-bit words whose high byte is the
    // byte at the even address, as the boot-data header lies in the register map.
    static void SetBytes(RegisterValues& values, uint16_t address,
                         const std::vector<uint8_t>& bytes);

    SensorConfigFile& Record(uint16_t registerAddress, uint16_t value);
    SensorConfigFile& Records(const std::vector<uint16_t>& registers, const RegisterValues& values);
    // Raw bytes after the records, such as a record cut short.
    SensorConfigFile& Append(const std::string& raw);

    const std::string& Bytes() const { return bytes_; }
    std::size_t RecordCount() const { return records_; }
    // Writes the file and answers its path.
    std::string WriteTo(const std::string& path) const;

private:
    std::string bytes_;
    std::size_t records_ = 0;
};

}  // namespace sim
