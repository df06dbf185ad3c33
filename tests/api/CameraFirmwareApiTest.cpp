/*
 * Tests the interface functions that hand firmware operations to a camera: which handles they
 * refuse and how they log it, what the base camera answers, and that arguments, results and
 * outputs pass through. They also cover how the header version and the sensor firmware version
 * text are derived. Marker cameras override each operation with a distinct return value, so a
 * forwarded call can be told from the base's -1. A table of forwarders lets the refusal and
 * default tests run every function the same way. A fixture then drives maker USB cameras in the
 * simulated world through their transport.
 */
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "../firmware/McuFlashWorld.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "cameras/KxQLICamera.h"
#include "core/CameraControl.h"
#include "core/KxGenericCamera.h"
#include "sim/FakeUdevadm.h"
#include "sim/LogCapture.h"
#include "sim/MakerUsbCamera.h"

namespace {

// The version fields of a version-3 header as the camera stores them: the two bytes of
// kdFwVersion, then vendorFwVersion and customNumber little-endian.
void SetVersionFields(KxHeaderV3& header, uint8_t first, uint8_t second, uint16_t vendor,
                      uint16_t custom) {
    // Each 16-bit value is split low byte first: vendor 1 and custom 0 give {first, second, 0x01,
    // 0x00, 0x00, 0x00}.
    const uint8_t bytes[6] = {first,           second,
                              uint8_t(vendor), uint8_t(vendor >> 8),
                              uint8_t(custom), uint8_t(custom >> 8)};
    // The six bytes are written from the offset of kdFwVersion onward, so they cover kdFwVersion
    // and the two fields laid out after it.
    std::memcpy(reinterpret_cast<uint8_t*>(&header) + offsetof(KxHeaderV3, kdFwVersion), bytes,
                sizeof bytes);
}

// A maker camera of no family: every firmware operation keeps the base's answer. On MIPI, so
// building it probes no USB device; open, with a control that reaches no device.
class BareMakerCamera : public KxKestroCamera {
public:
    // Installing a control here leaves the camera open, without any device behind it.
    explicit BareMakerCamera(cameraInfo info) : KxKestroCamera(std::move(info), 0x48, 0x48) {
        InstallControl(std::make_shared<CameraControl>(GetInfo()));
    }
    uint8_t GetSensorFormatDeviceAddr() override { return sensorDeviceAddress; }
    uint16_t GetWidthRegisterAddr() const override { return 0x3100; }
    uint16_t GetHeightRegisterAddr() const override { return 0x3102; }
    uint16_t GetFormatRegisterAddr() const override { return 0x3104; }
};

// Answers every firmware operation with its own marker and keeps what it was given, so that
// forwarding and the arguments passed can be seen.
class MarkerMakerCamera : public BareMakerCamera {
public:
    using BareMakerCamera::BareMakerCamera;

    // Result that GetHeaderVersion returns; the cases below show that a positive result still
    // counts as success.
    int headerVersionResult = 0;
    // Byte that GetHeaderVersion reports; 3 makes the sensor version read the version-3 header.
    uint8_t headerVersion = 3;
    // Result that both header readers return, whether or not they filled the record.
    int headerReadResult = 0;
    // Last path given to UpgradeSensorFW or FlashProductInfo; each call overwrites it.
    std::string path;
    // Address of the record the header reader was handed, so a test can tell a fresh allocation
    // from the caller's own record.
    const void* headerSeen = nullptr;
    // 0xAA means the reader was handed an empty pointer; otherwise this is the record's
    // headerVersion as it arrived.
    uint8_t headerVersionSeen = 0xAA;

