#pragma once

#include <linux/media.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "sim/MediaTopology.h"
#include "sim/MediaWorld.h"
#include "sim/SimBoard.h"
#include "sim/SimSubdevice.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// The media graph of one MIPI camera on a board, laid over the board's nodes the way its
// receiver's driver registers them: the sensor (with its sysfs name file, through
// SimBoard::AddSensor), the receiver's sub-devices and the capture nodes. Every sub-device is a
// SimSubdevice that records what is set on it.
//
//   i.MX95/93: zeps 2-0048 -> csidev-4ad30000.csi (routes 0/0->1/0) -> crossbar (routes
//              0/0->2/0; pads 0,1 sink, 2,3 source) -> mxc_isi.0 / mxc_isi.1 -> *.capture
//   i.MX8MM:   zeps 2-0048 -> csis-32e30000.mipi-csi -> csi -> csi capture
//   Beagle:    zeps N-0048 -> cdns_csi2rx.30101000.csi-bridge -> 30102000.ticsi2rx
//              -> 30102000.ticsi2rx context 0
//   RPi 5:     zeps 4-0048 -> csi2 (pad 0 sink; 1..4 source) -> rp1-cfe-csi2-ch0 (pad 1, enabled),
//              rp1-cfe-csi2-ch1 (pad 2, disabled), pisp-fe (pad 4, disabled)
//   RPi 4:     zeps 10-0048 -> unicam (no entity named csiN) -> unicam-image
// The sensor offers UYVY8_2X8 and YUYV8_2X8 at 640x480 (30 and 15 per second) unless a test
// gives other codes.
class BoardMediaGraph {
public:
    // Lays out the graph for the board's name (a row of Boards()); std::out_of_range for a board
    // without a camera graph here.
    explicit BoardMediaGraph(SimBoard& board);

    MediaWorld& World() { return *world_; }
    MediaTopology& Topology() { return world_->Topology(); }
    const std::string& MediaPath() const { return world_->MediaPath(); }

    // The sensor's sub-device node ("/dev/v4l-subdevN") and its simulation.
    const std::string& SensorPath() const { return sensorPath_; }
    const std::shared_ptr<SimSubdevice>& Sensor() const { return sensor_; }
    // The capture node the camera streams from and its simulation.
    const std::string& CapturePath() const { return capturePath_; }
    const std::shared_ptr<SimV4L2Device>& Capture() const { return capture_; }

    // A sub-device of the graph by entity name (the sensor included), and its node path; null or
    // empty for a name the graph does not hold.
    std::shared_ptr<SimSubdevice> Subdevice(const std::string& entityName) const;
    std::string NodePath(const std::string& entityName) const;
    // Entity names of the sub-devices in the order they were registered.
    const std::vector<std::string>& SubdeviceNames() const { return subdevNames_; }
    MediaTopology::Entity Entity(const std::string& entityName) const;

    // The record the MIPI enumeration makes for this camera, with the given receiver kind.
    cameraInfo CameraRecord(int mediaPlatform) const;

private:
    MediaTopology::Entity AddSensor(int subdevNumber);
    MediaTopology::Entity AddSubdevice(int number, const std::string& name,
                                       std::vector<uint32_t> padFlags);
    MediaTopology::Entity AddCapture(int number, const std::string& name);
    void LayOutIMX9();
    void LayOutIMX8MM();
    void LayOutBeagle();
    void LayOutRaspberryPi5();
    void LayOutRaspberryPi4();

    SimBoard& board_;
    std::unique_ptr<MediaWorld> world_;
    std::string sensorPath_;
    std::string sensorName_;
    std::shared_ptr<SimSubdevice> sensor_;
    std::string capturePath_;
    std::shared_ptr<SimV4L2Device> capture_;
    std::map<std::string, MediaTopology::Entity> entities_;
    std::map<std::string, std::shared_ptr<SimSubdevice>> subdevices_;
    std::map<std::string, std::string> nodePaths_;
    std::vector<std::string> subdevNames_;
};

}  // namespace sim
