#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gmsl/KxGMSLAlgo.h"

namespace libCamera {
class MediaDevice;
class MediaEntity;
}  // namespace libCamera

// The runner for a MIPI maker camera. On NXP boards the media graph names the serializer and
// deserializer and the deserializer's channel directories in sysfs give the link; on NVIDIA
// boards the camera's I2C bus is scanned for chip identifiers and the camera's own link is read
// from the sysfs device links of its I2C device. Each chip is then driven through an I2C control
// of its own on its bus.
class KxGMSLAlgoMIPI : public KxGMSLAlgo {
public:
    KxGMSLAlgoMIPI();
    ~KxGMSLAlgoMIPI() override;

    int RunGMSLAlgo(std::shared_ptr<KxKestroCamera> camera, GMSLMarginResult& result,
                    int iterations, std::function<void(int)> progress) override;

    // Discovery by media platform; 0 once the chips and the link are set, -1 otherwise.
    int FindDesSerDevice();
    int FindNXPSerializer();
    int FindNVSerializer();
    // The link of the camera's own serializer, from sysfs.
    int FindLinkFromI2CID(int bus, uint8_t deserializerAddress, LinkId& cameraLink);
    // The name of the entity downstream of `entity` (the last link from a source pad decides);
    // -1 only for a null entity.
    int ActiveRouteDesSer(libCamera::MediaEntity* entity, std::string& name);
    void ReleaseMediaDevice();

private:
    cameraInfo ChipOnBus(const std::string& model, int bus, uint8_t address) const;

    // The whole bus number: adapters above 255 exist on boards with many multiplexers.
    int i2cBus = 0;
    int mediaPlatform = 0;
    int interfaceType = 0;
    std::string devicePath;
    std::string sensorEntityName;
    uint8_t i2cAddress = 0;
    // Held only while the NXP discovery runs.
    std::unique_ptr<libCamera::MediaDevice> mediaDevice;
    std::string mediaDevicePath;
};
