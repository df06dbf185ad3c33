#pragma once

#include "profiles/KxDecodeRegister.h"

// Fields of the AP1302 ISP registers and of the header EEPROM of the AP1302 camera family
// (series "QLI"). Built when the library is loaded and never changed.
namespace KxZEPIRegister {
extern const KxDecodeRegister::RegisterTable CameraProfile;
extern const KxDecodeRegister::RegisterTable ISPCtrl;
// Registers are byte addresses in the header EEPROM.
extern const KxDecodeRegister::RegisterTable ISPHeader;
}  // namespace KxZEPIRegister
