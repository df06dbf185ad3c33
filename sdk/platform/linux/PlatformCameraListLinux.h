#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/KxReadConfig.h"
#include "platform/linux/KxMIPIDeviceEnumerator.h"
#include "platform/linux/PlatformCameraList.h"

// The camera lister of Linux: USB (UVC) cameras from the video nodes on every call, MIPI cameras
// once per lister, and only after a capture node that is not UVC has been seen. The cached list
// holds the MIPI cameras first, then the USB cameras of the latest scan.
class PlatformCameraListLinux : public PlatformCameraList {
public:
    // Copies `config` and runs the first scan.
    explicit PlatformCameraListLinux(ConfigMap& config);
    // The same with the MIPI enumerators taken from `enumerators`.
    PlatformCameraListLinux(ConfigMap& config, KxMIPIEnumeratorSource enumerators);
    ~PlatformCameraListLinux() override;

    int EnumPlatformCameraDevices(std::vector<cameraInfo>& out) override;

    // Appends the USB cameras of a new scan and, the first time a non-UVC node is known, the MIPI
    // cameras; 0, or -1 after an exception (logged).
    int GetVideoDevices(std::vector<cameraInfo>& list);
    // Appends one record per UVC capture node; 0.
    int GetUsbDevices(std::vector<cameraInfo>& list);
    // Removes the USB records; the others keep their order.
    void ClearUVCDevices(std::vector<cameraInfo>& list);
    // Whether the GStreamer element "libcamerasrc" can be made.
    bool CheckLibcamera();

private:
    cameraInfo MakeUsbCameraInfo(const std::string& card, const std::string& busInfo,
                                 const std::string& path);

    bool mipiEnumerated = false;
    std::vector<cameraInfo> cameras;
    std::unique_ptr<KxMIPIDeviceEnumerator> mipiEnumerator;
    std::set<std::string> nonUvcNodes;
    ConfigMap config;
    bool nonUvcFound = false;
    bool libcameraAvailable = false;
    std::function<std::unique_ptr<KxMIPIDeviceEnumerator>()> makeLibcamEnumerator;
};

// The product type of a USB camera from the product lists of the configuration: the first
// product entry that occurs in `name` under one of the series sections; generic otherwise.
KX_CAMERA_PRODUCT_TYPE GetProductTypeByDeviceName(const std::string& name, ConfigMap& config);
