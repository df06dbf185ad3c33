#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KestroSDK.h"

// The sensor firmware version shown to users, built from the camera's boot-data header: every
// number in decimal, at least two digits, joined by ".".
std::string SensorFirmwareVersionText(const KxHeaderV2& header);  // e.g. 05.12.03
std::string SensorFirmwareVersionText(const KxHeaderV3& header);  // e.g. 24.07.01.00

using KxHeaderV2Reader = std::function<int(std::unique_ptr<KxHeaderV2>&)>;
using KxHeaderV3Reader = std::function<int(std::unique_ptr<KxHeaderV3>&)>;

// Reads the header of the given version through the matching reader and writes its version text.
// 0 with `version` replaced; -1 with `version` untouched when a reader fails, and also when the
// header version is neither 2 nor 3 (negative when it could not be read), since no text was
// produced then.
int ComposeSensorFirmwareVersion(int headerVersion, const KxHeaderV2Reader& readV2,
                                 const KxHeaderV3Reader& readV3, std::string& version);
