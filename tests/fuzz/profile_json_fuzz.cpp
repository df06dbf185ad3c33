// Fuzzes camera-profile loading with arbitrary text. Inputs of a stored record's size also go
// through the record reader, whose text must always load back as a camera profile.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KestroSDK.h"
#include "profiles/KxSensorProfile.h"
#include "profiles/ProfileConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        return true;
    }();
    (void)quiet;
    ProfileConfig profile(nullptr);
    profile.LoadProfileConfig(std::string(reinterpret_cast<const char*>(data), size));

    if (size >= KxSensorProfile::kSize) {
        KxSensorProfile record;
        std::memcpy(record.bytes.data(), data, KxSensorProfile::kSize);
        const auto source =
            (data[1] & 1) ? KxSensorProfileSource::AP1302 : KxSensorProfileSource::MCU;
        if (profile.LoadProfileConfig(SensorProfileToJson(record, source, data[2] & 1)) != 0) {
            std::abort();
        }
    }
    return 0;
}
