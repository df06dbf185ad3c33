#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/KxCameraManager.h"
#include "core/KxReadConfig.h"
#include "platform/linux/KxMIPIDeviceEnumerator.h"

class PlatformCameraListLinux;
class KxRouteConfig;

// The camera manager of Linux. Keeps only camera records: every camera object it builds belongs
// to the caller.
class KxCameraManagerLinux : public KxCameraManager {
public:
    // Reads "KxConfig.conf" (a missing file leaves the configuration empty), builds the camera
    // lister, which scans once, and the route configurator.
    KxCameraManagerLinux();
    // The same with every lister's MIPI enumerators taken from `enumerators`.
    explicit KxCameraManagerLinux(KxMIPIEnumeratorSource enumerators);
    ~KxCameraManagerLinux() override;
    KxCameraManagerLinux(const KxCameraManagerLinux&) = delete;
    KxCameraManagerLinux& operator=(const KxCameraManagerLinux&) = delete;

    std::shared_ptr<KxCamera> InitialCameraDevice(int index) override;
    std::vector<std::string> DiscoverCameraDevices() override;
    std::vector<std::pair<std::string, std::string>> DiscoverCameraDevicePaths() override;
    int ResetActiveRoute() override;
    std::shared_ptr<KxRoute> LoadRouteYamlConfig(std::string path) override;
    int ActivateYamlRouteConfig(std::shared_ptr<KxRoute> route) override;

    // The camera factory: the camera class for a record, by interface and product type. The new
    // camera is closed.
    static std::shared_ptr<KxCamera> MakeCamera(const cameraInfo& info);

private:
    void Refresh();

    // Destroyed in reverse order: the route configurator, then the lister, then the rest.
    std::vector<cameraInfo> cameras;
    ConfigMap config;
    std::shared_ptr<PlatformCameraListLinux> platformCameraList;
    std::shared_ptr<KxRouteConfig> routeConfig;
    std::mutex mutex;
    KxMIPIEnumeratorSource enumerators;
};

// How discovery shows a camera: "<deviceName>-<last five of the serial> (<devicePath>)" for the
// maker's cameras with a plain serial of five or more characters, else "<deviceName>
// (<devicePath>)".
std::string CameraDisplayName(const cameraInfo& info);
