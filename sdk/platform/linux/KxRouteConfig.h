#pragma once

#include <memory>
#include <string>

#include "platform/linux/KxRoute.h"

// Reads YAML media-route files and applies them to the board's media controller. The library
// cannot reach the media controller yet, so every operation reports failure.
class KxRouteConfig {
public:
    KxRouteConfig();
    ~KxRouteConfig();
    KxRouteConfig(const KxRouteConfig&) = delete;
    KxRouteConfig& operator=(const KxRouteConfig&) = delete;

    // The routes of a YAML file; empty on failure.
    std::shared_ptr<KxRoute> ReadRouteConfig(std::string path);
    // 0 when every route and link of `route` was activated, else -1.
    int ActivateConfigRoutes(std::shared_ptr<KxRoute> route);
    // Clears the active sub-device routes; 0 or -1.
    int ResetActiveRoutes();
};
