#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "profiles/OSPProfile.h"

// The stored profile of the AP1302 cameras: it follows the boot data in the boot-data EEPROM,
// at the byte address the header's content offset and length give. The EEPROM answers on two
// device addresses, one per 64 KiB bank.
class ZEPIOSPProfile : public OSPProfile {
public:
    // Touches no device.
    explicit ZEPIOSPProfile(KxKestroCamera* camera);
    ~ZEPIOSPProfile() override;

    int GetOSPProfilePrivate(std::unique_ptr<KxSensorProfile>& record) override;
    int GetOSPProfileConfig(std::string& json) override;
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override;

private:
    struct Location {
        uint8_t deviceAddress;
        uint16_t registerAddress;
    };
    // Where the record starts, from the camera's boot-data header; logs with the calling
    // operation's name and line and answers -1 when the header cannot be read or places the
    // record beyond the EEPROM.
    int ProfileLocation(const char* function, int line, Location& location);
};
