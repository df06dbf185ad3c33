// The AP1302 cameras' boot-data upgrade and product check, through the interface functions on a
// QLI camera over the simulated extension unit, its AP1302 and its boot-data EEPROM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxQLICamera.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

using Bytes = std::vector<uint8_t>;
using R = KX_UPGRADE_RESULT;

// Size of one boot-data EEPROM bank. The image spans two banks: an offset below kBank goes to
// device 0x54 at the same offset, and any higher offset goes to 0x55 at offset % kBank. Two banks
// give the 131072-byte limit that the oversize failure case reports.
constexpr std::size_t kBank = 0x10000;
// kUidBytes is kUid read two hex digits at a time, so "01" gives 0x01 and "AB" gives 0xAB. The
// tests expect exactly these 16 bytes at EEPROM offsets 5 to 20 once the identifier has been
// stamped.
constexpr const char* kUid = "0123456789ABCDEF0123456789ABCDEF";
const Bytes kUidBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A QLI camera whose sensor identifier can be stated by the test instead of read from the
// sensor, so the EEPROM sees only the upgrade's own transfers.
class UidQLICamera : public KxQLICamera {
public:
    using KxQLICamera::KxQLICamera;
    // When set, GetSensorUniqueID returns this text and does not touch the sensor. When empty, the
    // camera performs its own read.
    std::optional<std::string> uid;
    // Checked before uid, so a failing read wins even while uid holds a value.
    bool uidFails = false;

    // Sets out only on success. The -1 path leaves the caller's string as it was.
    int GetSensorUniqueID(std::string& out) override {
        if (uidFails) {
            return -1;
        }
        if (uid) {
            out = *uid;
            return 0;
        }
        return KxQLICamera::GetSensorUniqueID(out);
    }
};

// An image whose first byte is the header version; the rest a pattern that differs per block.
Bytes Image(std::size_t size, uint8_t version = 0) {
    // i / 128 adds one per 128-byte block, so blocks 256 bytes apart still differ even though i *
    // 7 wraps every 256 bytes. For example, byte 0 is 3 while byte 256 is (1792 + 2 + 3) mod 256 =
    // 5.
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + i / 128 + 3);
    }
    // Guards the empty image used by the empty-file case, which has no byte 0 to overwrite.
    if (size > 0) {
        image[0] = version;
    }
    return image;
}

// Public: the failure tables arrange their worlds from lambdas.
class ZEPIFirmwareUpgrade : public ::testing::Test {
public:
    // Builds a simulated ZEPI camera with a QLI-AR0234 card and wraps its record in UidQLICamera.
    // It keeps two handles to the same object: camera for the Kx interface functions and qli for
    // the test-only fields. Open must succeed, and Clear then discards the traffic Open caused.
    ZEPIFirmwareUpgrade()
        : world(sim::AddMakerUsbCamera(
              system, sim::MakerUsbCamera()
                          .ProductType(KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPI)
                          .Chips(false, true, true)
                          .Card("QLI-AR0234")
                          .Ids(0x2b03, 0x0234))),
          qli(std::make_shared<UidQLICamera>(world.record)),
          camera(qli) {
        EXPECT_EQ(camera->Open(), 0);
        Clear();
    }

    // Tests call this after arranging files and faults and just before the call under test. Every
    // recorded bus message, ISP access, EEPROM access and sleep checked afterwards therefore
    // belongs to that call alone.
    void Clear() {
        world.node->ClearRecords();
        world.bus->ClearMessages();
        world.ap1302->ClearAccesses();
        world.eepromLow->ClearAccesses();
        world.eepromHigh->ClearAccesses();
        clock.ClearSleeps();
    }

