// Fuzzes the exposure-range look-up in "KxExposure.yaml" with arbitrary file contents. The YAML
// reader's own exceptions are the look-up's documented way to report a malformed file; anything
// else escaping is a finding.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cameras/KxKestroCamera.h"
#include "FuzzScratch.h"

namespace {

// A MIPI camera (no USB probing) whose sensor runs 1920x1080 UYVY.
class FuzzCamera : public KxKestroCamera {
public:
    explicit FuzzCamera(cameraInfo info) : KxKestroCamera(std::move(info), 0x48, 0x48) {}
    uint8_t GetSensorFormatDeviceAddr() override { return 0x48; }
    uint16_t GetWidthRegisterAddr() const override { return 0x3100; }
    uint16_t GetHeightRegisterAddr() const override { return 0x3102; }
    uint16_t GetFormatRegisterAddr() const override { return 0x3104; }
    int GenericI2CRead(uint8_t, uint8_t, uint32_t reg, uint16_t length, uint8_t* data) override {
        const uint16_t value = reg == 0x3100 ? 1920 : reg == 0x3102 ? 1080 : 0x0050;
        if (length == 2) {
            data[0] = static_cast<uint8_t>(value >> 8);
            data[1] = static_cast<uint8_t>(value);
        }
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        const std::string& path = kxfuzz::ScratchFolder();
        ::setenv("KESTROSDK_CONFIG_PATH", path.c_str(), 1);
        return path;
    }();
    static FuzzCamera camera = [] {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.deviceName = "QLS-AR0234-C";
        return FuzzCamera(info);
    }();
    const std::string path = folder + "/KxExposure.yaml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    int max = 0;
    int min = 0;
    try {
        camera.GetISPExposureRange("QLS-AR0234-C", max, min);
    } catch (const YAML::Exception&) {
    }
    return 0;
}
