#pragma once

#include <linux/media.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/MediaTopology.h"
#include "sim/SimSystem.h"

namespace sim {

// A media node (/dev/mediaN) as the media controller answers it: device information, the
// topology by the kernel's rules, and link setup applied to the topology. Records every link
// setup it receives, refused ones included.
class SimMediaDevice : public SimDevice {
public:
    struct Identity {
        std::string driver = "sim-media";
        std::string model = "Simulated Media Device";
        std::string serial;
        std::string busInfo = "platform:sim-media";
        uint32_t mediaVersion = 0x00060100;
        uint32_t hwRevision = 0;
        uint32_t driverVersion = 0x00060100;
    };

    SimMediaDevice();
    explicit SimMediaDevice(Identity identity);

    // The graph; edit it only while no call is in flight.
    MediaTopology& Topology() { return topology_; }
    // Answers MEDIA_IOC_DEVICE_INFO with this record as it stands (texts need no NUL).
    void SetDeviceInfo(const media_device_info& info);

    // Changes the topology right after the next MEDIA_IOC_G_TOPOLOGY has been answered, as
    // another process or a hot-plugged device would between two queries.
    void ChangeAfterNextTopologyQuery(std::function<void(MediaTopology&)> change);

    std::vector<media_link_desc> LinkSetups() const;
    int TopologyQueries() const;

    int Ioctl(unsigned long request, void* argument) override;

private:
    int GetTopology(media_v2_topology& request);
    int SetupLink(media_link_desc& request);

    mutable std::mutex mutex_;
    media_device_info info_{};
    MediaTopology topology_;
    std::function<void(MediaTopology&)> pendingChange_;
    std::vector<media_link_desc> linkSetups_;
    int topologyQueries_ = 0;
};

}  // namespace sim