    int GetZEPSFirmwareVersion(std::string& version) override {
        version = "24.07.01.00";
        // Each override answers with its own marker number, so the result a forwarder returns
        // shows that this override ran.
        return 21;
    }
    int GetMCUType(KX_MCU_TYPE& type) override {
        type = KX_MCU_TYPE::KX_MCU_TYPE_NXP;
        return 22;
    }
    int GetHeaderVersion(uint8_t& version) override {
        version = headerVersion;
        return headerVersionResult;
    }
    int GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>& header) override {
        headerSeen = header.get();
        headerVersionSeen = header ? header->headerVersion : 0xAA;
        if (header) {
            // These give the text 05.12.03 that the version-2 case expects.
            header->productVersion = 5;
            header->productVersion2 = 12;
            header->productVersion3 = 3;
        }
        return headerReadResult;
    }
    int GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header) override {
        headerSeen = header.get();
        headerVersionSeen = header ? header->headerVersion : 0xAA;
        if (header) {
            SetVersionFields(*header, 24, 7, 1, 0);
        }
        return headerReadResult;
    }
    int UpgradeSensorFW(std::string binPath, std::function<void(int)> progress) override {
        path = binPath;
        if (progress) {
            // Reports 42 once, so a test can see that the caller's callback was passed through.
            progress(42);
        }
        // A failure code rather than a marker: an upgrade result must come back as it is, not be
        // turned into -1.
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_PROGRAM_FAIL);
    }
    int FlashProductInfo(std::string binPath) override {
        path = binPath;
        return 26;
    }
    int FlashEraseAllUnsecure() override { return 27; }
    int CheckProduct(std::string& productName, std::string& colorType) override {
        productName = "ZEPS-AR0234";
        colorType = "M";
        return 28;
    }
};

// MIPI, so building a maker camera from this info probes no USB device.
cameraInfo Mipi(const std::string& name) {
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.deviceName = name;
    return info;
}

// What the functions write through their reference parameters.
struct Outputs {
    // Sentinel values let Untouched tell whether a refused call wrote any output.
    std::string text = "untouched";
    std::string color = "untouched";
    KX_MCU_TYPE mcuType = KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
    std::unique_ptr<KxHeaderV2> v2;
    std::unique_ptr<KxHeaderV3> v3;
    std::vector<int> progress;

    // True only when nothing was written: both strings still read "untouched", the MCU type is
    // still unknown, no header record was allocated and no progress was reported.
    bool Untouched() const {
        return text == "untouched" && color == "untouched" &&
               mcuType == KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN && !v2 && !v3 && progress.empty();
    }
};

struct Forwarder {
    std::string name;
    std::function<int(std::shared_ptr<KxCamera>, Outputs&)> call;
    // Set for the USB bridge's functions, which also refuse a maker camera on another transport.
    bool usbOnly = false;
    // The names the refusals are logged under, for an empty handle and for another class.
    std::string emptyRefusedAs;
    std::string classRefusedAs;
    // A message logged before any check.
    std::string leading;
};

