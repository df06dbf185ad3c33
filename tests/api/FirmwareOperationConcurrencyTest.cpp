// Firmware operations from several threads; run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "../firmware/McuFlashWorld.h"

// Two MIPI cameras are upgraded at the same time, each from its own thread, without waiting for
// each other; meanwhile a third thread that reaches for a camera being upgraded is refused at
// once, and the upgrade goes on unharmed.
TEST(FirmwareOperationConcurrency, OtherThreadsAreRefusedOnlyOnTheBusyCamera) {
    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::TempDir dir;
    sim::MakerMipiCamera second = sim::MakerMipiCamera().Bus(3);
    second.subdevNumber = 4;
    const std::array<sim::MakerMipiCameraWorld, 2> worlds = {
        sim::AddMakerMipiCamera(system),
        sim::AddMakerMipiCamera(system, second),
    };
    const std::string image = dir / "image.bin";
    sim::WriteBytes(image, mcu_test::TIImage().Build());
    sim::LogCapture log;

    std::array<int, 2> results{1, 1};
    std::array<int, 2> intruders{1, 1};
    std::vector<std::thread> upgrades;
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        upgrades.emplace_back([&, i] {
            auto camera = std::make_shared<KxZEPSCamera>(worlds[i].record);
            camera->InstallControl(worlds[i].MakeControl());
            bool tried = false;
            results[i] = KxUpgradeSensorFW(camera, image, [&, camera](int) {
                if (!tried) {
                    tried = true;
                    std::thread intruder([&] { intruders[i] = KxFlashProductInfo(camera, image); });
                    intruder.join();
                }
            });
        });
    }
    for (std::thread& upgrade : upgrades) {
        upgrade.join();
    }
    EXPECT_EQ(results, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(intruders, (std::array<int, 2>{-1, -1}));
    EXPECT_EQ(log.Count("KxFlashProductInfo: Refused while KxUpgradeSensorFW is in progress on"),
              2);
    for (const sim::MakerMipiCameraWorld& world : worlds) {
        EXPECT_EQ(mcu_test::FlashBytes(world.mcu->TIBootloader().Flash(), 0x8000, 300),
                  mcu_test::TIImage().control.data);
    }
}
