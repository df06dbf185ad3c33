/*
 * Tests the TI bootloader client and the camera's TI sensor-firmware upgrade against the simulated
 * camera world, this time with a TI MCU. Packet tests check the framing: 0x80, a two-byte
 * little-endian length, the command, then a JamCrc checksum. They also check the register phases
 * that differ between USB and MIPI, programming in chunks, erase regions, and CRC verification
 * answers. Upgrade tests run UpgradeSensorFW end to end. They check flash contents, kept areas,
 * CRC requests, clock waits, failure codes, and the bootloader password taken from the
 * configuration file.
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
#include "firmware/KxZEPSTIFirmwareUpgrade.h"
#include "McuFlashWorld.h"
#include "sim/ScopedConfig.h"

namespace {

using namespace std::chrono_literals;
using mcu_test::McuCameraWorld;
using Fault = sim::SimTIBootloader::Fault;

// Command bytes as they appear at index 3 of a TI packet, after the 0x80 header and the two length
// bytes.
constexpr uint8_t kProgram = 0x20;
constexpr uint8_t kErase = 0x23;
constexpr uint8_t kUnlock = 0x21;
constexpr uint8_t kCrc = 0x26;
constexpr uint8_t kStart = 0x40;

// Turns a brace list into a vector so that expected bus messages can be written inline.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

// The TI client on its own, over a camera world with a TI MCU already in its bootloader.
struct TIClient {
    // world(mipi, false) builds the world with a TI MCU.
    explicit TIClient(bool mipi)
        : world(mipi, false), image(KxMCUFirmwareImage::Parse(mcu_test::TIImage().Build())) {
        // Puts the MCU into its bootloader and then clears the bus log, so each test sees only its
        // own traffic.
        world.mcu->SetBootloaderSwitch(1);
        world.bus->ClearMessages();
    }
    McuCameraWorld world;
    KxMCUFirmwareImage image;
    int entryMode = 1;
    KX_MCU_TYPE imageType = KX_MCU_TYPE::KX_MCU_TYPE_TI;
    // Declared after world, image, entryMode and imageType, which are initialised first and passed
    // to it.
    KxZEPSTIFirmwareUpgrade client{world.camera.get(), world.mcuAddress, image, entryMode,
                                   imageType};
};

}  // namespace

TEST(TIBootloaderPackets, FixedPacketsAndCrc) {
    const uint8_t one[] = {0x12};
    EXPECT_EQ(KxZEPSTIFirmwareUpgrade::JamCrc(one), 0xDE44613Au);
    const std::string digits = "123456789";
    // 0x340BC6D9 is the standard JAMCRC check value for the digits 1 to 9, the bitwise complement
    // of CRC-32's 0xCBF43926.
    EXPECT_EQ(KxZEPSTIFirmwareUpgrade::JamCrc(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(digits.data()), digits.size())),
              0x340BC6D9u);
    // The constant tails are what the builder makes of the two commands.
    std::vector<uint8_t> connect = KxZEPSTIFirmwareUpgrade::BuildPacket(0x12, {});
    // The bytes are 0x80, the length 0x0001 little-endian, command 0x12, then the command byte's
    // CRC little-endian: JamCrc of 0x12 is 0xDE44613A, written 3a 61 44 de.
    EXPECT_EQ(sim::HexText(connect), "800100123a6144de");
    // kConnectToBslCommand equals the built packet without its first two bytes.
    EXPECT_EQ(std::vector<uint8_t>(connect.begin() + 2, connect.end()),
              std::vector<uint8_t>(KxZEPSTIFirmwareUpgrade::kConnectToBslCommand.begin(),
                                   KxZEPSTIFirmwareUpgrade::kConnectToBslCommand.end()));
    EXPECT_EQ(sim::HexText(KxZEPSTIFirmwareUpgrade::BuildPacket(0x40, {})), "80010040e251215b");
}

// Packets go out as one write whose first two bytes are the register; the answer is read with
// that register on USB and as a plain read on MIPI.
TEST(TIBootloaderPackets, RegistersAndReadsByInterface) {
    for (bool mipi : {false, true}) {
        TIClient t(mipi);
        ASSERT_EQ(t.client.TryConnectToBSLMode(), 0) << mipi;
        const std::vector<sim::I2cBus::Message> messages = t.world.bus->Messages();
        const uint8_t mcu = t.world.mcuAddress;
        std::vector<sim::I2cBus::Message> expected = {
            {mcu, false, Bytes({0x80, 0x01, 0x00, 0x12, 0x3A, 0x61, 0x44, 0xDE}), true}};
        if (!mipi) {
            // On USB the packet's first two bytes are written again as a register before the
            // one-byte answer is read; MIPI reads directly.
            expected.push_back({mcu, false, Bytes({0x80, 0x01}), true});
        }
        expected.push_back({mcu, true, Bytes({0x00}), true});
        EXPECT_EQ(messages, expected) << mipi;

        // The BSL-mode register is read with a one-byte register address on both.
        t.world.bus->ClearMessages();
        // Register 0xBB answers 0x51 here, and IsBSLReady reports true.
        EXPECT_TRUE(t.client.IsBSLReady());
        EXPECT_THAT(t.world.bus->Messages(),
                    testing::ElementsAre(sim::I2cBus::Message{mcu, false, Bytes({0xBB}), true},
                                         sim::I2cBus::Message{mcu, true, Bytes({0x51}), true}));
    }
}

TEST(TIBootloaderPackets, ProgramsInChunksOf128WithProgress) {
    TIClient t(false);
    // The application region is erased first so the program writes land on erased flash.
    ASSERT_EQ(t.client.CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION), 0);
    // 300 bytes split into chunks of 128, 128 and 44.
    const std::vector<uint8_t> data = sim::PatternBytes(300, 5);
    std::vector<int> progress;
    t.world.bus->ClearMessages();
    ASSERT_EQ(t.client.ProgramSectionRevA(
                  0x9000, data, [&](int p) { progress.push_back(p); }, 0, 50),
              0);
    // Progress is scaled over 0 to 50 and truncated: 128/300 of 50 is 21.3 and 256/300 is 42.7,
    // then the end reaches 50.
    EXPECT_EQ(progress, (std::vector<int>{21, 42, 50}));
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& packet : t.world.mcu->TIBootloader().Packets()) {
        if (packet[3] == kProgram) {
            packets.push_back(packet);
        }
    }
    ASSERT_EQ(packets.size(), 3u);
    // The length byte counts the command, four address bytes and the data: 1 + 4 + 128 = 133, and
    // 1 + 4 + 44 = 49.
    EXPECT_EQ(packets[0][1], 133);
    EXPECT_EQ(packets[1][1], 133);
    // The second chunk starts at 0x9000 + 128 = 0x9080, which is checked next.
    EXPECT_EQ(packets[2][1], 49);
    // Address of the second chunk, little-endian.
    EXPECT_EQ(sim::HexText(packets[1].data() + 4, 4), "80900000");
    EXPECT_EQ(mcu_test::FlashBytes(t.world.TIFlash(), 0x9000, 300), data);
    // A full packet's register is 0x8085 with 138 data bytes; per packet one write, then the
    // acknowledgement, the response head and its rest, each read behind its register phase.
    const auto messages = t.world.bus->Messages();
    // Seven transfers per packet: the write, then three reads, each preceded by a two-byte
    // register write.
    EXPECT_EQ(messages.size(), 3u * 7u);
    // 140 bytes are the 0x80 byte, two length bytes, 133 packet bytes and the 4-byte CRC.
    EXPECT_EQ(messages[0].bytes.size(), 140u);
    EXPECT_EQ(messages[0].bytes[0], 0x80);
    EXPECT_EQ(messages[0].bytes[1], 0x85);
    EXPECT_EQ(messages[1].bytes, Bytes({0x80, 0x85}));
}

TEST(TIBootloaderPackets, RegionsAndTheirRefusals) {
    TIClient t(false);
    // Application: control address up to below the calibration section.
    ASSERT_EQ(t.client.CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION), 0);
    // Bytes 4 to 11 of the last erase packet are start and end, little-endian: 0x8000 to 0x1F7FF.
    // That end is the byte just below 0x1F800, where the kept area starts in the full upgrade
    // test.
    const std::vector<uint8_t> erase = t.world.mcu->TIBootloader().Packets().back();
    EXPECT_EQ(erase[3], kErase);
    EXPECT_EQ(sim::HexText(erase.data() + 4, 8), "00800000fff70100");
    // Without calibration and product information it runs to the end of flash.
    t.image = KxMCUFirmwareImage::Parse(sim::McuImage().Build());
    ASSERT_EQ(t.client.CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION), 0);
    EXPECT_EQ(sim::HexText(t.world.mcu->TIBootloader().Packets().back().data() + 4, 8),
              "00800000ffff0100");
    // A type without a region, or an empty one, is refused before anything is sent.
    t.world.bus->ClearMessages();
    sim::LogCapture log;
    EXPECT_EQ(t.client.CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_FIRST_PAGE), -1);
    EXPECT_EQ(t.client.CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION), -1);
    // Both refusals happen before any bus traffic.
    EXPECT_TRUE(t.world.bus->Messages().empty());
    EXPECT_EQ(log.Count("nothing was erased"), 2);
}

TEST(TIBootloaderPackets, VerificationAnswers) {
    TIClient t(false);
    // The data is read from flash itself, so the bootloader's CRC matches unless a fault is armed.
    const std::vector<uint8_t> data = mcu_test::FlashBytes(t.world.TIFlash(), 0x8000, 16);
    EXPECT_TRUE(t.client.VerifySectionRevA(0x8000, data, true));
    sim::LogCapture log;
    t.world.mcu->TIBootloader().FailCommand(kCrc, Fault::CrcValue);
    EXPECT_FALSE(t.client.VerifySectionRevA(0x8000, data, true));
    EXPECT_TRUE(log.Contains("] verificationCRC: 0x"));
    EXPECT_TRUE(log.Contains("] verificationResponse: 0x"));
    t.world.mcu->TIBootloader().FailCommand(kCrc, Fault::Ack, 0x52);
    EXPECT_FALSE(t.client.VerifySectionRevA(0x8000, data, true));
    EXPECT_TRUE(log.Contains("] verificationResponse[0] is not 0x00, it is 0x52"));
    // Quiet when asked to be.
    log.Clear();
    t.world.mcu->TIBootloader().FailCommand(kCrc, Fault::CrcValue);
    // With logging turned off, the failing check writes nothing at all.
    EXPECT_FALSE(t.client.VerifySectionRevA(0x8000, data, false));
    EXPECT_TRUE(log.Empty());
}

// The whole upgrade through the camera, on USB and MIPI: the application and boot data land in
// flash, calibration and product information stay, the MCU runs its application again.
TEST(TIFirmwareUpgrade, FullUpgradeOnUsbAndMipi) {
    for (bool mipi : {false, true}) {
        McuCameraWorld world(mipi, false);
        mcu_test::FillKeptAreas(world.TIFlash(), 0x1F800);
        const std::vector<uint8_t> kept = mcu_test::FlashBytes(world.TIFlash(), 0x1F800, 0x800);
        // 3000 bytes of control data and 66000 bytes of boot data placed at 0xA000.
        const sim::McuImage image = mcu_test::TIImage(3000, 66000, 0xA000);
        std::vector<int> progress;
        ASSERT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(image),
                                                [&](int p) { progress.push_back(p); }),
                  0)
            << mipi;
        EXPECT_EQ(mcu_test::FlashBytes(world.TIFlash(), 0x8000, 3000), image.control.data);
        EXPECT_EQ(mcu_test::FlashBytes(world.TIFlash(), 0xA000, 66000), image.bootdata.data);
        EXPECT_EQ(mcu_test::FlashBytes(world.TIFlash(), 0x1F800, 0x800), kept);
        mcu_test::ExpectProgressOfASuccess(progress);
        EXPECT_FALSE(world.mcu->InBootloader()) << mipi;
        // Boot data over 64 KiB is verified in two requests, control in one (asked twice).
        int crcRequests = 0;
        for (const auto& packet : world.mcu->TIBootloader().Packets()) {
            crcRequests += packet[3] == kCrc;
        }
        // Two control requests plus two boot-data requests make four.
        EXPECT_EQ(crcRequests, 4) << mipi;
        const bool started = std::any_of(world.mcu->TIBootloader().Packets().begin(),
                                         world.mcu->TIBootloader().Packets().end(),
                                         [](const auto& packet) { return packet[3] == kStart; });
        // USB enters with the connection command and so starts the application itself.
        EXPECT_EQ(started, !mipi) << mipi;
    }
}

TEST(TIFirmwareUpgrade, WaitsOnTheVirtualClock) {
    McuCameraWorld world(false, false);
    ASSERT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::TIImage()), nullptr), 0);
    using D = sim::VirtualClock::Duration;
    // The whole sequence must match, so any extra, missing or reordered wait fails the test.
    EXPECT_EQ(world.clock.Sleeps(), (std::vector<D>{1s, 300ms, 100ms, 300ms, 100ms, 300ms, 100ms}));
}

TEST(TIFirmwareUpgrade, FailureTable) {
    struct Case {
        const char* name;
        std::function<void(McuCameraWorld&)> fault;
        // Expected upgrade result, as the cases pair them: -5 entering, -7 erase, -8 program, -9
        // CRC, -12 start.
        int result;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"switch refused",
         [](McuCameraWorld& w) { w.Usb().extensionUnit->FailQuery(12, UVC_SET_CUR, EIO); }, -5,
         "failed to enter BSL mode."},
        {"wrong password",
         [](McuCameraWorld& w) {
             std::array<uint8_t, 32> other{};
             w.mcu->TIBootloader().SetPassword(other);
         },
         -7, "Failed to clean sensor."},
        {"unlock not acknowledged",
         [](McuCameraWorld& w) { w.mcu->TIBootloader().FailCommand(kUnlock, Fault::Ack, 0x51); },
         -7, "Failed to clean sensor."},
        {"erase answers 3B 05",
         [](McuCameraWorld& w) { w.mcu->TIBootloader().FailCommand(kErase, Fault::Message, 0x05); },
         -7, "Failed to clean sensor."},
        {"program answers 3B 05",
         [](McuCameraWorld& w) {
             // The last argument selects the occurrence: the second program packet answers 3B 05.
             w.mcu->TIBootloader().FailCommand(kProgram, Fault::Message, 0x05, 2);
         },
         -8, "response[3]=0x3b, response[4]=0x05"},
        {"program write lost",
         [](McuCameraWorld& w) {
             w.mcu->TIBootloader().FailCommand(kProgram, Fault::NackWrite, 0, 3);
         },
         -8, "] QLS-AR0234"},
        {"control CRC differs",
         [](McuCameraWorld& w) { w.mcu->TIBootloader().FailCommand(kCrc, Fault::CrcValue, 0, 2); },
         -9, "verificationCRC"},
        {"boot-data CRC differs",
         [](McuCameraWorld& w) { w.mcu->TIBootloader().FailCommand(kCrc, Fault::CrcValue, 0, 3); },
         -9, "verificationCRC"},
        {"start packet lost",
         [](McuCameraWorld& w) { w.mcu->TIBootloader().FailCommand(kStart, Fault::NackWrite); },
         -12, "stays in its bootloader"},
    };
    for (const Case& c : cases) {
        McuCameraWorld world(false, false);
        c.fault(world);
        sim::LogCapture log;
        EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::TIImage()), nullptr),
                  c.result)
            << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // Every failure after entering the bootloader says so, once.
        EXPECT_EQ(log.Count("The MCU stays in its bootloader"), c.result == -5 ? 0 : 1) << c.name;
    }
}

TEST(TIFirmwareUpgrade, NxpImageIsRefusedAfterEnteringTheBootloader) {
    McuCameraWorld world(false, false);
    sim::LogCapture log;
    EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::NXPImage()), nullptr), -4);
    EXPECT_TRUE(log.Contains("] Firmware is incompatible with this device."));
    // -4 comes only after the switch: the MCU is left in its bootloader and no erase was seen.
    EXPECT_TRUE(world.mcu->InBootloader());
    EXPECT_EQ(world.mcu->TIBootloader().ErasesSeen(), 0);
}

// The password comes from the configuration; a malformed one stops the flows before the
// camera is touched and is never shown.
TEST(TIFirmwareUpgrade, PasswordSetting) {
    const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    {
        // The braces limit this configuration and world to the valid-password check.
        sim::ScopedConfig config("[FIRMWARE]\nTIBootloaderPassword = " + digits + "\n");
        McuCameraWorld world(false, false);
        std::array<uint8_t, 32> password{};
        for (std::size_t i = 0; i < 32; ++i) {
            // Each pair of hex digits becomes one password byte, so the simulated bootloader
            // expects exactly the configured value.
            password[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
        }
        world.mcu->TIBootloader().SetPassword(password);
        // Trace level captures every log line, so none of them may show the password's digits.
        sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(mcu_test::TIImage()), nullptr), 0);
        for (const std::string& message : log.Messages()) {
            EXPECT_EQ(message.find("00112233"), std::string::npos) << message;
        }
    }
    // A value with only 62 digits, one with a non-hex pair, and one with a trailing extra value
    // are each refused.
    for (const std::string& bad : {digits.substr(2), digits.substr(0, 62) + "zz", digits + ",00"}) {
        sim::ScopedConfig config("[FIRMWARE]\nTIBootloaderPassword = " + bad + "\n");
        McuCameraWorld world(false, false);
        sim::LogCapture log;
        const std::string path = world.WriteImage(mcu_test::TIImage());
        KX_MCU_TYPE type;
        // The type is read before the bus log is cleared, so its traffic does not count.
        ASSERT_EQ(world.camera->GetMCUType(type), 0);
        world.bus->ClearMessages();
        EXPECT_EQ(world.camera->UpgradeSensorFW(path, nullptr), -1) << bad;
        EXPECT_EQ(world.camera->WriteIntrinsics(mcu_test::Calibration()), -1) << bad;
        EXPECT_FALSE(world.mcu->InBootloader());
        // Nothing went to extension-unit control 12, so no bootloader switch was requested.
        EXPECT_TRUE(world.Usb().Sent(12).empty());
        EXPECT_TRUE(log.Contains("TIBootloaderPassword in [FIRMWARE] of " + config.Folder() +
                                 "/KxConfig.conf must be 64 hexadecimal digits"))
            << bad;
        for (const std::string& message : log.Messages()) {
            EXPECT_EQ(message.find("00112233"), std::string::npos) << message;
        }
    }
}