std::vector<Forwarder> Forwarders() {
    using Camera = std::shared_ptr<KxCamera>;
    // Most functions log both refusals under their own name and log nothing before checking, so
    // row fills both names with the function name and leaves leading empty.
    auto row = [](std::string name, std::function<int(Camera, Outputs&)> call,
                  bool usbOnly = false) {
        return Forwarder{name, std::move(call), usbOnly, name, name, ""};
    };
    std::vector<Forwarder> rows = {
        row("KxGetZEPSFirmwareVersion",
            [](Camera c, Outputs& o) { return KxGetZEPSFirmwareVersion(c, o.text); }),
        row("KxGetMCUType", [](Camera c, Outputs& o) { return KxGetMCUType(c, o.mcuType); }),
        row("KxGetHeaderVersion", [](Camera c, Outputs&) { return KxGetHeaderVersion(c); }),
        row("KxGetBootdataHeaderV2",
            [](Camera c, Outputs& o) { return KxGetBootdataHeaderV2(c, o.v2); }),
        row("KxGetBootdataHeaderV3",
            [](Camera c, Outputs& o) { return KxGetBootdataHeaderV3(c, o.v3); }),
        row("KxGetSensorFirmwareVersion",
            [](Camera c, Outputs& o) { return KxGetSensorFirmwareVersion(c, o.text); }),
        row("KxUpgradeSensorFW",
            [](Camera c, Outputs& o) {
                // The callback appends to the Outputs of this call, which is how the tests see the
                // progress the camera reported.
                return KxUpgradeSensorFW(c, "fw.bin", [&o](int p) { o.progress.push_back(p); });
            }),
        row("KxFlashProductInfo",
            [](Camera c, Outputs&) { return KxFlashProductInfo(c, "info.bin"); }),
        row("KxFlashEraseAllUnsecure",
            [](Camera c, Outputs&) { return KxFlashEraseAllUnsecure(c); }),
        row("KxCheckProduct",
            [](Camera c, Outputs& o) { return KxCheckProduct(c, o.text, o.color); }),
        row(
            "KxGetUSBFirmwareVersion",
            [](Camera c, Outputs& o) { return KxGetUSBFirmwareVersion(c, o.text); }, true),
        row(
            "KxGotoUSBProgramMode", [](Camera c, Outputs&) { return KxGotoUSBProgramMode(c); },
            true),
        row(
            "KxGotoFX3ProgramMode", [](Camera c, Outputs&) { return KxGotoFX3ProgramMode(c); },
            true),
    };
    // The sensor version asks the header version through its interface function first.
    rows[5].classRefusedAs = "KxGetHeaderVersion";
    // Row 12 is KxGotoFX3ProgramMode: both of its refusals are logged under KxGotoUSBProgramMode,
    // after a deprecation warning that comes before any check. Row 5 keeps its own name for the
    // empty handle.
    rows[12].emptyRefusedAs = rows[12].classRefusedAs = "KxGotoUSBProgramMode";
    rows[12].leading = "KxGotoFX3ProgramMode is deprecated, use KxGotoUSBProgramMode instead";
    return rows;
}

}  // namespace

// Refused handles: an empty one, a generic camera and, for the USB bridge's functions, a maker
// camera that is not on the USB transport. Nothing is called, nothing written, -1 returned.
TEST(CameraFirmwareApi, RefusalsOfEveryForwarder) {
    const std::shared_ptr<KxCamera> empty;
    const std::shared_ptr<KxCamera> generic = std::make_shared<KxGenericCamera>(Mipi("GEN-CAM"));
    const std::shared_ptr<KxCamera> maker = std::make_shared<MarkerMakerCamera>(Mipi("ZEPS-MIPI"));
    for (const Forwarder& f : Forwarders()) {
        struct Refusal {
            std::shared_ptr<KxCamera> camera;
            std::string message;
        };
        // An empty handle is refused under emptyRefusedAs. A generic camera is refused with its
        // device name and classRefusedAs.
        std::vector<Refusal> refusals = {
            {empty, f.emptyRefusedAs + ": Invalid Camera Pointer"},
            {generic, "GEN-CAM: Cannot Support this Function: " + f.classRefusedAs},
        };
        // The maker camera is on MIPI, so only the USB bridge's functions refuse it; the others
        // would reach its marker overrides.
        if (f.usbOnly) {
            refusals.push_back(
                {maker, "ZEPS-MIPI: Cannot Support this Function: " + f.classRefusedAs});
        }
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(f.name + " / " + r.message);
            Outputs out;
            sim::LogCapture log;
            // Every refusal answers -1 and writes no output, so no header record is allocated
            // either.
            EXPECT_EQ(f.call(r.camera, out), -1);
            EXPECT_TRUE(out.Untouched());
            std::vector<std::string> expected;
            if (!f.leading.empty()) {
                expected.push_back(f.leading);
            }
            expected.push_back(r.message);
            // The log holds exactly the leading message, if there is one, then the refusal, and
            // the last entry is at error level.
            EXPECT_EQ(log.Texts(), expected);
            EXPECT_EQ(log.Entries().back().level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
        }
    }
}