    // The counter gives each call a new name (fw0.bin, fw1.bin, ...), so a loop never overwrites a
    // file from an earlier case. The stream is a temporary, so it is flushed and closed at the end
    // of the write statement, before the path is returned.
    std::string File(const Bytes& bytes) {
        const std::string path = dir / ("fw" + std::to_string(files++) + ".bin");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The data writes that reached the EEPROM banks, in order: device, register, bytes.
    struct EepromWrite {
        // The EEPROM bank's bus address, either 0x54 or 0x55.
        uint8_t device;
        // Register offset within the bank, taken from the first two message bytes with the high
        // byte first.
        uint32_t reg;
        // The payload that follows the two register bytes.
        Bytes bytes;
        // Defaulted equality lets whole writes be compared and printed in assertions.
        bool operator==(const EepromWrite&) const = default;
    };
    // Only acknowledged writes to the two banks with more than two bytes are kept. A write of two
    // bytes or fewer carries a register address and no data. For example, bytes {0x00, 0x80, d...}
    // to 0x54 become {0x54, 0x0080, {d...}}.
    std::vector<EepromWrite> EepromWrites() const {
        std::vector<EepromWrite> writes;
        for (const auto& message : world.bus->Messages()) {
            if (!message.read && message.acknowledged && message.bytes.size() > 2 &&
                (message.address == 0x54 || message.address == 0x55)) {
                writes.push_back({message.address,
                                  uint32_t(message.bytes[0]) << 8 | message.bytes[1],
                                  Bytes(message.bytes.begin() + 2, message.bytes.end())});
            }
        }
        return writes;
    }

    // The EEPROM writes that did not begin at a multiple of 128: the header stamping.
    std::vector<EepromWrite> HeaderWrites() const {
        std::vector<EepromWrite> writes;
        for (const EepromWrite& write : EepromWrites()) {
            if (write.reg % 128 != 0) {
                writes.push_back(write);
            }
        }
        return writes;
    }

    // Without a progress vector this passes an empty std::function. Otherwise each reported
    // percentage is appended in the order it arrives.
    int Upgrade(const std::string& path, std::vector<int>* progress = nullptr) {
        std::function<void(int)> callback;
        if (progress != nullptr) {
            callback = [progress](int percent) { progress->push_back(percent); };
        }
        return KxUpgradeSensorFW(camera, path, callback);
    }

    // Members are built in declaration order, which the constructor's initializer list relies on.
    // world needs system, qli needs world.record, and camera needs qli. noUdevadm, clock and dir
    // already exist when world is built and the camera is opened.
    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::VirtualClock clock;
    sim::TempDir dir;
    // Numbers the files File writes; it only grows.
    int files = 0;
    sim::MakerUsbCameraWorld world;
    std::shared_ptr<UidQLICamera> qli;
    std::shared_ptr<KxCamera> camera;
};

// ---------------------------------------------------------------------------------------------
// Boot-data upgrade
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPIFirmwareUpgrade, ErasesBothBanksThenWritesTheImageBlockByBlock) {
    struct Case {
        std::size_t size;
        // Expected callback values; the cases crossing a bank boundary are too long to list.
        std::vector<int> progress;  // empty: only the count and the last value are checked
    };
    // 300 bytes makes blocks of 128, 128 and 44, and ends at 100. 384 bytes makes three full
    // blocks and ends at 99. kBank + 128 puts one block into the second bank. 2 * kBank fills both
    // banks exactly.
    const Case cases[] = {
        {300, {33, 66, 100}},
        {384, {33, 66, 99}},
        {kBank + 128, {}},
        {2 * kBank, {}},
    };
    // The fixture and its EEPROM contents persist across cases, so the leftovers are seeded again
    // every time before Clear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Leftovers of an older image beyond the new one must not survive.
        world.eepromLow->SetBytes(0xFF00, {0x5A, 0x5A});
        world.eepromHigh->SetBytes(0x8000, {0x5A});
        // Version 0 is not 3, so the header is not stamped and only erase and block writes appear.
        const Bytes image = Image(c.size);  // version 0: no header stamping
        const std::string path = File(image);
        Clear();
        std::vector<int> progress;
        ASSERT_EQ(Upgrade(path, &progress), int(R::KX_UPGRADE_SUCCESS));

        const std::vector<EepromWrite> writes = EepromWrites();
        // Rounds up to whole blocks: 300 gives 3, kBank + 128 gives 513, and 2 * kBank gives 1024.
        const std::size_t blocks = (c.size + 127) / 128;
        // Both banks are erased completely whatever the image size: 512 blocks of 128 bytes each,
        // 1024 writes in all, before the image's own blocks.
        ASSERT_EQ(writes.size(), 1024 + blocks);
        for (std::size_t i = 0; i < 1024; ++i) {
            // The first 512 erase writes go to 0x54 and the rest to 0x55, each at (i % 512) * 128.
            // For example, i = 513 is 0x55 at register 128, filled with 0xFF.
            const EepromWrite erase{uint8_t(i < 512 ? 0x54 : 0x55), uint32_t((i % 512) * 128),
                                    Bytes(128, 0xFF)};
            ASSERT_EQ(writes[i], erase) << "erase write " << i;
        }
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::size_t offset = block * 128;
            // Only the last block may be short. For 300 bytes, block 2 starts at 256 and carries
            // 44 bytes.
            const std::size_t length = std::min<std::size_t>(128, c.size - offset);
            // Offset 65536, the first block of kBank + 128, maps to 0x55 register 0.
            const EepromWrite expected{
                uint8_t(offset < kBank ? 0x54 : 0x55), uint32_t(offset % kBank),
                Bytes(image.begin() + offset, image.begin() + offset + length)};
            ASSERT_EQ(writes[1024 + block], expected) << "block " << block;
        }
        if (!c.progress.empty()) {
            EXPECT_EQ(progress, c.progress);
        }
        // Exactly one report per block, never decreasing.
        EXPECT_EQ(progress.size(), blocks);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // The final value is 100 only when the last block is partial. An image of whole blocks
        // ends at 99, as the 384-byte case lists.
        EXPECT_EQ(progress.back(), c.size % 128 == 0 ? 99 : 100);

        // What the ISP will boot from: the image, then erased cells.
        const std::size_t low = std::min(c.size, kBank);
        EXPECT_EQ(world.eepromLow->Bytes(0, low), Bytes(image.begin(), image.begin() + low));
        // A leftover survives only as the erased value 0xFF. Images reaching past 0xFF00 replace
        // it with their own bytes.
        EXPECT_EQ(world.eepromLow->Bytes(0xFF00, 2),
                  c.size > 0xFF00 ? Bytes(image.begin() + 0xFF00, image.begin() + 0xFF02)
                                  : Bytes(2, 0xFF));
        // Only the 2 * kBank case reaches 0x8000 of the second bank. Every other case must read
        // back the erased 0xFF there.
        EXPECT_EQ(world.eepromHigh->Bytes(0x8000, 1),
                  c.size > kBank + 0x8000 ? Bytes{image[kBank + 0x8000]} : Bytes{0xFF});
        if (c.size > kBank) {
            EXPECT_EQ(world.eepromHigh->Bytes(0, c.size - kBank),
                      Bytes(image.begin() + kBank, image.end()));
        }
        // No pause anywhere between the erase and the download.
        EXPECT_TRUE(clock.Sleeps().empty());
    }
}

