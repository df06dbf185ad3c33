#pragma once

#include <linux/v4l2-mediabus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/KxRoute.h"
#include "platform/linux/KxSubdevUapi.h"
#include "platform/linux/MediaDevice.h"

// A media-bus format to set on one pad and stream of a sub-device.
struct activeFormat {
    uint32_t pad = 0;
    uint32_t stream = 0;
    v4l2_mbus_framefmt format{};
};

// Reads YAML media-route files into KxRoute sets, applies them to the board's media controller
// (sub-device routing tables, media links, default formats) and clears the active routes again.
// Locks nothing: the camera manager serialises every call. Between calls it holds no open node;
// the media devices an operation needs are chosen, populated and dropped within it.
class KxRouteConfig {
public:
    KxRouteConfig();
    ~KxRouteConfig();
    KxRouteConfig(const KxRouteConfig&) = delete;
    KxRouteConfig& operator=(const KxRouteConfig&) = delete;

    // The routes and links of a YAML file, checked against the platform's media graph; empty
    // when anything in the file is wrong (nothing is read half).
    std::shared_ptr<KxRoute> ReadRouteConfig(std::string path);
    // Sets every routing table, then every link, then the default formats. 0 or -1; what was set
    // before a failure stays set.
    int ActivateConfigRoutes(std::shared_ptr<KxRoute> route);
    // Empties the active routing table of every sub-device that has one. 0 or -1.
    int ResetActiveRoutes();

    // Chooses the camera receiver's media device among /dev/mediaN (and on a Raspberry Pi the
    // second camera's). 0 or -1.
    int CreateMediaDevice();
    int CreateRPiMedia();
    // Chooses the media device and takes its entity names. 0 or -1.
    int GetValidEntity();
    int SetActiveRoute(std::string subdevPath, std::vector<KxMediaRoute> routes);
    int SetMediaLink(std::string mediaDevicePath, std::vector<KxMediaLink> links);
    int SetEntityFormat();
    int SetFormat(int fd, activeFormat format);
    // Reads the active routing table into `routing`'s array, which has room for
    // kRouteCapacity routes; `num_routes` reports the table's whole length. 0 or -1.
    int FindActiveRoute(int fd, KxSubdevRouting& routing);

    static constexpr uint32_t kRouteCapacity = 256;

private:
    struct DeviceDropper {
        void operator()(libCamera::MediaDevice* device) const;
    };
    using HeldDevice = std::unique_ptr<libCamera::MediaDevice, DeviceDropper>;

    void DropMediaDevices();
    // Appends the link of one "MediaLinks" item as the entities of `device` name it; false after
    // the message when an entity is unknown.
    bool AppendLink(KxRoute& route, const libCamera::MediaDevice& device,
                    const std::vector<std::string>& names, const std::vector<std::string>& src,
                    const std::vector<std::string>& dst);

    HeldDevice mediaDevice;
    HeldDevice secondMediaDevice;
    std::vector<std::string> validEntities;
    std::vector<std::string> secondValidEntities;
    bool isRaspberryPi = false;
};
