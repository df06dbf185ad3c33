#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "../firmware/McuFlashWorld.h"
#include "firmware/FX3TestWorld.h"

namespace {

using Camera = std::shared_ptr<KxCamera>;
using Progress = std::function<void(int)>;
constexpr auto RAM = KX_FX3_FW_TARGET::FW_TARGET_RAM;

// Everything a firmware function can reach at once: an FX3 boot loader, a maker USB camera (QLS,
// open), and two maker MIPI cameras (ZEPS) on I2C buses 2 and 3, both at 0x1A, each MCU a working
// TI board, the first one's sensor sub-device named for the headless upgrade; a TI MCU image and
// an FX3 image.
struct FirmwareWorld {
    FirmwareWorld()
        : usbWorld(sim::AddMakerUsbCamera(fx3.system)),
          mipiWorld(sim::AddMakerMipiCamera(fx3.system, Mipi(2, 3))),
          otherMipiWorld(sim::AddMakerMipiCamera(fx3.system, Mipi(3, 4))),
          usb(std::make_shared<KxQLSCamera>(usbWorld.record)),
          mipi(MipiCamera(mipiWorld)),
          otherMipi(MipiCamera(otherMipiWorld)),
          mcuImage(fx3.WriteImage(mcu_test::TIImage().Build(), "mcu.bin")),
          bridgeImage(fx3.WriteImage(sim::FX3ImageOfSize(64), "bridge.img")) {
        fx3.AddBootLoader();
        fx3.system.WriteFile("/sys/class/video4linux/v4l-subdev3/name", "zeps 2-001a\n");
        EXPECT_EQ(KxOpen(usb), 0);
    }
    ~FirmwareWorld() { KxClose(usb); }

    static sim::MakerMipiCamera Mipi(uint8_t bus, int subdev) {
        sim::MakerMipiCamera camera = sim::MakerMipiCamera().Bus(bus).Address(0x1A);
        camera.subdevNumber = subdev;
        return camera;
    }
    static Camera MipiCamera(const sim::MakerMipiCameraWorld& world) {
        auto camera = std::make_shared<KxZEPSCamera>(world.record);
        camera->InstallControl(world.MakeControl());
        return camera;
    }

    // Whether the control section of the MCU image reached the flash of `world`'s MCU.
    static bool Upgraded(const sim::MakerMipiCameraWorld& world) {
        return mcu_test::FlashBytes(world.mcu->TIBootloader().Flash(), 0x8000, 300) ==
               mcu_test::TIImage().control.data;
    }

