#include "firmware/KxZEPIFirmwareUpgrade.h"

#include "KestroSDK.h"
#include "core/KxLogger.h"

KxZEPIFirmwareUpgrade::KxZEPIFirmwareUpgrade(KxKestroCamera* camera, uint8_t headerAddress)
    : camera(camera), headerAddress(headerAddress) {}

KxZEPIFirmwareUpgrade::~KxZEPIFirmwareUpgrade() = default;

// Refused before any device access, so a camera is never left with half-written boot data.
int KxZEPIFirmwareUpgrade::UpgradeSensorFW(std::string, std::function<void(int)>) {
    KXLOG_ERROR("Sensor firmware upgrade is not supported by this build.");
    return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
}

int KxZEPIFirmwareUpgrade::CheckProduct(std::string&, std::string&) {
    KXLOG_ERROR("The AP1302 product check is not supported by this build.");
    return -1;
}
