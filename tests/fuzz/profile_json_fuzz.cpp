// Fuzzes camera-profile loading with arbitrary text, and applying every profile that loads to a
// camera that takes whatever it is given. Inputs of a stored record's size also go through the
// record reader, whose text must always load back as a camera profile.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxKestroCamera.h"
#include "profiles/KxSensorProfile.h"
#include "profiles/ProfileConfig.h"

namespace {

// A maker camera with eHDR that lists two formats and accepts every control.
class FuzzCamera : public KxKestroCamera {
public:
    FuzzCamera() : KxKestroCamera(Info(), 0x48, 0x48) {}

    int GetFormatList(std::vector<KxFormat>& formats) override {
        KxFormat yuy2;
        yuy2.width = 640;
        yuy2.height = 480;
        yuy2.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
        KxFormat other = yuy2;
        other.format = static_cast<KX_IMAGE_FORMAT>(77);
        formats = {yuy2, other};
        return 0;
    }
    int SetFormat(KxFormat) override { return 0; }
    uint8_t GetSensorFormatDeviceAddr() override { return 0x48; }
    uint16_t GetWidthRegisterAddr() const override { return 0; }
    uint16_t GetHeightRegisterAddr() const override { return 0; }
    uint16_t GetFormatRegisterAddr() const override { return 0; }

private:
    static cameraInfo Info() {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.deviceName = "ZEPS-AR0821";
        return info;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        return true;
    }();
    (void)quiet;
    FuzzCamera camera;
    ProfileConfig& profile = camera.GetProfileConfig();
    if (profile.LoadProfileConfig(std::string(reinterpret_cast<const char*>(data), size)) == 0) {
        profile.ActivateProfileStreaming();
        profile.ActivateProfileImageProcessing();
    }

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
