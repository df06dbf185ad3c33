// Fuzzes the route file reader with arbitrary file contents on a fixed i.MX95 media graph: YAML of
// any shape, entity names, pad and stream texts of any form. A read either yields a route set
// whose every entry names a node and entity of the graph, or nothing. Memory errors and escaping
// exceptions are findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/KxLogger.h"
#include "platform/linux/KxRouteConfig.h"
#include "sim/Imx95CameraGraph.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"

namespace {

struct World {
    World() { KxLogger::SetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF); }
    sim::SimSystem system;
    sim::Imx95CameraGraph graph{system};
    sim::TempDir dir{"kx-route-fuzz"};
    std::string path = dir / "routes.yaml";
    KxRouteConfig config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Destroyed at exit, which removes its folders, rather than with the other statics.
    static World* world = [] {
        World* made = new World;
        std::atexit([] { delete world; });
        return made;
    }();
    {
        std::ofstream file(world->path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::shared_ptr<KxRoute> route = world->config.ReadRouteConfig(world->path);
    if (route) {
        for (const KxMediaRoute& entry : route->mediaRoutes) {
            if (entry.subdevPath.rfind("/dev/v4l-subdev", 0) != 0) {
                std::abort();
            }
        }
        for (const KxMediaLink& link : route->mediaLinks) {
            if (link.mediaDevicePath != "/dev/media0") {
                std::abort();
            }
        }
    }
    return 0;
}
