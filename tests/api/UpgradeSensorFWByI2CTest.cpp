#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestroSDK.h"
#include "../firmware/McuFlashWorld.h"
#include "sim/RecordingHook.h"

namespace {

constexpr uint8_t kAddress = 0x4A;
constexpr const char* kSubdev = "/dev/v4l-subdev3";
constexpr const char* kNameFile = "/sys/class/video4linux/v4l-subdev3/name";

// A headless MIPI camera: the MCU at 0x4A on bus 2 with its sensor sub-device 3.
struct HeadlessWorld {
    HeadlessWorld()
        : camera(sim::AddMakerMipiCamera(system, sim::MakerMipiCamera().Bus(2).Address(kAddress))),
          image(dir / "image.bin") {
        sim::WriteBytes(image, mcu_test::TIImage().Build());
        system.WriteFile(kNameFile, "zeps 2-004A\n");
        camera.bus->ClearMessages();
    }
    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::TempDir dir;
    sim::MakerMipiCameraWorld camera;
    std::string image;
};

}  // namespace

TEST(UpgradeSensorFWByI2C, ChecksAndMessages) {
    struct Case {
        const char* name;
        std::string nameFile;  // empty: no file
        uint8_t bus;
        std::string subdev;
        bool image;
        int slaveId;
        int result;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing image, bad subdev", "zeps 2-004A", 2, "/dev/none", false, 0, -2,
         "[KxUpgradeSensorFWByI2C][*] Failed to open firmware file: "},
        {"slaveId 256", "zeps 2-004A", 2, "", true, 256, -1,
         "subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade."},
        {"slaveId -1", "zeps 2-004A", 2, "", true, -1, -1,
         "subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade."},
        {"no such subdev", "zeps 2-004A", 2, "/dev/v4l-subdev9", true, 0, -1,
         "[ParseSubdevBusAndSlave][*] Invalid subdev path: /dev/v4l-subdev9"},
        {"path ends in /", "zeps 2-004A", 2, "/dev/", true, 0, -1,
         "Failed to parse subdev node from path: /dev/"},
        {"no name file", "", 2, kSubdev, true, 0, -1,
         std::string("Failed to open subdev sysfs name file: ") + kNameFile},
        {"empty name", "\n", 2, kSubdev, true, 0, -1,
         "Empty subdev sysfs name for /dev/v4l-subdev3"},
        {"no pair", "ar0234\n", 2, kSubdev, true, 0, -1,
         "Failed to parse bus/slave from subdev name: ar0234"},
        {"overflow", "x 99999999999-4a\n", 2, kSubdev, true, 0, -1,
         "Failed to convert parsed bus/slave from subdev name x 99999999999-4a: stoi"},
        {"address out of range", "x 1-1ff\n", 1, kSubdev, true, 0, -1,
         "Parsed bus/slave out of range from subdev name: x 1-1ff"},
        {"bus mismatch", "zeps 2-004A\n", 3, kSubdev, true, 0x4A, -1,
         "i2c bus mismatch. input bus: 3, parsed from subdev /dev/v4l-subdev3: 2"},
        // "12-" is followed by no hexadecimal digit: the first pair is "7-4a".
        {"first whole pair counts", "a12-x 7-4a 2-4a\n", 3, kSubdev, true, 0, -1,
         "i2c bus mismatch. input bus: 3, parsed from subdev /dev/v4l-subdev3: 7"},
        // The upgrade's own result passes through: nothing answers at 0x30, so the TI image goes
        // to the TI client, then (recovery) to the NXP one, which refuses it.
        {"no MCU at the address", "zeps 2-004A\n", 2, "", true, 0x30, -4,
         "Firmware is incompatible with this device."},
    };
    for (const Case& c : cases) {
        HeadlessWorld world;
        if (c.nameFile.empty()) {
            std::remove(world.system.HostPath(kNameFile).c_str());
        } else {
            world.system.WriteFile(kNameFile, c.nameFile);
        }
        const std::string image = c.image ? world.image : world.dir / "missing.bin";
        sim::LogCapture log;
        EXPECT_EQ(KxUpgradeSensorFWByI2C(c.bus, c.subdev, image, nullptr, "", c.slaveId), c.result)
            << c.name;
        const std::vector<std::string> messages = log.Messages();
        const std::string wanted = c.message;
        const std::size_t star = wanted.find("[*]");
        const bool found = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            if (star == std::string::npos) {
                return m.find(wanted) != std::string::npos;
            }
            return m.find(wanted.substr(0, star)) != std::string::npos &&
                   m.find(wanted.substr(star + 3)) != std::string::npos;
        });
        EXPECT_TRUE(found) << c.name << ": " << testing::PrintToString(messages);
        if (c.result == -1 || c.result == -2) {
            EXPECT_TRUE(world.camera.bus->Messages().empty()) << c.name;
        }
    }
}

