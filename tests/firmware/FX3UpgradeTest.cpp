/*
 * Checks the enumeration side of the FX3 upgrade on the simulated bus, together with the cyusb
 * configuration reader it relies on. Bad arguments are refused before libusb is touched. A failed
 * enumeration is retried five times, one second apart, and ends in -19. Every accepted device is
 * programmed, or just one chosen by index. KxCyUsbConfig's parser is checked line by line, and so
 * is the device table that lasts across readings until cyusb_forget_config is called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/FX3TestWorld.h"
#include "firmware/KxCyUsb.h"
#include "firmware/KxCyUsbConfig.h"
#include "sim/LogCapture.h"

using fx3test::FX3World;
using testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

constexpr auto RAM = KX_FX3_FW_TARGET::FW_TARGET_RAM;

// Makes count copies of pattern, with its first '#' replaced by 1, 2, and so on; for example,
// Repeat(2, "a # b") gives "a 1 b" and "a 2 b". The pattern must contain '#', or replace throws
// std::out_of_range.
std::vector<std::string> Repeat(int count, const std::string& pattern) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        std::string line = pattern;
        line.replace(line.find('#'), 1, std::to_string(i));
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Refusals before any USB activity, and the enumeration that finds nothing five times (a missing
// or broken configuration, a failed libusb, no device at all).
TEST(FX3Upgrade, RefusalsAndEmptyBus) {
    {
        FX3World world;
        world.AddBootLoader();
        const std::string image = world.WriteImage(sim::FX3ImageOfSize(64));
        sim::LogCapture log;
        // An empty path and FW_TARGET_NONE both give -1, with the same message.
        EXPECT_EQ(KxUpgradeFX3FW(RAM, "", nullptr), -1);
        EXPECT_EQ(KxUpgradeFX3FW(RAM, world.images / "absent.img", nullptr), -1);
        EXPECT_EQ(KxUpgradeFX3FW(KX_FX3_FW_TARGET::FW_TARGET_NONE, image, nullptr), -1);
        EXPECT_THAT(log.Texts(),
                    ElementsAre("Firmware binary or target not specified",
                                "Cannot open firmware file '" + world.images / "absent.img" +
                                    "': No such file or directory",
                                "Firmware binary or target not specified"));
        // None of the three refusals initialises libusb.
        EXPECT_EQ(world.usb.InitCount(), 0);
        // Log messages begin with the routine's tag in brackets.
        EXPECT_EQ(log.Messages()[0].rfind("[StartFX3FWUpgrade][", 0), 0u);
    }
    struct Case {
        const char* name;
        const char* config;  // null: no file
        int initError;
        bool device;
        const char* printed;
    };
    // Each case ends in five failed enumerations and -19; the printed text is the message repeated
    // once per attempt.
    const Case cases[] = {
        {"empty bus", fx3test::kConfig, 0, false, ""},
        {"no configuration", nullptr, 0, true, "/etc/cyusb.conf file not found. Exiting\n"},
        {"unknown word", "# test\nLogFile x\nBogus value\n<VPD>\n04b4 00f3 FX3\n</VPD>\n", 0, true,
         "Error in config file /etc/cyusb.conf: Bogus \n"},
        {"libusb fails", fx3test::kConfig, LIBUSB_ERROR_NO_MEM, true,
         "Error in initializing libusb library...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FX3World world;
        if (c.config == nullptr) {
            // Removes the configuration file from the simulated system's host directory.
            std::filesystem::remove(world.system.HostPath("/etc/cyusb.conf"));
        } else {
            world.system.WriteFile("/etc/cyusb.conf", c.config);
        }
        if (c.device) {
            world.AddBootLoader();
        }
        // An error of 0 leaves libusb initialisation working.
        world.usb.FailInit(c.initError);
        sim::LogCapture log;
        testing::internal::CaptureStdout();
        // The process goes on after a bad line: the enumeration fails like a missing file.
        EXPECT_EQ(KxUpgradeFX3FW(RAM, world.WriteImage(sim::FX3ImageOfSize(64)), nullptr), -19);
        std::string expected;
        // One copy of the case's message for each of the five attempts.
        for (int i = 0; i < 5; ++i) {
            expected += c.printed;
        }
        EXPECT_EQ(fx3test::Printed(testing::internal::GetCapturedStdout()), expected);
        EXPECT_EQ(log.Texts(), Repeat(5, "No devices found, attempt # of 5"));
        EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>(5, 1s));
        EXPECT_TRUE(world.usb.Transfers().empty());
    }
}

// Devices listed in the configuration but of no accepted product id are not programmed, and that
// is a failure; a target outside the enumeration stops at the first device.
TEST(FX3Upgrade, NothingToProgramAndInvalidTarget) {
    {
        FX3World world;
        // The configuration lists only product 0x1234, which is found but not accepted for
        // programming.
        world.system.WriteFile("/etc/cyusb.conf", "<VPD>\n04b4 1234 Other\n</VPD>\n");
        sim::FakeUsb::Device other;
        other.bus = 1;
        other.ports = {4};
        other.vendorId = 0x04B4;
        other.productId = 0x1234;
        world.usb.AddDevice(other);
        sim::LogCapture log;
        EXPECT_EQ(KxUpgradeFX3FW(RAM, world.WriteImage(sim::FX3ImageOfSize(64)), nullptr), -19);
        EXPECT_THAT(log.Texts(), ElementsAre("Found 1 device(s)", "Found device 0", "No devices found"));
    }
    {
        FX3World world;
        world.AddBootLoader();
        sim::LogCapture log;
        // Seven is outside the enumeration, so the call fails with -22 without sending a single
        // transfer.
        EXPECT_EQ(KxUpgradeFX3FW(static_cast<KX_FX3_FW_TARGET>(7),
                                 world.WriteImage(sim::FX3ImageOfSize(64)), nullptr),
                  -22);
        EXPECT_TRUE(log.Contains("Error: Invalid target specified"));
        EXPECT_TRUE(world.usb.Transfers().empty());
    }
    {
        // A device that can be listed but not opened fails each enumeration.
        FX3World world;
        sim::FakeUsb::Device locked;
        locked.bus = 1;
        locked.ports = {2};
        locked.vendorId = 0x04B4;
        locked.productId = 0x00F3;
        // The device appears in the listing, but opening it fails with an access error.
        locked.openError = LIBUSB_ERROR_ACCESS;
        world.usb.AddDevice(locked);
        testing::internal::CaptureStdout();
        EXPECT_EQ(KxUpgradeFX3FW(RAM, world.WriteImage(sim::FX3ImageOfSize(64)), nullptr), -19);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in opening device\n"),
                  std::string::npos);
    }
}

// Every accepted device is programmed, also after one failed; the first failure is reported.
TEST(FX3Upgrade, EveryDeviceProgrammedFirstFailureReturned) {
    FX3World world;
    auto first = world.AddBootLoader(2);
    auto sd3 = world.AddFX3(3, sim::SimFX3(world.programmerImage, sim::SimFX3::kSD3BootId));
    // Only the first RAM write fails, and that write goes to the boot loader on port 2.
    world.usb.FailTransfer(0x40, 0xA0, 1, LIBUSB_ERROR_PIPE);
    sim::LogCapture log;
    EXPECT_EQ(KxUpgradeFX3FW(RAM, world.WriteImage(sim::FX3ImageOfSize(64)), nullptr), -3);
    // An entry of -1 means the device was never started.
    EXPECT_EQ(first->StartedEntry(), -1);
    EXPECT_EQ(sd3->StartedEntry(), 0x40000000);
    EXPECT_TRUE(log.Contains("Found 2 device(s)"));
    // Completion is logged even though the overall result is the first device's -3.
    EXPECT_TRUE(log.Contains("FX3 firmware programming completed"));
}

// The index names a device of KxDiscoverFX3Devices; only that one is programmed.
TEST(FX3Upgrade, ByIndexProgramsOnlyThatDevice) {
    FX3World world;
    auto first = world.AddBootLoader(2);
    auto second = world.AddBootLoader(3);
    sim::FakeUsb::Device named;  // classified by its name, but no accepted product id
    named.bus = 1;
    named.ports = {5};
    named.vendorId = 0x04B4;
    named.productId = 0x1234;
    named.product = "FX3 BootLoader";
    world.usb.AddDevice(named);
    // A second device list adds 0x1234, making three devices in the configuration order.
    world.system.WriteFile("/etc/cyusb.conf", std::string(fx3test::kConfig) +
                                                  "<VPD>\n04b4 1234 Named\n</VPD>\n");
    const std::string image = world.WriteImage(sim::FX3ImageOfSize(64));

    // Index 1 is the second boot loader, on port 3.
    EXPECT_EQ(KxUpgradeFX3FWByIndex(1, RAM, image, nullptr), 0);
    EXPECT_EQ(first->StartedEntry(), -1);
    EXPECT_EQ(second->StartedEntry(), 0x40000000);

    sim::LogCapture log;
    // Index 2 is the named device, which is found but has no accepted product id, so the result is
    // -19.
    EXPECT_EQ(KxUpgradeFX3FWByIndex(2, RAM, image, nullptr), -19);
    // Indexes past the end and negative indexes both give -1, and nothing is programmed.
    EXPECT_EQ(KxUpgradeFX3FWByIndex(3, RAM, image, nullptr), -1);
    EXPECT_EQ(KxUpgradeFX3FWByIndex(-1, RAM, image, nullptr), -1);
    EXPECT_TRUE(log.Contains("FX3 device index 3 out of range: 3 device(s) found"));
    EXPECT_EQ(first->StartedEntry(), -1);
}

TEST(CyUsbConfig, ReadsDeviceListsAndFileNames) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::vector<std::string> devices;  // "vvvv:pppp:description"
        std::string logFile, pidFile, badLine;
    };
    // 300 characters is longer than the 120-byte read buffer, so the line arrives in pieces.
    const std::string longValue(300, 'x');
    // Descriptions keep only their first 29 characters.
    const std::string longDescription(40, 'd');
    const Case cases[] = {
        {"comments and blanks",
         "# comment\n\n   \t \n<VPD>\n# inside\n\n04b4 00f3 Boot\n0x04B4\t0x4720\tProg\n</VPD>\n",
         true, {"04b4:00f3:Boot", "04b4:4720:Prog"}, "", "", ""},
        {"file names", "LogFile=/var/log/cy.log\nPIDFile /run/cy.pid extra\n", true, {}, "/var/log/cy.log",
         "/run/cy.pid", ""},
        {"file names without value", "LogFile\nPIDFile \n", true, {}, "", "", ""},
        {"several lists, file ends inside one",
         "<VPD>\n04b4 00f3 A\n</VPD>\nLogFile l\n<VPD>\n04b4 0053 B\n", true,
         {"04b4:00f3:A", "04b4:0053:B"}, "l", "", ""},
        {"short device lines skipped", "<VPD>\n04b4\n04b4 00f3\n04b4 00f3 Ok\n</VPD>\n", true,
         {"04b4:00f3:Ok"}, "", "", ""},
        {"long description cut", "<VPD>\n04b4 00f3 " + longDescription + "\n</VPD>\n", true,
         {"04b4:00f3:" + longDescription.substr(0, 29)}, "", "", ""},
        // Read through a 120-byte buffer: the rest of the line comes as a line of its own.
        {"overlong line in pieces", "LogFile " + longValue + "\n", false, {}, "", "",
         std::string(119, 'x')},
        {"unknown word", "LogFile l\n  Bogus=1 2\n", false, {}, "", "", "  Bogus"},
        {"word outside a list", "04b4 00f3 Boot\n", false, {}, "", "", "04b4"},
        {"closing line outside a list", "</VPD>\n", false, {}, "", "", "</VPD>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxCyUsbConfig config;
        std::string badLine;
        EXPECT_EQ(config.Read(c.text, badLine), c.ok);
        std::vector<std::string> devices;
        for (const auto& d : config.Devices()) {
            char ids[16];
            // Formats ids as four lowercase hex digits, so "0x04B4" and "04b4" read the same.
            std::snprintf(ids, sizeof(ids), "%04x:%04x:", d.vendorId, d.productId);
            devices.push_back(ids + d.description);
        }
        EXPECT_EQ(devices, c.devices);
        EXPECT_EQ(config.LogFile(), c.logFile);
        EXPECT_EQ(config.PidFile(), c.pidFile);
        EXPECT_EQ(badLine, c.badLine);
    }
}

// Readings add up over the life of the table, at most 99 devices; after the 99th every line is
// ignored, the closing line and bad words included.
TEST(CyUsbConfig, DeviceListOutlivesReadingsUpTo99) {
    std::string text = "<VPD>\n";
    // 120 entries with product ids 0 to 119; only the first 99 are kept.
    for (int i = 0; i < 120; ++i) {
        char line[32];
        std::snprintf(line, sizeof(line), "04b4 %04x D%d\n", i, i);
        text += line;
    }
    // The word "Bogus" after the 99th entry is ignored, so cyusb_open still succeeds.
    text += "</VPD>\nBogus\n";
    FX3World world;
    world.system.WriteFile("/etc/cyusb.conf", text);
    EXPECT_EQ(cyusb_open(), 0);
    cyusb_close();
    ASSERT_EQ(cyusb_config().Devices().size(), 99u);
    EXPECT_EQ(cyusb_config().Devices()[98].description, "D98");

    // Without this the earlier 99 entries would stay in the table.
    cyusb_forget_config();
    world.system.WriteFile("/etc/cyusb.conf", "<VPD>\n04b4 00f3 A\n</VPD>\n");
    EXPECT_EQ(cyusb_open(), 0);
    cyusb_close();
    EXPECT_EQ(cyusb_open(), 0);
    cyusb_close();
    // The same one-entry file, read by two openings, gives two entries: each reading adds to the
    // table.
    EXPECT_EQ(cyusb_config().Devices().size(), 2u);
}