// Covers both the interface function and the camera's member, each given no callable. Invoking an
// empty std::function throws std::bad_function_call, so success on both paths shows the absent
// callback is skipped.
TEST_F(ZEPIFirmwareUpgrade, AnEmptyProgressCallbackIsNotCalled) {
    const std::string path = File(Image(300));
    EXPECT_EQ(KxUpgradeSensorFW(camera, path, nullptr), int(R::KX_UPGRADE_SUCCESS));
    EXPECT_EQ(qli->UpgradeSensorFW(path, std::function<void(int)>{}), int(R::KX_UPGRADE_SUCCESS));
}

// A version-3 header whose bytes 0-100, once the identifier is stamped, sum to 0x1234. The stale
// fixed checksum and byte 122 differ from what belongs in the sums, so using either shows.
Bytes Version3Image() {
    // The identifier goes at 5 to 20 and stale values at 101 to 102. Byte 122 is set to 0x77 and
    // lies outside both sums, so a sum that includes it comes out wrong.
    Bytes image = Image(300, 3);
    std::copy(kUidBytes.begin(), kUidBytes.end(), image.begin() + 5);
    image[101] = 0xAA;
    image[102] = 0xBB;
    image[122] = 0x77;
    // Sums bytes 0 to 100, identifier included, as the fixed checksum does.
    unsigned sum = 0;
    for (std::size_t i = 0; i <= 100; ++i) {
        sum += image[i];
    }
    // Move the difference into the product-name bytes 21-100 (none of them is the version).
    int difference = 0x1234 - static_cast<int>(sum);
    for (std::size_t i = 21; difference != 0 && i <= 100; ++i) {
        const int step = std::clamp(difference, -int(image[i]), 255 - int(image[i]));
        image[i] = static_cast<uint8_t>(image[i] + step);
        difference -= step;
    }
    return image;
}

// Zeroing the file's identifier bytes means the 0x1234 sum holds only if the sensor's identifier
// replaces them before the sums are taken.
TEST_F(ZEPIFirmwareUpgrade, StampsTheSensorIdentifierAndBothChecksums) {
    Bytes image = Version3Image();
    // Stale identifier bytes in the file: the sensor's own replace them before the sums.
    std::fill(image.begin() + 5, image.begin() + 21, uint8_t{0});
    qli->uid = kUid;
    const std::string path = File(image);
    Clear();
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    ASSERT_EQ(Upgrade(path), int(R::KX_UPGRADE_SUCCESS));

    std::vector<EepromWrite> expected;
    // Eight two-byte writes at 5, 7, ... 19, each carrying the next pair of identifier bytes.
    for (uint32_t j = 0; j < 8; ++j) {
        expected.push_back({0x54, 5 + 2 * j, Bytes{kUidBytes[2 * j], kUidBytes[2 * j + 1]}});
    }
    // The total covers the fixed checksum's value and its two stored bytes (0x34 + 0x12) plus
    // bytes 103 to 121. Byte 122 is excluded.
    unsigned total = 0x1234 + 0x34 + 0x12;
    for (std::size_t i = 103; i <= 121; ++i) {
        total += image[i];
    }
    // Both checksums are stored low byte first, so 0x1234 is written as 0x34, 0x12.
    expected.push_back({0x54, 101, Bytes{0x34, 0x12}});
    expected.push_back({0x54, 123, Bytes{uint8_t(total), uint8_t(total >> 8)}});
    EXPECT_EQ(HeaderWrites(), expected);
    EXPECT_EQ(world.eepromLow->Bytes(5, 16), kUidBytes);
    // The identifier settles a second before the header is read back for the sums.
    EXPECT_THAT(clock.Sleeps(), ElementsAre(1s));
    EXPECT_TRUE(log.Contains("Get Unique Sensor ID: 0123456789ABCDEF0123456789ABCDEF"));
    // The header's identifier bytes are logged in decimal: 0x23 is 35 and 0xAB is 171.
    EXPECT_TRUE(
        log.Contains("Get Header Fuse ID: 1 35 69 103 137 171 205 239 1 35 69 103 137 171 205"));
    EXPECT_TRUE(log.Contains("Fixed Checksum: 0x1234"));
    EXPECT_TRUE(log.Contains("DownloadBootdata Completed."));
}