    fx3test::FX3World fx3;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld usbWorld;
    sim::MakerMipiCameraWorld mipiWorld;
    sim::MakerMipiCameraWorld otherMipiWorld;
    Camera usb;
    Camera mipi;
    Camera otherMipi;
    std::string mcuImage;
    std::string bridgeImage;
};

// The operations that report progress, each started on the devices the rows below meet.
enum class Outer { MipiSensor, UsbSensor, Headless, Bridge };

struct OuterRun {
    const char* name;
    std::function<int(FirmwareWorld&, Progress)> run;
    std::function<std::string(FirmwareWorld&)> device;  // as the refusal names it
};

OuterRun Started(Outer outer) {
    const auto mipiDevice = [](FirmwareWorld&) { return std::string("I2C bus 2 address 0x1a"); };
    switch (outer) {
        case Outer::MipiSensor:
            return {"KxUpgradeSensorFW",
                    [](FirmwareWorld& w, Progress p) {
                        return KxUpgradeSensorFW(w.mipi, w.mcuImage, std::move(p));
                    },
                    mipiDevice};
        case Outer::UsbSensor:
            return {
                "KxUpgradeSensorFW",
                [](FirmwareWorld& w, Progress p) {
                    return KxUpgradeSensorFW(w.usb, w.mcuImage, std::move(p));
                },
                [](FirmwareWorld& w) { return "video device " + w.usbWorld.record.devicePath; }};
        case Outer::Headless:
            return {"KxUpgradeSensorFWByI2C",
                    [](FirmwareWorld& w, Progress p) {
                        return KxUpgradeSensorFWByI2C(2, "/dev/v4l-subdev3", w.mcuImage,
                                                      std::move(p), "", 0);
                    },
                    mipiDevice};
        case Outer::Bridge:
            return {"KxUpgradeFX3FW",
                    [](FirmwareWorld& w, Progress p) {
                        return KxUpgradeFX3FW(RAM, w.bridgeImage, std::move(p));
                    },
                    [](FirmwareWorld&) { return std::string("the USB bridges"); }};
    }
    return {};
}

// A second firmware operation on the device of one that runs - here from its progress callback,
// where it would replace the upgrader state the running one still reads - is refused at once,
// every time it is tried, and the running one ends as if nothing had happened.
TEST(FirmwareInProgress, EveryWritingFunctionIsRefusedOnTheBusyDevice) {
    struct Row {
        const char* name;
        Outer outer;
        std::function<int(FirmwareWorld&)> call;
    };
    const Row rows[] = {
        {"KxUpgradeSensorFW", Outer::MipiSensor,
         [](FirmwareWorld& w) { return KxUpgradeSensorFW(w.mipi, w.mcuImage, [](int) {}); }},
        {"KxFlashProductInfo", Outer::MipiSensor,
         [](FirmwareWorld& w) { return KxFlashProductInfo(w.mipi, w.mcuImage); }},
        {"KxWriteIntrinsics", Outer::MipiSensor,
         [](FirmwareWorld& w) { return KxWriteIntrinsics(w.mipi, mcu_test::Calibration()); }},
        {"KxWriteIntrinsicsFromBinary", Outer::MipiSensor,
         [](FirmwareWorld& w) { return KxWriteIntrinsicsFromBinary(w.mipi, w.mcuImage); }},
        {"KxFlashEraseAllUnsecure", Outer::MipiSensor,
         [](FirmwareWorld& w) { return KxFlashEraseAllUnsecure(w.mipi); }},
        // The headless upgrade of the MCU that the opened camera is upgrading, and the reverse.
        {"KxUpgradeSensorFWByI2C", Outer::MipiSensor,
         [](FirmwareWorld& w) {
             return KxUpgradeSensorFWByI2C(2, "", w.mcuImage, nullptr, "", 0x1A);
         }},
        {"KxUpgradeSensorFW", Outer::Headless,
         [](FirmwareWorld& w) { return KxUpgradeSensorFW(w.mipi, w.mcuImage, [](int) {}); }},
        {"KxUpgradeSensorFWByI2C", Outer::Headless,
         [](FirmwareWorld& w) {
             return KxUpgradeSensorFWByI2C(2, "", w.mcuImage, nullptr, "", 0x1A);
         }},
        // The USB camera's bridge leaving for its boot loader in the middle of the upgrade.
        {"KxUpgradeSensorFW", Outer::UsbSensor,
         [](FirmwareWorld& w) { return KxUpgradeSensorFW(w.usb, w.mcuImage, [](int) {}); }},
        {"KxGotoUSBProgramMode", Outer::UsbSensor,
         [](FirmwareWorld& w) { return KxGotoUSBProgramMode(w.usb); }},
        {"KxUpgradeUSBFirmwareWithProgramMode", Outer::UsbSensor,
         [](FirmwareWorld& w) {
             return KxUpgradeUSBFirmwareWithProgramMode(w.usb, RAM, w.bridgeImage, nullptr);
         }},
        {"KxUpgradeFX3FW", Outer::Bridge,
         [](FirmwareWorld& w) { return KxUpgradeFX3FW(RAM, w.bridgeImage, nullptr); }},
        {"KxUpgradeFX3FWByIndex", Outer::Bridge,
         [](FirmwareWorld& w) { return KxUpgradeFX3FWByIndex(0, RAM, w.bridgeImage, nullptr); }},
        {"KxUpgradeFX20FW", Outer::Bridge,
         [](FirmwareWorld& w) { return KxUpgradeFX20FW(w.bridgeImage, nullptr); }},
        {"KxUpgradeUSBFirmware", Outer::Bridge,
         [](FirmwareWorld& w) { return KxUpgradeUSBFirmware(RAM, w.bridgeImage, nullptr); }},
        {"KxUpgradeUSBFirmwareWithProgramMode", Outer::Bridge,
         [](FirmwareWorld& w) {
             return KxUpgradeUSBFirmwareWithProgramMode(w.usb, RAM, w.bridgeImage, nullptr);
         }},
    };
    for (const Row& row : rows) {
        const OuterRun outer = Started(row.outer);
        SCOPED_TRACE(std::string(row.name) + " during " + outer.name);
        FirmwareWorld world;
        testing::internal::CaptureStdout();  // the FX3 download's own lines
        sim::LogCapture log;
        std::vector<int> refusals;
        const int result = outer.run(world, [&](int) {
            if (refusals.size() < 2) {
                refusals.push_back(row.call(world));
            }
        });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(refusals, (std::vector<int>{-1, -1}));
        EXPECT_EQ(log.Count(std::string(row.name) + ": Refused while " + outer.name +
                            " is in progress on " + outer.device(world)),
                  2)
            << testing::PrintToString(log.Texts());
        if (row.outer != Outer::Bridge && row.outer != Outer::UsbSensor) {
            EXPECT_TRUE(FirmwareWorld::Upgraded(world.mipiWorld));
        }
        // Released at the end: the device takes the next operation.
        EXPECT_EQ(outer.run(world, nullptr), 0);
    }
}

// Other devices are not held up: from the progress callback of one camera's upgrade, the other
// MIPI camera, the USB camera and the USB bridge are all upgraded.
TEST(FirmwareInProgress, OtherDevicesAreUpgradedMeanwhile) {
    FirmwareWorld world;
    testing::internal::CaptureStdout();
    std::vector<int> others;
    const int result = KxUpgradeSensorFW(world.mipi, world.mcuImage, [&](int) {
        if (others.empty()) {
            others = {KxUpgradeSensorFW(world.otherMipi, world.mcuImage, [](int) {}),
                      KxUpgradeSensorFW(world.usb, world.mcuImage, [](int) {}),
                      KxUpgradeFX3FW(RAM, world.bridgeImage, nullptr)};
        }
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(others, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(FirmwareWorld::Upgraded(world.mipiWorld));
    EXPECT_TRUE(FirmwareWorld::Upgraded(world.otherMipiWorld));
}

}  // namespace
