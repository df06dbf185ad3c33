// Paths the caller names. Every interface function that reads a caller's file refuses what is not
// a regular file (which would block it in the open or feed it bytes without end), and every one
// that takes a path refuses a path holding a NUL byte (which the system would cut there, so the
// function would act on a file the caller never named) before it touches anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxQLICamera.h"
#include "cameras/KxQLSCamera.h"
#include "firmware/FX3TestWorld.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SensorConfigFile.h"
#include "sim/Watchdog.h"

namespace {

constexpr auto RAM = KX_FX3_FW_TARGET::FW_TARGET_RAM;
constexpr int kInvalidFirmware = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);

// One function that takes a caller's path, with the other arguments fixed, and the result it
// gives when it refuses the path.
struct PathCall {
    std::string name;
    std::function<int(const std::string&)> call;
    int refused;
};

// A world where each of those functions gets as far as its file: an open maker USB camera whose
// bridge turns into the FX3 boot loader on its own port, and a second camera object of the AP1302
// family, opened on the same node, for the other upgrade.
class CallerPaths : public ::testing::Test {
protected:
    CallerPaths() : maker(sim::AddMakerUsbCamera(world.system)) {
        sim::ResetCameraManager();
        world.AddBootLoader(2);
        world.system.MakeDirectory("/sys/devices/usb1/1-2/1-2.1");
        world.system.MakeSymlink("/sys/bus/usb/devices/1-2", "../../../devices/usb1/1-2");
        world.system.MakeSymlink("/sys/bus/usb/devices/1-2.1", "../../../devices/usb1/1-2/1-2.1");
        cameraInfo record = maker.record;
        record.locationPath = "/sys/devices/usb1/1-2";
        qls = std::make_shared<KxQLSCamera>(record);
        EXPECT_EQ(KxOpen(qls), 0);
        qli = std::make_shared<KxQLICamera>(maker.record);
        EXPECT_EQ(KxOpen(qli), 0);
    }
    ~CallerPaths() override {
        KxClose(qli);
        KxClose(qls);
        sim::ResetCameraManager();
    }

    std::vector<PathCall> Readers() {
        const std::string json = world.images / "out.json";
        return {
            {"KxDecodeSensorConfig", [=](auto& p) { return KxDecodeSensorConfig(p, json); }, -1},
            {"KxGetBootdataHeaderV2FromFile",
             [](auto& p) {
                 std::unique_ptr<KxHeaderV2> header;
                 return KxGetBootdataHeaderV2FromFile(p, header);
             },
             -1},
            {"KxGetBootdataHeaderV3FromFile",
             [](auto& p) {
                 std::unique_ptr<KxHeaderV3> header;
                 return KxGetBootdataHeaderV3FromFile(p, header);
             },
             -1},
            {"KxLoadRouteYaml", [](auto& p) { return KxLoadRouteYaml(p) ? 0 : -1; }, -1},
            {"KxUpgradeSensorFW (MCU)",
             [this](auto& p) { return KxUpgradeSensorFW(qls, p, nullptr); }, kInvalidFirmware},
            {"KxUpgradeSensorFW (AP1302)",
             [this](auto& p) { return KxUpgradeSensorFW(qli, p, nullptr); }, kInvalidFirmware},
            {"KxFlashProductInfo", [this](auto& p) { return KxFlashProductInfo(qls, p); }, -1},
            {"KxWriteIntrinsicsFromBinary",
             [this](auto& p) { return KxWriteIntrinsicsFromBinary(qls, p); }, -1},
            {"KxUpgradeSensorFWByI2C",
             [](auto& p) { return KxUpgradeSensorFWByI2C(1, "", p, nullptr, "", 0x48); },
             kInvalidFirmware},
            {"KxUpgradeFX3FW", [](auto& p) { return KxUpgradeFX3FW(RAM, p, nullptr); }, -1},
            {"KxUpgradeFX3FWByIndex",
             [](auto& p) { return KxUpgradeFX3FWByIndex(0, RAM, p, nullptr); }, -1},
            {"KxUpgradeFX20FW", [](auto& p) { return KxUpgradeFX20FW(p, nullptr); }, -1},
            {"KxUpgradeUSBFirmware", [](auto& p) { return KxUpgradeUSBFirmware(RAM, p, nullptr); },
             -1},
            {"KxUpgradeUSBFirmwareWithProgramMode",
             [this](auto& p) { return KxUpgradeUSBFirmwareWithProgramMode(qls, RAM, p, nullptr); },
             -1},
        };
    }

    fx3test::FX3World world;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld maker;
    std::shared_ptr<KxCamera> qls;
    std::shared_ptr<KxCamera> qli;
};

}  // namespace

TEST_F(CallerPaths, ReadersRefuseWhatIsNotARegularFile) {
    struct Kind {
        std::string path;
        std::string description;
    };
    const std::string fifo = world.images / "fifo";
    const std::string folder = world.images / "folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const Kind kinds[] = {
        {"/dev/zero", "a character device"},
        {fifo, "a FIFO"},
        {folder, "a directory"},
    };
    for (const PathCall& reader : Readers()) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(reader.name + " on " + kind.description);
            sim::LogCapture log;
            int result = 0;
            {
                // A call that never came back would hold the run for ever.
                sim::Watchdog watchdog(reader.name + " on " + kind.path);
                result = reader.call(kind.path);
            }
            EXPECT_EQ(result, reader.refused);
            EXPECT_EQ(log.Count("Refused to read " + kind.path + ": it is " + kind.description +
                                ", not a regular file"),
                      1);
        }
    }
}

TEST_F(CallerPaths, PathsHoldingANulAreRefusedBeforeAnythingIsTouched) {
    const std::string named = world.images / "x";
    const std::string nul = named + std::string("\0y", 2);
    const std::string shown = named + "\\0y";
    // Good companions for the functions with two paths, so only the NUL can stop them.
    const std::string sensorFile =
        sim::SensorConfigFile("KX-Unknown 1").WriteTo(world.images / "s.bin");
    const std::string image = world.WriteImage(sim::FX3ImageOfSize(64));

    std::vector<PathCall> calls = Readers();
    calls.push_back(
        {"KxDecodeSensorConfig", [&](auto& p) { return KxDecodeSensorConfig(sensorFile, p); }, -1});
    calls.push_back(
        {"KxUpgradeSensorFWByI2C",
         [&](auto& p) { return KxUpgradeSensorFWByI2C(1, p, image, nullptr, "", 0x48); }, -1});
    calls.push_back(
        {"KxExportSensorConfig", [this](auto& p) { return KxExportSensorConfig(qls, p); }, -1});
    calls.push_back({"KxSetLogFile", [](auto& p) { return KxSetLogFile(p); }, -1});
    for (const PathCall& c : calls) {
        SCOPED_TRACE(c.name);
        sim::LogCapture log;
        // Every refusal of a NUL is -1, upgrade results included (KX_UPGRADE_OTHER_ERROR).
        EXPECT_EQ(c.call(nul), -1);
        const std::string function = c.name.substr(0, c.name.find(' '));
        EXPECT_THAT(log.Messages(),
                    testing::ElementsAre(function + ": Invalid Path (holds a NUL byte): " + shown));
        EXPECT_FALSE(std::filesystem::exists(named));
        EXPECT_TRUE(maker.extensionUnit->Received(KxKestroUVCCamera::kSelectorBootloader).empty());
    }
}
