/*
 * Checks MIPI CSI-2 camera discovery against a simulated Linux system. Each test builds simulated
 * boards, media graphs, sensors and I2C devices, then runs either the SDK's public discovery and
 * initialization calls or KxMIPIEnumeratorV4L2 directly, and compares the camera records they
 * return. Expected rows are expanded into full cameraInfo records, and both sides are rendered by
 * Describe into one string per record, so a failed comparison shows every field. The fixtures
 * reset the camera manager before and after each test, so the first SDK call in a test builds a
 * manager from that test's world. Enumerator tests construct the enumerator after the world is
 * built, and some faults are armed only after construction.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "KestroSDK.h"
#include "core/KxCamera.h"
#include "platform/linux/KxMIPIEnumeratorV4L2.h"
#include "sim/CameraManagerReset.h"
#include "sim/LogCapture.h"
#include "sim/MipiBoardGraphs.h"
#include "sim/ScopedConfig.h"
#include "sim/SimMcu.h"
#include "sim/SimSystem.h"
#include "sim/SimV4L2Device.h"
#include "sim/SimVideoSource.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// Platform codes compared with cameraInfo::mediaPlatform and media_info::platform; kNone is the
// value expected when no known media device is selected or a board has no media graph.
constexpr int kTI = 0;
constexpr int kNXP = 1;
constexpr int kIPU6 = 3;
constexpr int kRPI = 4;
constexpr int kNone = 5;

// Every field, so a mismatch shows which.
std::string Describe(const cameraInfo& info) {
    // Enums are cast to int so fmt can print them; ids print as four hex digits and the address
    // with a 0x prefix, so a one-field difference stands out in the string.
    return fmt::format(
        "index={} interface={} type={} card='{}' node='{}' location='{}' name='{}' serial='{}' "
        "ids={:04x}:{:04x} media='{}' platform={} bus={} i2c='{}' address={:#x} sensor='{}' "
        "devices={} link={}",
        info.index, static_cast<int>(info.interfaceType), static_cast<int>(info.productType),
        info.cardName, info.devicePath, info.locationPath, info.deviceName, info.serialNumber,
        info.vendorId, info.productId, info.mediaDevicePath, info.mediaPlatform, info.i2cBus,
        info.i2cDevicePath, info.i2cAddress, info.sensorEntityName, info.activeDeviceCount,
        info.activeLinkCount);
}

// One expected camera row in the order discovery lists it; Record expands it into the record a
// MIPI camera is expected to produce.
struct Expected {
    int node;
    P type;
    std::string card;
    std::string media;
    int platform;
    int bus;  // 0: no I2C fields
    uint8_t address;
    std::string sensor;
    // Both counts default to 0 for boards whose records leave them unset.
    uint8_t devices = 0;
    uint8_t link = 0;

    // Derives the paths from the numbers, so node 2 with bus 3 gives "/dev/video2" and
    // "/dev/i2c-3", and deviceName repeats the card; locationPath, serialNumber and the USB ids
    // keep their defaults.
    cameraInfo Record() const {
        cameraInfo info;
        info.index = node;
        info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        info.productType = type;
        info.cardName = card;
        info.devicePath = "/dev/video" + std::to_string(node);
        info.deviceName = card;
        info.mediaDevicePath = media;
        info.mediaPlatform = platform;
        info.i2cBus = bus;
        // Bus 0 means no I2C client was found, so the expected path is empty rather than
        // "/dev/i2c-0".
        info.i2cDevicePath = bus != 0 ? "/dev/i2c-" + std::to_string(bus) : "";
        info.i2cAddress = address;
        info.sensorEntityName = sensor;
        info.activeDeviceCount = devices;
        info.activeLinkCount = link;
        return info;
    }
};

// Turning records into strings lets EXPECT_EQ on two vectors print the whole list on a mismatch.
std::vector<std::string> Describe(const std::vector<cameraInfo>& records) {
    std::vector<std::string> lines;
    for (const cameraInfo& record : records) {
        lines.push_back(Describe(record));
    }
    return lines;
}

// Goes through Record so expected rows are formatted by exactly the same Describe as the
// discovered ones.
std::vector<std::string> Describe(const std::vector<Expected>& expected) {
    std::vector<std::string> lines;
    for (const Expected& record : expected) {
        lines.push_back(Describe(record.Record()));
    }
    return lines;
}

// name becomes the parameterized test's suffix, board picks the simulated board profile, and build
// fills the graph before discovery runs.
struct BoardCase {
    const char* name;
    const char* board;
    std::function<void(sim::MipiBoardGraph&)> build;
    std::vector<Expected> expected;
};

// Sensor sub-device path that most cases expect in sensorEntityName.
const char* const kCamera = "/dev/v4l-subdev0";

// The name defaults to empty; the IMX6S table passes bus -1 with an explicit name, so the name
// file text is what the enumerator reads.
sim::SimBoard::Sensor Sensor(int bus, uint16_t address, std::string name = "") {
    sim::SimBoard::Sensor sensor;
    sensor.bus = bus;
    sensor.address = address;
    sensor.name = std::move(name);
    return sensor;
}
const char* const kMedia = "/dev/media0";

std::vector<BoardCase> BoardCases() {
    // Three capture nodes share one media device; nodes 0 and 1 expect the first receiver's sensor
    // on bus 2, node 2 the second one on bus 3 at "/dev/v4l-subdev1", and link counts 0, 1, 2
    // while devices stays 3. Two cases share these rows, so refusing short routing queries must
    // not change any record.
    const std::vector<Expected> imx95 = {
        {0, P::KXCAM_PRODUCT_TYPE_ZEPS, "mxc-isi-cap", kMedia, kNXP, 2, 0x48, kCamera, 3, 0},
        {1, P::KXCAM_PRODUCT_TYPE_ZEPS, "mxc-isi-cap", kMedia, kNXP, 2, 0x48, kCamera, 3, 1},
        {2, P::KXCAM_PRODUCT_TYPE_ZEPS, "mxc-isi-cap", kMedia, kNXP, 3, 0x48, "/dev/v4l-subdev1", 3,
         2}};
    // Each entry is one instantiation of ListsTheBoardsCamerasFirstWithEveryField.
    return {
        {"imx6s_sub_device_names",
         "imx6s",
         [](sim::MipiBoardGraph& graph) {
             // Built on the board directly with no media graph, so the record has an empty media
             // path and kNone.
             graph.Board().AddSensor(Sensor(1, 0x48));
             graph.Board().AddCaptureNode(0);
         },
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "i.MX6S_CSI", "", kNone, 1, 0x48, kCamera}}},
        // The sysfs client name is the whole token: 10-0048, not 10-004.
        {"imx8mm_topology_and_i2c_sysfs",
         "imx8mm",
         [](sim::MipiBoardGraph& graph) {
             graph.AddSensor("zeps", 10, 0x48);
             graph.AddCapture("csi", 0);
         },
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "imx7-csi", kMedia, kNone, 10, 0x48, kCamera}}},
        {"imx8mp_link_walk",
         "imx8mp",
         sim::BuildLinkWalkGraph,
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "mxc-isi-cap", kMedia, kNXP, 1, 0x48, kCamera}}},
        {"ti_routing_walk",
         "ti",
         sim::BuildRoutingWalkGraph,
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPI, "j721e-csi2rx", kMedia, kTI, 2, 0x3c, kCamera}}},
        // Only the "CSI-2" capture entity is a camera.
        {"ipu6",
         "ipu6",
         sim::BuildIpu6Graph,
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "ipu6", kMedia, kIPU6, 3, 0x48, kCamera}}},
        {"rpi4_enabled_link",
         "rpi4",
         [](sim::MipiBoardGraph& graph) { BuildRpi4Graph(graph, true); },
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "unicam", kMedia, kRPI, 10, 0x48, kCamera, 1, 0}}},
        // Without an enabled link the capture node is still the receiver's, with no sensor.
        {"rpi4_disabled_link",
         "rpi4",
         [](sim::MipiBoardGraph& graph) { BuildRpi4Graph(graph, false); },
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPI, "unicam", kMedia, kRPI, 0, 0, "", 1, 0}}},
        {"rpi5_enabled_channel_only",
         "rpi5",
         sim::BuildRpi5Graph,
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "rp1-cfe", kMedia, kRPI, 4, 0x48, kCamera, 1, 0}}},
        // The shim is found past the capture context the bridge also feeds; its 0 by 0 source
        // gives nothing.
        {"beagleplay",
         "beagleplay",
         sim::BuildBeagleGraph,
         {{0, P::KXCAM_PRODUCT_TYPE_ZEPS, "j721e-csi2rx", kMedia, kTI, 4, 0x48, kCamera, 1, 0}}},
        {"imx95_two_receivers_through_the_crossbar", "imx95", sim::BuildImx95Graph, imx95},
        // Kernels that answer a routing query without room by ENOSPC still report the length.
        {"imx95_routing_refused_when_short", "imx95",
         [](sim::MipiBoardGraph& graph) {
             // The graph is built first so the sub-devices exist; at() throws if a name differs
             // from those BuildImx95Graph creates, which fails the case instead of silently
             // skipping it.
             sim::BuildImx95Graph(graph);
             for (const char* name : {"csidev-4ad30000.csi", "csidev-4ad40000.csi", "crossbar"}) {
                 graph.subdevices.at(name)->SetRoutingKind(
                     sim::SimSubdevice::Routing::NoSpaceWhenShort);
             }
         },
         imx95},
    };
}

// Each test starts with no camera manager, so the first call builds one from its world.
class MipiDiscovery : public ::testing::Test {
protected:
    // Members config and system are built before this body runs, so the manager is reset with the
    // test's world already in place.
    MipiDiscovery() { sim::ResetCameraManager(); }
    // The body runs before the members are destroyed, so the manager is dropped while its
    // simulated world still exists.
    ~MipiDiscovery() override { sim::ResetCameraManager(); }

    // Configuration in force for the whole test; it is removed when the fixture is destroyed.
    sim::ScopedConfig config{"[QLS]\nproducts = QLS-\n"};
    sim::SimSystem system;
};

// Adds the BoardCase parameter to the reset and world of MipiDiscovery.
class MipiBoardDiscovery : public MipiDiscovery, public ::testing::WithParamInterface<BoardCase> {};

}  // namespace

// Discovery count, names, locations and every record field are all checked against the case, with
// one UVC camera added as a control.
TEST_P(MipiBoardDiscovery, ListsTheBoardsCamerasFirstWithEveryField) {
    const BoardCase& board = GetParam();
    sim::MipiBoardGraph graph(system, board.board);
    board.build(graph);
    // A UVC camera is listed behind the MIPI cameras and never as one of them.
    auto uvc = sim::SimV4L2Device::Capture({});
    // Placed at a high node number so it cannot collide with the board's MIPI capture nodes.
    system.AddDevice("/dev/video40", uvc, makedev(81, 240));

    std::vector<std::string> names;
    const int count = KxDiscoverCameraDevices(names);
    // The extra one is the UVC camera; the imx95 case, for example, expects 3 + 1 = 4.
    ASSERT_EQ(count, static_cast<int>(board.expected.size()) + 1);
    std::vector<std::pair<std::string, std::string>> located;
    ASSERT_EQ(KxDiscoverCameraDevicesWithLocation(located), count);

    std::vector<cameraInfo> records;
    for (int index = 0; index < count; ++index) {
        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(index);
        ASSERT_NE(camera, nullptr);
        records.push_back(camera->GetInfo());
        // Names are formatted as deviceName followed by the device path in parentheses, for
        // example "mxc-isi-cap (/dev/video0)".
        EXPECT_EQ(names[index], records.back().deviceName + " (" + records.back().devicePath + ")");
        EXPECT_EQ(located[index].first, names[index]);
    }
    // The UVC record is checked and popped so only MIPI records are compared with the expected
    // rows.
    EXPECT_EQ(records.back().interfaceType, KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB);
    EXPECT_EQ(records.back().devicePath, "/dev/video40");
    records.pop_back();
    EXPECT_EQ(Describe(records), Describe(board.expected));
    for (std::size_t index = 0; index < board.expected.size(); ++index) {
        // Only the MIPI entries are required to have an empty location.
        EXPECT_EQ(located[index].second, "");
    }
}

// The case name is the test name suffix, so every name in BoardCases must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Boards, MipiBoardDiscovery, ::testing::ValuesIn(BoardCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs a discovered MIPI camera through open, format list, set format, streaming, one frame and
// close.
TEST_F(MipiDiscovery, ADiscoveredCameraOpensSetsAFormatAndCaptures) {
    // Registered before a video source is created for the capture node.
    sim::SimVideoSource::RegisterElements();
    // An i.MX8MP receiver, whose formats are those of its capture node.
    sim::MipiBoardGraph graph(system, "imx8mp");
    auto sensor = graph.AddSensor("ov5640", 1, 0x3c);
    // Pad 0 is the sink and pad 1 the source, matching the links below.
    auto csi = graph.AddSubdevice("mxc-mipi-csi2.0",
                                  {sim::MediaWorld::kSink, sim::MediaWorld::kSource}, 10);
    auto capture = graph.AddCapture("mxc_isi.0.capture", 0);
    // Sensor pad 0 feeds the receiver's sink; the receiver's source pad feeds the capture node.
    graph.Link(sensor, 0, csi, 0);
    graph.Link(csi, 1, capture, 0);
    sim::SimV4L2Device::Format nv12;
    nv12.pixelFormat = V4L2_PIX_FMT_NV12;
    // A single NV12 size with a single frame interval, so the format list has exactly one entry.
    nv12.sizes = {{96, 64, {{1, 30}}}};
    graph.captures.at("/dev/video0")->AddFormat(nv12);
    auto source = sim::SimVideoSource::ForDevice("/dev/video0");
    // Counting frames carry their number, so the delivered bytes can be regenerated and compared.
    source->SetCountingFrames(true);

    std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(0);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->GetInfo().devicePath, "/dev/video0");
    ASSERT_EQ(KxOpen(camera), 0);
    std::vector<KxFormat> formats;
    ASSERT_EQ(KxGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), 1u);
    ASSERT_EQ(KxSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KxStartStreaming(camera), 0);
    // Room for three bytes per pixel, more than one NV12 frame needs.
    std::vector<uint8_t> buffer(96 * 64 * 3);
    int size = 0;
    ASSERT_EQ(KxGetImage(camera, buffer.data(), &size, 3000), 0);
    // NV12 takes 12 bits per pixel, so 96 × 64 × 3 / 2 = 9216 bytes.
    ASSERT_EQ(size, 96 * 64 * 3 / 2);
    // The number read back from the frame itself rebuilds the expected content, so the check does
    // not depend on which frame arrives first.
    const uint64_t number = sim::SimVideoSource::FrameNumber(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size),
              sim::SimVideoSource::CountingFrame(number, size));
    EXPECT_EQ(KxStopStreaming(camera), 0);
    EXPECT_EQ(KxClose(camera), 0);
}

// With no media devices and no USB cameras nothing is found, and the only error-level logs allowed
// are the invalid-index ones caused by asking for index 0.
TEST_F(MipiDiscovery, WithoutMediaDevicesDiscoveryStaysEmptyAndQuiet) {
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    // Pre-filled so the test shows discovery clears the list rather than appending to it.
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(KxDiscoverCameraDevices(names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(KxInitialCameraDevice(0), nullptr);
    for (const sim::LogCapture::Entry& entry : log.Entries()) {
        if (entry.message.find("Invalid camera index") == std::string::npos) {
            EXPECT_LT(static_cast<int>(entry.level),
                      static_cast<int>(KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR))
                << entry.line;
        }
    }
}

// ---- The enumerator on its own ----

namespace {

// Cards holding "QLM-" are configured as cameras with an IMU, so a record keeps that type only
// when no lookup set another.
ConfigMap QlmConfig() {
    // Only the "QLM" section is set, so a card lacking "QLM-" gets no configured type.
    return {{"QLM", {{"products", {"QLM-"}}}}};
}

class MipiEnumerator : public ::testing::Test {
protected:
    // A fresh enumerator per call, made after the test has built its world; EXPECT rather than
    // ASSERT lets the records still be returned and checked.
    std::vector<cameraInfo> Enumerate() {
        KxMIPIEnumeratorV4L2 enumerator(config);
        std::vector<cameraInfo> records;
        EXPECT_EQ(enumerator.Enumerate(records), 0);
        return records;
    }

    ConfigMap config = QlmConfig();
    sim::SimSystem system;
};

// The node number is also the minor number, so "/dev/media10" gets minor 10.
std::shared_ptr<sim::SimMediaDevice> AddMediaNode(sim::SimSystem& system, int number,
                                                  const std::string& model) {
    sim::SimMediaDevice::Identity identity;
    identity.model = model;
    auto media = std::make_shared<sim::SimMediaDevice>(identity);
    system.AddDevice("/dev/media" + std::to_string(number), media, makedev(237, number));
    return media;
}

}  // namespace

// Byte order compares paths as strings, so "/dev/media10" sorts before "/dev/media2" and wins in
// the second case; unknown models such as "mxc-md" are passed over, and with none known the call
// returns -1, an empty path and kNone.
TEST(MipiEnumeratorTables, SelectsTheFirstKnownMediaDeviceInByteOrder) {
    ConfigMap config = QlmConfig();
    struct Case {
        std::vector<std::pair<int, std::string>> nodes;
        std::string path;
        int platform;
    };
    const std::vector<Case> cases = {
        {{{0, "FSL Capture Media Device"}, {1, "rp1-cfe"}}, "/dev/media0", kNXP},
        {{{2, "FSL Capture Media Device"}, {10, "TI-CSI2RX"}}, "/dev/media10", kTI},
        {{{0, "mxc-md"}, {1, "unicam"}}, "/dev/media1", kRPI},
        {{{0, "mxc-md"}}, "", kNone},
    };
    for (const Case& test : cases) {
        sim::SimSystem world;
        for (const auto& [number, model] : test.nodes) {
            AddMediaNode(world, number, model);
        }
        KxMIPIEnumeratorV4L2 enumerator(config);
        media_info selected;
        EXPECT_EQ(enumerator.GetMediaDevice(selected), test.path.empty() ? -1 : 0);
        EXPECT_EQ(selected.path, test.path);
        EXPECT_EQ(selected.platform, test.platform);
    }
}

// Each case lists sub-device name files of the form "name bus-address", read in node order, and
// checks the type, bus and address taken from them.
TEST(MipiEnumeratorTables, IMX6SSubDeviceLines) {
    ConfigMap config = QlmConfig();
    struct Case {
        std::vector<std::string> names;  // the sub-devices' name files, in node order
        P type;
        int bus;
        uint8_t address;
    };
    const std::vector<Case> cases = {
        {{"ov5640 1-003c", "zeps 1-0048"}, P::KXCAM_PRODUCT_TYPE_ZEPS, 1, 0x48},
        {{"zepi-ap1302 2-003c"}, P::KXCAM_PRODUCT_TYPE_ZEPI, 2, 0x3c},
        {{"zeps 3-0100"}, P::KXCAM_PRODUCT_TYPE_ZEPS, 3, 0x00},  // 0x100 keeps its low byte
        {{"zeps without-address", "ov5640 1-003c"}, P::KXCAM_PRODUCT_TYPE_ZEPM, 0, 0},
    };
    for (const Case& test : cases) {
        sim::SimSystem world;
        sim::BoardProfile profile = sim::Board("imx6s");
        // Contains "QLM-" so QlmConfig matches this card, and deviceName keeps the full text.
        profile.captureCard = "i.MX6S_CSI QLM-1";
        sim::SimBoard board(world, profile);
        for (std::size_t number = 0; number < test.names.size(); ++number) {
            board.AddSensor(Sensor(-1, 0x48, test.names[number]));
        }
        board.AddCaptureNode(0);
        KxMIPIEnumeratorV4L2 enumerator(config);
        std::vector<cameraInfo> records;
        ASSERT_EQ(enumerator.Enumerate(records), 0);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].productType, test.type) << test.names.back();
        EXPECT_EQ(records[0].i2cBus, test.bus);
        EXPECT_EQ(records[0].i2cAddress, test.address);
        EXPECT_EQ(records[0].deviceName, "i.MX6S_CSI QLM-1");
        EXPECT_EQ(records[0].sensorEntityName, "/dev/v4l-subdev0");
    }
}

// A non-maker sensor on a card not in the configuration gives a generic camera with no sensor or
// I2C fields, and no error is logged.
TEST_F(MipiEnumerator, IMX8MMWithoutAMakerSensorListsTheConfiguredCamera) {
    sim::LogCapture log;
    sim::MipiBoardGraph graph(system, "imx8mm");
    graph.AddSensor("ov5640", 2, 0x3c);
    graph.AddCapture("csi", 0);
    std::vector<cameraInfo> records = Enumerate();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].productType, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA);  // "imx7-csi"
    EXPECT_EQ(records[0].sensorEntityName, "");
    EXPECT_EQ(records[0].i2cDevicePath, "");
    EXPECT_EQ(records[0].mediaDevicePath, "/dev/media0");
    EXPECT_FALSE(log.Contains("Enumerate error"));
}

// A maker entity with a blank but no bus digits after it has no I2C client: it is reported with
// the error its cut raises, and the other entities and cameras are still looked at.
TEST(MipiEnumeratorTables, IMX8MMOddSensorNameIsReportedAndPassedOver) {
    ConfigMap config = QlmConfig();
    // The text substr throws when the cut starts past the end of the 11-character entity name
    // "zeps sensor".
    const std::string error =
        "KxMIPIEnumeratorV4L2::Enumerate error: basic_string::substr: __pos (which is "
        "18446744073709551615) > this->size() (which is 11)";
    struct Case {
        bool sensorBehind;  // a well-named maker sensor after the odd entity
        Expected record;
    };
    // Without a sensor behind, the camera stays generic with no I2C fields; with one, the later
    // sensor still gives ZEPS on bus 10, and the error is logged once either way.
    const std::vector<Case> cases = {
        {false, {0, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, "imx7-csi", kMedia, kNone, 0, 0, ""}},
        {true, {0, P::KXCAM_PRODUCT_TYPE_ZEPS, "imx7-csi", kMedia, kNone, 10, 0x48, kCamera}},
    };
    for (const Case& test : cases) {
        sim::SimSystem world;
        sim::MipiBoardGraph graph(world, "imx8mm");
        // Only a source pad and the camera sensor function, with a name that has a blank but no
        // bus digits.
        graph.Media().AddEntity("zeps sensor", MEDIA_ENT_F_CAM_SENSOR, {sim::MediaWorld::kSource});
        if (test.sensorBehind) {
            graph.AddSensor("zeps", 10, 0x48);
        }
        graph.AddCapture("csi", 0);
        sim::LogCapture log;
        KxMIPIEnumeratorV4L2 enumerator(config);
        std::vector<cameraInfo> records;
        ASSERT_EQ(enumerator.Enumerate(records), 0) << test.sensorBehind;
        ASSERT_EQ(records.size(), 1u) << test.sensorBehind;
        EXPECT_EQ(Describe(records[0]), Describe(test.record.Record()));
        EXPECT_EQ(log.Count("Enumerate error"), 1) << test.sensorBehind;
        EXPECT_EQ(log.Count(error), 1) << test.sensorBehind;
    }
}

// Whatever breaks the walk of /dev for the sensor's node is reported on standard error by its
// kind; the camera is still listed, without a node.
TEST_F(MipiEnumerator, SensorNodeWalkFailuresAreReportedByKind) {
    struct Case {
        std::function<void()> fault;
        std::string report;
    };
    const std::vector<Case> cases = {
        {[] {
             // Each fault kind has its own report line, checked byte for byte, including the
             // trailing newline.
             throw std::filesystem::filesystem_error("stat",
                                                     std::make_error_code(std::errc::io_error));
         },
         "Filesystem error: filesystem error: stat: Input/output error\n"},
        {[] { throw std::runtime_error("seam broke"); }, "Standard exception: seam broke\n"},
        {[] { throw 7; }, "Unknown exception occurred.\n"},
    };
    sim::MipiBoardGraph graph(system, "imx8mp");
    sim::BuildLinkWalkGraph(graph);
    for (const Case& test : cases) {
        // Armed once the enumerator holds its graph: only the walk for the sensor's node meets it.
        KxMIPIEnumeratorV4L2 enumerator(config);
        // Armed after construction, so building the enumerator's graph does not meet the fault.
        system.SetStatFault(kCamera, test.fault);
        ::testing::internal::CaptureStderr();
        std::vector<cameraInfo> records;
        EXPECT_EQ(enumerator.Enumerate(records), 0);
        // Getting the captured text also ends the capture started above.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), test.report);
        // Disarmed before the next case constructs its enumerator, which would otherwise meet the
        // fault.
        system.SetStatFault(kCamera, nullptr);
        ASSERT_EQ(records.size(), 1u) << test.report;
        // Same as the fault-free link walk, except sensorEntityName, which stays empty.
        EXPECT_EQ(Describe(records[0]), Describe(Expected{0, P::KXCAM_PRODUCT_TYPE_ZEPS,
                                                          "mxc-isi-cap", kMedia, kNXP, 1, 0x48, ""}
                                                     .Record()));
    }
}

TEST_F(MipiEnumerator, ActiveModeReadsTheSensorsNameFile) {
    sim::MipiBoardGraph graph(system, "rpi5");
    sim::BuildRpi5Graph(graph);
    // Overwrites the sensor's name file, so the bus, address and type come from this text,
    // trailing newline included.
    system.WriteFile("/sys/class/video4linux/v4l-subdev0/name", "ov5640 3-003c\n");
    std::vector<cameraInfo> records = Enumerate();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].i2cBus, 3);
    EXPECT_EQ(records[0].i2cDevicePath, "/dev/i2c-3");
    EXPECT_EQ(records[0].i2cAddress, 0x3c);
    EXPECT_EQ(records[0].productType, P::KXCAM_PRODUCT_TYPE_ZEPI);
}

// One receiver plus 299 more makes 300 entries, which would overflow a one-byte count, so the
// count is expected to stop at 255.
TEST_F(MipiEnumerator, ActiveDeviceCountSaturates) {
    sim::MipiBoardGraph graph(system, "rpi5");
    sim::BuildRpi5Graph(graph);
    // 299 more receivers without links: each adds an entry that carries the first one's paths.
    for (int number = 1; number < 300; ++number) {
        graph.Media().AddEntity("csi" + std::to_string(number), MEDIA_ENT_F_VID_IF_BRIDGE, {});
    }
    std::vector<cameraInfo> records = Enumerate();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].activeDeviceCount, 255);
}

// The graph is a Pi 5 one but the board claims Pi 4 compatibility, so the Pi 5 receiver names are
// not recognized and nothing is listed.
TEST_F(MipiEnumerator, Pi5ReceiverNamesCountOnlyOnAPi5) {
    sim::BoardProfile profile = sim::Board("rpi5");
    profile.compatible = sim::Board("rpi4").compatible;
    sim::MipiBoardGraph graph(system, profile);
    sim::BuildRpi5Graph(graph);
    EXPECT_TRUE(Enumerate().empty());
}

// The enumerator is reused so the second pass can be compared with the first.
TEST_F(MipiEnumerator, IMX95NodeOffEveryRouteIsNeitherListedNorRemembered) {
    sim::MipiBoardGraph graph(system, "imx95");
    sim::BuildImx95Graph(graph);
    KxMIPIEnumeratorV4L2 enumerator(config);
    std::vector<cameraInfo> records;
    ASSERT_EQ(enumerator.Enumerate(records), 0);
    ASSERT_EQ(records.size(), 3u);
    // A second pass lists again only what the first did not take up.
    const int listedBefore = system.OpenCount("/dev/video0");
    const int offRouteBefore = system.OpenCount("/dev/video3");
    ASSERT_EQ(enumerator.Enumerate(records), 0);
    EXPECT_EQ(records.size(), 3u);
    // The listed node is not opened again, while the off-route node is probed again on the second
    // pass.
    EXPECT_EQ(system.OpenCount("/dev/video0"), listedBefore);
    EXPECT_GT(system.OpenCount("/dev/video3"), offRouteBefore);
}

// A node that fails to open after construction makes Enumerate return -1 with no records and
// exactly these log lines, in order.
TEST(MipiEnumeratorTables, AFailingDiscoveryLogsItsErrorAndAddsNothing) {
    ConfigMap config = QlmConfig();
    struct Case {
        const char* board;
        std::function<void(sim::MipiBoardGraph&)> build;
        std::string fault;  // a node that stops opening once the enumerator has its graph
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"imx95",
         sim::BuildImx95Graph,
         "/dev/v4l-subdev10",
         {"Failed to open /dev/v4l-subdev10.", "Failed to get video nodes from active route."}},
        {"rpi5",
         sim::BuildRpi5Graph,
         "/dev/media0",
         {"Failed to get CSI device.", "Failed to get video nodes from active links."}},
    };
    for (const Case& test : cases) {
        sim::SimSystem world;
        sim::MipiBoardGraph graph(world, test.board);
        test.build(graph);
        sim::LogCapture log;
        KxMIPIEnumeratorV4L2 enumerator(config);
        // Applied after the enumerator is constructed, so only the enumeration itself sees the
        // refused open.
        world.SetOpenError(test.fault, EACCES);
        std::vector<cameraInfo> records;
        EXPECT_EQ(enumerator.Enumerate(records), -1) << test.board;
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(log.Texts(), test.errors);
    }
}

// A ZEPS sensor becomes ZEPM, with the product name plus "-C" as its device name, only when a
// version 3 header names a ZEPM product; version 2 or a missing I2C device keeps ZEPS and the card
// name.
TEST(MipiEnumeratorTables, ZEPMCheckReadsTheBootDataHeader) {
    ConfigMap config = QlmConfig();
    struct Case {
        const char* name;
        int headerVersion;  // 0: no I2C device at all
        std::string productName;
        P type;
        std::string deviceName;
    };
    const std::vector<Case> cases = {
        {"v3_zepm", 3, "ZEPM-AR0234", P::KXCAM_PRODUCT_TYPE_ZEPM, "ZEPM-AR0234-C"},
        {"v3_zeps", 3, "ZEPS-AR0234", P::KXCAM_PRODUCT_TYPE_ZEPS, "ZEPS-AR0234-C"},
        {"v2", 2, "ZEPM-AR0234", P::KXCAM_PRODUCT_TYPE_ZEPS, "i.MX6S_CSI"},
        {"no_i2c_device", 0, "", P::KXCAM_PRODUCT_TYPE_ZEPS, "i.MX6S_CSI"},
    };
    for (const Case& test : cases) {
        sim::SimSystem world;
        sim::SimBoard board(world, "imx6s");
        sim::SimBoard::SensorNodes sensor = board.AddSensor(Sensor(2, 0x48));
        board.AddCaptureNode(0);
        if (test.headerVersion == 0) {
            // With the I2C device node gone the header cannot be read at all.
            world.RemoveDevice(sensor.i2cDevicePath);
        } else {
            auto mcu = std::make_shared<sim::SimMcu>();
            // Zero-initialized, so every field not set below is zero and a short product name
            // stays terminated.
            KxHeaderV3 header{};
            header.headerVersion = static_cast<uint8_t>(test.headerVersion);
            header.sensorType = 0x0A43;
            std::strncpy(header.productName, test.productName.c_str(), sizeof header.productName);
            mcu->SetRecord(0x4000, header);
            // The MCU answers on the sensor's bus at the sensor's address, 0x48.
            sensor.adapter->Bus()->Attach(0x48, mcu);
        }
        std::vector<cameraInfo> records;
        KxMIPIEnumeratorV4L2 enumerator(config);
        ASSERT_EQ(enumerator.Enumerate(records), 0);
        ASSERT_EQ(records.size(), 1u) << test.name;
        EXPECT_EQ(records[0].productType, test.type) << test.name;
        EXPECT_EQ(records[0].deviceName, test.deviceName) << test.name;
        EXPECT_EQ(records[0].cardName, "i.MX6S_CSI");
        // Every descriptor the check opened is closed again, including in the case with no I2C
        // device.
        EXPECT_EQ(world.OpenDeviceDescriptors(), 0u) << test.name;
    }
}
