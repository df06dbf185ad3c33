/*
 * Tests KxKestroMIPICamera's I2C transport against a simulated maker MIPI camera whose bus carries
 * MCU and AP1302 register maps. Each transfer is checked as the exact list of messages sent, and
 * invalid register lengths, oversized writes, null data and a closed camera must send nothing.
 * Other tests cover header product-name parsing across header versions, header and format-register
 * addresses, and DMA-buffer capture passed through to an attached streamer. The fixture's members
 * start in declaration order, so the system exists before the world is added to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/KxKestroMIPICamera.h"
#include "core/CameraStreamer.h"
#include "sim/I2cRegisterMap.h"
#include "sim/LogCapture.h"
#include "sim/MakerMipiCamera.h"
#include "sim/VirtualClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Message = sim::I2cBus::Message;

// A streamer that hands out DMA-buffer descriptors (memfds) when `dmaBuffers` is set, and
// otherwise keeps the base's answer for a streamer without DMA-buffer capture.
class FdStreamer : public CameraStreamer {
public:
    // Keeps the flag that chooses between real memfds and the base streamer's answers.
    FdStreamer(cameraInfo info, bool dmaBuffers)
        : CameraStreamer(std::move(info)), dmaBuffers(dmaBuffers) {}

    bool dmaBuffers;
    // Descriptors handed to ReleaseImageFd, in order, for the test to compare.
    std::vector<int> released;

    // A memfd is a real descriptor, so the test's fstat succeeds. A failed create returns -3, the
    // same code the no-DMA base path gives.
    int GetImageFd(int* fd, uint16_t timeoutMs) override {
        if (!dmaBuffers) {
            return CameraStreamer::GetImageFd(fd, timeoutMs);
        }
        *fd = ::memfd_create("kx-frame", MFD_CLOEXEC);
        return *fd >= 0 ? 0 : -3;
    }
    int ReleaseImageFd(int fd) override {
        if (!dmaBuffers) {
            return CameraStreamer::ReleaseImageFd(fd);
        }
        // Recorded before closing, so the test can match the number even after the descriptor is
        // gone.
        released.push_back(fd);
        return ::close(fd);
    }
    // The remaining operations fail at once; only the descriptor path is exercised.
    int GetImage(uint8_t*, int*, uint16_t) override { return -3; }
    int GetImageBounded(FrameDestination&, int*, uint16_t) override { return -3; }
    int GetFormatList(std::vector<KxFormat>&) override { return -1; }
    int SetFormat(KxFormat) override { return -1; }
    int StartStreaming() override { return -1; }
    int StopStreaming() override { return -1; }
};

// The transport as the link-margin test builds it: a plain KxKestroMIPICamera.
class MipiTransport : public KxKestroMIPICamera {
public:
    // Passes the one bus address for both address parameters.
    MipiTransport(cameraInfo info, uint8_t address) : KxKestroMIPICamera(info, address, address) {}
    // Replaces any earlier streamer with one built from this camera's info and returns it with its
    // concrete type, so the test can read `released`.
    FdStreamer& AttachStreamer(bool dmaBuffers) {
        streamer = std::make_unique<FdStreamer>(info, dmaBuffers);
        return static_cast<FdStreamer&>(*streamer);
    }
};

class MipiCamera : public ::testing::Test {
protected:
    // The world is created inside `system` and the camera is built from the world's record. The
    // control is installed afterwards, since it needs the constructed camera.
    MipiCamera()
        : world(sim::AddMakerMipiCamera(system)),
          camera(std::make_shared<MipiTransport>(world.record, world.record.i2cAddress)) {
        camera->InstallControl(world.MakeControl());
    }

    // Clears the bus log, runs the operation, checks its result and returns only the messages that
    // operation sent.
    std::vector<Message> Sent(const std::function<int()>& operation, int expected) {
        world.bus->ClearMessages();
        EXPECT_EQ(operation(), expected);
        return world.bus->Messages();
    }

    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::MakerMipiCameraWorld world;
    // Held as a shared pointer because the free Kx functions used below take the camera that way.
    std::shared_ptr<MipiTransport> camera;
};

}  // namespace

TEST_F(MipiCamera, TransfersAreFramedAsCombinedMessages) {
    // Its fill byte 0xA5 is what the raw-read case expects to see three times.
    auto eeprom = std::make_shared<sim::I2cRegisterMap>(2, 0xA5);
    world.bus->Attach(0x50, eeprom);
    world.mcu->SetBytes(0x4000, {0x03});
    world.ap1302->SetWord(0x0010, 0x1234);
    Bytes data(4, 0);
    Bytes two = {0x02, 0x00};
    Bytes payload = {0xAA, 0xBB};
    struct Case {
        const char* name;
        std::function<int()> operation;
        std::vector<Message> messages;
        Bytes dataAfter;
    };
    // A register read is a write of the address bytes, most significant first, then a read at the
    // same device; for example 0xF0000010 with length 4 goes out as F0 00 00 10. A register write
    // is one message of address bytes followed by data. A raw read is a single read.
    const Case cases[] = {
        {"register read, 2-byte register",
         [&] { return camera->GenericI2CRead(0x1A, 2, 0x4000, 1, data.data()); },
         {{0x1A, false, {0x40, 0x00}, true}, {0x1A, true, {0x03}, true}},
         {0x03, 0, 0, 0}},
        {"register write, 2-byte register",
         [&] { return camera->GenericI2CWrite(0x1A, 2, 0x3178, 1, two.data()); },
         {{0x1A, false, {0x31, 0x78, 0x02}, true}},
         {0, 0, 0, 0}},
        {"register read, 4-byte register most significant first",
         [&] { return camera->GenericI2CRead(0x1A, 4, 0xF0000010, 2, data.data()); },
         {{0x1A, false, {0xF0, 0x00, 0x00, 0x10}, true}, {0x1A, true, {0x12, 0x34}, true}},
         {0x12, 0x34, 0, 0}},
        {"register write, 1-byte register",
         [&] { return camera->GenericI2CWrite(0x50, 1, 0x05, 2, payload.data()); },
         {{0x50, false, {0x05, 0xAA, 0xBB}, true}},
         {0, 0, 0, 0}},
        {"raw read, no register",
         [&] { return camera->RawI2CRead(0x50, 3, data.data()); },
         {{0x50, true, {0xA5, 0xA5, 0xA5}, true}},
         {0xA5, 0xA5, 0xA5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed per case so `dataAfter` reflects only that case's transfer.
        std::fill(data.begin(), data.end(), 0);
        EXPECT_EQ(Sent(c.operation, 0), c.messages);
        EXPECT_EQ(data, c.dataAfter);
    }
}

TEST_F(MipiCamera, UnacknowledgedTransferFails) {
    // With the device not acknowledging, all three transfer kinds return -1.
    world.bus->SetNack(0x1A, true);
    uint8_t byte = 0x77;
    EXPECT_EQ(camera->GenericI2CRead(0x1A, 2, 0x4000, 1, &byte), -1);
    EXPECT_EQ(camera->GenericI2CWrite(0x1A, 2, 0x3178, 1, &byte), -1);
    EXPECT_EQ(camera->RawI2CRead(0x1A, 1, &byte), -1);
}

TEST_F(MipiCamera, InvalidRegisterLengthsPrintALineAndSendNothing) {
    uint8_t byte = 0;
    // Only lengths 1, 2 and 4 are used in the framing test. For 0, 3 and 5 both calls print a line
    // to stdout instead of logging, and send nothing.
    for (uint8_t length : {0, 3, 5}) {
        SCOPED_TRACE(int(length));
        testing::internal::CaptureStdout();
        sim::LogCapture log;
        EXPECT_TRUE(
            Sent([&] { return camera->GenericI2CRead(0x1A, length, 0x40, 1, &byte); }, -1).empty());
        EXPECT_TRUE(Sent([&] { return camera->GenericI2CWrite(0x1A, length, 0x40, 1, &byte); }, -1)
                        .empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ZEPS: Generic I2C Read Fail - Invalid regLen\n"
                  "ZEPS: Generic I2C Write Fail - Invalid regLen\n");
        EXPECT_TRUE(log.Empty());
    }
    // The address encoder itself rejects length 3 by throwing.
    EXPECT_THROW(KxKestroMIPICamera::SetRegisterAddress(&byte, 3, 0), std::invalid_argument);
}

TEST_F(MipiCamera, WritesLargerThanTheMessageBufferAreRefused) {
    Bytes data(520, 0x5A);
    // Register address and data fill the 512-byte message exactly.
    const auto full =
        Sent([&] { return camera->GenericI2CWrite(0x1A, 2, 0x6000, 510, data.data()); }, 0);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].bytes.size(), 512u);
    // 2+511 and 4+509 both give 513 bytes and 1+520 gives 521, each over the 512-byte message.
    // Each is refused with one log line and no bytes on the bus.
    for (auto [registerLength, length] : {std::pair{2, 511}, {4, 509}, {1, 520}}) {
        SCOPED_TRACE(length);
        sim::LogCapture log;
        EXPECT_TRUE(Sent(
                        [&] {
                            return camera->GenericI2CWrite(0x1A, uint8_t(registerLength), 0x6000,
                                                           uint16_t(length), data.data());
                        },
                        -1)
                        .empty());
        EXPECT_EQ(log.Count("nothing was sent"), 1);
    }
}

TEST_F(MipiCamera, NullDataWithALengthSendsNothing) {
    // A null buffer with a nonzero length is refused before any message goes out, for reads,
    // writes and raw reads alike.
    EXPECT_TRUE(
        Sent([&] { return camera->GenericI2CRead(0x1A, 2, 0x4000, 2, nullptr); }, -1).empty());
    EXPECT_TRUE(
        Sent([&] { return camera->GenericI2CWrite(0x1A, 2, 0x4000, 2, nullptr); }, -1).empty());
    EXPECT_TRUE(Sent([&] { return camera->RawI2CRead(0x1A, 2, nullptr); }, -1).empty());
}

TEST_F(MipiCamera, ClosedCameraSendsNothing) {
    // After Close every transfer and header read fails without touching the bus, and the name
    // output stays as it was.
    camera->Close();
    uint8_t byte = 0;
    uint8_t version = 0;
    std::unique_ptr<KxHeaderV3> header;
    std::string name = "untouched";
    EXPECT_TRUE(
        Sent([&] { return camera->GenericI2CRead(0x1A, 2, 0x4000, 1, &byte); }, -1).empty());
    EXPECT_TRUE(
        Sent([&] { return camera->GenericI2CWrite(0x1A, 2, 0x4000, 1, &byte); }, -1).empty());
    EXPECT_TRUE(Sent([&] { return camera->RawI2CRead(0x1A, 1, &byte); }, -1).empty());
    EXPECT_TRUE(Sent([&] { return camera->GetHeaderVersion(version); }, -1).empty());
    EXPECT_TRUE(Sent([&] { return camera->GetBootdataHeaderV3(header); }, -1).empty());
    EXPECT_TRUE(Sent([&] { return camera->GetHeaderProductName(name); }, -1).empty());
    EXPECT_EQ(name, "untouched");
}

TEST_F(MipiCamera, HeaderProductNameOfEachHeaderVersion) {
    std::string longName(64, 'N');
    struct Case {
        uint8_t version;
        std::string stored;  // the 64-byte field's start
        int result;
        std::string name;
    };
    // Version 2 fails and version 4 succeeds without writing the name. Version 3 takes the name up
    // to its NUL, or all 64 bytes when there is none.
    const Case cases[] = {
        {2, "ZEPS-AR0234", -1, "untouched"},
        {3, "ZEPS-AR0234", 0, "ZEPS-AR0234"},
        {3, longName, 0, longName},  // no NUL: all 64 bytes, nothing beyond
        {4, "ZEPS-AR0234", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        // Zero-initialised, so a stored name shorter than the field ends with a NUL.
        KxHeaderV3 record{};
        record.headerVersion = c.version;
        std::memcpy(record.productName, c.stored.data(), c.stored.size());
        // Filling the next field with 'X' shows up as extra characters if the name read runs past
        // 64 bytes.
        std::memset(record.lensId, 'X', sizeof record.lensId);  // right after the name
        world.mcu->SetRecord(0x4000, record);
        std::string name = "untouched";
        EXPECT_EQ(camera->GetHeaderProductName(name), c.result);
        EXPECT_EQ(name, c.name);
    }
    // A failed header read makes the call return -1.
    world.mcu->FailReadsAt(0x4000);
    std::string name = "untouched";
    EXPECT_EQ(camera->GetHeaderProductName(name), -1);
}

TEST_F(MipiCamera, HeadersAndFormatRegistersAtTheCameraAddress) {
    KxHeaderV2 stored{};
    stored.headerVersion = 2;
    std::memcpy(stored.productName, "ZEPS-V2", 7);
    world.mcu->SetRecord(0x4000, stored);
    std::unique_ptr<KxHeaderV2> header;
    ASSERT_EQ(KxGetBootdataHeaderV2(camera, header), 0);
    ASSERT_TRUE(header);
    // The V2 header must come back byte for byte as stored at 0x4000.
    EXPECT_EQ(std::memcmp(header.get(), &stored, sizeof stored), 0);
    EXPECT_EQ(KxGetHeaderVersion(camera), 2);
    // The format registers are read from the camera's own address, at the same three registers the
    // ISP tests use.
    EXPECT_EQ(camera->GetSensorFormatDeviceAddr(), world.record.i2cAddress);
    EXPECT_EQ(camera->GetWidthRegisterAddr(), 0x3100);
    EXPECT_EQ(camera->GetHeightRegisterAddr(), 0x3102);
    EXPECT_EQ(camera->GetFormatRegisterAddr(), 0x3104);
}

TEST_F(MipiCamera, DmaBufferCaptureIsTheStreamers) {
    int fd = -1;
    // With no streamer attached, getting a descriptor gives -3 and releasing one gives -1.
    EXPECT_EQ(KxGetImageFd(camera, &fd, 100), -3);  // not opened: no streamer
    EXPECT_EQ(KxReleaseImageFd(camera, 5), -1);

    camera->AttachStreamer(false);
    EXPECT_EQ(KxGetImageFd(camera, &fd, 100), -3);
    EXPECT_EQ(KxReleaseImageFd(camera, 5), -1);

    // With DMA buffers on, the descriptor is real, and releasing it closes it and records it on
    // the streamer.
    FdStreamer& streamer = camera->AttachStreamer(true);
    ASSERT_EQ(KxGetImageFd(camera, &fd, 100), 0);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(KxReleaseImageFd(camera, fd), 0);
    EXPECT_THAT(streamer.released, testing::ElementsAre(fd));
}
