#pragma once

#include "profiles/KxDecodeRegister.h"

// Fields of the AP1302 ISP registers and of the header EEPROM of the AP1302 camera family (series
// "QLI"). Built when the library is loaded, never changed and never destroyed: a call may still
// read them on another thread while the program ends.
namespace KxZEPIRegister {
extern const KxDecodeRegister::RegisterTable& CameraProfile;
extern const KxDecodeRegister::RegisterTable& ISPCtrl;
// Registers are byte addresses in the header EEPROM.
extern const KxDecodeRegister::RegisterTable& ISPHeader;
}  // namespace KxZEPIRegister
