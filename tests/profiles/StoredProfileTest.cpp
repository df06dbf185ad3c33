/*
 * Exercises a camera's stored-profile operations (setting the profile flag, reading it, and
 * reading the stored record as JSON) against a simulated system. The system has an I2C bus, MCU
 * and EEPROM register maps, a UVC extension unit, a virtual clock and a log capture. Each
 * operation reached through a family's gate first reads a header version and refuses anything
 * below 3. For the USB camera, the flag is written as one byte on extension-unit selector 7, and
 * reads go through the I2C tunnel, either to MCU register 0x4100 or, for AP1302, to a two-bank
 * boot-data EEPROM. MIPI cameras read, modify and read back register 0x3178.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProfileTestCameras.h"
#include "profiles/KxSensorProfile.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "sim/StoredProfileRecord.h"
#include "sim/VirtualClock.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Family = test::StoredProfileUsbCamera::Family;
using Flag = KX_OSP_PROFILE_FLAG;
using Bytes = std::vector<uint8_t>;
using Message = sim::I2cBus::Message;
using std::chrono::milliseconds;
using Sleeps = std::vector<sim::VirtualClock::Duration>;

// What the USB transport reports of a tunnelled read the chip does not acknowledge.
constexpr const char* kTunnelReadFailure = "UVC: Generic I2C Read Fail";

// A small record for the read tests. Expected text is rebuilt from it with TextOf rather than
// spelled out.
sim::StoredProfileRecord SampleRecord() {
    return sim::StoredProfileRecord()
        .Byte(0, 1)
        .Word(3, 1280)
        .Word(5, 720)
        .Byte(7, 80)
        .Byte(11, 30)
        .Byte(22, 12)
        .Long(23, 20000)
        .Word(33, 0x1800)
        .Word(49, 0x0100)
        .Word(60, 0x7FFF);
}

// Renders a builder record with the converter directly, for comparison with the text the camera's
// reader returns.
std::string TextOf(const sim::StoredProfileRecord& stored, KxSensorProfileSource source,
                   bool yuy2) {
    KxSensorProfile record;
    const Bytes bytes = stored.Bytes();
    std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
    return SensorProfileToJson(record, source, yuy2);
}

// A version-3 boot-data header with every other field zero. The tests below expect the record at
// contentOffset + contentLen.
KxHeaderV3 HeaderV3(uint16_t contentOffset, uint32_t contentLen) {
    KxHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = contentOffset;
    header.contentLen = contentLen;
    return header;
}

// The stored-profile operations as a test calls them, with their out-parameters checked to be
// untouched on failure.
struct Operation {
    // Also the prefix each operation's log lines carry, which is why GetOSPProfileConfig is listed
    // as GetOSPProfilePrivate.
    const char* name;
    std::function<int(KxKestroCamera&)> call;
};

// Built once. The two read entries seed their out-parameter with a sentinel (77 or keep) and
// expect it unchanged, so these entries suit only calls that are expected to fail.
const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = {
        {"SetOSPProfileFlag", [](KxKestroCamera& c) { return c.SetOSPProfileFlag(Flag::ENABLED); }},
        {"GetOSPProfileFlag",
         [](KxKestroCamera& c) {
             Flag flag = static_cast<Flag>(77);
             const int result = c.GetOSPProfileFlag(flag);
             EXPECT_EQ(flag, static_cast<Flag>(77));
             return result;
         }},
        {"GetOSPProfilePrivate",
         [](KxKestroCamera& c) {
             std::string json = "keep";
             const int result = c.GetOSPProfileConfig(json);
             EXPECT_EQ(json, "keep");
             return result;
         }},
    };
    return operations;
}

// A maker USB camera in the simulated world with its stored-profile reader.
class StoredProfile : public ::testing::Test {
protected:
    // Members are initialised in declaration order: world is added to system, and camera takes
    // world.record. So system, world and camera must stay declared in that order. The default
    // family is MCU.
    explicit StoredProfile(Family family = Family::MCU)
        : world(sim::AddMakerUsbCamera(system)), camera(world.record, family) {}

    // SET_CUR queries on extension-unit selector 7.
    std::vector<sim::SimV4L2Device::ExtensionUnitQuery> FlagQueries() const {
        std::vector<sim::SimV4L2Device::ExtensionUnitQuery> found;
        for (const auto& query : world.node->ExtensionUnitQueries()) {
            if (query.selector == 7) {
                found.push_back(query);
            }
        }
        return found;
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    test::StoredProfileUsbCamera camera;
    sim::VirtualClock clock;
};

// The same world, with the reader for the AP1302 family, which finds the record after the boot
// data in the EEPROM.
class StoredProfileAp1302 : public StoredProfile {
protected:
    StoredProfileAp1302() : StoredProfile(Family::AP1302) {}
};

// Runs each operation against a version-2 header and against an unacknowledged version read, which
// counts as 0, for both families. MCU reads the version from device 0x48 at register 0x4000,
// AP1302 from 0x54 at register 0x0000. The world is rebuilt per case, so bus records, queries and
// sleeps start empty.
TEST(StoredProfileGate, BelowHeaderVersion3NothingFurtherIsSent) {
    struct Case {
        Family family;
        uint8_t headerAddress;
        Bytes headerRegister;
        bool nack;  // the version cannot be read: it counts as 0
    };
    const Case cases[] = {
        {Family::MCU, 0x48, {0x40, 0x00}, false},
        {Family::MCU, 0x48, {0x40, 0x00}, true},
        {Family::AP1302, 0x54, {0x00, 0x00}, false},
        {Family::AP1302, 0x54, {0x00, 0x00}, true},
    };
    for (const Case& c : cases) {
        for (const Operation& operation : Operations()) {
            SCOPED_TRACE(std::string(operation.name) + (c.nack ? " unreadable" : " v2") +
                         (c.family == Family::MCU ? " MCU" : " AP1302"));
            sim::SimSystem system;
            sim::EmptyPath noUdevadm;
            sim::MakerUsbCameraWorld world = sim::AddMakerUsbCamera(system);
            // Both version registers hold 2 and 0x3178 is seeded, so only the version gate decides
            // the outcome.
            world.mcu->SetBytes(0x4000, {2});
            world.eepromLow->SetBytes(0x0000, {2});
            world.mcu->SetBytes(0x3178, {0, 0});
            world.bus->SetNack(c.headerAddress, c.nack);
            test::StoredProfileUsbCamera camera(world.record, c.family);
            sim::VirtualClock clock;
            sim::LogCapture log;

            EXPECT_EQ(operation.call(camera), -1);
            // (The transport reports an unreadable version on its own first.)
            ASSERT_FALSE(log.Empty());
            EXPECT_EQ(log.Messages().back().rfind(std::string("[") + operation.name + "][", 0), 0u);
            EXPECT_EQ(log.Texts().back(), "OSP profile only support header v3 or higher.");
            EXPECT_EQ(log.Count("OSP profile only support"), 1);
            // Only the version read reached the bus: its register address and one byte.
            const std::vector<Message> messages = world.bus->Messages();
            // A refused version read stops after the register-pointer write. An acknowledged one
            // adds the one-byte read, giving two messages.
            ASSERT_THAT(messages, ::testing::SizeIs(c.nack ? 1 : 2));
            EXPECT_EQ(messages[0].address, c.headerAddress);
            EXPECT_EQ(messages[0].bytes, c.headerRegister);
            for (const auto& query : world.node->ExtensionUnitQueries()) {
                EXPECT_EQ(query.selector, 6);  // the tunnel, nothing else
            }
            // No pause happens either; in these tests the 100 ms pause follows only a successful
            // flag operation.
            EXPECT_THAT(clock.Sleeps(), IsEmpty());
        }
    }
}

// Selector 7 on unit 3 takes a single byte, so 0x1FE is sent as 0xFE. Each successful write is
// followed by one 100 ms sleep on the virtual clock. Received(7) accumulates across the loop,
// giving the four bytes in call order.
TEST_F(StoredProfile, UsbFlagIsOneByteOnSelector7ThenAPause) {
    world.mcu->SetBytes(0x4000, {3});
    for (int flag : {0, 1, 2, 0x1FE}) {
        world.node->ClearRecords();
        clock.ClearSleeps();
        EXPECT_EQ(camera.SetOSPProfileFlag(static_cast<Flag>(flag)), 0);
        const auto queries = FlagQueries();
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].unit, 3);
        EXPECT_EQ(queries[0].query, UVC_SET_CUR);
        EXPECT_EQ(queries[0].size, 1);
        EXPECT_EQ(queries[0].data, Bytes{static_cast<uint8_t>(flag & 0xFF)});
        EXPECT_EQ(clock.Sleeps(), Sleeps{milliseconds(100)});
    }
    EXPECT_EQ(world.extensionUnit->Received(7), (Bytes{0, 1, 2, 0xFE}));
    // The MCU register of the MIPI cameras is not touched.
    EXPECT_EQ(world.mcu->ReadsAt(0x3178), 0);
}

// An EIO on SET_CUR for selector 7 returns -1 with a single message from SetOSPProfileFlagUVC and
// skips the pause.
TEST_F(StoredProfile, UsbFlagRefusedByTheCameraFails) {
    world.mcu->SetBytes(0x4000, {3});
    world.extensionUnit->FailQuery(7, UVC_SET_CUR, EIO);
    sim::LogCapture log;
    EXPECT_EQ(camera.SetOSPProfileFlag(Flag::ENABLED), -1);
    EXPECT_THAT(log.Texts(), ElementsAre("Set OSP profile flag failed."));
    EXPECT_EQ(log.Messages()[0].rfind("[SetOSPProfileFlagUVC][", 0), 0u);
    EXPECT_THAT(clock.Sleeps(), IsEmpty());
}

// The byte at 0x4100, where the record starts, comes back as the flag without a range check, so
// 0xC7 yields 199. A successful read also brings one 100 ms sleep. When the read fails, the flag
// keeps its prior value, the transport's own message is logged first, and no pause follows.
TEST_F(StoredProfile, McuFlagIsTheStoredByteAsItIs) {
    world.mcu->SetBytes(0x4000, {3});
    for (uint8_t stored : {0, 2, 0xC7}) {
        world.mcu->SetBytes(0x4100, {stored});
        clock.ClearSleeps();
        Flag flag = static_cast<Flag>(-1);
        EXPECT_EQ(camera.GetOSPProfileFlag(flag), 0);
        EXPECT_EQ(static_cast<int>(flag), stored);
        EXPECT_EQ(clock.Sleeps(), Sleeps{milliseconds(100)});
    }
    world.mcu->FailReadsAt(0x4100);
    sim::LogCapture log;
    clock.ClearSleeps();
    Flag flag = Flag::ENABLED;
    EXPECT_EQ(camera.GetOSPProfileFlag(flag), -1);
    EXPECT_EQ(flag, Flag::ENABLED);
    EXPECT_THAT(log.Texts(), ElementsAre(kTunnelReadFailure, "Check Profile Fail!"));
    EXPECT_THAT(clock.Sleeps(), IsEmpty());
}

// The record at 0x4100 is converted with yuy2 false, and the text must load back through the
// camera's own ProfileConfig.
TEST_F(StoredProfile, McuRecordBecomesAProfileTheCameraLoadsBack) {
    world.mcu->SetBytes(0x4000, {3});
    world.mcu->SetBytes(0x4100, SampleRecord().Bytes());
    sim::LogCapture log;
    std::string json;
    EXPECT_EQ(camera.GetOSPProfileConfig(json), 0);
    // A USB camera never looks at its formats: the YUV code reads as "UYVY".
    EXPECT_EQ(json, TextOf(SampleRecord(), KxSensorProfileSource::MCU, false));
    EXPECT_NE(json.find(R"("PixelFormat":"UYVY")"), std::string::npos);
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(camera.GetProfileConfig().LoadProfileConfig(json), 0);
    // One transfer of the whole record.
    EXPECT_EQ(world.mcu->ReadsAt(0x4100), 1);
}

// Checksum(0x1234) overwrites only the stored checksum. The read still returns 0 with text built
// from the record as stored. It logs one warning, naming the computed sum first and the stored one
// second.
TEST_F(StoredProfile, McuChecksumMismatchOnlyWarns) {
    world.mcu->SetBytes(0x4000, {3});
    const sim::StoredProfileRecord record = SampleRecord().Checksum(0x1234);
    world.mcu->SetBytes(0x4100, record.Bytes());
    sim::LogCapture log;
    std::string json;
    EXPECT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_EQ(json, TextOf(record, KxSensorProfileSource::MCU, false));
    const std::vector<sim::LogCapture::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
    EXPECT_EQ(log.Texts()[0], fmt::format("Profile checksum mismatch, [0x{:04X}] <-> [0x1234]",
                                          SampleRecord().ComputedChecksum()));
    EXPECT_EQ(entries[0].message.rfind("[GetOSPProfilePrivate][", 0), 0u);
}

// A failed record read returns -1 without writing the out-parameter.
TEST_F(StoredProfile, McuRecordThatCannotBeReadLeavesTheTextAlone) {
    world.mcu->SetBytes(0x4000, {3});
    world.mcu->FailReadsAt(0x4100);
    sim::LogCapture log;
    std::string json = "keep";
    EXPECT_EQ(camera.GetOSPProfileConfig(json), -1);
    EXPECT_EQ(json, "keep");
    EXPECT_THAT(log.Texts(), ElementsAre(kTunnelReadFailure, "Get profile from EEPROM fail"));
}

// The record sits at contentOffset + contentLen in a 0x20000-byte EEPROM. Bit 16 picks the device
// (0x54 for the lower bank, 0x55 for the upper), and the low 16 bits go out big-endian as the
// register pointer. Traced: 0x80 + 0xFF7F = 0xFFFF stays low; 0x80 + 0xFF80 = 0x10000 is register
// 0 of 0x55; 0xFFFF + 0x10000 = 0x1FFFF is register 0xFFFF of 0x55. A flag byte of 2 reads as
// ENABLED_AND_SAVE, with no pause.
TEST_F(StoredProfileAp1302, RecordFollowsTheBootDataInEitherBank) {
    struct Case {
        uint16_t contentOffset;
        uint32_t contentLen;
        bool highBank;
        uint16_t reg;
    };
    const Case cases[] = {
        {0x0080, 0x0100, false, 0x0180},
        {0x0080, 0xFF7F, false, 0xFFFF},  // the last byte of the lower bank
        {0x0080, 0xFF80, true, 0x0000},   // the first byte of the upper bank
        {0xFFFF, 0x10000, true, 0xFFFF},  // the last byte of the EEPROM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentLen);
        world.eepromLow->SetRecord(0, HeaderV3(c.contentOffset, c.contentLen));
        sim::I2cRegisterMap& bank = c.highBank ? *world.eepromHigh : *world.eepromLow;
        bank.SetBytes(c.reg, {0x02});
        world.bus->ClearMessages();
        clock.ClearSleeps();
        Flag flag = Flag::DISABLED;
        EXPECT_EQ(camera.GetOSPProfileFlag(flag), 0);
        EXPECT_EQ(flag, Flag::ENABLED_AND_SAVE);
        const std::vector<Message> messages = world.bus->Messages();
        ASSERT_GE(messages.size(), 2u);
        const Message& pointer = messages[messages.size() - 2];
        EXPECT_EQ(pointer.address, c.highBank ? 0x55 : 0x54);
        EXPECT_EQ(pointer.bytes, (Bytes{uint8_t(c.reg >> 8), uint8_t(c.reg)}));
        EXPECT_EQ(messages.back().bytes, Bytes{0x02});
        EXPECT_THAT(clock.Sleeps(), IsEmpty());
        // Clears this case's byte so that the next case cannot pass by reading the old address.
        bank.SetBytes(c.reg, {0x00});
    }
}

// Only the two reads are checked here. Both cases fail with the computed address in the message,
// and no read follows the header.
TEST_F(StoredProfileAp1302, AddressBeyondTheEepromFailsInsteadOfWrapping) {
    struct Case {
        uint16_t contentOffset;
        uint32_t contentLen;
        const char* address;
    };
    // In 32 bits the last sum would wrap to 0, the header's own first byte.
    const Case cases[] = {{0x0000, 0x20000, "0x20000"}, {0x0001, 0xFFFFFFFF, "0x100000000"}};
    for (const Case& c : cases) {
        world.eepromLow->SetRecord(0, HeaderV3(c.contentOffset, c.contentLen));
        for (const Operation& operation : Operations()) {
            if (std::string(operation.name) == "SetOSPProfileFlag") {
                continue;
            }
            SCOPED_TRACE(std::string(operation.name) + " " + c.address);
            world.bus->ClearMessages();
            sim::LogCapture log;
            EXPECT_EQ(operation.call(camera), -1);
            EXPECT_THAT(log.Texts(),
                        ElementsAre(std::string("The boot-data header places the profile at ") +
                                    c.address + ", beyond the boot-data EEPROM (0x20000 bytes)"));
            EXPECT_EQ(log.Messages()[0].rfind(std::string("[") + operation.name + "][", 0), 0u);
            // Nothing is read after the header.
            EXPECT_EQ(world.bus->Messages().back().bytes.size(), sizeof(KxHeaderV3));
        }
    }
}

// 0x0100 + 0xFF00 = 0x10000, so the whole record is read from register 0 of the upper bank.
TEST_F(StoredProfileAp1302, RecordInTheUpperBankBecomesAProfile) {
    world.eepromLow->SetRecord(0, HeaderV3(0x0100, 0xFF00));
    world.eepromHigh->SetBytes(0x0000, SampleRecord().Bytes());
    sim::LogCapture log;
    std::string json;
    EXPECT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_EQ(json, TextOf(SampleRecord(), KxSensorProfileSource::AP1302, false));
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(camera.GetProfileConfig().LoadProfileConfig(json), 0);
}

// 0x0100 + 0x0100 puts the record at 0x0200 of the lower bank. The mismatch only warns, and the
// message is checked at its start and end alone.
TEST_F(StoredProfileAp1302, ChecksumMismatchOnlyWarns) {
    world.eepromLow->SetRecord(0, HeaderV3(0x0100, 0x0100));
    world.eepromLow->SetBytes(0x0200, SampleRecord().Checksum(0xBEEF).Bytes());
    sim::LogCapture log;
    std::string json;
    EXPECT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_EQ(json, TextOf(SampleRecord().Checksum(0xBEEF), KxSensorProfileSource::AP1302, false));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
    // This family's warning has its own form: a space between the brackets and one bracket.
    const std::string message = log.Messages()[0];
    EXPECT_EQ(message.rfind("[GetOSPProfilePrivate] [", 0), 0u) << message;
    const std::string text = fmt::format("] profile checksum mismatch, [0x{:04X} <-> 0xBEEF",
                                         SampleRecord().ComputedChecksum());
    EXPECT_EQ(message.substr(message.size() - text.size()), text);
}

// failFullHeader makes the test camera fail the full header read, and both reads report it the
// same way. A failing read at 0x0200 then shows that the flag read also goes to the record's
// address. Each read logs the transport message followed by its own.
TEST_F(StoredProfileAp1302, FailuresOfTheHeaderAndTheRecordAreReported) {
    world.eepromLow->SetRecord(0, HeaderV3(0x0100, 0x0100));
    camera.failFullHeader = true;
    for (const Operation& operation : Operations()) {
        if (std::string(operation.name) == "SetOSPProfileFlag") {
            continue;
        }
        sim::LogCapture log;
        EXPECT_EQ(operation.call(camera), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Get bootdata header fail")) << operation.name;
    }
    camera.failFullHeader = false;
    world.eepromLow->FailReadsAt(0x0200);
    sim::LogCapture log;
    Flag flag = Flag::DISABLED;
    std::string json = "keep";
    EXPECT_EQ(camera.GetOSPProfileFlag(flag), -1);
    EXPECT_EQ(camera.GetOSPProfileConfig(json), -1);
    EXPECT_EQ(json, "keep");
    EXPECT_THAT(log.Texts(), ElementsAre(kTunnelReadFailure, "Check Profile Fail!",
                                         kTunnelReadFailure, "Get profile check Failed"));
}

// A MIPI camera: the flag lives in the first byte of MCU register 0x3178.
class MipiStoredProfile : public ::testing::Test {
protected:
    // The interface type makes this a MIPI camera. Header version 3 at 0x4000 passes the gate, and
    // 0x3178 starts as 0xAA 0xBB so that the kept second byte is visible.
    MipiStoredProfile() : camera(Record()) {
        camera.mcu->SetBytes(0x4000, {3});
        camera.mcu->SetBytes(0x3178, {0xAA, 0xBB});
    }
    static cameraInfo Record() {
        cameraInfo info;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.deviceName = "ZEPS-AR0234";
        info.i2cAddress = 0x42;
        return info;
    }
    // The accesses to 0x3178, without the header version read.
    std::vector<sim::I2cRegisterMap::Access> FlagAccesses() const {
        std::vector<sim::I2cRegisterMap::Access> found;
        for (const auto& access : camera.mcu->Accesses()) {
            if (access.reg == 0x3178) {
                found.push_back(access);
            }
        }
        return found;
    }

    test::MipiProfileCamera camera;
    sim::VirtualClock clock;
};

// Setting the flag reads both bytes and writes the flag into the first, 0x02 for ENABLED_AND_SAVE.
// It then sleeps 50 ms, reads back, and sleeps 100 ms. The readback is logged at debug level,
// which is why the capture is opened at that level.
TEST_F(MipiStoredProfile, FlagReplacesTheFirstByteAndKeepsTheSecond) {
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_EQ(camera.SetOSPProfileFlag(Flag::ENABLED_AND_SAVE), 0);
    using Access = sim::I2cRegisterMap::Access;
    EXPECT_THAT(FlagAccesses(), ElementsAre(Access{false, 0x3178, {0xAA, 0xBB}, true},
                                            Access{true, 0x3178, {0x02, 0xBB}, true},
                                            Access{false, 0x3178, {0x02, 0xBB}, true}));
    EXPECT_EQ(clock.Sleeps(), (Sleeps{milliseconds(50), milliseconds(100)}));
    EXPECT_THAT(log.Texts(), ElementsAre("readback 0x3178:0x02bb"));
    EXPECT_EQ(log.Messages()[0].rfind("[SetOSPProfileFlagMIPI][", 0), 0u);
}

// failingCalls numbers the camera's register calls from 0, the header read. A failed call leaves
// no access in the map, so a failing write shows only the earlier read. Only a failing readback
// comes after the 50 ms sleep, and no failing case reaches the 100 ms pause.
TEST_F(MipiStoredProfile, EachStepOfTheWriteReportsItsFailure) {
    struct Case {
        int failingCall;  // 0 is the header version read
        const char* message;
        std::size_t accesses;
        Sleeps sleeps;
    };
    const Case cases[] = {
        {1, "Check Profile Fail!", 0, {}},
        {2, "Set Profile Fail!", 1, {}},
        {3, "Readback Profile Fail!", 2, {milliseconds(50)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        camera.mcu->ClearAccesses();
        clock.ClearSleeps();
        camera.calls = 0;
        camera.failingCalls = {c.failingCall};
        sim::LogCapture log;
        EXPECT_EQ(camera.SetOSPProfileFlag(Flag::ENABLED), -1);
        EXPECT_THAT(log.Texts(), ElementsAre(c.message));
        EXPECT_EQ(FlagAccesses().size(), c.accesses);
        EXPECT_EQ(clock.Sleeps(), c.sleeps);
        // A failing readback leaves the written first byte in place, so the register is reset
        // before the next case.
        camera.mcu->SetBytes(0x3178, {0xAA, 0xBB});
    }
}

// Without an attached streamer, code 80 becomes UYVY, and that outcome is not kept. Once a
// streamer lists YUY2, the YUY2 answer is kept, so clearing the list changes nothing and the list
// is asked for only once.
TEST_F(MipiStoredProfile, YuvCodeFollowsTheFormatListLookedAtOnce) {
    camera.mcu->SetBytes(0x4100, sim::StoredProfileRecord().Byte(7, 80).Bytes());
    std::string json;
    // Not open: no streamer to ask, and the question stays open.
    ASSERT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_NE(json.find(R"("PixelFormat":"UYVY")"), std::string::npos);

    test::ListingStreamer& streamer = camera.AttachStreamer();
    KxFormat yuy2;
    yuy2.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    streamer.formats = {KxFormat{}, yuy2};
    ASSERT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_NE(json.find(R"("PixelFormat":"YUY2")"), std::string::npos);

    // The answer is kept for the reader's life.
    streamer.formats.clear();
    ASSERT_EQ(camera.GetOSPProfileConfig(json), 0);
    EXPECT_NE(json.find(R"("PixelFormat":"YUY2")"), std::string::npos);
    EXPECT_EQ(streamer.listCalls, 1);
}

}  // namespace

namespace {

// A maker camera that sets a stored-profile reader but has no gate of its own.
class UngatedReaderCamera : public test::BareCamera {
public:
    // Installs a ZEPSOSPProfile reader directly, with no family gate in front of it.
    explicit UngatedReaderCamera(cameraInfo info) : BareCamera(std::move(info)) {
        ospProfile = std::make_unique<ZEPSOSPProfile>(this);
    }
    int headerReads = 0;
    // Counts header reads and reports version 3 each time, so a zero count shows the reader never
    // reached its header check.
    int GetHeaderVersion(uint8_t& version) override {
        ++headerReads;
        version = 3;
        return 0;
    }
};

}  // namespace

// With a reader set but no gate, all three operations return -1, leave their outputs as they were
// and never read the header version.
TEST(StoredProfileGate, AReaderIsUnreachableWithoutTheFamilysGate) {
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    UngatedReaderCamera camera(info);
    std::string json = "untouched";
    Flag flag = Flag::ENABLED;
    EXPECT_EQ(camera.GetOSPProfileConfig(json), -1);
    EXPECT_EQ(camera.GetOSPProfileFlag(flag), -1);
    EXPECT_EQ(camera.SetOSPProfileFlag(Flag::DISABLED), -1);
    EXPECT_EQ(json, "untouched");
    EXPECT_EQ(flag, Flag::ENABLED);
    EXPECT_EQ(camera.headerReads, 0);
}
