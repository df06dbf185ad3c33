/*
 * Keeps a table of simulated board profiles and fills a SimSystem as one such board. The
 * constructor writes the device-tree compatible property and the kernel release. I2cAdapter
 * creates each bus's adapter once and caches it. AddSensor, AddSubdevice and AddCaptureNode each
 * register a device node, with sysfs name and dev files and a /sys/class/video4linux link. Every
 * node takes the next minor under kV4L2Major from NextNumber, and sub-device numbers are tracked
 * so that AddSensor can choose the lowest free one.
 */
#include "sim/SimBoard.h"

#include <fmt/format.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr unsigned kV4L2Major = 81;

// Entries are initialised by position, so each must follow BoardProfile's member order; an empty
// compatible list, as for "ipu6", makes the constructor skip the device-tree file.
std::vector<BoardProfile> MakeBoards() {
    const std::string nxp = "FSL Capture Media Device";
    const std::string ti = "TI-CSI2RX";
    return {
        {"imx6s",
         {"fsl,imx6dl-sabresd", "fsl,imx6dl"},
         "4.14.98-2.0.0-ga",
         0,
         "",
         "mx6s-csi",
         "i.MX6S_CSI",
         "platform:21c4000.csi",
         1},
        {"imx8mm",
         {"fsl,imx8mm-evk", "fsl,imx8mm"},
         "6.6.23-lts-next-g6b6e4d5",
         3,
         "mxc-md",
         "imx7-csi",
         "imx7-csi",
         "platform:32e20000.csi",
         2},
        {"imx8mp",
         {"fsl,imx8mp-evk", "fsl,imx8mp"},
         "6.6.23-lts-next",
         4,
         nxp,
         "mxc-isi",
         "mxc-isi-cap",
         "platform:32e00000.isi",
         1},
        {"imx8mq",
         {"fsl,imx8mq-evk", "fsl,imx8mq"},
         "5.15.71-imx",
         5,
         nxp,
         "imx8mq-csi",
         "imx8mq-csi",
         "platform:30a90000.csi",
         2},
        {"imx93",
         {"fsl,imx93-11x11-evk", "fsl,imx93"},
         "6.6.23-lts-next",
         2,
         nxp,
         "mxc-isi",
         "mxc-isi-cap",
         "platform:4ae40000.isi",
         1},
        {"imx95",
         {"fsl,imx95-19x19-evk", "fsl,imx95"},
         "6.6.36-lts-next",
         1,
         nxp,
         "mxc-isi",
         "mxc-isi-cap",
         "platform:4ad50000.isi",
         2},
        {"jetson",
         {"nvidia,p3768-0000+p3767-0005", "nvidia,p3767-0005", "nvidia,tegra234"},
         "5.15.136-tegra",
         0,
         "NVIDIA Tegra Video Input Device",
         "tegra-video",
         "vi-output",
         "platform:tegra-capture-vi:0",
         9},
        {"ti",
         {"ti,am62a7-sk", "ti,am62a7"},
         "6.1.83-ti",
         0,
         ti,
         "j721e-csi2rx",
         "j721e-csi2rx",
         "platform:30102000.ticsi2rx",
         2},
        {"ipu6", {}, "6.8.0-45-generic", 0, "ipu6", "isys", "ipu6", "PCI:0000:00:05.0", 3},
        {"rpi4",
         {"raspberrypi,4-model-b", "brcm,bcm2711"},
         "6.12.25+rpt-rpi-v8",
         6,
         "unicam",
         "unicam",
         "unicam",
         "platform:fe801000.csi",
         10},
        {"rpi5",
         {"raspberrypi,5-model-b", "brcm,bcm2712"},
         "6.12.25+rpt-rpi-2712",
         7,
         "rp1-cfe",
         "rp1-cfe",
         "rp1-cfe",
         "platform:1f00128000.csi",
         4},
        {"beagley-ai",
         {"beagle,am67a-beagley-ai", "ti,j722s"},
         "6.6.58-ti-arm64-r10",
         8,
         ti,
         "j721e-csi2rx",
         "j721e-csi2rx",
         "platform:30102000.ticsi2rx",
         4},
        {"beagleplay",
         {"beagle,am625-beagleplay", "ti,am625"},
         "6.6.58-ti-arm64-r10",
         9,
         ti,
         "j721e-csi2rx",
         "j721e-csi2rx",
         "platform:30102000.ticsi2rx",
         3},
    };
}

}  // namespace

const std::vector<BoardProfile>& Boards() {
    // Built once, on first use.
    static const std::vector<BoardProfile> boards = MakeBoards();
    return boards;
}

// Exact-name linear search in which the first match wins; an unknown name throws
// std::out_of_range.
const BoardProfile& Board(std::string_view name) {
    for (const BoardProfile& board : Boards()) {
        if (board.name == name) {
            return board;
        }
    }
    throw std::out_of_range("no simulated board " + std::string(name));
}

// Each string is followed by a NUL, the last one included: {"a", "b"} gives "a\0b\0".
void WriteCompatible(SimSystem& system, const std::vector<std::string>& strings) {
    std::string property;
    for (const std::string& text : strings) {
        property += text;
        property += '\0';
    }
    system.WriteFile("/sys/firmware/devicetree/base/compatible", property);
}

void WriteKernelRelease(SimSystem& system, const std::string& release) {
    system.WriteFile("/proc/sys/kernel/osrelease", release + "\n");
}

