/*
 * Reads the MCU cameras' stored profile and its flag byte from one register on the camera's header
 * device address, using a two-byte register address, after checking that the camera's header
 * supports a profile. Both readers answer -1 when that check or the I2C read fails. The config
 * builder hands the work to the base, with the MCU as the source.
 */
#include "profiles/ZEPSOSPProfile.h"

#include <chrono>

#include "cameras/KxKestroCamera.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

constexpr uint32_t kProfileRegister = 0x4100;

}  // namespace

ZEPSOSPProfile::ZEPSOSPProfile(KxKestroCamera* camera) : OSPProfile(camera) {}

ZEPSOSPProfile::~ZEPSOSPProfile() = default;

int ZEPSOSPProfile::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    if (!HeaderSupportsProfile(__func__, __LINE__)) {
        return -1;
    }
    uint8_t value = 0;
    // The flag is the single byte at the same register where the full record starts, so it is the
    // record's first byte.
    if (camera->GenericI2CRead(camera->GetHeaderDeviceAddress(), 2, kProfileRegister, 1, &value) !=
        0) {
        KXLOG_ERROR("Check Profile Fail!");
        return -1;
    }
    flag = static_cast<KX_OSP_PROFILE_FLAG>(value);
    // The 100 ms pause follows only a successful read; a failed read returns at once.
    kx::SleepFor(std::chrono::milliseconds(100));
    return 0;
}

int ZEPSOSPProfile::GetOSPProfilePrivate(std::unique_ptr<KxSensorProfile>& record) {
    if (!HeaderSupportsProfile(__func__, __LINE__)) {
        return -1;
    }
    auto read = std::make_unique<KxSensorProfile>();
    if (camera->GenericI2CRead(camera->GetHeaderDeviceAddress(), 2, kProfileRegister,
                               KxSensorProfile::kSize, read->bytes.data()) != 0) {
        KXLOG_ERROR("Get profile from EEPROM fail");
        return -1;
    }
    // A checksum mismatch is only logged: the record is still handed over and the result is 0.
    if (read->ComputeChecksum() != read->StoredChecksum()) {
        KXLOG_WARN("Profile checksum mismatch, [0x{:04X}] <-> [0x{:04X}]", read->ComputeChecksum(),
                   read->StoredChecksum());
    }
    // record is replaced only here, so on any failure the caller's pointer keeps what it held.
    record = std::move(read);
    return 0;
}

int ZEPSOSPProfile::GetOSPProfileConfig(std::string& json) {
    return BuildOSPProfileConfig(json, KxSensorProfileSource::MCU);
}
