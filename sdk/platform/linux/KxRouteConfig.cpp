#include "platform/linux/KxRouteConfig.h"

#include "core/KxLogger.h"

KxRouteConfig::KxRouteConfig() = default;

KxRouteConfig::~KxRouteConfig() = default;

std::shared_ptr<KxRoute> KxRouteConfig::ReadRouteConfig(std::string path) {
    KXLOG_ERROR("Media routes are not supported by this build: cannot read {}", path);
    return nullptr;
}

int KxRouteConfig::ActivateConfigRoutes(std::shared_ptr<KxRoute>) {
    KXLOG_ERROR("Media routes are not supported by this build: cannot activate routes");
    return -1;
}

int KxRouteConfig::ResetActiveRoutes() {
    KXLOG_ERROR("Media routes are not supported by this build: cannot reset active routes");
    return -1;
}
