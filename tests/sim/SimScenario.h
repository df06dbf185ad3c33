#pragma once

#include <memory>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/Imx95CameraGraph.h"
#include "sim/MakerMipiCamera.h"
#include "sim/MakerUsbCamera.h"
#include "sim/ScopedConfig.h"
#include "sim/ScopedEnv.h"
#include "sim/SimBoard.h"
#include "sim/SimFX3.h"
#include "sim/SimSensorControls.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"
#include "sim/TempDir.h"
#include "sim/UvcCamera.h"
#include "sim/VirtualClock.h"

namespace sim {

// A world stated in a small YAML file, for tests that drive the library from outside (the Python
// binding and the terminal tool, through the scenario build of the library). The schema is in
// SimScenario.md beside this file. The world installs itself (system, clock, USB bus,
// configuration) for the object's lifetime.
class SimScenario {
public:
    // Throws std::runtime_error naming what is wrong with the scenario.
    static std::unique_ptr<SimScenario> FromText(const std::string& yaml);
    static std::unique_ptr<SimScenario> FromFile(const std::string& path);

    ~SimScenario();
    SimScenario(const SimScenario&) = delete;
    SimScenario& operator=(const SimScenario&) = delete;

    // What happened in the world so far, as JSON text: descriptors open, streams with their
    // elements and frames, and each camera's device transactions.
    std::string RecordJson() const;

    SimSystem& System() { return *system_; }

private:
    struct Camera {
        std::string devicePath;
        std::shared_ptr<SimV4L2Device> node;
        std::shared_ptr<SimVideoSource> source;
        std::shared_ptr<I2cBus> bus;  // maker cameras only
        std::shared_ptr<MakerExtensionUnit> extensionUnit;
        std::shared_ptr<SimSensorControls> sensorControls;  // MIPI cameras only
    };

    SimScenario();
    // Makes `device` a Cypress FX3 bridge in the state the scenario names.
    void AddBridge(FakeUsb::Device& device, const YAML::Node& state);
    // The maker's MIPI camera on an i.MX6S board that the scenario's "mipi_camera" states.
    void AddMipiCamera(const YAML::Node& entry);
    static std::vector<uint8_t> ProgrammerImage();

    // Members in the order they are built: the clock and system first, so they go last.
    std::unique_ptr<VirtualClock> clock_;
    std::unique_ptr<SimSystem> system_;
    std::unique_ptr<FakeUdevadm> udevadm_;
    std::unique_ptr<FakeUsb> usb_;
    std::unique_ptr<ScopedConfig> config_;
    // The USB bridges' image folder (CYUSB_ROOT) with the flash programmer image.
    std::unique_ptr<TempDir> bridgeImages_;
    std::unique_ptr<ScopedEnv> bridgeRoot_;
    std::vector<std::shared_ptr<SimFX3>> bridges_;
    std::vector<Camera> cameras_;
    // Chips of the maker cameras' buses, kept alive with the world.
    std::vector<std::shared_ptr<void>> chips_;
    std::unique_ptr<Imx95CameraGraph> media_;
    std::unique_ptr<SimBoard> board_;
};

}  // namespace sim
