#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/I2cBus.h"
#include "sim/SimI2cAdapter.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"

namespace sim {

// What sets one embedded board (or PC) apart as the library sees it. One row per supported board
// in Boards(); tests that need an odd board copy a row and change it.
struct BoardProfile {
    std::string name;                     // "imx8mp", "rpi5", ...
    std::vector<std::string> compatible;  // device-tree compatible strings; none: no device tree
    std::string kernelRelease;
    int boardCode = 0;       // the board code the compatible strings stand for
    std::string mediaModel;  // model of the camera receiver's media device; empty: none
    // The receiver's capture nodes as VIDIOC_QUERYCAP names them.
    std::string captureDriver;
    std::string captureCard;
    std::string captureBusInfo;
    int cameraI2cBus = 0;  // the bus a camera sits on unless a test says otherwise
};

// i.MX6S, i.MX8MM, i.MX8MP, i.MX8MQ, i.MX93, i.MX95, Jetson, TI, IPU6 (a PC without device tree),
// Raspberry Pi 4 and 5, BeagleY-AI, BeaglePlay.
const std::vector<BoardProfile>& Boards();
// The row of Boards() with that name; std::out_of_range for an unknown name.
const BoardProfile& Board(std::string_view name);

// /sys/firmware/devicetree/base/compatible as the kernel shows it: every string NUL-terminated,
// no line end.
void WriteCompatible(SimSystem& system, const std::vector<std::string>& strings);
// /proc/sys/kernel/osrelease, with its line end.
void WriteKernelRelease(SimSystem& system, const std::string& release);

// Lays out a board in the simulated system: its device tree and kernel release at construction,
// then on request its I2C adapters, its sensors' sub-devices (sysfs name files, the I2C client's
// video4linux folder, /dev nodes) and the receiver's capture nodes. V4L2 nodes draw their minor
// numbers from one counter, as the kernel hands them out, so a media graph can name them by the
// numbers these calls return. Each board's media graph is laid over these nodes by the media
// controller helpers.
class SimBoard {
public:
    struct Sensor {
        std::string driver = "zeps";  // sub-device name: driver, space, I2C client name
        int bus = -1;                 // -1: the board's camera bus
        uint16_t address = 0x48;
        int subdevNumber = -1;              // /dev/v4l-subdev<number>; -1: the lowest free number
        std::string name;                   // replaces the derived sub-device name when set
        std::shared_ptr<SimDevice> device;  // answers the node's ioctls; a bare node when null
    };

    struct SensorNodes {
        std::string subdevPath;     // "/dev/v4l-subdev<number>"
        std::string i2cClient;      // "<bus>-<address, 4 hex digits>"
        std::string i2cDevicePath;  // "/dev/i2c-<bus>"
        dev_t number = 0;
        std::shared_ptr<SimI2cAdapter> adapter;
    };

    SimBoard(SimSystem& system, BoardProfile profile);
    SimBoard(SimSystem& system, std::string_view name);

    const BoardProfile& Profile() const { return profile_; }
    SimSystem& System() { return system_; }

    // /dev/i2c-<bus>, made on first use.
    std::shared_ptr<SimI2cAdapter> I2cAdapter(int bus);
    // A sensor's sub-device: the I2C client in sysfs with its video4linux folder, the class entry
    // with its name and dev files, and the /dev node.
    SensorNodes AddSensor(Sensor sensor);
    // A sub-device of the board itself (a CSI receiver, a crossbar); returns its device number.
    dev_t AddSubdevice(int number, const std::string& name,
                       std::shared_ptr<SimDevice> device = nullptr);
    // A capture node of the receiver, named as the profile says.
    std::shared_ptr<SimV4L2Device> AddCaptureNode(int number);

private:
    dev_t NextNumber();
    int FreeSubdevNumber() const;
    void AddClassEntry(const std::string& deviceDir, const std::string& node,
                       const std::string& name, dev_t number);

    SimSystem& system_;
    BoardProfile profile_;
    unsigned nextMinor_ = 0;
    std::map<int, std::shared_ptr<SimI2cAdapter>> adapters_;
    std::vector<int> subdevNumbers_;
};

}  // namespace sim
