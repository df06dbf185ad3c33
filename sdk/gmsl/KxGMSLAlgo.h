#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KestroSDK.h"
#include "gmsl/GmslDevice.h"
#include "gmsl/GmslTypes.h"

class KxKestroCamera;

// A link-margin runner: finds the serializer and deserializer behind a camera, runs the forward
// and reverse sweeps the asked number of times and averages the margins. The runners differ only
// in what they copy from the camera and in how they find the chips.
class KxGMSLAlgo {
public:
    virtual ~KxGMSLAlgo();
    // 0 with `result` written, or -1 with `result` untouched.
    virtual int RunGMSLAlgo(std::shared_ptr<KxKestroCamera> camera, GMSLMarginResult& result,
                            int iterations, std::function<void(int)> progress) = 0;

    KxGMSLAlgo(const KxGMSLAlgo&) = delete;
    KxGMSLAlgo& operator=(const KxGMSLAlgo&) = delete;

    LinkId GetLink() const { return link; }
    const GmslDevice* GetSerializer() const { return serializer.get(); }
    const GmslDevice* GetDeserializer() const { return deserializer.get(); }

protected:
    KxGMSLAlgo();

    // The run loop both runners share: checks, `copyFields` from the camera's record,
    // `findDevices` (0 once the chips and the link are set), then the sweeps.
    int RunIterations(std::shared_ptr<KxKestroCamera> cameraToTest, GMSLMarginResult& result,
                      int iterations, const std::function<void(int)>& progress,
                      const std::function<void(const cameraInfo&)>& copyFields,
                      const std::function<int()>& findDevices);

    // A chip's record: a default record describing the chip rather than the camera.
    static cameraInfo ChipRecord(int interfaceType, const std::string& devicePath,
                                 const std::string& model, uint8_t address);

    // Released in reverse order: the serializer before the deserializer.
    std::unique_ptr<GmslDevice> deserializer;
    std::unique_ptr<GmslDevice> serializer;
    std::shared_ptr<KxKestroCamera> camera;
    LinkId link = LinkId::A;
};