// A maker camera whose family has none of the operations: the base answers -1 through every
// forwarder, quietly; the header readers still hand the camera a zero-filled record.
TEST(CameraFirmwareApi, BaseDefaultsAnswerMinusOne) {
    // BareMakerCamera overrides none of the firmware operations, so each forwarder reaches the
    // base's answer.
    const std::shared_ptr<KxCamera> camera = std::make_shared<BareMakerCamera>(Mipi("ZEPS-MIPI"));
    for (const Forwarder& f : Forwarders()) {
        // The USB bridge's functions refuse a MIPI camera before the base is reached, which the
        // refusal test covers.
        if (f.usbOnly) {
            continue;
        }
        SCOPED_TRACE(f.name);
        Outputs out;
        sim::LogCapture log;
        EXPECT_EQ(f.call(camera, out), -1);
        EXPECT_EQ(out.text, "untouched");
        EXPECT_EQ(out.mcuType, KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN);
        EXPECT_TRUE(out.progress.empty());
        // The header readers allocate a record for an empty pointer before asking the camera, so a
        // record exists even though the base fails; it must still be zero-filled.
        if (out.v2) {
            EXPECT_EQ(out.v2->headerVersion, 0);
        }
        if (out.v3) {
            EXPECT_EQ(out.v3->headerVersion, 0);
        }
        // Only the matching header reader may allocate; every other function leaves both pointers
        // empty.
        EXPECT_EQ(out.v2 != nullptr, f.name == "KxGetBootdataHeaderV2");
        EXPECT_EQ(out.v3 != nullptr, f.name == "KxGetBootdataHeaderV3");
        // KxCheckProduct logs its start message before forwarding; every other function fails
        // without logging.
        EXPECT_EQ(log.Texts(), f.name == "KxCheckProduct"
                                   ? std::vector<std::string>{"Start check produce name and "
                                                              "color type"}
                                   : std::vector<std::string>{});
    }
}

TEST(CameraFirmwareApi, ForwardsArgumentsAndResults) {
    auto marker = std::make_shared<MarkerMakerCamera>(Mipi("ZEPS-MIPI"));
    const std::shared_ptr<KxCamera> camera = marker;
    Outputs out;

    EXPECT_EQ(KxGetZEPSFirmwareVersion(camera, out.text), 21);
    EXPECT_EQ(out.text, "24.07.01.00");
    EXPECT_EQ(KxGetMCUType(camera, out.mcuType), 22);
    EXPECT_EQ(out.mcuType, KX_MCU_TYPE::KX_MCU_TYPE_NXP);

    // The upgrade's own failure code comes back unchanged, and the callback receives the 42 the
    // camera reported.
    EXPECT_EQ(KxUpgradeSensorFW(camera, "fw.bin", [&](int p) { out.progress.push_back(p); }),
              static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_PROGRAM_FAIL));
    EXPECT_EQ(marker->path, "fw.bin");
    EXPECT_EQ(out.progress, std::vector<int>{42});
    EXPECT_EQ(KxFlashProductInfo(camera, "info.bin"), 26);
    EXPECT_EQ(marker->path, "info.bin");
    EXPECT_EQ(KxFlashEraseAllUnsecure(camera), 27);

    sim::LogCapture log;
    EXPECT_EQ(KxCheckProduct(camera, out.text, out.color), 28);
    EXPECT_EQ(out.text, "ZEPS-AR0234");
    EXPECT_EQ(out.color, "M");
    // Exactly one info entry: the stored message starts with the function name in brackets, and
    // its text is the start message.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    EXPECT_EQ(log.Messages()[0].rfind("[KxCheckProduct][", 0), 0u);
    EXPECT_EQ(log.Texts()[0], "Start check produce name and color type");
}