// Leaves uid unset, so the camera's own GetSensorUniqueID runs against the simulated sensor at
// 0x20.
TEST_F(ZEPIFirmwareUpgrade, TheIdentifierComesFromTheSensorBehindTheIsp) {
    // A fresh image carries no checksum yet, so the camera reads the sensor's fuse words.
    auto sensor = world.ap1302->AddSensor(0x20, 0x0A56);
    // Each word packs two identifier bytes high byte first, placed so that reading the registers
    // from 0x380E down to 0x3800 gives kUidBytes.
    const uint16_t words[8] = {0xCDEF, 0x89AB, 0x4567, 0x0123, 0xCDEF, 0x89AB, 0x4567, 0x0123};
    for (uint32_t i = 0; i < 8; ++i) {
        sensor->SetWord(0x3800 + 2 * i, words[i]);
    }
    Bytes image = Image(300, 3);
    // 0xFF in both fixed-checksum bytes is what the comment above calls no checksum yet.
    image[101] = 0xFF;
    image[102] = 0xFF;
    const std::string path = File(image);
    Clear();
    ASSERT_EQ(Upgrade(path), int(R::KX_UPGRADE_SUCCESS));
    EXPECT_EQ(world.eepromLow->Bytes(5, 16), kUidBytes);
    // The header agrees with itself afterwards.
    const Bytes header = world.eepromLow->Bytes(0, 125);
    unsigned fixed = 0;
    for (std::size_t i = 0; i <= 100; ++i) {
        fixed += header[i];
    }
    unsigned total = fixed + header[101] + header[102];
    for (std::size_t i = 103; i <= 121; ++i) {
        total += header[i];
    }
    // The stored values are expected modulo 0xFFFF, low byte first.
    EXPECT_EQ(header[101] | header[102] << 8, int(fixed % 0xFFFF));
    EXPECT_EQ(header[123] | header[124] << 8, int(total % 0xFFFF));
    // Only the last sleep is checked; the sensor read may add earlier ones.
    EXPECT_EQ(clock.Sleeps().back(), 1s);
}

// Neither version 2 nor 0xFF is stamped, even with an identifier available. There are no header
// writes and no one-second wait.
TEST_F(ZEPIFirmwareUpgrade, AHeaderOtherThanVersion3IsLeftAsWritten) {
    for (uint8_t version : {uint8_t{2}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int(version));
        qli->uid = kUid;
        const std::string path = File(Image(384, version));
        Clear();
        ASSERT_EQ(Upgrade(path), int(R::KX_UPGRADE_SUCCESS));
        EXPECT_TRUE(HeaderWrites().empty());
        EXPECT_TRUE(clock.Sleeps().empty());
    }
}

