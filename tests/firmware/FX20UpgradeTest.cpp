#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware/KxFX20CRC32.h"
#include "firmware/KxFX20FirmwareUpgrade.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "sim/FakeUsb.h"
#include "sim/FirmwareFiles.h"
#include "sim/LogCapture.h"
#include "sim/SimFX20.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

using testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

std::string Shape(const sim::FakeUsb::Transfer& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%02x %02x %04x %04x %u", t.requestType, t.request, t.value,
                  t.index, t.length);
    return text;
}

// A bus with one FX20 bridge (or none), the virtual clock and image files; checks when it goes
// that the bridge's handle, interface and libusb context were released.
struct FX20World {
    explicit FX20World(bool withBridge = true) {
        if (withBridge) {
            sim::FakeUsb::Device device;
            device.bus = 2;
            device.ports = {1};
            device.vendorId = 0x04B4;
            device.model = bridge;
            bridgeDevice = device;
        }
    }
    ~FX20World() {
        EXPECT_EQ(usb.OpenHandles(), 0);
        EXPECT_EQ(usb.OpenContexts(), 0);
        EXPECT_EQ(usb.InitCount(), usb.ExitCount());
        EXPECT_EQ(usb.ClaimCount(), usb.ReleaseCount());
    }
    void Attach() { usb.AddDevice(bridgeDevice); }

    // A combined image of the pieces given (empty: left out), written to a file.
    std::string Combined(const std::vector<uint8_t>& fpga, const std::vector<uint8_t>& fx20,
                         const std::string& name = "combined.img") {
        KxFX20ImageBuilder builder;
        if (!fpga.empty()) {
            sim::WriteBytes(dir / "fpga.bit", fpga);
            EXPECT_EQ(builder.loadFpgaBitstream(dir / "fpga.bit"), KxFX20BuildResult::SUCCESS);
        }
        if (!fx20.empty()) {
            sim::WriteBytes(dir / "fx20.bin", fx20);
            EXPECT_EQ(builder.loadFx20Firmware(dir / "fx20.bin"), KxFX20BuildResult::SUCCESS);
        }
        EXPECT_EQ(builder.buildCombinedImage(dir / name), KxFX20BuildResult::SUCCESS);
        return dir / name;
    }

    std::vector<std::string> Shapes() const {
        std::vector<std::string> shapes;
        for (const auto& t : usb.Transfers()) {
            shapes.push_back(Shape(t));
        }
        return shapes;
    }

    sim::FakeUsb usb;
    sim::VirtualClock clock;
    sim::TempDir dir;
    std::shared_ptr<sim::SimFX20> bridge = std::make_shared<sim::SimFX20>();
    sim::FakeUsb::Device bridgeDevice;
};

}  // namespace