SimBoard::SimBoard(SimSystem& system, BoardProfile profile)
    : system_(system), profile_(std::move(profile)) {
    if (!profile_.compatible.empty()) {
        WriteCompatible(system_, profile_.compatible);
    }
    WriteKernelRelease(system_, profile_.kernelRelease);
}

SimBoard::SimBoard(SimSystem& system, std::string_view name) : SimBoard(system, Board(name)) {}

// A second request for the same bus returns the cached adapter without recreating its sysfs
// directory.
std::shared_ptr<SimI2cAdapter> SimBoard::I2cAdapter(int bus) {
    auto found = adapters_.find(bus);
    if (found != adapters_.end()) {
        return found->second;
    }
    std::shared_ptr<SimI2cAdapter> adapter = AddI2cAdapter(system_, bus);
    // The bus number appears twice; bus 2 gives /sys/devices/platform/soc/i2c.2/i2c-2.
    system_.MakeDirectory(fmt::format("/sys/devices/platform/soc/i2c.{0}/i2c-{0}", bus));
    adapters_[bus] = adapter;
    return adapter;
}

dev_t SimBoard::NextNumber() {
    // Minors increase by one per node and are never reused.
    return makedev(kV4L2Major, nextMinor_++);
}

int SimBoard::FreeSubdevNumber() const {
    // Returns the lowest number not taken: with {0, 1, 3} taken it gives 2.
    int number = 0;
    while (std::find(subdevNumbers_.begin(), subdevNumbers_.end(), number) !=
           subdevNumbers_.end()) {
        ++number;
    }
    return number;
}

void SimBoard::AddClassEntry(const std::string& deviceDir, const std::string& node,
                             const std::string& name, dev_t number) {
    const std::string classDir = deviceDir + "/video4linux/" + node;
    system_.WriteFile(classDir + "/name", name + "\n");
    system_.WriteFile(classDir + "/dev", fmt::format("{}:{}\n", major(number), minor(number)));
    // "/sys/devices/..." seen from "/sys/class/video4linux/".
    system_.MakeSymlink("/sys/class/video4linux/" + node, "../.." + classDir.substr(4));
}

SimBoard::SensorNodes SimBoard::AddSensor(Sensor sensor) {
    // A negative bus means the profile's camera bus, and a negative sub-device number means the
    // lowest free one.
    const int bus = sensor.bus < 0 ? profile_.cameraI2cBus : sensor.bus;
    const int subdev = sensor.subdevNumber < 0 ? FreeSubdevNumber() : sensor.subdevNumber;
    SensorNodes made;
    made.adapter = I2cAdapter(bus);
    // Bus 3 with address 0x3D gives the client "3-003d".
    made.i2cClient = fmt::format("{}-{:04x}", bus, sensor.address);
    made.i2cDevicePath = "/dev/i2c-" + std::to_string(bus);
    made.subdevPath = "/dev/v4l-subdev" + std::to_string(subdev);
    made.number = NextNumber();

    const std::string clientDir =
        fmt::format("/sys/devices/platform/soc/i2c.{0}/i2c-{0}/{1}", bus, made.i2cClient);
    system_.WriteFile(clientDir + "/name", sensor.driver + "\n");
    // The link sits three levels below /sys, hence three "../".
    system_.MakeSymlink("/sys/bus/i2c/devices/" + made.i2cClient, "../../.." + clientDir.substr(4));
    // An empty name becomes the driver plus the client, such as "<driver> 3-003d".
    const std::string name =
        sensor.name.empty() ? sensor.driver + " " + made.i2cClient : sensor.name;
    AddClassEntry(clientDir, "v4l-subdev" + std::to_string(subdev), name, made.number);
    system_.AddDevice(made.subdevPath,
                      sensor.device ? std::move(sensor.device) : std::make_shared<SimDevice>(),
                      made.number);
    // Recording the number makes later automatic choices skip it; AddSubdevice records its number
    // the same way, but uses the given number as it is.
    subdevNumbers_.push_back(subdev);
    return made;
}

dev_t SimBoard::AddSubdevice(int number, const std::string& name,
                             std::shared_ptr<SimDevice> device) {
    const dev_t made = NextNumber();
    // Board-level sub-devices and capture nodes share one sysfs directory named after the profile,
    // such as "imx8mp-camera".
    AddClassEntry("/sys/devices/platform/soc/" + profile_.name + "-camera",
                  "v4l-subdev" + std::to_string(number), name, made);
    system_.AddDevice("/dev/v4l-subdev" + std::to_string(number),
                      device ? std::move(device) : std::make_shared<SimDevice>(), made);
    subdevNumbers_.push_back(number);
    return made;
}

std::shared_ptr<SimV4L2Device> SimBoard::AddCaptureNode(int number) {
    SimV4L2Device::Identity identity;
    identity.driver = profile_.captureDriver;
    identity.card = profile_.captureCard;
    identity.busInfo = profile_.captureBusInfo;
    auto device = SimV4L2Device::Capture(identity);
    const dev_t made = NextNumber();
    const std::string node = "video" + std::to_string(number);
    // The capture node's sysfs name is the profile's capture card, the same text its identity
    // reports.
    AddClassEntry("/sys/devices/platform/soc/" + profile_.name + "-camera", node,
                  profile_.captureCard, made);
    system_.AddDevice("/dev/" + node, device, made);
    return device;
}

}  // namespace sim
