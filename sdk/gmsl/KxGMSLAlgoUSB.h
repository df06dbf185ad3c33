#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gmsl/KxGMSLAlgo.h"

// The runner for a USB maker camera: the chips are the ones its extension-unit I2C tunnel
// reaches, and they are driven through the camera's own control.
class KxGMSLAlgoUSB : public KxGMSLAlgo {
public:
    KxGMSLAlgoUSB();
    ~KxGMSLAlgoUSB() override;

    int RunGMSLAlgo(std::shared_ptr<KxKestroCamera> camera, GMSLMarginResult& result,
                    int iterations, std::function<void(int)> progress) override;

    // 0 once the deserializer, the serializer and the link are set; -1 otherwise.
    int FindDesSerDevice();

private:
    int interfaceType = 0;
    std::string devicePath;
};
