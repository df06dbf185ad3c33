#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestroSDK.h"

class KxRoute;

// The one process-wide object that knows the cameras of the machine: answers discovery with
// display names, builds camera objects on request and carries out the route operations. The
// interface reaches it only while holding the camera-manager mutex.
class KxCameraManager {
public:
    virtual ~KxCameraManager() = default;

    // The camera at `index` of a fresh enumeration; empty when there is none.
    virtual std::shared_ptr<KxCamera> InitialCameraDevice(int index) = 0;
    // One display name per camera.
    virtual std::vector<std::string> DiscoverCameraDevices() = 0;
    // Display name and location path per camera.
    virtual std::vector<std::pair<std::string, std::string>> DiscoverCameraDevicePaths() = 0;
    virtual int ResetActiveRoute() = 0;
    virtual std::shared_ptr<KxRoute> LoadRouteYamlConfig(std::string path) = 0;
    // 0 when the routes were activated; the camera list is then rebuilt.
    virtual int ActivateYamlRouteConfig(std::shared_ptr<KxRoute> route) = 0;

    // Reads the configuration and builds the platform's manager (which lists the cameras once).
    static std::unique_ptr<KxCameraManager> Create();
};
