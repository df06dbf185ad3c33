/*
 * Tests the NXP bootloader client and the camera's NXP sensor-firmware upgrade against a simulated
 * camera that records its I2C traffic, MCU flash, bootloader packets, erases and virtual-clock
 * sleeps. Each test builds a fresh McuCameraWorld, or an NXPClient that wraps one with a parsed
 * image. It may arm faults on the simulated bootloader or bus, then runs either a single client
 * call or a whole UpgradeSensorFW. Afterwards it checks the recorded transfers, packets, erase
 * list, sleeps, log lines and flash bytes. The packet checks rely on the framing: byte 0 is the
 * 0x5A start byte, byte 1 is the packet type (0xA4 for a command, 0xA5 for data), and byte 6 is a
 * command's tag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/usb/video.h>

#include <chrono>
#include <string>
#include <vector>

#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxMCUFirmwareImage.h"
#include "firmware/KxZEPSFirmwareUpgrade.h"
#include "firmware/KxZEPSNXPFirmwareUpgrade.h"
#include "McuFlashWorld.h"

namespace {

using namespace std::chrono_literals;
using mcu_test::McuCameraWorld;
using Fault = sim::SimNXPBootloader::Fault;

// Command tags as they appear at byte 6 of a command packet. The fault injectors and the write
// filter in GapMarkers match on these values.
constexpr uint8_t kReadMemory = 0x03;
constexpr uint8_t kWriteMemory = 0x04;
constexpr uint8_t kEraseRegion = 0x02;
constexpr uint8_t kExecute = 0x09;
constexpr uint8_t kGetProperty = 0x07;

// The NXP client on its own over a camera world with an NXP MCU.
struct NXPClient {
    // world(mipi, true) builds the world with an NXP MCU; the TI tests pass false. mipi picks the
    // camera's interface, and the image is parsed from a freshly built default NXP image.
    explicit NXPClient(bool mipi = false)
        : world(mipi, true), image(KxMCUFirmwareImage::Parse(mcu_test::NXPImage().Build())) {}
    McuCameraWorld world;
    KxMCUFirmwareImage image;
    KX_MCU_TYPE imageType = KX_MCU_TYPE::KX_MCU_TYPE_NXP;
    // Declared last because members are initialised in declaration order and the client is built
    // from world and image. Moving it above them would hand it objects that are not yet
    // constructed.
    KxZEPSNXPFirmwareUpgrade client{world.camera.get(), world.mcuAddress, image, imageType};
};

// Returns the hex text of every recorded bootloader packet whose type byte (index 1) equals type,
// in send order. Each recorded packet must hold at least two bytes, since index 1 is read
// unchecked.
std::vector<std::string> PacketsOfType(const sim::SimNXPBootloader& bootloader, uint8_t type) {
    std::vector<std::string> found;
    for (const auto& packet : bootloader.Packets()) {
        if (packet[1] == type) {
            found.push_back(sim::HexText(packet));
        }
    }
    return found;
}

}  // namespace

TEST(NXPBootloaderPackets, CommandPacketsOnTheWire) {
    NXPClient t;
    // InitBSLModeRevB must succeed first, because it is what learns the 32-byte maximum packet
    // size checked next.
    ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
    EXPECT_EQ(t.client.MaxPacketSize(), 32u);
    ASSERT_EQ(t.client.ExecuteDevice(), 0);
    // The switch is set again before each later command so that the simulated MCU is in its
    // bootloader when the command arrives.
    t.world.mcu->SetBootloaderSwitch(1);
    ASSERT_EQ(t.client.ResetDevice(), 0);
    t.world.mcu->SetBootloaderSwitch(1);
    ASSERT_EQ(t.client.FlashEraseAllUnsecureCommand(), 0);
    // Six commands in all. The last three carry tags 0x09, 0x0B and 0x0D at byte 6, one each from
    // execute, reset and erase-all, so commands[2] is the last one sent while initialising.
    const std::vector<std::string> commands = PacketsOfType(t.world.mcu->NXPBootloader(), 0xA4);
    ASSERT_EQ(commands.size(), 6u);
    // Its length field, 08 00, is 8 in little-endian and counts the bytes after the six-byte
    // header. Tag 0x07 is kGetProperty.
    EXPECT_EQ(commands[2], "5aa40800d8bc070000010b000000");
    EXPECT_EQ(commands[3], "5aa41000e8dc09000003000800000000000000e0ff1f");
    EXPECT_EQ(commands[4], "5aa404006f460b000000");
    EXPECT_EQ(commands[5], "5aa40400f6610d000000");
    // Every packet is one write with the start byte as its register byte.
    for (const auto& message : t.world.bus->Messages()) {
        if (!message.read) {
            EXPECT_EQ(message.bytes[0], 0x5A);
        }
    }
}

TEST(NXPBootloaderPackets, ReadsAreRegisterlessOnBothInterfaces) {
    // Each interface gets a fresh client. Streaming mipi into the failure message shows which
    // interface failed.
    for (bool mipi : {false, true}) {
        NXPClient t(mipi);
        t.world.mcu->SetBootloaderSwitch(1);
        ASSERT_EQ(t.client.PingDevice(), 0);
        // Exactly three transfers: the ping write and then two reads, with no register-address
        // write before either read, on USB as on MIPI.
        EXPECT_THAT(t.world.bus->Messages(),
                    testing::ElementsAre(
                        sim::I2cBus::Message{t.world.mcuAddress, false, {0x5A, 0xA6}, true},
                        testing::Field(&sim::I2cBus::Message::read, true),
                        testing::Field(&sim::I2cBus::Message::bytes, testing::SizeIs(8))))
            << mipi;
    }
}

// ReadMemory of 2 bytes: command, one data packet of 8 bytes, ACK, final response, ACK; and
// a memory write of an exact multiple of the packet size sends only full packets, each one write
// and one read of its ACK.
TEST(NXPBootloaderPackets, TransferCountsAreTheProtocolsMinimum) {
    NXPClient t;
    ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
    // Cleared after initialisation so that the counts below see only the ReadMemory exchange.
    t.world.bus->ClearMessages();
    uint8_t marker[2] = {};
    ASSERT_EQ(t.client.ReadMemoryByBSL(0x0, 2, marker), 0);
    auto messages = t.world.bus->Messages();
    // Command write, ACK read, response read, ACK write; data read, ACK write; final read, ACK.
    ASSERT_EQ(messages.size(), 8u);
    // The data packet is 6 framing bytes plus the 2 requested bytes, and its type byte 0xA5 marks
    // it as data.
    EXPECT_EQ(messages[4].bytes.size(), 8u);
    EXPECT_EQ(messages[4].bytes[1], 0xA5);
    EXPECT_EQ(std::vector<uint8_t>(marker, marker + 2),
              mcu_test::FlashBytes(t.world.NXPFlash(), 0, 2));

    // The region is erased first so the written bytes are compared against freshly erased flash.
    // The erase's own traffic is cleared before the write starts.
    ASSERT_EQ(t.client.EraseFlashRegionRevB(0x20000, 0x400), 0);
    t.world.bus->ClearMessages();
    // 96 bytes with a 32-byte maximum packet size make exactly three full data packets and no
    // partial one.
    const std::vector<uint8_t> data = sim::PatternBytes(96, 4);
    std::vector<int> progress;
    ASSERT_EQ(t.client.ProgramSectionRevB(
                  0x20000, data, [&](int p) { progress.push_back(p); }, 30, 50),
              0);
    messages = t.world.bus->Messages();
    // Four transfers for the command and its response, a write plus an ACK read for each of the
    // three data packets, and two for the final response: 4 + 6 + 2 = 12.
    EXPECT_EQ(messages.size(), 4u + 3u * 2u + 2u);
    EXPECT_THAT(PacketsOfType(t.world.mcu->NXPBootloader(), 0xA5), testing::SizeIs(3));
    // Progress is scaled over 30 to 50 and truncated. 32/96 of the span of 20 is 6.67, giving 36;
    // 64/96 is 13.33, giving 43; the last packet reaches 50.
    EXPECT_EQ(progress, (std::vector<int>{36, 43, 50}));
    EXPECT_EQ(mcu_test::FlashBytes(t.world.NXPFlash(), 0x20000, 96), data);
}

TEST(NXPBootloaderPackets, EraseReadsBackAtMost256Bytes) {
    NXPClient t;
    ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
    // Erasing 4096 bytes reads back only 256 of them, 100 bytes read back in full, and a zero
    // length reads nothing. The bus log and sleeps are cleared each round so the rounds stay
    // independent.
    for (auto [length, readBack] : {std::pair{4096u, 256u}, {100u, 100u}, {0u, 0u}}) {
        t.world.bus->ClearMessages();
        t.world.clock.ClearSleeps();
        ASSERT_EQ(t.client.EraseFlashRegionRevB(0x30000, length), 0) << length;
        std::size_t dataBytes = 0;
        for (const auto& message : t.world.bus->Messages()) {
            if (message.read && message.bytes.size() > 1 && message.bytes[1] == 0xA5) {
                // Each data read carries 6 framing bytes, so only the rest counts as read-back
                // data.
                dataBytes += message.bytes.size() - 6;
            }
        }
        EXPECT_EQ(dataBytes, readBack) << length;
        // The first wait after each erase command is 2 s, even when the length is zero.
        EXPECT_EQ(t.world.clock.Sleeps().front(), 2s) << length;
    }
}

TEST(NXPBootloaderPackets, ExchangeFailures) {
    // Each case arms one fault on the erase command and lists log fragments that the resulting -1
    // must produce.
    struct Case {
        const char* name;
        std::function<void(sim::SimNXPBootloader&)> fault;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"status 0x2713",
         [](auto& b) { b.FailCommand(kEraseRegion, Fault::Status, 0x2713); },
         {"] Command Status Error: 0x00002713", "] QLS-AR0234 CheckCommand failed"}},
        {"swapped CRC",
         [](auto& b) { b.FailCommand(kEraseRegion, Fault::SwappedCrc); },
         {"] Verification CRC: 0x", "] Verification Response: 0x"}},
        {"NAK",
         [](auto& b) { b.FailCommand(kEraseRegion, Fault::Nak); },
         {"] QLS-AR0234 response: 0x5a,0xa2"}},
    };
    for (const Case& c : cases) {
        // A fresh client for each case, so a fault armed in one case cannot reach the next.
        NXPClient t;
        ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
        c.fault(t.world.mcu->NXPBootloader());
        // The capture starts after initialisation, so only the erase's log lines are searched.
        sim::LogCapture log;
        EXPECT_EQ(t.client.EraseFlashRegionRevB(0x30000, 0x400), -1) << c.name;
        for (const std::string& message : c.messages) {
            EXPECT_TRUE(log.Contains(message)) << c.name << ": " << message;
        }
    }
    // Writes are tried three times, 200 ms apart.
    NXPClient t;
    ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
    // The first two writes are NAKed and the third attempt succeeds. Execute therefore still
    // returns 0, with two attempt warnings and no error line.
    t.world.mcu->NXPBootloader().NackWrite(1);
    t.world.mcu->NXPBootloader().NackWrite(2);
    t.world.clock.ClearSleeps();
    sim::LogCapture log;
    EXPECT_EQ(t.client.ExecuteDevice(), 0);
    EXPECT_EQ(log.Count("] I2C write failed on attempt 1/3"), 1);
    EXPECT_EQ(log.Count("] I2C write failed on attempt 2/3"), 1);
    EXPECT_EQ(log.Count("attempt 3/3"), 0);
    EXPECT_EQ(log.Count("] QLS-AR0234"), 0);
    EXPECT_EQ(t.world.clock.Sleeps()[0], 200ms);
    EXPECT_EQ(t.world.clock.Sleeps()[1], 200ms);
}

// The bootloader that answers only at 0x10 is found there, and the client stays there.
TEST(NXPBootloaderPackets, StickyFallbackToAddress0x10) {
    NXPClient t;
    t.world.mcu->SetNXPBootloaderOnlyAt0x10(true);
    // Initialisation succeeds only because the client falls back to 0x10 after the MCU's own
    // address fails to answer.
    ASSERT_EQ(t.client.InitBSLModeRevB(), 0);
    EXPECT_EQ(t.client.McuAddress(), 0x10);
    int at0x10 = 0;
    int atMcu = 0;
    for (const auto& message : t.world.bus->Messages()) {
        (message.address == 0x10 ? at0x10 : atMcu) += 1;
    }
    // Only the first ping (3 attempts) went to the MCU's own address.
    EXPECT_EQ(atMcu, 3);
    // All later traffic, more than ten transfers, went to 0x10 without retrying the MCU's address.
    EXPECT_GT(at0x10, 10);
}

TEST(NXPBootloaderPackets, PingFailsAtBothAddresses) {
    NXPClient t;
    t.world.bus->SetNack(t.world.mcuAddress, true);
    t.world.bus->SetNack(0x10, true);
    t.world.mcu->SetBootloaderSwitch(1);
    sim::LogCapture log;
    EXPECT_EQ(t.client.PingDevice(), -1);
    // Three write attempts at each of the two addresses give six warnings, followed by a single
    // error line.
    EXPECT_EQ(log.Count("] I2C write failed on attempt"), 6);
    EXPECT_EQ(log.Count("] QLS-AR0234"), 1);
}

TEST(NXPFirmwareUpgrade, FullUpgradeOnUsbAndMipi) {
    for (bool mipi : {false, true}) {
        McuCameraWorld world(mipi, true);
        // Fills the area from 0x3F800 so that the copy taken next can show it survives the upgrade
        // untouched.
        mcu_test::FillKeptAreas(world.NXPFlash(), 0x3F800);
        const std::vector<uint8_t> kept = mcu_test::FlashBytes(world.NXPFlash(), 0x3F800, 0x800);
        // 0x900 bytes of control data and 300 bytes of boot data, checked below at flash offsets 0
        // and 0x3E000.
        const sim::McuImage image = mcu_test::NXPImage(0x900, 300);
        std::vector<int> progress;
        ASSERT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(image),
                                                [&](int p) { progress.push_back(p); }),
                  0)
            << mipi;
        EXPECT_EQ(mcu_test::FlashBytes(world.NXPFlash(), 0, 0x900), image.control.data);
        EXPECT_EQ(mcu_test::FlashBytes(world.NXPFlash(), 0x3E000, 300), image.bootdata.data);
        // 0x800 plus the application erase length 0x3F000 is 0x3F800, exactly where the kept area
        // starts. The area therefore survives, while the boot data at 0x3E000 lies inside the
        // erased range.
        EXPECT_EQ(mcu_test::FlashBytes(world.NXPFlash(), 0x3F800, 0x800), kept);
        mcu_test::ExpectProgressOfASuccess(progress);
        EXPECT_FALSE(world.mcu->InBootloader());
        // First page, gap and application: the application region ends below the calibration.
        EXPECT_THAT(world.mcu->NXPBootloader().Erases(),
                    testing::ElementsAre(std::pair{0u, 0x400u}, std::pair{0x400u, 0x400u},
                                         std::pair{0x800u, 0x3F000u}));
    }
}

TEST(NXPFirmwareUpgrade, WaitsOnTheVirtualClock) {
    McuCameraWorld world(false, true);
    ASSERT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::NXPImage()), nullptr), 0);
    int erases = 0;
    int chunkPauses = 0;
    for (auto sleep : world.clock.Sleeps()) {
        // A bool adds as 0 or 1, so each line counts the sleeps of its length.
        erases += sleep == 2s;
        chunkPauses += sleep == 200ms;
    }
    EXPECT_EQ(erases, 3);       // 2 s after each erase command
    EXPECT_EQ(chunkPauses, 1);  // before the one chunk of the gap-marker read
}

TEST(NXPFirmwareUpgrade, GapMarkers) {
    // marker is written at 0x40C, 12 bytes into the gap that starts at 0x400. unreadable makes
    // reading the marker fail. gapKept says whether the gap escapes both erasing and writing.
    struct Case {
        const char* name;
        std::vector<uint8_t> marker;
        bool unreadable;
        bool gapKept;
    };
    const Case cases[] = {
        {"FE 3D", {0xFE, 0x3D}, false, true},
        {"FE 3E", {0xFE, 0x3E}, false, false},
        {"unreadable", {0xFE, 0x3D}, true, false},
    };
    for (const Case& c : cases) {
        McuCameraWorld world(false, true);
        std::vector<uint8_t>& flash = world.NXPFlash();
        const std::vector<uint8_t> gap = sim::PatternBytes(0x400, 50);
        // The gap gets a known pattern, then the marker overwrites two of its bytes, and oldGap
        // records the result.
        std::copy(gap.begin(), gap.end(), flash.begin() + 0x400);
        std::copy(c.marker.begin(), c.marker.end(), flash.begin() + 0x40C);
        const std::vector<uint8_t> oldGap = mcu_test::FlashBytes(flash, 0x400, 0x400);
        if (c.unreadable) {
            // Makes reading the marker fail, so the client must fall back to handling the full
            // control area.
            world.mcu->NXPBootloader().FailCommand(kReadMemory, Fault::Status, 0x2713);
        }
        sim::McuImage image = mcu_test::NXPImage(0x900);
        // The image carries the gap's bytes as the MCU keeps them, so the verification passes.
        std::copy(oldGap.begin(), oldGap.end(), image.control.data.begin() + 0x400);
        sim::LogCapture log;
        ASSERT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(image), nullptr), 0) << c.name;
        EXPECT_EQ(mcu_test::FlashBytes(flash, 0, 0x900), image.control.data) << c.name;
        const auto& erases = world.mcu->NXPBootloader().Erases();
        const bool gapErased =
            std::count(erases.begin(), erases.end(), std::pair{0x400u, 0x400u}) == 1;
        EXPECT_EQ(gapErased, !c.gapKept) << c.name;
        std::vector<std::pair<std::string, std::string>> writes;
        for (const auto& packet : world.mcu->NXPBootloader().Packets()) {
            // Keeps only write-memory commands. Their first two parameters, at bytes 10 and 14,
            // are address and length, shown little-endian: 00040000 is 0x400.
            if (packet[1] == 0xA4 && packet[6] == kWriteMemory) {
                writes.emplace_back(sim::HexText(packet.data() + 10, 4),
                                    sim::HexText(packet.data() + 14, 4));
            }
        }
        // In the second write, 00080000 and 00010000 are 0x100 bytes at 0x800, which is the rest
        // of the 0x900-byte control area. The third write is matched by the wildcard.
        if (c.gapKept) {
            // 1024 bytes at 0, then the rest from 0x800 on; 0x400 to 0x7FF is not written.
            EXPECT_THAT(writes, testing::ElementsAre(std::pair{"00000000", "00040000"},
                                                     std::pair{"00080000", "00010000"}, testing::_))
                << c.name;
        } else {
            // Without gap mode, the first write covers the whole 0x900 bytes of control data from
            // address 0.
            EXPECT_EQ(writes.front(), (std::pair<std::string, std::string>{"00000000", "00090000"}))
                << c.name;
        }
        EXPECT_EQ(log.Contains("Failed to read control gap marker after switching BSL mode, use "
                               "full control flash."),
                  c.unreadable)
            << c.name;
    }
}

TEST(NXPFirmwareUpgrade, GapModeControlLengths) {
    // The gap spans 0x400 to 0x7FF, so a length of 0x800 ends with it and succeeds, while 0x7FF
    // ends one byte short and returns -8.
    for (auto [length, result] : {std::pair{0x800u, 0}, {0x7FFu, -8}}) {
        McuCameraWorld world(false, true);
        // The FE 3D marker in flash puts the client into gap mode, as in GapMarkers.
        world.NXPFlash()[0x40C] = 0xFE;
        world.NXPFlash()[0x40D] = 0x3D;
        // The image's bytes of the gap are what the MCU keeps there.
        sim::McuImage image = mcu_test::NXPImage(length);
        std::fill(image.control.data.begin() + 0x400, image.control.data.end(), 0xFF);
        image.control.data[0x40C] = 0xFE;
        image.control.data[0x40D] = 0x3D;
        std::vector<int> progress;
        sim::LogCapture log;
        EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(image),
                                                [&](int p) { progress.push_back(p); }),
                  result)
            << length;
        // at(1) throws when fewer than two progress values arrived, so a missing report fails the
        // test instead of reading past the end.
        if (result == 0) {
            // The control write reports nothing: its only part has no callback.
            EXPECT_EQ(progress.at(1), 31);
        } else {
            EXPECT_TRUE(log.Contains("] Invalid control length: 0x000007ff"));
            EXPECT_EQ(world.NXPFlash()[0], 0xFF);  // erased before the length was judged
        }
    }
}

TEST(NXPFirmwareUpgrade, FailureTable) {
    struct Case {
        const char* name;
        std::function<void(McuCameraWorld&)> fault;
        // Expected upgrade result, as the cases pair them: -6 for entering or identifying the
        // bootloader, -7 erase, -8 write, -9 read-back, -11 execute.
        int result;
        const char* message;
        // Whether the bootloader answered before the failure, so the MCU stays in it.
        bool stranded = true;
    };
    const std::vector<Case> cases = {
        {"switch refused",
         [](McuCameraWorld& w) { w.Usb().extensionUnit->FailQuery(12, UVC_SET_CUR, EIO); }, -6,
         "Failed to enter BSL mode.", false},
        {"no bootloader answers",
         [](McuCameraWorld& w) {
             // Both addresses NAK, so no bootloader ever answers the ping.
             w.bus->SetNack(0x48, true);
             w.bus->SetNack(0x10, true);
         },
         -6, "Failed to ping the device.", false},
        {"device id refused",
         [](McuCameraWorld& w) {
             // The last argument picks which occurrence of the command fails; here it is the first
             // get-property.
             w.mcu->NXPBootloader().FailCommand(kGetProperty, Fault::Nak, 0, 1);
         },
         -6, "] QLS-AR0234 response[1]: 0xa2"},
        {"max packet size 0", [](McuCameraWorld& w) { w.mcu->NXPBootloader().SetMaxPacketSize(0); },
         -6, "Failed to get Max Packet Size."},
        {"max packet size 65536",
         [](McuCameraWorld& w) { w.mcu->NXPBootloader().SetMaxPacketSize(65536); }, -6,
         "maximum packet size 65536 is not usable"},
        {"first page erase 0x2713",
         [](McuCameraWorld& w) {
             // Erase occurrences 1, 2 and 3 are the first page, the gap and the application, in
             // the order FullUpgradeOnUsbAndMipi records them.
             w.mcu->NXPBootloader().FailCommand(kEraseRegion, Fault::Status, 0x2713, 1);
         },
         -7, "] QLS-AR0234 Failed to clean sensor."},
        {"gap erase fails",
         [](McuCameraWorld& w) {
             w.mcu->NXPBootloader().FailCommand(kEraseRegion, Fault::Status, 0x2713, 2);
         },
         -7, "] QLS-AR0234 Failed to clean protected gap."},
        {"application erase fails",
         [](McuCameraWorld& w) {
             w.mcu->NXPBootloader().FailCommand(kEraseRegion, Fault::Nak, 0, 3);
         },
         -7, "] QLS-AR0234 Failed to clean sensor."},
        {"control write NAK",
         [](McuCameraWorld& w) {
             w.mcu->NXPBootloader().FailCommand(kWriteMemory, Fault::Nak, 0, 1);
         },
         -8, "] QLS-AR0234 response: 0x5a,0xa2"},
        {"boot-data write status",
         [](McuCameraWorld& w) {
             w.mcu->NXPBootloader().FailCommand(kWriteMemory, Fault::Status, 0x2713, 2);
         },
         -8, "Command Status Error: 0x00002713"},
        {"control read-back fails",
         [](McuCameraWorld& w) {
             w.mcu->NXPBootloader().FailCommand(kReadMemory, Fault::Status, 0x2713, 5);
         },
         -9, "Command Status Error: 0x00002713"},
        {"execute answers with swapped CRC",
         [](McuCameraWorld& w) { w.mcu->NXPBootloader().FailCommand(kExecute, Fault::SwappedCrc); },
         -11, "] QLS-AR0234 Failed to execute the device."},
    };
    for (const Case& c : cases) {
        McuCameraWorld world(false, true);
        c.fault(world);
        sim::LogCapture log;
        EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::NXPImage()), nullptr),
                  c.result)
            << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // Failures while entering or identifying the bootloader must stop before any erase.
        if (c.result == -6) {
            EXPECT_TRUE(world.mcu->NXPBootloader().Erases().empty()) << c.name;
        }
        // The stranded warning appears once whenever the bootloader had answered, and never
        // otherwise.
        EXPECT_EQ(log.Count("The MCU stays in its bootloader"), c.stranded ? 1 : 0) << c.name;
    }
}

TEST(NXPFirmwareUpgrade, TIImageSendsNothing) {
    McuCameraWorld world(false, true);
    const std::string path = world.WriteImage(mcu_test::TIImage());
    KX_MCU_TYPE type;
    // The MCU type is read first, and the bus log is cleared after it, so that only the upgrade's
    // traffic is checked.
    ASSERT_EQ(world.camera->GetMCUType(type), 0);
    world.bus->ClearMessages();
    sim::LogCapture log;
    EXPECT_EQ(world.camera->UpgradeSensorFW(path, nullptr), -4);
    EXPECT_TRUE(log.Contains("] Firmware is incompatible with this device."));
    // Only the version read of the recovery check reached the bus.
    for (const auto& message : world.bus->Messages()) {
        // Empty messages map to 0. No transfer may start with the 0x5A bootloader start byte.
        EXPECT_NE(message.bytes.empty() ? 0 : message.bytes[0], 0x5A);
    }
    // Extension-unit control 12 got no request, so the camera never asked the MCU to switch to its
    // bootloader.
    EXPECT_TRUE(world.Usb().extensionUnit->Received(12).empty());
}

TEST(NXPFirmwareUpgrade, EraseAllLeavesTheMcuInItsBootloader) {
    McuCameraWorld world(false, true);
    ASSERT_EQ(world.camera->FlashEraseAllUnsecure(), 0);
    // Every flash byte reads 0xFF after the unsecure erase-all.
    EXPECT_TRUE(std::all_of(world.NXPFlash().begin(), world.NXPFlash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    // The extension unit's BSL mode is back to 0, while the MCU itself still sits in its
    // bootloader.
    EXPECT_EQ(world.Usb().extensionUnit->BslMode(), 0);
    EXPECT_TRUE(world.mcu->InBootloader());
    // An update restores it.
    EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::NXPImage()), nullptr), 0);
    EXPECT_FALSE(world.mcu->InBootloader());
}
