#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/KxMIPIDeviceEnumerator.h"

namespace libCamera {
class MediaEntity;
}

// One camera found on an active route: the media node whose graph holds the route, the sensor
// sub-device node at its start and the capture node at its end.
struct activeDevice {
    std::string mediaDevicePath;
    std::string sensorDevicePath;
    std::string videoDevicePath;
    int routeIndex = 0;  // the route chosen at the last crossbar on the way (i.MX95), else 0
};

// Enumerates the MIPI cameras of the board: the capture nodes that are not UVC, each with its
// sensor's I2C bus and address, sensor node and product type. On boards whose cameras are the
// ends of active routes or enabled links (i.MX95 with a recent kernel, Raspberry Pi, Beagle),
// only those capture nodes count.
class KxMIPIEnumeratorV4L2 : public KxMIPIDeviceEnumerator {
public:
    // One leaf reached by a route walk.
    struct ActiveDeviceNode {
        int route = 0;
        int crossbarRoute = 0;
        std::string devicePath;
    };

    explicit KxMIPIEnumeratorV4L2(ConfigMap& config);
    ~KxMIPIEnumeratorV4L2() override;

    // Appends the cameras found; 0, or -1 after a failed discovery or an exception (logged).
    int Enumerate(std::vector<cameraInfo>& cameras) override;

    // The product lookups: I2C fields, sensor node and product type of `info`.
    int GetIMX6SMIPIProductInfo(cameraInfo& info);
    int GetIMX8MMMIPIProductInfo(cameraInfo& info);
    int GetActiveNodeMIPIProductInfo(cameraInfo& info);
    int GetMIPIProductInfoFromMediaDevice(cameraInfo& info);

    // The route discoveries: append one entry per sensor and capture node pair.
    int GetCSIEntity(std::map<std::string, std::vector<std::string>>& csi);
    int GetActiveVideo(std::vector<activeDevice>& out);
    void GetActiveDeviceDFS(libCamera::MediaEntity* entity, std::set<std::string>& visited,
                            int routeLabel, int crossbarRoute, int startRoute, int pad, int stream,
                            std::vector<ActiveDeviceNode>& nodes, std::string direction);
    int GetRaspberryActiveVideo(std::vector<activeDevice>& out);
    int GetBeagleActiveVideo(std::vector<activeDevice>& out);

private:
    // Tells a ZEPS camera with an IMU by the product name in its boot-data header.
    void CheckZEPM(cameraInfo& info);

    std::unordered_map<std::string, libCamera::MediaEntity*> entityByVideoNode;
    std::set<std::string> mipiVideoNodes;
    ConfigMap config;
    int boardCode = 0;
};
