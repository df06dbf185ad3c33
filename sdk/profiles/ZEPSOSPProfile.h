#pragma once

#include <memory>
#include <string>

#include "profiles/OSPProfile.h"

// The stored profile of the MCU cameras: the record and its flag byte sit at register 0x4100 of
// the MCU, on the camera's header device address.
class ZEPSOSPProfile : public OSPProfile {
public:
    // Touches no device.
    explicit ZEPSOSPProfile(KxKestroCamera* camera);
    ~ZEPSOSPProfile() override;

    int GetOSPProfilePrivate(std::unique_ptr<KxSensorProfile>& record) override;
    int GetOSPProfileConfig(std::string& json) override;
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override;
};
