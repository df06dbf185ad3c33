/*
 * Tests the USB firmware upgrade API on simulated USB bridges. KxUpgradeUSBFirmware looks at a
 * firmware file's first bytes and sends a combined image or Intel HEX text to an FX20 bridge, and
 * anything else to the FX3 with the caller's target. KxUpgradeUSBFirmwareWithProgramMode needs an
 * open maker UVC camera: it sends the boot-loader extension-unit request, looks for an FX3 boot
 * loader under the camera's USB location with timed retries, and programs the first match.
 * FX3World supplies the fake USB bus, file system, clock and image files; the ProgramMode fixture
 * adds the sysfs entries that tie location paths to USB ports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxKestroUVCCamera.h"
#include "core/KxGenericCamera.h"
#include "firmware/FX3TestWorld.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "firmware/KxFX3FirmwareUpgradeLinux.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SimFX20.h"

using fx3test::FX3World;
using testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

constexpr auto RAM = KX_FX3_FW_TARGET::FW_TARGET_RAM;

// Registers a simulated FX20 on bus 2, port 1, and returns its model so tests can check whether it
// was started and with which firmware.
std::shared_ptr<sim::SimFX20> AddFX20(sim::FakeUsb& usb) {
    auto bridge = std::make_shared<sim::SimFX20>();
    sim::FakeUsb::Device device;
    device.bus = 2;
    device.ports = {1};
    device.vendorId = 0x04B4;
    device.model = bridge;
    usb.AddDevice(device);
    return bridge;
}

// Builds a combined image from 600 pattern bytes with the image builder and returns its bytes; a
// builder failure is a non-fatal failure.
std::vector<uint8_t> CombinedImage(const sim::TempDir& dir) {
    KxFX20ImageBuilder builder;
    sim::WriteBytes(dir / "fx20.bin", sim::PatternBytes(600, 1));
    EXPECT_EQ(builder.loadFx20Firmware(dir / "fx20.bin"), KxFX20BuildResult::SUCCESS);
    EXPECT_EQ(builder.buildCombinedImage(dir / "c.img"), KxFX20BuildResult::SUCCESS);
    return sim::ReadBytes(dir / "c.img");
}

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// The first bytes choose the bridge: the combined image's magic or an Intel HEX colon go to the
// FX20 (whatever the target and the file name), anything else to the FX3 with the caller's target.
TEST(USBFirmwareApi, FormatDetection) {
    sim::TempDir dir;
    const std::vector<uint8_t> hexData = sim::PatternBytes(600, 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        KX_FX3_FW_TARGET target;
        int code;
        std::vector<std::string> info;  // the detection's own lines
        bool fx20, fx3;                 // which bridge got firmware
    };
    // ":00" is too short to count as Intel HEX, so it takes the FX3 path, which returns -2 and
    // programs neither bridge.
    const Case cases[] = {
        {"combined image", CombinedImage(dir), KX_FX3_FW_TARGET::FW_TARGET_NONE, 0,
         {"Detected FX20 combined image format (Magic: 0x46583230)",
          "Using FX20 upgrade path (target parameter ignored)"},
         true, false},
        {"Intel HEX named .bin", Text(sim::IntelHexText(0x8000, hexData)), RAM, 0,
         {"Detected Intel HEX format (FX20 firmware)",
          "Using FX20 upgrade path (target parameter ignored)"},
         true, false},
        {"FX3 image", sim::FX3ImageOfSize(64), RAM, 0, {"Using FX3 upgrade path"}, false, true},
        {"three bytes with a colon", Text(":00"), RAM, -2, {"Using FX3 upgrade path"}, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FX3World world;
        auto fx3 = world.AddBootLoader();
        auto fx20 = AddFX20(world.usb);
        const std::string path = world.WriteImage(c.bytes, "firmware.bin");
        sim::LogCapture log;
        // The upgrade's direct stderr output is captured and dropped, so only logged lines are
        // compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(KxUpgradeUSBFirmware(c.target, path, nullptr), c.code);
        testing::internal::GetCapturedStderr();
        std::vector<std::string> info;
        // Only the detection and path-choice lines are kept, so other upgrade log lines do not
        // affect the comparison.
        for (const std::string& text : log.Texts()) {
            if (text.rfind("Detected", 0) == 0 || text.rfind("Using", 0) == 0) {
                info.push_back(text);
            }
        }
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(fx20->Started(), c.fx20);
        // StartedEntry is -1 while the FX3 has not been started, so any non-negative entry means
        // it was programmed.
        EXPECT_EQ(fx3->StartedEntry() >= 0, c.fx3);
        if (c.name == std::string("Intel HEX named .bin")) {
            EXPECT_EQ(fx20->Firmware(), hexData);
        }
    }
    sim::LogCapture log;
    // A missing file is refused with -1 and a single log line, before any bridge is touched.
    EXPECT_EQ(KxUpgradeUSBFirmware(RAM, dir / "absent.bin", nullptr), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("Failed to open firmware file: " + dir / "absent.bin"));
}

// An open maker USB camera whose bridge turns into a boot loader on the camera's port.
class ProgramMode : public ::testing::Test {
protected:
    static constexpr const char* kCameraLocation = "/sys/devices/usb1/1-2";

    // The child directory and the bus symlinks let location paths under /sys/devices resolve to
    // USB port names such as 1-2 and 1-2.1.
    ProgramMode() : camera(world.system, kCameraLocation) {
        world.system.MakeDirectory("/sys/devices/usb1/1-2/1-2.1");
        world.system.MakeSymlink("/sys/bus/usb/devices/1-2", "../../../devices/usb1/1-2");
        world.system.MakeSymlink("/sys/bus/usb/devices/1-2.1", "../../../devices/usb1/1-2/1-2.1");
        image = world.WriteImage(sim::FX3ImageOfSize(64));
    }

    // Wraps a maker USB camera whose location path is replaced with the given one; only an opened
    // handle can send the boot-loader request.
    struct Camera {
        Camera(sim::SimSystem& system, const std::string& location)
            : maker(sim::AddMakerUsbCamera(system)) {
            cameraInfo record = maker.record;
            record.locationPath = location;
            handle = std::make_shared<KxKestroUVCCamera>(record, 0x48, 0x48, 0x4000);
        }
        sim::EmptyPath noUdevadm;
        sim::MakerUsbCameraWorld maker;
        std::shared_ptr<KxCamera> handle;
    };

    FX3World world;
    Camera camera;
    std::string image;
};

// A null camera, an unopened camera, a refused switch and an empty location each give -1; no boot
// loader is started and no retry sleeps happen.
TEST_F(ProgramMode, RefusedBeforeTheUpgrade) {
    auto loader = world.AddBootLoader(2);
    sim::LogCapture log;
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(nullptr, RAM, image, nullptr), -1);
    EXPECT_THAT(log.Texts(),
                ElementsAre("KxUpgradeUSBFirmwareWithProgramMode: Invalid Camera Pointer"));

    // A camera that is not open, and one whose bridge refuses the switch.
    log.Clear();
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(camera.handle, RAM, image, nullptr), -1);
    EXPECT_TRUE(log.Contains("Failed to switch camera to USB program mode"));
    ASSERT_EQ(KxOpen(camera.handle), 0);
    // Failing SET_CUR on the boot-loader selector with EPIPE makes the bridge refuse the switch.
    camera.maker.extensionUnit->FailQuery(KxKestroUVCCamera::kSelectorBootloader, UVC_SET_CUR,
                                          EPIPE);
    log.Clear();
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(camera.handle, RAM, image, nullptr), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("UVC: Enter Bootloader Mode Fail",
                                         "Failed to switch camera to USB program mode"));
    KxClose(camera.handle);

    // An empty location: nothing is sent to the camera. (Its nodes replace the first camera's.)
    Camera unplaced(world.system, "");
    ASSERT_EQ(KxOpen(unplaced.handle), 0);
    log.Clear();
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(unplaced.handle, RAM, image, nullptr), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("Camera location path is empty"));
    EXPECT_TRUE(unplaced.maker.extensionUnit->Received(KxKestroUVCCamera::kSelectorBootloader)
                    .empty());

    EXPECT_EQ(loader->StartedEntry(), -1);
    EXPECT_TRUE(world.clock.Sleeps().empty());
    KxClose(unplaced.handle);
}

// The boot loader shows up on the second look: one retry, then the upgrade of that device.
TEST_F(ProgramMode, FoundOnTheSecondDiscovery) {
    sim::FakeUsb::Device late;
    auto loader = std::make_shared<sim::SimFX3>(world.programmerImage);
    late.bus = 1;
    late.ports = {2};
    late.vendorId = 0x04B4;
    late.model = loader;
    // The device is hidden from the first USB listing and appears from the second, which forces
    // exactly one retry.
    late.appearAfterLists = 1;
    world.usb.AddDevice(late);
    ASSERT_EQ(KxOpen(camera.handle), 0);
    sim::LogCapture log;
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(camera.handle, RAM, image, nullptr), 0);
    EXPECT_EQ(camera.maker.extensionUnit->Received(KxKestroUVCCamera::kSelectorBootloader),
              (std::vector<uint8_t>{1}));
    EXPECT_EQ(log.Count("Retry "), 1);
    EXPECT_TRUE(log.Contains("Retry 1/3 to discover FX3 device location, waiting 500ms..."));
    EXPECT_EQ(loader->StartedEntry(), 0x40000000);
    EXPECT_EQ(world.clock.Sleeps(), (std::vector<KxClock::Duration>{500ms, 500ms, 100ms}));
    KxClose(camera.handle);
}

// Never found (a boot loader on another port, 1-20, does not count for the camera's 1-2): three
// retries, two seconds, -1; nothing is programmed.
TEST_F(ProgramMode, NeverFound) {
    auto other = world.AddBootLoader(20);
    ASSERT_EQ(KxOpen(camera.handle), 0);
    // Debug level is needed to capture the "Found FX3 location path" lines counted below.
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(camera.handle, RAM, image, nullptr), -1);
    std::vector<std::string> retries;
    for (const std::string& text : log.Texts()) {
        if (text.rfind("Retry", 0) == 0 || text.rfind("FX3 device not found", 0) == 0) {
            retries.push_back(text);
        }
    }
    EXPECT_THAT(retries,
                ElementsAre("Retry 1/3 to discover FX3 device location, waiting 500ms...",
                            "Retry 2/3 to discover FX3 device location, waiting 500ms...",
                            "Retry 3/3 to discover FX3 device location, waiting 500ms...",
                            std::string("FX3 device not found for location path: ") +
                                kCameraLocation));
    // The boot loader on 1-20 is seen three times but never matches the camera's location 1-2, and
    // the clock records two seconds of waiting in total.
    EXPECT_EQ(log.Count("Found FX3 location path: /sys/bus/usb/devices/1-20"), 3);
    EXPECT_EQ(world.clock.TotalSlept(), 2s);
    EXPECT_EQ(other->StartedEntry(), -1);
    KxClose(camera.handle);
}

// Two boot loaders on the camera's port (the second below the first): the first listed is
// programmed, and only it.
TEST_F(ProgramMode, FirstOfTwoMatchesIsProgrammed) {
    // Ports {2, 1} place this boot loader at 1-2.1, the deeper camera's own location; it is added
    // first, so it is listed before the one on port 2.
    sim::FakeUsb::Device inner;
    auto below = std::make_shared<sim::SimFX3>(world.programmerImage);
    inner.bus = 1;
    inner.ports = {2, 1};
    inner.vendorId = 0x04B4;
    inner.model = below;
    world.usb.AddDevice(inner);
    auto onPort = world.AddBootLoader(2);
    Camera deeper(world.system, "/sys/devices/usb1/1-2/1-2.1");
    ASSERT_EQ(KxOpen(deeper.handle), 0);
    EXPECT_EQ(KxUpgradeUSBFirmwareWithProgramMode(deeper.handle, RAM, image, nullptr), 0);
    EXPECT_EQ(below->StartedEntry(), 0x40000000);
    EXPECT_EQ(onPort->StartedEntry(), -1);
    KxClose(deeper.handle);
}

// The upgrader's own switch sends the same extension-unit request; a closed camera has no control.
TEST_F(ProgramMode, UpgraderSwitchesTheBridge) {
    KxFX3FirmwareUpgradeLinux upgrader;
    // GotoFX3ProgramMode takes a KxGenericCamera pointer, so the handle is downcast and checked
    // first.
    auto* generic = dynamic_cast<KxGenericCamera*>(camera.handle.get());
    ASSERT_NE(generic, nullptr);
    // While the camera is closed there is no control to send, so the switch returns -1.
    EXPECT_EQ(upgrader.GotoFX3ProgramMode(generic), -1);
    ASSERT_EQ(KxOpen(camera.handle), 0);
    EXPECT_EQ(upgrader.GotoFX3ProgramMode(generic), 0);
    EXPECT_EQ(camera.maker.extensionUnit->Received(KxKestroUVCCamera::kSelectorBootloader),
              (std::vector<uint8_t>{1}));
    camera.maker.extensionUnit->FailQuery(KxKestroUVCCamera::kSelectorBootloader, UVC_SET_CUR,
                                          EPIPE);
    EXPECT_EQ(upgrader.GotoFX3ProgramMode(generic), -1);
    EXPECT_EQ(upgrader.GotoFX3ProgramMode(nullptr), -1);
    KxClose(camera.handle);
}