// Each case builds its file and faults through arrange, and the loop runs the upgrade and checks
// the result code and log lines. It also checks whether the bus was touched at all and how many
// header writes were acknowledged.
TEST_F(ZEPIFirmwareUpgrade, EachFailureHasItsResultAndMessage) {
    // Error lines raised after the erase has begun must contain this text. Invalid-file and erase
    // failures must not.
    constexpr const char* kIncomplete = "The boot data is incomplete";
    struct Case {
        std::string name;
        std::function<std::string(ZEPIFirmwareUpgrade&)> arrange;  // gives the file's path
        R result;
        std::string error;  // "": no error line
        // True when any bus message was recorded. Every file problem is caught before the EEPROM
        // is touched.
        bool touched;       // the EEPROM saw writes
        std::string warning = "";
        // 10 is eight identifier words plus two checksums. It is checked only for success and
        // other-error results.
        int headerWrites = 10;
    };
    // Captured by reference in the lambdas below; it lives as long as the cases that use it.
    auto v3 = [](ZEPIFirmwareUpgrade& t) { return t.File(Version3Image()); };
    const Case cases[] = {
        {"missing file", [](ZEPIFirmwareUpgrade& t) { return t.dir / "absent.bin"; },
         R::KX_UPGRADE_INVALID_FIRMWARE, "Failed to open firmware file", false},
        {"directory", [](ZEPIFirmwareUpgrade& t) { return t.dir.Path(); },
         R::KX_UPGRADE_INVALID_FIRMWARE, "Failed to open firmware file", false},
        {"empty file", [](ZEPIFirmwareUpgrade& t) { return t.File({}); },
         R::KX_UPGRADE_INVALID_FIRMWARE, "Firmware file is empty (0 bytes)", false},
        {"larger than the EEPROM",
         [](ZEPIFirmwareUpgrade& t) { return t.File(Image(2 * kBank + 1)); },
         R::KX_UPGRADE_INVALID_FIRMWARE,
         "Firmware file of 131073 bytes is larger than the 131072-byte boot-data EEPROM", false},
        {"erase, first bank",
         [](ZEPIFirmwareUpgrade& t) {
             // The third write to the first bank fails, inside its 512 erase writes.
             t.world.eepromLow->FailWriteNumber(3);
             return t.File(Image(300));
         },
         R::KX_UPGRADE_ERASE_FAIL, "Failed to clean sensor.", true},
        {"erase, second bank",
         [](ZEPIFirmwareUpgrade& t) {
             // The 512th write to the second bank fails, which is its last erase write.
             t.world.eepromHigh->FailWriteNumber(512);
             return t.File(Image(300));
         },
         R::KX_UPGRADE_ERASE_FAIL, "Failed to clean sensor.", true},
        {"download, first bank",
         [](ZEPIFirmwareUpgrade& t) {
             // Write 514 to the first bank is the second download block (512 erase writes, then
             // blocks 0 and 1), which is offset 0x0080.
             t.world.eepromLow->FailWriteNumber(512 + 2);
             return t.File(Image(300));
         },
         R::KX_UPGRADE_PROGRAM_FAIL, "Failed to write boot data at 0x54:0x0080.", true},
        {"download, second bank",
         [](ZEPIFirmwareUpgrade& t) {
             // Write 513 to the second bank is its first download block, offset kBank of a kBank +
             // 128 image, reported as 0x55:0x0000.
             t.world.eepromHigh->FailWriteNumber(512 + 1);
             return t.File(Image(kBank + 128));
         },
         R::KX_UPGRADE_PROGRAM_FAIL, "Failed to write boot data at 0x55:0x0000.", true},
        {"header version read",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The first read of the first bank fails, before any header write.
             t.world.eepromLow->FailReadNumber(1);
             return v3(t);
         },
         R::KX_UPGRADE_OTHER_ERROR, "Failed to read the boot-data header version.", true, "", 0},
        {"header read",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The second read fails after all eight identifier words are stamped, so eight header
             // writes are expected.
             t.world.eepromLow->FailReadNumber(2);
             return v3(t);
         },
         R::KX_UPGRADE_OTHER_ERROR, "GetBootdataHeaderV3 Fail!", true, "", 8},
        {"checksum read",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The third read fails, again after the eight identifier writes.
             t.world.eepromLow->FailReadNumber(3);
             return v3(t);
         },
         R::KX_UPGRADE_OTHER_ERROR, "Failed to read the boot-data header for its checksums.", true,
         "", 8},
        {"fixed checksum write",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The failing write is not acknowledged, so it is left out of the eight counted.
             t.world.eepromLow->FailWritesAt(101);
             return v3(t);
         },
         R::KX_UPGRADE_OTHER_ERROR, "Failed to write the fixed checksum.", true, "", 8},
        {"total checksum write",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The identifier words and the fixed checksum are acknowledged, giving nine writes.
             t.world.eepromLow->FailWritesAt(123);
             return v3(t);
         },
         R::KX_UPGRADE_OTHER_ERROR, "Failed to write the total checksum.", true, "", 9},
        {"identifier read",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // An identifier failure only warns. The upgrade succeeds and only the two checksums
             // are written.
             t.qli->uidFails = true;
             return v3(t);
         },
         R::KX_UPGRADE_SUCCESS, "", true, "Get Unique Sensor ID Fail!", 2},
        {"identifier read, no sensor behind the ISP",
         [](ZEPIFirmwareUpgrade& t) {
             // The camera's own read: no checksum in the header yet, and no sensor answers.
             t.qli->uid.reset();
             Bytes image = Version3Image();
             image[101] = 0xFF;
             image[102] = 0xFF;
             return t.File(image);
         },
         R::KX_UPGRADE_SUCCESS, "", true, "Get Unique Sensor ID Fail!", 2},
        {"identifier not hexadecimal",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The final 'G' is not a hex digit; this too must end in a warning rather than an
             // error.
             t.qli->uid = "0123456789ABCDEF0123456789ABCDEG";
             return v3(t);
         },
         R::KX_UPGRADE_SUCCESS, "", true, "Get Unique Sensor ID Fail!", 2},
        {"identifier too short",
         [&v3](ZEPIFirmwareUpgrade& t) {
             t.qli->uid = "0123";
             return v3(t);
         },
         R::KX_UPGRADE_SUCCESS, "", true, "Get Unique Sensor ID Fail!", 2},
        {"identifier word write",
         [&v3](ZEPIFirmwareUpgrade& t) {
             // The failed write at 5 is unacknowledged and not counted, so nine acknowledged
             // header writes remain.
             t.world.eepromLow->FailWritesAt(5);
             return v3(t);
         },
         R::KX_UPGRADE_SUCCESS, "", true, "Write Unique Sensor ID Fail!", 9},
    };
    // The fixture is shared by all cases, so the identifier settings are restored here and the
    // injected faults are cleared at the end of each iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qli->uid = kUid;
        qli->uidFails = false;
        const std::string path = c.arrange(*this);
        // Clear comes after arrange, so File's work and fault setup are not mistaken for the
        // upgrade's traffic.
        Clear();
        sim::LogCapture log;
        EXPECT_EQ(Upgrade(path), int(c.result));
        // The upgrader's own lines; the tunnel, the file opener and the camera's identifier read
        // report their failures themselves.
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        for (const auto& entry : log.Entries()) {
            // Skips lines whose messages start with these prefixes, so only the upgrader's own
            // error and warning lines are counted.
            if (entry.message.rfind("UVC: Generic I2C", 0) == 0 ||
                entry.message.rfind("[KxInputFile]", 0) == 0 ||
                entry.message.rfind("QLI-AR0234: GetSensorUniqueID", 0) == 0) {
                continue;
            }
            if (entry.level == KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR) {
                errors.push_back(entry.message);
            } else if (entry.level == KX_LOG_LEVEL::KX_LOG_LEVEL_WARN) {
                warnings.push_back(entry.message);
            }
        }
        if (c.error.empty()) {
            EXPECT_THAT(errors, testing::IsEmpty());
        } else {
            ASSERT_THAT(errors, ElementsAre(HasSubstr(c.error)));
            // True for program and other-error failures, which happen after the banks have been
            // erased.
            const bool afterErase =
                c.result != R::KX_UPGRADE_INVALID_FIRMWARE && c.result != R::KX_UPGRADE_ERASE_FAIL;
            EXPECT_EQ(errors[0].find(kIncomplete) != std::string::npos, afterErase);
        }
        if (c.warning.empty()) {
            EXPECT_THAT(warnings, testing::IsEmpty());
        } else {
            EXPECT_THAT(warnings, ElementsAre(HasSubstr(c.warning)));
        }
        EXPECT_EQ(!world.bus->Messages().empty(), c.touched);
        if (c.result == R::KX_UPGRADE_SUCCESS || c.result == R::KX_UPGRADE_OTHER_ERROR) {
            EXPECT_EQ(HeaderWrites().size(), std::size_t(c.headerWrites));
        }
        // Turns off every fault this table can inject, so the next case starts from a healthy
        // simulation.
        world.eepromLow->FailWriteNumber(0);
        world.eepromHigh->FailWriteNumber(0);
        world.eepromLow->FailReadNumber(0);
        world.eepromLow->FailWritesAt(101, false);
        world.eepromLow->FailWritesAt(123, false);
        world.eepromLow->FailWritesAt(5, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Product check
// ---------------------------------------------------------------------------------------------

TEST_F(ZEPIFirmwareUpgrade, ABootedIspNamesTheProductThroughItsOwnSensorTransactions) {
    struct Case {
        // Bus address of the only sensor behind the ISP in this case.
        uint8_t address;
        uint16_t chipId;
        // Value placed in the sensor's 0x31FE register.
        uint16_t customerId;
        int result;
        std::string name;
        std::string color;
    };
    // 0x7777 is no known customer identifier and still yields colour "C". An unknown chip returns
    // -1 and leaves both outputs as "keep".
    const Case cases[] = {
        {0x20, 0x0A56, 0x0412, 0, "ZEPI-AR0234", "C"},
        {0x6E, 0x0356, 0x0432, 0, "ZEPI-AR0144", "M"},
        {0x6C, 0x2557, 0x7777, 0, "ZEPI-AR0821", "C"},  // unknown customer: colour
        {0x20, 0x1234, 0x0412, -1, "keep", "keep"},     // unknown chip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        // Removes every sensor added by earlier cases, so only this case's sensor answers.
        world.ap1302->SensorBus().Detach(0x20);
        world.ap1302->SensorBus().Detach(0x6C);
        world.ap1302->SensorBus().Detach(0x6E);
        world.ap1302->AddSensor(c.address, c.chipId)->SetWord(0x31FE, c.customerId);
        // With the booted stage set, the check expects no restart, no window writes and no sleeps.
        world.ap1302->SetWord(sim::SimAP1302::kBootDataStage, sim::SimAP1302::kBooted);
        Clear();
        std::string name = "keep";
        std::string color = "keep";
        sim::LogCapture log;
        EXPECT_EQ(KxCheckProduct(camera, name, color), c.result);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(log.Contains("Unknown sensor chip"), c.result != 0);
        // Only the ISP's transaction engine was used: no bring-up, no window.
        for (const auto& access : world.ap1302->Accesses()) {
            if (access.write) {
                EXPECT_TRUE(access.reg >= 0x60A0 && access.reg <= 0x60AC) << access.reg;
            }
        }
        // Nothing was sent on selector 9, unlike the unbooted path, which sends 0x00 then 0x01
        // there.
        EXPECT_TRUE(world.Sent(9).empty());
        EXPECT_TRUE(clock.Sleeps().empty());
    }
}

// The window sequence that reads `reg` of the sensor at `address`; `answers` adds the second phase.
std::vector<std::pair<uint32_t, Bytes>> WindowRead(uint8_t address, uint16_t reg, bool answers) {
    std::vector<std::pair<uint32_t, Bytes>> writes = {
        {0xE008, {0, 0, 0, address}},
        {0xE004, {0, 0, 0, 8}},
        {0xE00C, {0, 0, uint8_t(reg >> 8), uint8_t(reg)}},
        {0xE000, {0, 0, 0, 1}},
    };
    if (answers) {
        writes.push_back({0xE004, {0, 0, 0, 1}});
        writes.push_back({0xE000, {0, 0, 0, 1}});
    }
    return writes;
}

// Boot-data stage 0x0001 is not the booted value, so the check first brings the ISP up and then
// reads sensors through the 0xE0xx window.
TEST_F(ZEPIFirmwareUpgrade, AnIspWithoutBootDataIsBroughtUpAndReadThroughItsWindow) {
    world.ap1302->AddSensor(0x6C, 0x0153)->SetWord(0x31FE, 0x00A1);
    world.ap1302->SetWord(sim::SimAP1302::kBootDataStage, 0x0001);
    Clear();
    std::string name;
    std::string color;
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    ASSERT_EQ(KxCheckProduct(camera, name, color), 0);
    EXPECT_EQ(name, "ZEPI-AR1335");
    EXPECT_EQ(color, "M");

    // The bring-up writes in exact order, including the 0xF038 selections before each group.
    std::vector<std::pair<uint32_t, Bytes>> expected = {
        {0xF05A, {0x00, 0x14}},
        {0xF038, {0x00, 0x20, 0x00, 0x00}},
        {0xE008, {0x00, 0x00, 0x07, 0x8F}},
        {0xF038, {0x00, 0x2B, 0x00, 0x00}},
        {0xE020, {0x04, 0x40, 0x02, 0x01}},
        {0xF038, {0x00, 0x2A, 0x00, 0x00}},
        {0xE000, {0x00, 0x00, 0x04, 0x90}},
        {0xE004, {0x00, 0x00, 0x06, 0x9A}},
        {0xE000, {0x00, 0x00, 0x04, 0x9A}},
        {0xF038, {0x00, 0x29, 0x00, 0x00}},
        {0xE014, {0x00, 0x1E, 0x00, 0xEF}},
        {0xE028, {0x00, 0x1E, 0x00, 0xEF}},
    };
    // 0x20 does not answer the register phase; 0x6C gives both identifiers.
    for (const auto& sequence : {WindowRead(0x20, 0x3000, false), WindowRead(0x6C, 0x3000, true),
                                 WindowRead(0x6C, 0x31FE, true)}) {
        expected.insert(expected.end(), sequence.begin(), sequence.end());
    }
    std::vector<std::pair<uint32_t, Bytes>> writes;
    for (const auto& access : world.ap1302->Accesses()) {
        if (access.write) {
            writes.emplace_back(access.reg, access.bytes);
        }
    }
    EXPECT_EQ(writes, expected);
    // The camera restarts an ISP that answers before the check; then 50 ms after every write.
    EXPECT_EQ(world.Sent(9), (std::vector<Bytes>{{0x00}, {0x01}}));
    // 28 writes plus 2 give 30 sleeps of 50 ms each.
    EXPECT_EQ(clock.Sleeps(), std::vector<KxClock::Duration>(2 + expected.size(), 50ms));
    EXPECT_TRUE(log.Contains("Found the ISP!"));
    EXPECT_TRUE(log.Contains("Check Sensor 0 ID 0x20"));
    EXPECT_TRUE(log.Contains("Check ISP first ADV_SIPM_0_CTL fail, error = 00000108"));
    EXPECT_TRUE(log.Contains("Sensor chip ID: 0x0153"));
    EXPECT_TRUE(log.Contains("Sensor customer ID: 0x00a1"));
}

// The chip identifier answers from the given read onward. Read 20 is the last attempt and
// succeeds; read 21 is never reached.
TEST_F(ZEPIFirmwareUpgrade, TheIspIsLookedForTwentyTimes) {
    for (int answeringRead : {20, 21}) {
        SCOPED_TRACE(answeringRead);
        world.ap1302->AddSensor(0x20, 0x0A56)->SetWord(0x31FE, 0x0412);
        world.ap1302->SetWord(sim::SimAP1302::kBootDataStage, 0x0000);
        world.ap1302->AnswerChipIdFromRead(answeringRead);
        Clear();
        std::string name;
        std::string color;
        sim::LogCapture log;
        EXPECT_EQ(KxCheckProduct(camera, name, color), answeringRead == 20 ? 0 : -1);
        // Twenty reads of register 0x0000 in both runs.
        EXPECT_EQ(world.ap1302->ReadsAt(0x0000), 20);
        const auto sleeps = clock.Sleeps();
        // 100 ms follows each failed attempt: 19 before a hit on the twentieth, and 20 when every
        // attempt misses.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100ms), answeringRead == 20 ? 19 : 20);
        EXPECT_EQ(log.Contains("Can not found the ISP!"), answeringRead == 21);
        EXPECT_EQ(name, answeringRead == 20 ? "ZEPI-AR0234" : "");
        // Restores an immediate answer for later use of the fixture.
        world.ap1302->AnswerChipIdFromRead(1);
    }
}

// Each case starts from a healthy ISP with a sensor at 0x20 and injects one fault. The check must
// return -1, leave both outputs unchanged and log exactly the listed lines.
TEST_F(ZEPIFirmwareUpgrade, ProductCheckFaults) {
    struct Case {
        std::string name;
        std::function<void(ZEPIFirmwareUpgrade&)> arrange;
        std::vector<std::string> messages;  // in order, after the camera's own
        // Number of 100 ms sleeps. The stuck go bit gives 60, which is 20 for each of its three
        // failure lines.
        int hundredMsSleeps;
    };
    const Case cases[] = {
        {"ISP error status",
         [](ZEPIFirmwareUpgrade& t) {
             t.world.ap1302->SetWord(sim::SimAP1302::kErrorStatus, 0x0102);
         },
         {"Found the ISP!", "Check ISP error fail, error = 0102"},
         20},
        {"boot-data stage",
         [](ZEPIFirmwareUpgrade& t) { t.world.ap1302->SetBringUpStage(0x0003); },
         {"Found the ISP!", "Check ISP BOOTDATA STAGE fail, error = 0003"},
         20},
        {"go bit never clears",
         [](ZEPIFirmwareUpgrade& t) { t.world.ap1302->SetGoBitStuck(true); },
         {"Found the ISP!", "Check ISP ADV_SIPM_GO fail, error = 00000001",
          "Check ISP ADV_SIPM_GO fail, error = 00000001",
          "Check ISP ADV_SIPM_GO fail, error = 00000001", "Unknown sensor chip"},
         60},
        {"no sensor answers",
         [](ZEPIFirmwareUpgrade& t) { t.world.ap1302->SensorBus().SetNack(0x20, true); },
         {"Found the ISP!", "Check ISP first ADV_SIPM_0_CTL fail, error = 00000108",
          "Check ISP first ADV_SIPM_0_CTL fail, error = 00000108",
          "Check ISP first ADV_SIPM_0_CTL fail, error = 00000108", "Unknown sensor chip"},
         0},
        {"sensor lost before its value",
         [](ZEPIFirmwareUpgrade& t) {
             // The register phase is acknowledged, the value read is not.
             auto sensor = std::dynamic_pointer_cast<sim::I2cRegisterMap>(
                 t.world.ap1302->SensorBus().Target(0x20));
             // The register phase at 0x3000 is acknowledged and the value read is not, giving code
             // 00000101 for 0x20 before the two 00000108 failures.
             sensor->FailReadsAt(0x3000);
         },
         {"Found the ISP!", "Check ISP second ADV_SIPM_0_CTL fail, error = 00000101",
          "Check ISP first ADV_SIPM_0_CTL fail, error = 00000108",
          "Check ISP first ADV_SIPM_0_CTL fail, error = 00000108", "Unknown sensor chip"},
         0},
        // A failed transfer ends the check without a message of its own.
        {"window write not acknowledged",
         [](ZEPIFirmwareUpgrade& t) { t.world.ap1302->FailWritesAt(0xF038); },
         {"Found the ISP!", "UVC: Generic I2C Write Fail"},
         0},
        {"chip identifier read not acknowledged",
         [](ZEPIFirmwareUpgrade& t) { t.world.ap1302->FailReadsAt(0x0000); },
         {"UVC: Generic I2C Read Fail"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes every fault an earlier case may have set before this case's own arrange.
        world.ap1302->AddSensor(0x20, 0x0A56)->SetWord(0x31FE, 0x0412);
        world.ap1302->SetWord(sim::SimAP1302::kBootDataStage, 0x0000);
        world.ap1302->SetWord(sim::SimAP1302::kErrorStatus, 0x0000);
        world.ap1302->SetBringUpStage(0x0000);
        world.ap1302->SetGoBitStuck(false);
        world.ap1302->SensorBus().SetNack(0x20, false);
        world.ap1302->FailWritesAt(0xF038, false);
        world.ap1302->FailReadsAt(0x0000, false);
        c.arrange(*this);
        Clear();
        std::string name = "keep";
        std::string color = "keep";
        sim::LogCapture log;
        EXPECT_EQ(KxCheckProduct(camera, name, color), -1);
        EXPECT_EQ(name, "keep");
        EXPECT_EQ(color, "keep");
        std::vector<std::string> texts = log.Texts();
        ASSERT_FALSE(texts.empty());
        // The opening line is always the start message. It is removed so the rest can be compared
        // exactly.
        EXPECT_THAT(texts.front(), HasSubstr("Start check produce name and color type"));
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.messages);
        const auto sleeps = clock.Sleeps();
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100ms), c.hundredMsSleeps);
    }
}

// Both flash operations return -1 without sending a single extension-unit query.
TEST_F(ZEPIFirmwareUpgrade, FlashOperationsKeepTheBaseDefault) {
    const std::string path = File(Image(300));
    Clear();
    EXPECT_EQ(KxFlashProductInfo(camera, path), -1);
    EXPECT_EQ(KxFlashEraseAllUnsecure(camera), -1);
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
}

}  // namespace