TEST(CameraFirmwareApi, HeaderVersionIsTheByteOnlyWhenTheReadSucceeds) {
    auto marker = std::make_shared<MarkerMakerCamera>(Mipi("ZEPS-MIPI"));
    const struct {
        int result;
        uint8_t byte;
        int expected;
    } cases[] = {{0, 3, 3}, {0, 0, 0}, {0, 255, 255}, {4, 2, 2}, {-1, 3, -1}, {-7, 2, -1}};
    for (const auto& c : cases) {
        marker->headerVersionResult = c.result;
        marker->headerVersion = c.byte;
        EXPECT_EQ(KxGetHeaderVersion(marker), c.expected) << c.result << " " << int{c.byte};
    }
}

TEST(CameraFirmwareApi, HeaderReadersAllocateOnlyAnEmptyPointer) {
    auto marker = std::make_shared<MarkerMakerCamera>(Mipi("ZEPS-MIPI"));
    // -4 must come back unchanged even though a record is allocated.
    marker->headerReadResult = -4;

    std::unique_ptr<KxHeaderV2> v2;
    EXPECT_EQ(KxGetBootdataHeaderV2(marker, v2), -4);
    // An empty pointer gets a new record, which the caller keeps after the failing read.
    ASSERT_TRUE(v2);
    EXPECT_EQ(marker->headerSeen, v2.get());  // the camera fills the caller's new record
    EXPECT_EQ(marker->headerVersionSeen, 0);  // which starts zero-filled

    // A caller's existing record is handed to the camera as it is: the same address, with its
    // headerVersion of 0x33 still in place.
    auto v3 = std::make_unique<KxHeaderV3>();
    v3->headerVersion = 0x33;
    KxHeaderV3* held = v3.get();
    marker->headerReadResult = 0;
    EXPECT_EQ(KxGetBootdataHeaderV3(marker, v3), 0);
    EXPECT_EQ(v3.get(), held);
    EXPECT_EQ(marker->headerSeen, held);
    EXPECT_EQ(marker->headerVersionSeen, 0x33);
}

// The version text comes from whichever header the camera's header version names; no text
// means failure, with the caller's string left as it was.
TEST(CameraFirmwareApi, SensorFirmwareVersionFromTheCameraHeader) {
    auto marker = std::make_shared<MarkerMakerCamera>(Mipi("ZEPS-MIPI"));
    const struct {
        int versionResult;
        uint8_t headerVersion;
        int readResult;
        int expected;
        std::string text;
    } cases[] = {
        {0, 2, 0, 0, "05.12.03"},      {0, 3, 0, 0, "24.07.01.00"}, {0, 2, -1, -1, "untouched"},
        {0, 3, -2, -1, "untouched"},   {-1, 3, 0, -1, "untouched"}, {0, 4, 0, -1, "untouched"},
        {0, 0xFF, 0, -1, "untouched"},  // an erased header
    };
    for (const auto& c : cases) {
        marker->headerVersionResult = c.versionResult;
        marker->headerVersion = c.headerVersion;
        marker->headerReadResult = c.readResult;
        std::string version = "untouched";
        EXPECT_EQ(KxGetSensorFirmwareVersion(marker, version), c.expected) << c.text;
        EXPECT_EQ(version, c.text);
    }
}

namespace {

// A maker USB camera in the simulated world, driven through the interface: the transport reads
// the USB firmware version and the headers and switches the bridge itself.
class CameraFirmwareOnUsb : public ::testing::Test {
protected:
    // Both cameras sit on the same simulated device. The last arguments, 0x4000 and 0x0000, match
    // where the tests store each camera's header: the MCU record and the low EEPROM bank.
    CameraFirmwareOnUsb()
        : world(sim::AddMakerUsbCamera(system)),
          mcuCamera(std::make_shared<KxKestroUVCCamera>(world.record, 0x48, 0x48, 0x4000)),
          eepromCamera(std::make_shared<KxKestroUVCCamera>(world.record, 0x3D, 0x54, 0x0000)) {}

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::MakerUsbCameraWorld world;
    std::shared_ptr<KxCamera> mcuCamera;
    std::shared_ptr<KxCamera> eepromCamera;
};

}  // namespace

