#pragma once

#include <functional>
#include <string>

#include "firmware/KxFX3FirmwareUpgrade.h"

// The FX3 download over libusb and the Cypress device table.
class KxFX3FirmwareUpgradeLinux : public KxFX3FirmwareUpgrade {
public:
    ~KxFX3FirmwareUpgradeLinux() override = default;

    // Programs every enumerated FX3 whose product id is accepted; the code of the first failure.
    int StartFX3FWUpgrade(KX_FX3_FW_TARGET target, std::string path,
                          std::function<void(int)> progress) override;
    // Programs only the accepted device at `location` (a location as KxDiscoverFX3Devices gives
    // it); -19 when there is none.
    int StartFX3FWUpgrade(KX_FX3_FW_TARGET target, std::string path,
                          std::function<void(int)> progress, const std::string& location);

private:
    int Upgrade(KX_FX3_FW_TARGET target, const std::string& path,
                const std::function<void(int)>& progress, const std::string* location);
};
