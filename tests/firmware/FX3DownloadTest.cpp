/*
 * Checks how KxUpgradeFX3FW and KxUpgradeFX3FWByIndex program FX3 devices on a simulated bus, for
 * the RAM, I2C EEPROM and SPI flash targets. Each test builds a fresh FX3World, adds boot-loader
 * or programmer devices, writes an image file and runs the download. It then inspects what the
 * world recorded: the control transfers, the virtual clock's sleeps, the progress callback values,
 * the log and the device contents. The helpers turn transfers into one-line shapes or into runs of
 * EEPROM traffic, so that whole sequences can be compared at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "firmware/KxFX3Download.h"
#include "sim/LogCapture.h"
#include "firmware/FX3TestWorld.h"

using fx3test::FX3World;
using fx3test::Shape;
using testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Short names for the three download targets, used both as arguments and as case values.
constexpr auto RAM = KX_FX3_FW_TARGET::FW_TARGET_RAM;
constexpr auto I2C = KX_FX3_FW_TARGET::FW_TARGET_I2C;
constexpr auto SPI = KX_FX3_FW_TARGET::FW_TARGET_SPI;

// Consecutive EEPROM transfers of one kind to one device, as "W0@0:1024" (write, device 0, from
// offset 0, 1,024 bytes); each run's offsets must follow one another.
std::vector<std::string> EepromRuns(const std::vector<sim::FakeUsb::Transfer>& transfers) {
    std::vector<std::string> runs;
    // A request of -1 means no run is open yet, so the first transfer always starts one and flush
    // adds nothing for an empty list.
    int request = -1;
    int device = -1;
    int first = 0;
    int bytes = 0;
    auto flush = [&] {
        if (request >= 0) {
            runs.push_back((request == 0xBA ? "W" : "R") + std::to_string(device) + "@" +
                           std::to_string(first) + ":" + std::to_string(bytes));
        }
    };
    for (const sim::FakeUsb::Transfer& t : transfers) {
        // The value field carries the device number, so a change of request or device closes the
        // run; a run's starting offset is taken as given.
        if (t.request != request || t.value != device) {
            flush();
            request = t.request;
            device = t.value;
            first = t.index;
            bytes = 0;
        }
        // Inside a run each transfer must start where the previous one ended; for example, pieces
        // at offsets 0 and 512, each 512 bytes long, make one run of 1,024 bytes.
        EXPECT_EQ(t.index, first + bytes) << Shape(t);
        bytes += t.length;
    }
    // The loop flushes only on a change, so the last open run is added here.
    flush();
    return runs;
}

// Copies size bytes starting at from; the caller must keep from + size within bytes, since the
// iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t size) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// Shapes as strings, so a transfer sequence can be matched with ElementsAre and read in a failure
// message.
std::vector<std::string> Shapes(const std::vector<sim::FakeUsb::Transfer>& transfers) {
    std::vector<std::string> shapes;
    for (const auto& t : transfers) {
        shapes.push_back(Shape(t));
    }
    return shapes;
}

}  // namespace

// The records go out in 2,048-byte pieces at advancing addresses, then the start request with the
// entry point, then request 0xB1 a tenth of a second later.
TEST(FX3Download, RamSendsRecordsStartAndClosingRequest) {
    FX3World world;
    auto fx3 = world.AddBootLoader();
    // The 5,000-byte record needs three pieces (2,048 + 2,048 + 904), and the 100-byte record
    // needs one.
    const std::vector<uint8_t> big = sim::PatternBytes(5000, 1);
    const std::vector<uint8_t> small = sim::PatternBytes(100, 2);
    const std::string path =
        world.WriteImage(sim::FX3Image({{0x40000000, big}, {0x40003000, small}}, 0x40000040));
    std::vector<int> progress;
    sim::LogCapture log;

    ASSERT_EQ(KxUpgradeFX3FW(RAM, path, [&](int p) { progress.push_back(p); }), 0);

    const auto transfers = world.usb.Transfers();
    // The value field holds the low 16 bits of the address and the index field holds the high 16
    // bits, so 0x40000800 shows as "0800 4000". The start request carries the entry point the same
    // way, with no data.
    EXPECT_THAT(Shapes(transfers), ElementsAre("40 a0 0000 4000 2048", "40 a0 0800 4000 2048",
                                               "40 a0 1000 4000 904", "40 a0 3000 4000 100",
                                               "40 a0 0040 4000 0", "40 b1 0000 0000 1"));
    // The closing request sends a single zero byte.
    EXPECT_EQ(transfers.back().data, std::vector<uint8_t>{0});
    EXPECT_EQ(transfers.back().timeout, 1000u);
    // Data transfers use a 5,000 ms timeout, while the closing request uses 1,000 ms.
    EXPECT_EQ(transfers.front().timeout, 5000u);
    // The only pause is the 100 ms between the start request and the closing request.
    EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>{100ms});
    EXPECT_EQ(fx3->Ram(0x40000000, 5000), big);
    EXPECT_EQ(fx3->Ram(0x40003000, 100), small);
    EXPECT_EQ(fx3->StartedEntry(), 0x40000040);
    EXPECT_TRUE(fx3->Closed());
    // 5,008 and 5,116 of 5,128 record bytes.
    EXPECT_EQ(progress, (std::vector<int>{96, 98, 100}));
    EXPECT_THAT(log.Texts(), ElementsAre("Found 1 device(s)", "Found device 0",
                                         "FX3 firmware programming completed"));
}

// The image is split over EEPROM devices of the size its control byte names, zero-padded to 64
// bytes; each device is read back right after it is written. A 128 KiB EEPROM answers as devices
// d and d + 4.
TEST(FX3Download, I2CSplitsTheImageOverEepromDevices) {
    struct Case {
        std::size_t size;
        uint8_t sizeIndex;
        std::vector<std::string> runs;
        std::vector<int> progress;
    };
    // In the 3,000-byte case, 1,024-byte devices take 1,024 + 1,024 + 960 bytes, where 960 is the
    // 3,000-byte image padded to 3,008. In the 200,000-byte case, 65,536-byte devices are filled
    // in the order 0, 4, 1, 5, and the last one takes 200,000 − 3 × 65,536 = 3,392 bytes.
    const Case cases[] = {
        {3000, 0,
         {"W0@0:1024", "R0@0:1024", "W1@0:1024", "R1@0:1024", "W2@0:960", "R2@0:960"},
         {0, 33, 67, 100}},
        {200000, 7,
         {"W0@0:65536", "R0@0:65536", "W4@0:65536", "R4@0:65536", "W1@0:65536", "R1@0:65536",
          "W5@0:3392", "R5@0:3392"},
         {0, 64, 100}},
        {2048, 6, {"W0@0:2048", "R0@0:2048"}, {0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FX3World world;
        auto fx3 = world.AddFX3(2, sim::SimFX3::Programmer());
        // The second argument goes into the image's control byte, which names the EEPROM size the
        // download splits by.
        const std::vector<uint8_t> image = sim::FX3ImageOfSize(c.size, c.sizeIndex);
        std::vector<int> progress;
        ASSERT_EQ(KxUpgradeFX3FW(I2C, world.WriteImage(image), [&](int p) { progress.push_back(p); }),
                  0);
        EXPECT_EQ(EepromRuns(world.TransfersOf({0xBA, 0xBB})), c.runs);
        EXPECT_EQ(progress, c.progress);
        // The devices hold the image byte for byte, the last one its zero padding.
        std::vector<uint8_t> padded = image;
        // Rounds the length up to a multiple of 64; for example, 3,000 becomes 3,008.
        padded.resize((image.size() + 63) / 64 * 64, 0);
        std::vector<uint8_t> stored;
        // Only write runs are gathered, and each contributes the first bytes of that device's
        // simulated EEPROM, in the order the devices were written.
        for (const std::string& run : c.runs) {
            if (run[0] == 'W') {
                // std::stoi stops at '@', so "0@0:1024" gives device 0.
                const int device = std::stoi(run.substr(1));
                const std::size_t bytes = std::stoul(run.substr(run.find(':') + 1));
                const std::vector<uint8_t>& eeprom = fx3->Eeprom(device);
                stored.insert(stored.end(), eeprom.begin(),
                              eeprom.begin() + static_cast<std::ptrdiff_t>(bytes));
            }
        }
        EXPECT_EQ(stored, padded);
        // The programmer query comes first; no programmer download.
        EXPECT_EQ(Shape(world.usb.Transfers().front()), "c0 b0 0000 0000 8");
        EXPECT_TRUE(world.TransfersOf({0xA0}).empty());
    }
}

// Every sector is erased and polled until idle (a second after every poll), then the image goes
// out page-addressed in 2,048-byte pieces, zero-padded to 256 bytes.
TEST(FX3Download, SpiErasesPollsAndWrites) {
    FX3World world;
    auto fx3 = world.AddFX3(2, sim::SimFX3::Programmer());
    // The flash reports busy for two status reads, so each erase is followed by three polls.
    fx3->BusyPolls(2);
    const std::vector<uint8_t> image = sim::FX3ImageOfSize(70000);
    std::vector<int> progress;
    sim::LogCapture log;
    ASSERT_EQ(KxUpgradeFX3FW(SPI, world.WriteImage(image), [&](int p) { progress.push_back(p); }),
              0);

    const auto erase = Shapes(world.TransfersOf({0xC4}));
    // Each of the two sectors gets one erase request (0x40) followed by three status reads (0xC0)
    // of one byte each.
    EXPECT_THAT(erase, ElementsAre("40 c4 0001 0000 0", "c0 c4 0000 0000 1", "c0 c4 0000 0000 1",
                                   "c0 c4 0000 0000 1", "40 c4 0001 0001 0", "c0 c4 0000 0000 1",
                                   "c0 c4 0000 0000 1", "c0 c4 0000 0000 1"));
    const auto writes = world.TransfersOf({0xC2});
    // 70,000 padded to 256 gives 70,144, which is 34 full pieces and a final one of 70,144 −
    // 69,632 = 512 bytes.
    ASSERT_EQ(writes.size(), 35u);  // 70,144 bytes
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Each 2,048-byte piece covers eight 256-byte pages, so piece i starts at page i × 8.
        EXPECT_EQ(writes[i].index, i * 8);
        EXPECT_EQ(writes[i].length, i + 1 < writes.size() ? 2048 : 70144 - 34 * 2048);
    }
    std::vector<uint8_t> expected = image;
    expected.resize(70144, 0);
    EXPECT_EQ(Slice(fx3->Flash(), 0, 70144), expected);
    EXPECT_EQ(fx3->Flash()[70144], 0xFF);  // beyond the image: erased, not written
    EXPECT_EQ(fx3->ErasedSectors(), (std::vector<int>{0, 1}));

    // Three one-second sleeps per erase, one after each poll, times two sectors, followed by the
    // 100 ms before the closing request.
    std::vector<KxClock::Duration> sleeps(6, 1s);
    sleeps.push_back(100ms);
    EXPECT_EQ(world.clock.Sleeps(), sleeps);
    // 0 and 15 over the erases, 32 to 99 over the writes, then 100.
    ASSERT_EQ(progress.size(), 2u + 35u + 1u);
    EXPECT_EQ(progress[0], 0);
    EXPECT_EQ(progress[1], 15);
    EXPECT_EQ(progress[2], 32);
    EXPECT_EQ(progress[36], 99);
    EXPECT_EQ(progress[37], 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// A boot loader first gets the flash programmer into its RAM; the programmer is looked for a
// second later on the same port (here it takes three searches to appear), and the image goes to
// it. The closing request still goes to the handle of the first enumeration, now gone.
TEST(FX3Download, ProgrammerDownloadAndReEnumeration) {
    FX3World world;
    // The device is missing from the next two listings after it re-enumerates, so it takes three
    // searches to find the programmer.
    auto fx3 = world.AddBootLoader(2, 2);
    const std::vector<uint8_t> image = sim::FX3ImageOfSize(2048, 6);
    testing::internal::CaptureStdout();
    // A null progress callback is accepted.
    ASSERT_EQ(KxUpgradeFX3FW(I2C, world.WriteImage(image), nullptr), 0);
    const std::string out = fx3test::Printed(testing::internal::GetCapturedStdout());

    EXPECT_EQ(fx3->GetState(), sim::SimFX3::State::Programmer);
    // This is the entry point of the programmer image that FX3World writes under CYUSB_ROOT.
    EXPECT_EQ(fx3->StartedEntry(), 0x40000100);
    EXPECT_EQ(Slice(fx3->Eeprom(0), 0, 2048), image);
    const auto transfers = world.usb.Transfers();
    ASSERT_GE(transfers.size(), 3u);
    EXPECT_EQ(Shape(transfers[0]), "c0 b0 0000 0000 8");
    EXPECT_EQ(transfers[0].result, LIBUSB_ERROR_PIPE);  // the boot loader does not know it
    EXPECT_EQ(transfers.back().request, 0xB1);
    EXPECT_EQ(transfers.back().result, LIBUSB_ERROR_NO_DEVICE);
    // The closing request goes to a different device address from the EEPROM writes, which were
    // sent to the re-enumerated programmer.
    EXPECT_NE(transfers.back().address, world.TransfersOf({0xBA}).front().address);
    // Three one-second searches, then the 100 ms pause before the closing request.
    EXPECT_EQ(world.clock.Sleeps(), (std::vector<KxClock::Duration>{1s, 1s, 1s, 100ms}));
    EXPECT_NE(out.find("Info: Current device is not the FX3 flash programmer\n"
                       "Info: Trying to download flash programmer to RAM\n"),
              std::string::npos);
    EXPECT_NE(out.find("Info: Found FX3 flash programmer\nInfo: Got handle to FX3 flash programmer\n"
                       "Info: Writing firmware image to I2C EEPROM\n"),
              std::string::npos);
}

// A device that already runs the programmer is written directly: no download, no search.
TEST(FX3Download, RunningProgrammerIsWrittenDirectly) {
    FX3World world;
    auto fx3 = world.AddFX3(2, sim::SimFX3::Programmer());
    ASSERT_EQ(KxUpgradeFX3FW(I2C, world.WriteImage(sim::FX3ImageOfSize(1024)), nullptr), 0);
    EXPECT_TRUE(world.TransfersOf({0xA0}).empty());
    // With no search, only the closing pause remains.
    EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>{100ms});
    // The one-byte closing request succeeds against a device that is still present.
    EXPECT_EQ(world.TransfersOf({0xB1}).front().result, 1);
    EXPECT_TRUE(fx3->Closed());
}

// Without the programmer image, or when it never shows up, nothing is written and the non-volatile
// downloads fail with -1.
TEST(FX3Download, ProgrammerMissingOrNeverFound) {
    {
        FX3World world;
        world.AddBootLoader();
        // Without this file the programmer cannot be downloaded, so neither the SPI nor the I2C
        // path can go on.
        std::filesystem::remove(world.images / "fx3_images/cyfxflashprog.img");
        testing::internal::CaptureStderr();
        EXPECT_EQ(KxUpgradeFX3FW(SPI, world.WriteImage(sim::FX3ImageOfSize(1024)), nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Failed to find cyfxflashprog.img file\n"
                  "Error: FX3 flash programmer not found\n");
        // Nothing reaches RAM, erase or flash write.
        EXPECT_TRUE(world.TransfersOf({0xA0, 0xC4, 0xC2}).empty());
    }
    {
        FX3World world;
        // The device stays absent for ten listings, more than the five one-second searches the
        // download makes.
        world.AddBootLoader(2, 10);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KxUpgradeFX3FW(I2C, world.WriteImage(sim::FX3ImageOfSize(1024)), nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Failed to get handle to flash programmer\n"
                  "Error: FX3 flash programmer not found\n");
        EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>(5, 1s));
        EXPECT_TRUE(world.TransfersOf({0xBA}).empty());
    }
    {
        // The programmer search looks only at the port of the device being programmed: another
        // programmer elsewhere on the bus is left alone.
        FX3World world;
        world.AddBootLoader(2, 10);
        // A programmer that is already running, on port 3.
        auto other = world.AddFX3(3, sim::SimFX3::Programmer());
        testing::internal::CaptureStderr();
        // Index 0 selects the boot loader on port 2; only a nonzero result is required here.
        EXPECT_NE(KxUpgradeFX3FWByIndex(0, I2C, world.WriteImage(sim::FX3ImageOfSize(1024)),
                                        nullptr),
                  0);
        // The captured error text is discarded and only cleared.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(world.TransfersOf({0xBA}).empty());
        EXPECT_FALSE(other->Closed());
    }
}

// The image is checked whole before anything is sent, for every target.
TEST(FX3Download, BrokenImagesAreRefusedBeforeAnyTransfer) {
    // Dropping the last 12 bytes removes the closing record.
    std::vector<uint8_t> noClosing = sim::FX3Image({{0x40000000, sim::PatternBytes(64)}});
    noClosing.resize(noClosing.size() - 12);
    std::vector<uint8_t> pastEnd = sim::FX3Image({{0x40000000, sim::PatternBytes(64)}});
    // The length word at offset 4 counts 32-bit words, so 1,000 claims 4,000 bytes in a 64-byte
    // image.
    sim::Put32(pastEnd, 4, 1000);  // 4,000 data bytes claimed
    std::vector<uint8_t> checksum = sim::FX3Image({{0x40000000, sim::PatternBytes(64)}});
    // Flipping one bit of the final checksum byte breaks the checksum.
    checksum.back() ^= 1;
    std::vector<uint8_t> noChecksum = sim::FX3Image({{0x40000000, sim::PatternBytes(64)}});
    // Dropping 4 bytes leaves the closing record without its checksum.
    noChecksum.resize(noChecksum.size() - 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int ram, i2c, spi;
    };
    // The expected code depends on the target. Only the RAM path reports a wrong checksum
    // separately, with -4; I2C always gives -2, and SPI always gives -3.
    const Case cases[] = {
        {"head only", {'C', 'Y', 0, 0xB0}, -2, -2, -3},
        {"no closing record", noClosing, -2, -2, -3},
        {"closing record without checksum", noChecksum, -2, -2, -3},
        {"record past the end", pastEnd, -2, -2, -3},
        {"wrong checksum", checksum, -4, -2, -3},
        {"too large", sim::FX3ImageOfSize(524292), -2, -2, -3},
    };
    for (const Case& c : cases) {
        for (auto [target, code] : {std::pair{RAM, c.ram}, {I2C, c.i2c}, {SPI, c.spi}}) {
            SCOPED_TRACE(std::string(c.name) + " to target " +
                         std::to_string(static_cast<int>(target)));
            FX3World world;
            world.AddBootLoader();
            testing::internal::CaptureStderr();
            EXPECT_EQ(KxUpgradeFX3FW(target, world.WriteImage(c.image), nullptr), code);
            testing::internal::GetCapturedStderr();
            // Not a single transfer is made, not even a query, so validation runs before any
            // device is touched.
            EXPECT_TRUE(world.usb.Transfers().empty());
        }
    }
}

// Checks read_firmware_image's return codes, its error text and its outputs, reading image files
// directly without a device.
TEST(FX3Download, ReadFirmwareImageCodes) {
    sim::TempDir dir;
    std::vector<uint8_t> image = sim::FX3ImageOfSize(64, 5);
    // Returns a copy of the good image with one byte replaced, so each case breaks exactly one
    // header check.
    auto variant = [&](std::size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = image;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> bytes;  // none: no file at all
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, -1, "Error: Failed to stat file "},
        {"too large", std::vector<uint8_t>(524289, 0), -2,
         "Error: File size exceeds maximum firmware image size\n"},
        {"no signature", variant(1, 'X'), -4, "Error: Image does not have 'CY' at start.\n"},
        {"no code", variant(2, 0x01), -5, "Error: Image does not contain executable code\n"},
        {"other type", variant(3, 0xB2), -6, "Error: Not a normal FW binary with checksum\n"},
        {"empty", std::vector<uint8_t>{}, -4, "Error: Image does not have 'CY' at start.\n"},
        {"good", image, 0, ""},
    };
    // The buffer is sized for the largest image accepted.
    std::vector<uint8_t> buffer(kFX3MaxImageSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.bytes) {
            sim::WriteBytes(path, *c.bytes);
        }
        int eepromSize = -1;
        int size = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_firmware_image(path, buffer.data(), &eepromSize, &size), c.code);
        // rfind(message, 0) == 0 means the error text begins with the message. This leaves room
        // for the path after "Failed to stat file".
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(c.message, 0), 0u);
        if (c.code == 0) {
            // Size index 5 in the control byte gives a 32,768-byte EEPROM.
            EXPECT_EQ(eepromSize, 32768);
            EXPECT_EQ(size, 64);
            EXPECT_EQ(Slice(buffer, 0, 64), image);
        }
    }
    testing::internal::CaptureStderr();
    // A directory is reported as not found, with -3, and null output pointers are accepted on that
    // path.
    EXPECT_EQ(read_firmware_image(dir.Path(), buffer.data(), nullptr, nullptr), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: File not found\n");
}

// A failed or short transfer of each kind fails the download with its routine's code.
TEST(FX3Download, TransferFailuresGiveTheRoutinesCodes) {
    struct Case {
        const char* name;
        KX_FX3_FW_TARGET target;
        uint8_t requestType, request;
        int nth, result;
        int code;
    };
    const Case cases[] = {
        {"short RAM write", RAM, 0x40, 0xA0, 2, 100, -3},
        {"failed RAM write", RAM, 0x40, 0xA0, 1, LIBUSB_ERROR_IO, -3},
        {"short EEPROM write", I2C, 0x40, 0xBA, 1, 10, -4},
        {"failed EEPROM read", I2C, 0xC0, 0xBB, 1, LIBUSB_ERROR_TIMEOUT, -3},
        {"EEPROM reads other data", I2C, 0xC0, 0xBB, 1, 1024, -3},
        {"failed erase", SPI, 0x40, 0xC4, 1, LIBUSB_ERROR_IO, -4},
        {"empty status", SPI, 0xC0, 0xC4, 1, 0, -4},
        {"short flash write", SPI, 0x40, 0xC2, 1, 2047, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FX3World world;
        // The RAM cases use a boot loader, and the others use a device already running the
        // programmer, so no programmer download comes first.
        world.AddFX3(2, c.target == RAM ? sim::SimFX3(world.programmerImage)
                                        : sim::SimFX3::Programmer());
        world.usb.FailTransfer(c.requestType, c.request, c.nth, c.result);
        sim::LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(KxUpgradeFX3FW(c.target, world.WriteImage(sim::FX3ImageOfSize(4096)), nullptr),
                  c.code);
        testing::internal::GetCapturedStderr();
        // After a failure the closing request is never sent.
        EXPECT_TRUE(world.TransfersOf({0xB1}).empty());
        EXPECT_TRUE(log.Contains("Error: FX3 firmware programming failed"));
        EXPECT_TRUE(log.Contains(
            "Error: Firmware download failed unexpectedly with error code: -1 (unknown error)"));
    }
    {
        SCOPED_TRACE("flash busy for ten polls");
        FX3World world;
        // Ten busy polls exceed the status-read limit, so the erase times out after ten one-second
        // waits.
        world.AddFX3(2, sim::SimFX3::Programmer())->BusyPolls(10);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KxUpgradeFX3FW(SPI, world.WriteImage(sim::FX3ImageOfSize(4096)), nullptr), -4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Timed out on SPI status read\nError: Failed to erase SPI flash\n");
        EXPECT_EQ(world.clock.Sleeps(), std::vector<KxClock::Duration>(10, 1s));
    }
}