// Bitstream: every sector erased (with its status read), then 2,048-byte chunks each followed by
// its status read, the last chunk zero-padded. Firmware: 512-byte writes at 0x10008000 onwards,
// then the start request. Progress: halves for the two pieces, then 100 once more.
TEST(FX20Upgrade, CombinedImageGoesToFlashAndRam) {
    FX20World world;
    world.bridgeDevice.kernelDriverActive = true;
    world.Attach();
    const std::vector<uint8_t> fpga = sim::PatternBytes(70000, 3);
    const std::vector<uint8_t> fx20 = sim::PatternBytes(1000, 4);
    const std::string path = world.Combined(fpga, fx20);
    std::vector<int> progress;
    sim::LogCapture log;
    KxFX20FirmwareUpgrade upgrader;

    ASSERT_EQ(upgrader.StartFX20FWUpgrade(path, [&](int p) { progress.push_back(p); }), 0);

    std::vector<std::string> expected = {"40 b4 0000 0000 0", "c0 b5 0001 0000 1",
                                         "40 b4 0000 0001 0", "c0 b5 0001 0001 1"};
    for (int c = 0; c < 35; ++c) {
        char b2[32], b3[32];
        std::snprintf(b2, sizeof(b2), "40 b2 0000 %04x 2048", c);
        std::snprintf(b3, sizeof(b3), "c0 b3 0000 %04x 2048", c);
        expected.push_back(b2);
        expected.push_back(b3);
    }
    expected.push_back("40 a0 8000 1000 512");
    expected.push_back("40 a0 8200 1000 488");
    expected.push_back("40 e0 0000 0000 0");
    EXPECT_EQ(world.Shapes(), expected);  // two per sector and per chunk, one per 512 bytes, start
    EXPECT_EQ(world.usb.Transfers().back().timeout, 1000u);

    std::vector<uint8_t> flash(world.bridge->Flash().begin(), world.bridge->Flash().begin() + 70000);
    EXPECT_EQ(flash, fpga);
    EXPECT_EQ(world.bridge->Flash()[70000], 0);  // the last chunk's padding
    EXPECT_EQ(world.bridge->Firmware(), fx20);
    EXPECT_TRUE(world.bridge->Started());
    EXPECT_EQ(world.usb.DetachCount(), 1);
    EXPECT_EQ(world.usb.ClaimCount(), 1);
    // Chunks 0, 10, 20, 30 and the end of the bitstream; chunk 0 and the end of the firmware.
    EXPECT_EQ(progress, (std::vector<int>{1, 16, 30, 45, 50, 75, 100, 100}));
    EXPECT_TRUE(world.clock.Sleeps().empty());
    EXPECT_TRUE(log.Contains("[KxFX20] Device opened successfully on attempt 1"));
    EXPECT_TRUE(log.Contains("[KxFX20] Firmware upgrade completed successfully"));
}

// A firmware alone reports its own 0-100 and 100 again; an empty one is only started. Intel HEX
// is read as such by its name.
TEST(FX20Upgrade, FirmwareAlone) {
    {
        FX20World world;
        world.Attach();
        sim::WriteBytes(world.dir / "fw.bin", sim::PatternBytes(1000, 5));
        std::vector<int> progress;
        KxFX20FirmwareUpgrade upgrader;
        ASSERT_EQ(upgrader.StartFX20OnlyUpgrade(world.dir / "fw.bin",
                                                [&](int p) { progress.push_back(p); }),
                  0);
        EXPECT_EQ(progress, (std::vector<int>{51, 100, 100}));
        EXPECT_EQ(world.bridge->Firmware(), sim::PatternBytes(1000, 5));
    }
    {
        FX20World world;
        world.Attach();
        sim::WriteBytes(world.dir / "empty.bin", {});
        KxFX20FirmwareUpgrade upgrader;
        ASSERT_EQ(upgrader.StartFX20OnlyUpgrade(world.dir / "empty.bin", nullptr), 0);
        EXPECT_THAT(world.Shapes(), ElementsAre("40 e0 0000 0000 0"));
    }
    {
        FX20World world;
        world.Attach();
        const std::vector<uint8_t> data = sim::PatternBytes(600, 6);
        std::ofstream(world.dir / "fw.hex") << sim::IntelHexText(0x8000, data);
        KxFX20FirmwareUpgrade upgrader;
        ASSERT_EQ(upgrader.StartFX20OnlyUpgrade(world.dir / "fw.hex", nullptr), 0);
        EXPECT_EQ(world.bridge->Firmware(), data);
    }
}

