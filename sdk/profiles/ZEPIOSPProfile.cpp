/*
 * Finds and reads the profile an AP1302 camera keeps in its boot-data EEPROM. ProfileLocation
 * reads the v3 header and places the profile at contentOffset plus contentLen, split into an I2C
 * device address and a 16-bit register. The flag reader takes one byte there and the record reader
 * kSize bytes from the same spot, so the flag is the record's first byte. Every read first checks
 * the header version.
 */
#include "profiles/ZEPIOSPProfile.h"

#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"

namespace {

// Byte addresses are split into 64 KiB banks, each reached at its own I2C device address counted
// up from the header's.
constexpr uint64_t kBankSize = 0x10000;
constexpr uint64_t kBanks = 2;

}  // namespace

ZEPIOSPProfile::ZEPIOSPProfile(KxKestroCamera* camera) : OSPProfile(camera) {}

ZEPIOSPProfile::~ZEPIOSPProfile() = default;

int ZEPIOSPProfile::ProfileLocation(const char* function, int line, Location& location) {
    auto header = std::make_unique<KxHeaderV3>();
    if (camera->GetBootdataHeaderV3(header) != 0 || !header) {
        KxLogger::error("[{}][{}] Get bootdata header fail", function, line);
        return -1;
    }
    // Both header fields come from the camera: their sum may exceed 32 bits, and must not wrap
    // onto an address inside the EEPROM.
    const uint64_t address = uint64_t{header->contentOffset} + uint64_t{header->contentLen};
    // The sum is limited to the two banks, 0x20000 bytes; it is computed in 64 bits, so a huge
    // offset fails here instead of wrapping.
    if (address >= kBanks * kBankSize) {
        KxLogger::error(
            "[{}][{}] The boot-data header places the profile at 0x{:X}, beyond the boot-data "
            "EEPROM (0x{:X} bytes)",
            function, line, address, kBanks * kBankSize);
        return -1;
    }
    // For contentOffset 0xF000 and contentLen 0x2000 the address is 0x11000: bank 1, so the device
    // is the header address plus 1, and the register is 0x1000.
    location.deviceAddress =
        static_cast<uint8_t>(camera->GetHeaderDeviceAddress() + address / kBankSize);
    location.registerAddress = static_cast<uint16_t>(address % kBankSize);
    return 0;
}

int ZEPIOSPProfile::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    if (!HeaderSupportsProfile(__func__, __LINE__)) {
        return -1;
    }
    Location location{};
    if (ProfileLocation(__func__, __LINE__, location) != 0) {
        return -1;
    }
    uint8_t value = 0;
    if (camera->GenericI2CRead(location.deviceAddress, 2, location.registerAddress, 1, &value) !=
        0) {
        KXLOG_ERROR("Check Profile Fail!");
        return -1;
    }
    flag = static_cast<KX_OSP_PROFILE_FLAG>(value);
    return 0;
}

int ZEPIOSPProfile::GetOSPProfilePrivate(std::unique_ptr<KxSensorProfile>& record) {
    if (!HeaderSupportsProfile(__func__, __LINE__)) {
        return -1;
    }
    Location location{};
    if (ProfileLocation(__func__, __LINE__, location) != 0) {
        return -1;
    }
    auto read = std::make_unique<KxSensorProfile>();
    if (camera->GenericI2CRead(location.deviceAddress, 2, location.registerAddress,
                               KxSensorProfile::kSize, read->bytes.data()) != 0) {
        KXLOG_ERROR("Get profile check Failed");
        return -1;
    }
    if (read->ComputeChecksum() != read->StoredChecksum()) {
        KxLogger::warn("[{}] [{}] profile checksum mismatch, [0x{:04X} <-> 0x{:04X}", __func__,
                       __LINE__, read->ComputeChecksum(), read->StoredChecksum());
    }
    record = std::move(read);
    return 0;
}

int ZEPIOSPProfile::GetOSPProfileConfig(std::string& json) {
    return BuildOSPProfileConfig(json, KxSensorProfileSource::AP1302);
}
