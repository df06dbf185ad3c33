#pragma once

#include <functional>
#include <string>

#include "KestroSDK.h"

class KxGenericCamera;

// Writes an FX3 image into the Cypress FX3 USB bridges of the bus.
class KxFX3FirmwareUpgrade {
public:
    virtual ~KxFX3FirmwareUpgrade() = default;
    virtual int StartFX3FWUpgrade(KX_FX3_FW_TARGET target, std::string path,
                                  std::function<void(int)> progress) = 0;

    // Switches the camera's bridge into its boot loader through extension unit 3: 0, or -1 when the
    // camera's control refuses it or the camera is not open.
    int GotoFX3ProgramMode(KxGenericCamera* camera);
};