// Through the sensor driver's control: bus and address (upper-case digits) from the sub-device's
// name, the TI MCU switched by the control, the image in its flash.
TEST(UpgradeSensorFWByI2C, UpgradeThroughTheSubdevice) {
    HeadlessWorld world;
    std::vector<int> progress;
    ASSERT_EQ(KxUpgradeSensorFWByI2C(
                  2, kSubdev, world.image, [&](int p) { progress.push_back(p); }, "", 0x11),
              0);
    const sim::McuImage image = mcu_test::TIImage();
    EXPECT_EQ(mcu_test::FlashBytes(world.camera.mcu->TIBootloader().Flash(), 0x8000, 300),
              image.control.data);
    mcu_test::ExpectProgressOfASuccess(progress);
    for (const auto& message : world.camera.bus->Messages()) {
        EXPECT_EQ(message.address, kAddress);
    }
    EXPECT_FALSE(world.camera.mcu->InBootloader());
}

// Without a sub-device the hook program switches the MCU, told the bus through I2C_BUS.
TEST(UpgradeSensorFWByI2C, UpgradeThroughTheHook) {
    HeadlessWorld world;
    world.camera.mcu->SetMcuType(1);
    sim::WriteBytes(world.image, mcu_test::NXPImage().Build());
    sim::RecordingHook hook;
    std::size_t seen = 0;
    world.camera.mcu->SetBootloaderEntryProbe([&hook, &seen] {
        const std::size_t runs = hook.Runs().size();
        const bool ran = runs > seen;
        seen = runs;
        return ran;
    });
    ASSERT_EQ(
        KxUpgradeSensorFWByI2C(2, "", world.image, nullptr, "kx-bsl-hook --enter now", kAddress),
        0);
    const std::vector<sim::RecordingHook::Run> runs = hook.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"--enter", "now"}));
    EXPECT_EQ(runs[0].i2cBus, "2");
    EXPECT_EQ(mcu_test::FlashBytes(world.camera.mcu->NXPBootloader().Flash(), 0, 0x900),
              mcu_test::NXPImage().control.data);
    EXPECT_FALSE(world.camera.mcu->InBootloader());
}

// A command holding a NUL would start the program named by the text before it, which the caller
// never named as a whole: it is refused before anything else is looked at, and nothing runs.
TEST(UpgradeSensorFWByI2C, HookCommandHoldingANulIsRefusedAndNothingRuns) {
    struct Case {
        const char* name;
        bool image;  // a missing image would be reported with -2 if it were looked at first
    };
    for (const Case& c : {Case{"image present", true}, Case{"image missing", false}}) {
        SCOPED_TRACE(c.name);
        HeadlessWorld world;
        world.camera.mcu->SetMcuType(1);
        sim::WriteBytes(world.image, mcu_test::NXPImage().Build());
        sim::RecordingHook hook;
        const std::string command = hook.Path() + std::string("\0.disabled", 10);
        const std::string image = c.image ? world.image : world.dir / "missing.bin";
        sim::LogCapture log;
        EXPECT_EQ(KxUpgradeSensorFWByI2C(2, "", image, nullptr, command, kAddress), -1);
        EXPECT_THAT(log.Messages(), testing::ElementsAre(
                                        "KxUpgradeSensorFWByI2C: Invalid Hook Command (holds a NUL "
                                        "byte): " +
                                        hook.Path() + "\\0.disabled"));
        EXPECT_TRUE(hook.Runs().empty());
        EXPECT_TRUE(world.camera.bus->Messages().empty());
    }
}
