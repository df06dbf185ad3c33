/*
 * Drives the UVC transport of the maker USB camera against a simulated USB world and checks the
 * exact extension-unit traffic it produces. Each fixture builds a SimSystem and adds a simulated
 * maker camera to it. The simulated node records every extension-unit query, and tests clear those
 * records and inspect them. The firmware version read on selector 1 decides whether tunnel
 * requests on selector 6 are 256 or 512 bytes, so tests that depend on the size set the version
 * and read it before transferring. The transport fixtures attach the control directly, while the
 * Open fixtures go through Open and Close.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"
#include "TestCameras.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Query = sim::SimV4L2Device::ExtensionUnitQuery;

// `bytes` followed by zeros up to `size`.
Bytes Payload(Bytes bytes, std::size_t size) {
    // resize keeps the given bytes and zero-fills the rest, so Payload({0x90}, 256) is 0x90
    // followed by 255 zeros, matching the fixed-size buffers the extension unit records.
    bytes.resize(size, 0);
    return bytes;
}

// A maker USB camera in the simulated world and the transport over it, laid out as the MCU
// family has it (sensor format and header at the MCU, header at 0x4000).
class UvcTransport : public ::testing::Test {
protected:
    // The layout defaults to an empty MakerUsbCamera, and subclasses pass a configured one.
    // AttachControl gives the camera its control without Open, so the node starts with no recorded
    // queries.
    explicit UvcTransport(sim::MakerUsbCamera layout = {})
        : world(sim::AddMakerUsbCamera(system, layout)), camera(world.record, 0x48, 0x48, 0x4000) {
        camera.AttachControl();
    }

    // Declared before world because members are initialised in declaration order and world is
    // built from system in the initialiser list.
    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    test::UvcTestCamera camera;
};

}  // namespace

// Each case sets a version, reads it back as text, then runs one tunnel read and checks the size
// of both its queries, the request and the reply fetch.
TEST_F(UvcTransport, FirmwareVersionPicksTheTunnelPayload) {
    struct Case {
        std::array<uint8_t, 4> version;
        const char* text;
        std::size_t payload;
    };
    // Each field is printed as two zero-padded digits, but wider numbers print in full, as 100 and
    // 255 in the last case.
    const Case cases[] = {
        {{24, 7, 3, 1}, "24.07.03.01", 256},
        {{23, 11, 0, 0}, "23.11.00.00", 512},
        {{22, 12, 0, 0}, "22.12.00.00", 256},  // the second number alone exceeds 11
        {{1, 2, 100, 255}, "01.02.100.255", 512},
    };
    uint8_t data[2] = {};
    for (const Case& c : cases) {
        world.extensionUnit->SetFirmwareVersion(c.version);
        std::string version;
        ASSERT_EQ(camera.GetUSBFirmwareVersion(version), 0);
        EXPECT_EQ(version, c.text);
        // Cleared after the version read so the two queries counted below belong to the tunnel
        // read alone.
        world.node->ClearRecords();
        // The firmware refuses any other size, so a read that works proves the size.
        EXPECT_EQ(camera.GenericI2CRead(0x48, 2, 0x3000, 2, data), 0) << c.text;
        std::vector<Query> queries = world.node->ExtensionUnitQueries();
        ASSERT_EQ(queries.size(), 2u);
        EXPECT_EQ(queries[0].size, c.payload);
        EXPECT_EQ(queries[1].size, c.payload);
    }
}

// The version comes from a single 4-byte GET_CUR on unit 3, selector 1, with nothing sent before
// it.
TEST_F(UvcTransport, VersionQueryIsOneFourByteRead) {
    std::string version;
    ASSERT_EQ(camera.GetUSBFirmwareVersion(version), 0);
    std::vector<Query> queries = world.node->ExtensionUnitQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].unit, 3);
    EXPECT_EQ(queries[0].selector, 1);
    EXPECT_EQ(queries[0].query, UVC_GET_CUR);
    EXPECT_EQ(queries[0].size, 4);
}

TEST_F(UvcTransport, FailedVersionLeavesTextAndPayloadAlone) {
    world.extensionUnit->SetFirmwareVersion({23, 11, 0, 0});
    std::string version;
    ASSERT_EQ(camera.GetUSBFirmwareVersion(version), 0);
    ASSERT_FALSE(camera.SmallTunnelPayload());

    sim::LogCapture log;
    world.extensionUnit->SetFirmwareVersion({0, 7, 3, 0});  // a first byte of 0 means no version
    EXPECT_EQ(camera.GetUSBFirmwareVersion(version), -1);
    world.extensionUnit->SetFirmwareVersion({24, 7, 3, 0});
    world.extensionUnit->FailQuery(1, UVC_GET_CUR, EIO);
    // A query error fails the same way. Neither failure rewrites the text or changes the payload
    // size, and each logs the same message once.
    EXPECT_EQ(camera.GetUSBFirmwareVersion(version), -1);
    EXPECT_EQ(version, "23.11.00.00");
    EXPECT_FALSE(camera.SmallTunnelPayload());
    EXPECT_EQ(log.Messages(), (std::vector<std::string>(2, "UVC: Get Firmware Version Fail")));
}

TEST_F(UvcTransport, TunnelReadRequestsAreByteExact) {
    // eepromLow answers at 0x54, so the first case's read of register 0x4000 returns these four
    // bytes.
    world.eepromLow->SetBytes(0x4000, {0xDE, 0xAD, 0xBE, 0xEF});
    // Chips with one-byte register addresses.
    auto byteRegisters = std::make_shared<sim::I2cRegisterMap>(1);
    byteRegisters->SetBytes(0x42, {0x11, 0x22});
    world.bus->Attach(0x50, byteRegisters);
    auto plain = std::make_shared<sim::I2cRegisterMap>(1);
    plain->SetBytes(0x00, {0x33, 0x44, 0x55});
    world.bus->Attach(0x51, plain);
    struct Case {
        uint8_t address;
        uint8_t registerLength;
        uint32_t reg;
        uint16_t length;
        Bytes request;
        Bytes data;
    };
    // A request is the device address shifted left with bit 0 set for a read (0x54 gives 0xA9,
    // 0x50 gives 0xA1), the register length, the register bytes, then a two-byte big-endian
    // length, so 144 is 0x00 0x90. Only as many bytes as the case lists are compared; the first
    // case asks for 144 but sets four.
    const Case cases[] = {
        {0x54, 2, 0x4000, 144, {0xA9, 0x02, 0x40, 0x00, 0x00, 0x90}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {0x50, 1, 0x42, 2, {0xA1, 0x01, 0x42, 0x00, 0x02}, {0x11, 0x22}},
        // A plain read carries the register's low byte and then the length one byte further on;
        // its data still starts at byte 4.
        {0x51, 0, 0x1234, 3, {0xA3, 0x00, 0x34, 0x00, 0x03}, {0x33, 0x44, 0x55}},
    };
    for (const Case& c : cases) {
        world.node->ClearRecords();
        Bytes data(c.length, 0xCC);
        ASSERT_EQ(camera.GenericI2CRead(c.address, c.registerLength, c.reg, c.length, data.data()),
                  0);
        std::vector<Query> queries = world.node->ExtensionUnitQueries();
        ASSERT_EQ(queries.size(), 2u);
        EXPECT_EQ(queries[0].data, Payload(c.request, 256));
        // The second query fetches the reply with GET_CUR on tunnel selector 6, and the first
        // query, checked above, carried the request.
        EXPECT_EQ(queries[1].selector, 6);
        EXPECT_EQ(queries[1].query, UVC_GET_CUR);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.data.size()), c.data);
    }
    // The plain read sent no register address first.
    EXPECT_EQ(world.bus->Messages().back(),
              (sim::I2cBus::Message{0x51, true, {0x33, 0x44, 0x55}, true}));
    EXPECT_FALSE(world.bus->Messages()[world.bus->Messages().size() - 2].address == 0x51);
}

TEST_F(UvcTransport, TunnelWriteRequestsAreByteExact) {
    uint8_t value[2] = {0x12, 0x34};
    ASSERT_EQ(camera.GenericI2CWrite(0x48, 2, 0x3116, 2, value), 0);
    ASSERT_EQ(camera.GenericI2CWrite(0x48, 0, 0x9999, 2, value), 0);
    // A write is the address shifted left with bit 0 clear (0x48 gives 0x90), the register length,
    // the register bytes, a two-byte length and the data. With register length 0 no register byte
    // is sent, unlike the plain read above.
    EXPECT_THAT(world.Sent(6), ::testing::ElementsAre(
                                   Payload({0x90, 0x02, 0x31, 0x16, 0x00, 0x02, 0x12, 0x34}, 256),
                                   Payload({0x90, 0x00, 0x00, 0x02, 0x12, 0x34}, 256)));
    // The two data bytes 0x12 0x34 land in the MCU as the word 0x1234.
    EXPECT_EQ(world.mcu->Word(0x3116), 0x1234);
    EXPECT_EQ(world.node->ExtensionUnitQueries().size(), 2u);  // a write is one SET_CUR
}

TEST_F(UvcTransport, LengthLimitsFollowThePayloadSize) {
    Bytes data(508, 0);
    sim::LogCapture log;
    struct Case {
        uint8_t registerLength;
        uint16_t length;
        bool small;
        bool sent;
    };
    const Case cases[] =
        {
            {2, 250, true, true},  // 4 + 2 + 250 fill the 256 bytes exactly
            {2, 251, true, false}, {0, 252, true, true},  {0, 253, true, false},
            {2, 251, false, true}, {2, 506, false, true}, {2, 507, false, false},
            {4, 2, true, false},  // the request format knows 4-byte registers; the tunnel refuses
            {3, 2, false, false},
        };
    for (const Case& c : cases) {
        // The version is read in every case so the camera's payload size matches c.small, the size
        // ValidateI2CParams is given, before the real transfers are compared with it.
        world.extensionUnit->SetFirmwareVersion(c.small ? std::array<uint8_t, 4>{24, 7, 3, 0}
                                                        : std::array<uint8_t, 4>{23, 1, 0, 0});
        std::string version;
        ASSERT_EQ(camera.GetUSBFirmwareVersion(version), 0);
        EXPECT_EQ(KxKestroUVCCamera::ValidateI2CParams(c.registerLength, c.length, c.small),
                  c.sent ? 0 : -1);
        for (bool read : {true, false}) {
            world.node->ClearRecords();
            int result =
                read ? camera.GenericI2CRead(0x48, c.registerLength, 0, c.length, data.data())
                     : camera.GenericI2CWrite(0x48, c.registerLength, 0, c.length, data.data());
            EXPECT_EQ(result, c.sent ? 0 : -1) << int(c.registerLength) << "+" << c.length;
            EXPECT_EQ(world.node->ExtensionUnitQueries().empty(), !c.sent);
        }
    }
    EXPECT_TRUE(log.Empty());  // refusals of the arguments are silent
    // These run after the log check, so their logging is left untested.
    EXPECT_EQ(camera.GenericI2CRead(0x48, 2, 0, 2, nullptr), -1);
    EXPECT_EQ(camera.GenericI2CWrite(0x48, 2, 0, 2, nullptr), -1);
}

// SetRegisterAddress writes from byte 2 on, most significant byte first, and writes only as many
// bytes as the length. Lengths 0 and 3 leave the 0xAA filler untouched, and length 1 keeps only
// the low byte 0x78.
TEST(UvcTransportFraming, RegisterAddressesMostSignificantFirst) {
    struct Case {
        uint8_t registerLength;
        Bytes bytes;
    };
    const Case cases[] = {{1, {0xAA, 0xAA, 0x78, 0xAA, 0xAA, 0xAA}},
                          {2, {0xAA, 0xAA, 0x56, 0x78, 0xAA, 0xAA}},
                          {4, {0xAA, 0xAA, 0x12, 0x34, 0x56, 0x78}},
                          {0, Bytes(6, 0xAA)},
                          {3, Bytes(6, 0xAA)}};
    for (const Case& c : cases) {
        Bytes payload(6, 0xAA);
        KxKestroUVCCamera::SetRegisterAddress(payload.data(), c.registerLength, 0x12345678);
        EXPECT_EQ(payload, c.bytes) << int(c.registerLength);
    }
}

// A NACK fails both directions, and the read leaves data as it was. A failed GET_CUR on selector 6
// then fails the reply fetch alone. Each failure logs one line.
TEST_F(UvcTransport, FailedTunnelTransfersAreReported) {
    sim::LogCapture log;
    uint8_t data[2] = {7, 7};
    world.bus->SetNack(0x48, true);
    EXPECT_EQ(camera.GenericI2CRead(0x48, 2, 0x3000, 2, data), -1);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(camera.GenericI2CWrite(0x48, 2, 0x3000, 2, data), -1);
    world.bus->SetNack(0x48, false);
    world.extensionUnit->FailQuery(6, UVC_GET_CUR, EIO);
    EXPECT_EQ(camera.GenericI2CRead(0x48, 2, 0x3000, 2, data), -1);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"UVC: Generic I2C Read Fail", "UVC: Generic I2C Write Fail",
                                        "UVC: Generic I2C Read Fail"}));
}

// The V2 header comes from the MCU at 0x48, register 0x4000, in one tunnel read. The last request
// asks for 144 bytes, with 0x91 being 0x48 read, and the record returns byte for byte.
TEST_F(UvcTransport, HeaderReadsAtTheMcuRegister) {
    KxHeaderV2 stored{};
    stored.headerVersion = 2;
    stored.contentOffset = 0x1234;
    std::strcpy(stored.productName, "QLS-AR0234");
    stored.productVersion = 3;
    stored.productVersion3 = 9;
    world.mcu->SetRecord(0x4000, stored);

    uint8_t version = 0;
    ASSERT_EQ(camera.GetHeaderVersion(version), 0);
    EXPECT_EQ(version, 2);
    std::unique_ptr<KxHeaderV2> header;
    ASSERT_EQ(camera.GetBootdataHeaderV2(header), 0);
    ASSERT_TRUE(header);
    EXPECT_EQ(std::memcmp(header.get(), &stored, sizeof stored), 0);
    EXPECT_EQ(world.Sent(6).back(), Payload({0x91, 0x02, 0x40, 0x00, 0x00, 144}, 256));
}

namespace {

// The AP1302 family's layout: header in the EEPROM at 0x54, register 0.
class EepromHeader : public UvcTransport {
protected:
    // Uses address 0x3D for the sensor format and reads the header from the EEPROM at 0x54,
    // register 0. It shares the parent's world, so both cameras sit on the same simulated bus.
    EepromHeader() : eepromCamera(world.record, 0x3D, 0x54, 0x0000) {
        eepromCamera.AttachControl();
    }
    test::UvcTestCamera eepromCamera;
};

}  // namespace

TEST_F(EepromHeader, HeaderV3FromTheEeprom) {
    KxHeaderV3 stored{};
    stored.headerVersion = 3;
    stored.contentOffset = 0x0200;
    stored.fixChecksum = 0xBEEF;
    stored.contentLen = 0x00012345;
    stored.totalChecksum = 0x7777;
    world.eepromLow->SetRecord(0x0000, stored);

    std::unique_ptr<KxHeaderV3> header = std::make_unique<KxHeaderV3>();
    KxHeaderV3* kept = header.get();
    ASSERT_EQ(eepromCamera.GetBootdataHeaderV3(header), 0);
    EXPECT_EQ(header.get(), kept);  // an existing record is filled in place
    // Packed fields are copied out before comparing: a reference to them could be misaligned.
    EXPECT_EQ(uint16_t{header->fixChecksum}, 0xBEEF);
    EXPECT_EQ(uint32_t{header->contentLen}, 0x00012345u);
    EXPECT_EQ(uint16_t{header->totalChecksum}, 0x7777);
    // The V3 header is fetched in one 125-byte read from 0x54 (0xA9) at register 0.
    EXPECT_EQ(world.Sent(6).back(), Payload({0xA9, 0x02, 0x00, 0x00, 0x00, 125}, 256));
}

// With the EEPROM detached, GetBootdataHeaderV3 still allocates a zeroed record into the empty
// pointer. GetHeaderVersion leaves its output alone, and each call logs one read failure.
TEST_F(EepromHeader, MissingEepromFailsButLeavesAZeroRecord) {
    world.bus->Detach(0x54);
    sim::LogCapture log;
    std::unique_ptr<KxHeaderV3> header;
    EXPECT_EQ(eepromCamera.GetBootdataHeaderV3(header), -1);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerVersion, 0);
    uint8_t version = 9;
    EXPECT_EQ(eepromCamera.GetHeaderVersion(version), -1);
    EXPECT_EQ(version, 9);
    EXPECT_EQ(log.Count("UVC: Generic I2C Read Fail"), 2);
}

// Each command is a one-byte SET_CUR. ResetUVC and EnterBootloaderMode write 1 to selectors 3 and
// 2, and the two ResetISP calls write 0 then 1 to selector 9. With those selectors failing with
// EPIPE, each call returns -1 and logs its own line, in call order.
TEST_F(UvcTransport, ResetsAndBootloaderSwitchAreOneByte) {
    EXPECT_EQ(camera.ResetUVC(), 0);
    EXPECT_EQ(camera.EnterBootloaderMode(), 0);
    EXPECT_EQ(camera.ResetISP(false), 0);
    EXPECT_EQ(camera.ResetISP(true), 0);
    EXPECT_EQ(world.extensionUnit->Received(3), Bytes{1});
    EXPECT_EQ(world.extensionUnit->Received(2), Bytes{1});
    EXPECT_EQ(world.extensionUnit->Received(9), (Bytes{0, 1}));
    for (const Query& query : world.node->ExtensionUnitQueries()) {
        EXPECT_EQ(query.size, 1);
        EXPECT_EQ(query.query, UVC_SET_CUR);
    }

    sim::LogCapture log;
    for (uint8_t selector : {2, 3, 9}) {
        world.extensionUnit->FailQuery(selector, UVC_SET_CUR, EPIPE);
    }
    EXPECT_EQ(camera.ResetUVC(), -1);
    EXPECT_EQ(camera.EnterBootloaderMode(), -1);
    EXPECT_EQ(camera.ResetISP(true), -1);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"UVC: Reset UVC Fail", "UVC: Enter Bootloader Mode Fail",
                                        "UVC: Reset ISP Fail"}));
}

// After Close every operation returns -1, sends no query and leaves its outputs untouched. The
// version failure is still logged.
TEST_F(UvcTransport, ClosedCameraSendsNothingAndNeverSucceeds) {
    camera.Close();
    sim::LogCapture log;
    std::string version = "keep";
    uint8_t data[2] = {7, 7};
    uint8_t headerVersion = 7;
    std::unique_ptr<KxHeaderV3> header;
    EXPECT_EQ(camera.GetUSBFirmwareVersion(version), -1);
    EXPECT_EQ(camera.GenericI2CRead(0x48, 2, 0x3000, 2, data), -1);
    EXPECT_EQ(camera.GenericI2CWrite(0x48, 2, 0x3000, 2, data), -1);
    EXPECT_EQ(camera.GetHeaderVersion(headerVersion), -1);
    EXPECT_EQ(camera.GetBootdataHeaderV3(header), -1);
    EXPECT_EQ(camera.ResetUVC(), -1);
    EXPECT_EQ(camera.EnterBootloaderMode(), -1);
    EXPECT_EQ(camera.ResetISP(true), -1);
    EXPECT_EQ(version, "keep");
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(headerVersion, 7);
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
    EXPECT_TRUE(log.Contains("UVC: Get Firmware Version Fail"));
}

// Width, height and format code sit at MCU words 0x3100, 0x3102 and 0x3104, read from
// sensor-format address 0x48; code 1 reads as MJPG.
TEST_F(UvcTransport, SensorFormatThroughTheTunnel) {
    world.mcu->SetWord(0x3100, 1280);
    world.mcu->SetWord(0x3102, 720);
    world.mcu->SetWord(0x3104, 0x0001);
    EXPECT_EQ(camera.GetSensorFormatDeviceAddr(), 0x48);
    int width = 0, height = 0;
    std::string format;
    ASSERT_EQ(camera.GetCurrentSensorFormat(width, height, format), 0);
    EXPECT_EQ((std::vector<int>{width, height}), (std::vector<int>{1280, 720}));
    EXPECT_EQ(format, "MJPG");
}

// ---------------------------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------------------------

namespace {

// A camera opened the way the interface opens it: transports from the factory.
class UvcOpen : public ::testing::Test {
protected:
    explicit UvcOpen(sim::MakerUsbCamera layout = sim::MakerUsbCamera().Firmware({23, 11, 0, 0}))
        : world(sim::AddMakerUsbCamera(system, layout)), camera(world.record, 0x48, 0x48, 0x4000) {
        world.mcu->SetWord(0x3162, 2);  // the family's flip register
    }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    test::UvcTestCamera camera;
};

}  // namespace

// Open sends three queries: the version GET_CUR on selector 1, a tunnel read of flip word 0x3162
// padded to 512 bytes, and its reply. The flip value read becomes the cached mode and the flip
// range's default.
TEST_F(UvcOpen, ReadsTheVersionThenTheFlipMode) {
    ASSERT_EQ(camera.Open(), 0);
    EXPECT_FALSE(camera.SmallTunnelPayload());
    EXPECT_EQ(camera.CachedFlipMode(), 2);
    std::vector<Query> queries = world.node->ExtensionUnitQueries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].selector, 1);
    EXPECT_EQ(queries[1].data, Payload({0x91, 0x02, 0x31, 0x62, 0x00, 0x02}, 512));
    int min = 0, max = 0, step = 0, defaultValue = 0;
    camera.GetISPImageProcessingRange(KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_FLIP_MODE, min, max, step,
                                      defaultValue);
    EXPECT_EQ(defaultValue, 2);

    // Closing drops the control; the camera opens again and reads afresh.
    camera.Close();
    uint8_t version = 0;
    // GetHeaderVersion fails while closed. The flip word then changes to show that reopening reads
    // it again rather than keeping 2.
    EXPECT_EQ(camera.GetHeaderVersion(version), -1);
    world.mcu->SetWord(0x3162, 1);
    ASSERT_EQ(camera.Open(), 0);
    EXPECT_EQ(camera.CachedFlipMode(), 1);
}

// With both the version query and the bus failing, Open still returns 0. The preset cached flip
// mode stays 3, the payload stays small, and both failures are logged.
TEST_F(UvcOpen, FailedReadsDoNotFailOpen) {
    camera.SetCachedFlipMode(3);
    world.extensionUnit->FailQuery(1, UVC_GET_CUR, EIO);
    world.bus->SetNack(0x48, true);
    sim::LogCapture log;
    EXPECT_EQ(camera.Open(), 0);
    EXPECT_EQ(camera.CachedFlipMode(), 3);
    EXPECT_TRUE(camera.SmallTunnelPayload());  // no version read: the starting guess stays
    EXPECT_TRUE(log.Contains("UVC: Get Firmware Version Fail"));
    EXPECT_TRUE(log.Contains("UVC: Generic I2C Read Fail"));
}

namespace {

class UvcOpenInBootFirmware : public UvcOpen {
protected:
    // The card name KX-UnknownBoot makes Open skip the flip read: flipReads stays 0 and only the
    // version query goes out.
    UvcOpenInBootFirmware()
        : UvcOpen(sim::MakerUsbCamera().Card("KX-UnknownBoot").Firmware({23, 11, 0, 0})) {}
};

}  // namespace

TEST_F(UvcOpenInBootFirmware, AsksNoFlipMode) {
    camera.SetCachedFlipMode(3);
    EXPECT_EQ(camera.Open(), 0);
    EXPECT_EQ(camera.flipReads, 0);
    EXPECT_EQ(camera.CachedFlipMode(), 3);
    EXPECT_FALSE(camera.SmallTunnelPayload());  // the version is still read
    EXPECT_EQ(world.node->ExtensionUnitQueries().size(), 1u);
}