TEST_F(CameraFirmwareOnUsb, VersionsAndHeadersThroughTheTransport) {
    KxHeaderV3 stored{};
    stored.headerVersion = 3;
    SetVersionFields(stored, 24, 7, 1, 0);
    std::strcpy(stored.productName, "QLS-AR0234");
    // Stored where mcuCamera reads its header, so every version below comes from this record.
    world.mcu->SetRecord(0x4000, stored);
    ASSERT_EQ(KxOpen(mcuCamera), 0);

    std::string version;
    EXPECT_EQ(KxGetUSBFirmwareVersion(mcuCamera, version), 0);
    // The USB firmware version comes from the bridge, not from the header, so it differs from the
    // header's 24.07.01.00.
    EXPECT_EQ(version, "24.07.03.00");
    EXPECT_EQ(KxGetHeaderVersion(mcuCamera), 3);
    std::unique_ptr<KxHeaderV3> header;
    EXPECT_EQ(KxGetBootdataHeaderV3(mcuCamera, header), 0);
    ASSERT_TRUE(header);
    // The record read back is byte for byte what was stored.
    EXPECT_EQ(std::memcmp(header.get(), &stored, sizeof stored), 0);
    EXPECT_EQ(KxGetSensorFirmwareVersion(mcuCamera, version), 0);
    EXPECT_EQ(version, "24.07.01.00");
    // The transport has no MCU firmware front end of its own.
    EXPECT_EQ(KxGetZEPSFirmwareVersion(mcuCamera, version), -1);
    // The failed call leaves the previous text in place.
    EXPECT_EQ(version, "24.07.01.00");

    // The AP1302 layout: a version-2 header in the EEPROM; an erased one gives no text.
    KxHeaderV2 eeprom{};
    eeprom.headerVersion = 2;
    eeprom.productVersion = 5;
    eeprom.productVersion2 = 12;
    eeprom.productVersion3 = 3;
    world.eepromLow->SetRecord(0x0000, eeprom);
    ASSERT_EQ(KxOpen(eepromCamera), 0);
    EXPECT_EQ(KxGetSensorFirmwareVersion(eepromCamera, version), 0);
    EXPECT_EQ(version, "05.12.03");
    // A header filled with 0xFF bytes reads as version 255. That names no header, so the version
    // text fails and the old text stays.
    world.eepromLow->SetBytes(0x0000, std::vector<uint8_t>(sizeof(KxHeaderV2), 0xFF));
    EXPECT_EQ(KxGetHeaderVersion(eepromCamera), 255);
    EXPECT_EQ(KxGetSensorFirmwareVersion(eepromCamera, version), -1);
    EXPECT_EQ(version, "05.12.03");
}

TEST_F(CameraFirmwareOnUsb, ProgramModeSwitchesTheBridge) {
    ASSERT_EQ(KxOpen(mcuCamera), 0);
    sim::LogCapture log;
    EXPECT_EQ(KxGotoUSBProgramMode(mcuCamera), 0);
    EXPECT_EQ(KxGotoFX3ProgramMode(mcuCamera), 0);
    // Both calls send byte 1 to the bootloader selector, and only the deprecated one logs, at
    // warning level.
    EXPECT_EQ(world.extensionUnit->Received(KxKestroUVCCamera::kSelectorBootloader),
              (std::vector<uint8_t>{1, 1}));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
    EXPECT_EQ(log.Messages()[0].rfind("[KxGotoFX3ProgramMode][", 0), 0u);

    log.Clear();
    // A failing SET_CUR on the bootloader selector makes the switch answer -1, with a single log
    // line.
    world.extensionUnit->FailQuery(KxKestroUVCCamera::kSelectorBootloader, UVC_SET_CUR, EPIPE);
    EXPECT_EQ(KxGotoUSBProgramMode(mcuCamera), -1);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"UVC: Enter Bootloader Mode Fail"});
}