// Load and validation failures never open the bridge; each names its cause.
TEST(FX20Upgrade, RefusedImagesNeverOpenTheBridge) {
    FX20World world;
    world.Attach();
    // A firmware piece above 512 KiB inside an otherwise sound combined image.
    const uint32_t size = KxFX20ImageBuilder::kMaxFx20Size + 4;
    std::vector<uint8_t> oversize(64 + 32 + size + 4, 0);
    sim::Put32(oversize, 0, KxFX20ImageBuilder::kImageMagic);
    oversize[6] = 2;
    sim::Put32(oversize, 8, static_cast<uint32_t>(oversize.size()));
    sim::Put32(oversize, 20, 64);
    sim::Put32(oversize, 64 + 4, size);
    sim::Put32(oversize, 64 + 8, KxFX20CalculateCRC32(oversize.data() + 96, size));
    sim::SealFX20Image(oversize);
    sim::WriteBytes(world.dir / "oversize.img", oversize);
    // A file larger than any valid image is refused before it is read.
    {
        std::ofstream(world.dir / "huge.img").put('x');
        std::filesystem::resize_file(world.dir / "huge.img", KxFX20ImageBuilder::kMaxImageSize + 1);
    }
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {world.dir / "absent.img", "Failed to load combined image: Image file not found"},
        {world.Combined(sim::PatternBytes(8), sim::PatternBytes(1000), "short.img"),
         "Firmware validation failed"},
        {world.dir / "oversize.img", "Firmware validation failed"},
        {world.dir / "huge.img", "Failed to load combined image: Image file format invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sim::LogCapture log;
        KxFX20FirmwareUpgrade upgrader;
        EXPECT_EQ(upgrader.StartFX20FWUpgrade(c.path, nullptr), -1);
        EXPECT_EQ(upgrader.getLastError(), c.error);
        EXPECT_TRUE(log.Contains("[KxFX20] " + c.error));
    }
    EXPECT_EQ(world.usb.OpenCount(), 0);
}

// Ten attempts a second apart, then the device's last error (empty when it was never found, the
// claim failure when it was, the context when there is none).
TEST(FX20Upgrade, OpenFailures) {
    struct Case {
        const char* name;
        bool attached;
        int claimError;
        int initError;
        std::string error;
    };
    const Case cases[] = {
        {"no bridge", false, 0, 0, ""},
        {"claim refused", true, LIBUSB_ERROR_BUSY, 0, "Failed to claim interface"},
        {"no libusb context", true, 0, LIBUSB_ERROR_NO_MEM,
         "libusb context not available: LIBUSB_ERROR_NO_MEM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FX20World world;
        world.bridgeDevice.claimError = c.claimError;
        if (c.attached) {
            world.Attach();
        }
        world.usb.FailInit(c.initError);
        const std::string path = world.Combined(sim::PatternBytes(100), sim::PatternBytes(600));
        sim::LogCapture log;
        KxFX20FirmwareUpgrade upgrader;
        EXPECT_EQ(upgrader.StartFX20FWUpgrade(path, nullptr), -1);
        EXPECT_EQ(upgrader.getLastError(), "Failed to open device after 10 attempts: " + c.error);
        EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>(9, 1s));
        EXPECT_EQ(log.Count("[KxFX20] Device not found, retrying... ("), 9);
        EXPECT_TRUE(log.Contains("[KxFX20] Device not found, retrying... (9/10)"));
        EXPECT_TRUE(world.usb.Transfers().empty());
    }
}

// A failed request stops the download with its text; the bridge is closed.
TEST(FX20Upgrade, RequestFailures) {
    struct Case {
        uint8_t requestType, request;
        int nth;
        std::string error;
    };
    const Case cases[] = {
        {0x40, 0xB4, 2, "FPGA programming failed: Flash erase (B4) failed at sector 1"},
        {0xC0, 0xB5, 1, "FPGA programming failed: Flash erase status (B5) failed at sector 0"},
        {0x40, 0xB2, 3, "FPGA programming failed: FPGA transfer (B2) failed at offset 4096"},
        {0xC0, 0xB3, 1, "FPGA programming failed: FPGA status (B3) failed after offset 0"},
        {0x40, 0xA0, 2, "FX20 programming failed: FX20 transfer failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        FX20World world;
        world.Attach();
        world.usb.FailTransfer(c.requestType, c.request, c.nth, LIBUSB_ERROR_IO);
        const std::string path = world.Combined(sim::PatternBytes(70000), sim::PatternBytes(1000));
        sim::LogCapture log;
        KxFX20FirmwareUpgrade upgrader;
        EXPECT_EQ(upgrader.StartFX20FWUpgrade(path, nullptr), -1);
        EXPECT_EQ(upgrader.getLastError(), c.error);
        EXPECT_TRUE(log.Contains("[KxFX20] " + c.error.substr(c.error.find(": ") + 2)));
        EXPECT_FALSE(world.bridge->Started());
        EXPECT_EQ(world.usb.ReleaseCount(), 1);
    }
}
