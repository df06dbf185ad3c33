#pragma once

#include "profiles/KxDecodeRegister.h"

// Fields of the MCU register map of the MCU camera families (series "ZEPS", "ZEPM", "QLS", "QLM").
// Built when the library is loaded, never changed and never destroyed: a call may still read them
// on another thread while the program ends.
namespace KxZEPSRegister {
extern const KxDecodeRegister::RegisterTable& CameraInfo;
extern const KxDecodeRegister::RegisterTable& CameraProfile;
extern const KxDecodeRegister::RegisterTable& ISPCtrl;
// The boot-data header lies at 0x4000, so header byte n is at byte address 0x4000 + n.
extern const KxDecodeRegister::RegisterTable& ISPHeader;
}  // namespace KxZEPSRegister