TEST_F(CameraFirmwareOnUsb, ClosedCameraAnswersNothing) {
    sim::LogCapture log;
    std::string version = "untouched";
    EXPECT_EQ(KxGetUSBFirmwareVersion(mcuCamera, version), -1);
    EXPECT_EQ(KxGetHeaderVersion(mcuCamera), -1);
    EXPECT_EQ(KxGetSensorFirmwareVersion(mcuCamera, version), -1);
    EXPECT_EQ(KxGotoUSBProgramMode(mcuCamera), -1);
    EXPECT_EQ(version, "untouched");
    // A camera never opened answers -1 from each transport call before any extension unit query is
    // sent.
    EXPECT_TRUE(world.node->ExtensionUnitQueries().empty());
}

// Without its transport a maker camera's MCU or ISP answers nothing, which the upgrade must not
// take for a device to recover: refused at once, with nothing sent and no wait, in every family
// that has the upgrade, never opened or closed.
TEST(CameraFirmwareApi, SensorUpgradeNeedsAnOpenCamera) {
    enum class Family { QLS, QLI, ZEPS };
    for (Family family : {Family::QLS, Family::QLI, Family::ZEPS}) {
        // Each family is tried both never opened and opened and then closed.
        for (bool closed : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(family)) + (closed ? " closed" : ""));
            sim::SimSystem system;
            sim::EmptyPath noUdevadm;
            sim::VirtualClock clock;
            sim::TempDir dir;
            sim::MakerUsbCameraWorld usb;
            sim::MakerMipiCameraWorld mipi;
            std::shared_ptr<KxCamera> camera;
            if (family == Family::ZEPS) {
                mipi = sim::AddMakerMipiCamera(system);
                camera = std::make_shared<KxZEPSCamera>(mipi.record);
                // A MIPI ZEPS camera is opened by installing a control rather than through KxOpen,
                // and is then closed like the others.
                if (closed) {
                    camera->InstallControl(mipi.MakeControl());
                }
            } else if (family == Family::QLS) {
                usb = sim::AddMakerUsbCamera(system);
                camera = std::make_shared<KxQLSCamera>(usb.record);
            } else {
                usb = sim::AddMakerUsbCamera(system, sim::MakerUsbCamera().Card("QLI-AR0234"));
                camera = std::make_shared<KxQLICamera>(usb.record);
            }
            if (closed && family != Family::ZEPS) {
                ASSERT_EQ(KxOpen(camera), 0);
            }
            if (closed) {
                ASSERT_EQ(KxClose(camera), 0);
            }
            const std::shared_ptr<sim::I2cBus> bus = family == Family::ZEPS ? mipi.bus : usb.bus;
            // Bus traffic and sleeps from setup are cleared, so only what the upgrade itself does
            // is checked.
            bus->ClearMessages();
            clock.ClearSleeps();
            // A valid image, so the refusal can only come from the camera's state.
            sim::WriteBytes(dir / "image.bin", mcu_test::TIImage().Build());
            sim::LogCapture log;
            std::vector<int> progress;
            EXPECT_EQ(
                KxUpgradeSensorFW(camera, dir / "image.bin", [&](int p) { progress.push_back(p); }),
                -1);
            // The refusal is the only log line, with no progress, no I2C message and no sleep.
            EXPECT_EQ(log.Texts(), std::vector<std::string>{"KxUpgradeSensorFW: Camera Not Open"});
            EXPECT_TRUE(progress.empty());
            EXPECT_TRUE(bus->Messages().empty());
            EXPECT_TRUE(clock.Sleeps().empty());
        }
    }
}
