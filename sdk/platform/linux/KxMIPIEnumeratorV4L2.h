#pragma once

#include <vector>

#include "platform/linux/KxMIPIDeviceEnumerator.h"

// Enumerates the MIPI cameras on the board's media-controller graph. The media-graph walk is not
// part of the library yet, so no camera is found.
class KxMIPIEnumeratorV4L2 : public KxMIPIDeviceEnumerator {
public:
    explicit KxMIPIEnumeratorV4L2(ConfigMap& config);
    ~KxMIPIEnumeratorV4L2() override;

    int Enumerate(std::vector<cameraInfo>& cameras) override;

private:
    ConfigMap config;
};
