/*
 * Tests the GMSL link-margin runner for MIPI cameras against a simulated system made of I2C
 * adapters carrying GMSL chips, a media graph and a sysfs tree. Each test builds a MipiGmslWorld,
 * lays out the chips, graph or sysfs entries its case needs, and runs KxGMSLAlgoMIPI directly or
 * through KxGMSLMarginAlgo. It then checks the status, the margin result, the captured log lines
 * and the count of open device descriptors. On the NXP platform the chips are found by walking the
 * media graph from the sensor's sub-device. On NVIDIA they are found through the camera's sysfs
 * supplier link and the deserializer's channel listings, matched against a scan of serializers on
 * the bus.
 */
#include <gtest/gtest.h>
#include <linux/media.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "cameras/KxKestroMIPICamera.h"
#include "core/KxLogger.h"
#include "gmsl/KxGMSLAlgoMIPI.h"
#include "platform/linux/MIPICameraControl.h"
#include "platform/linux/MediaDevice.h"
#include "sim/GmslSysfs.h"
#include "sim/LogCapture.h"
#include "sim/MediaWorld.h"
#include "sim/SimGmslChips.h"
#include "sim/SimGmslLink.h"
#include "sim/SimI2cAdapter.h"
#include "sim/SimSystem.h"
#include "sim/VirtualClock.h"

namespace {

// Stored as record.mediaPlatform, which picks the discovery path; OtherPlatformsAreNotSupported
// shows that 0, 3, 4 and 7 take neither path.
constexpr int kNXP = 1;
constexpr int kNVIDIA = 2;
// The camera's I2C address; sysfs names it as bus and four hex digits, so on bus 9 it reads
// "9-001a".
constexpr uint8_t kCameraAddress = 0x1A;
// The deserializer's address, attached in every world and named "9-0027" in sysfs and graph entity
// names.
constexpr uint8_t kDeserializer = 0x27;

// A MIPI maker camera behind a GMSL deserializer on I2C bus `bus`, with the chips on the bus's
// simulated adapter and the sysfs entries a test lays out. The camera's link carries `link`.
struct MipiGmslWorld {
    // The `bus` parameter shadows the member, so the adapter is made for the argument; `system` is
    // declared first among the members and is therefore built before the adapter needs it.
    explicit MipiGmslWorld(int platform, int bus = 9, const std::string& model = "MAX96724")
        : bus(bus),
          adapter(sim::AddI2cAdapter(system, bus)),
          link(std::make_shared<sim::SimGmslLink>()),
          deserializer(std::make_shared<sim::SimGmslDeserializer>(model)) {
        // The deserializer is on the bus before any serializer, so a world with no further setup
        // still answers at 0x27.
        adapter->Bus()->Attach(kDeserializer, deserializer);
        record.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
        record.productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPS;
        record.deviceName = "zeps_ar0234";
        record.devicePath = "/dev/video0";
        record.mediaDevicePath = "/dev/media0";
        // The run reads this to choose between graph-based and sysfs-based discovery.
        record.mediaPlatform = platform;
        record.i2cBus = bus;
        record.i2cDevicePath = "/dev/i2c-" + std::to_string(bus);
        record.i2cAddress = kCameraAddress;
        // Must name the sensor's sub-device node in the graph; NxpDiscoveryCases shows both
        // "/dev/v4l-subdev3" and the bare "v4l-subdev3" match, while "/dev/v4l-subdev9" does not.
        record.sensorEntityName = "/dev/v4l-subdev3";
    }

    // A serializer at `address`; the first one added carries the camera's link.
    std::shared_ptr<sim::SimGmslSerializer> AddSerializer(uint8_t address, int linkIndex = -1) {
        // With a link index the serializer shares the world's link; without one it gets a private
        // link that no deserializer slot joins, so it answers on the bus but carries no lock.
        auto serializer = std::make_shared<sim::SimGmslSerializer>(
            linkIndex >= 0 ? link : std::make_shared<sim::SimGmslLink>());
        if (linkIndex >= 0) {
            // Puts the shared link in deserializer slot `linkIndex`; slot 2 pairs with link C, as
            // in the NXP run where AddSerializer(0x40, 2) ends in "Link: C".
            deserializer->Join(linkIndex, link);
        }
        adapter->Bus()->Attach(address, serializer);
        return serializer;
    }

    // The camera, with its own control when `withControl`.
    std::shared_ptr<KxKestroMIPICamera> Camera(bool withControl) {
        auto camera = std::make_shared<KxKestroMIPICamera>(record, kCameraAddress, kCameraAddress);
        if (withControl) {
            // The NVIDIA tests pass true and the NXP tests false; the control is built from the
            // same record as the camera.
            camera->InstallControl(std::make_shared<MIPICameraControl>(record));
        }
        return camera;
    }

    // The NXP graph: sensor (sub-device `node`) -> serializer -> deserializer -> receiver.
    void AddNxpGraph(const std::string& serializerName, const std::string& deserializerName,
                     const std::string& node = "v4l-subdev3") {
        // Replaces any earlier graph. Only this call sets `media`, so worlds that skip it have no
        // graph at all.
        media = std::make_unique<sim::MediaWorld>(system);
        constexpr uint32_t kSink = sim::MediaWorld::kSink;
        constexpr uint32_t kSource = sim::MediaWorld::kSource;
        // Pads are indexed in list order: the sensor has source 0, the serializer sink 0 and
        // source 1, the deserializer sinks 0 to 3 and source 4.
        auto sensor = media->AddEntity("zeps 9-001a", MEDIA_ENT_F_CAM_SENSOR, {kSource});
        auto ser = media->AddEntity(serializerName, MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource});
        auto des = media->AddEntity(deserializerName, MEDIA_ENT_F_VID_IF_BRIDGE,
                                    {kSink, kSink, kSink, kSink, kSource});
        auto csi = media->AddEntity("csi", MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource});
        // The sensor's node is the one record.sensorEntityName must name for discovery to start
        // here.
        media->AddSubdevice(sensor, node);
        media->AddSubdevice(ser, "v4l-subdev4");
        media->AddSubdevice(des, "v4l-subdev5");
        media->Topology().AddLink(sensor, 0, ser, 0);
        // The serializer always feeds deserializer pad 2, yet NxpDiscoveryCases reports links A to
        // D. The link therefore comes from the sysfs channel listing and not from this pad.
        media->Topology().AddLink(ser, 1, des, 2);
        media->Topology().AddLink(des, 4, csi, 0);
    }

    // Runs the test and returns the runner for a look at what discovery found.
    int Run(KxGMSLAlgoMIPI& runner, std::shared_ptr<KxKestroCamera> camera, int iterations = 1) {
        // Returns the runner's status and leaves the runner with the caller, so a test can read
        // GetLink, GetSerializer and GetDeserializer afterwards. The progress callback is null
        // here.
        return runner.RunGMSLAlgo(std::move(camera), result, iterations, nullptr);
    }

    // Declared first so that `sysfs` and `adapter`, built from it, find it already constructed.
    sim::SimSystem system;
    sim::VirtualClock clock;
    sim::GmslSysfs sysfs{system};
    int bus;
    std::shared_ptr<sim::SimI2cAdapter> adapter;
    std::shared_ptr<sim::SimGmslLink> link;
    std::shared_ptr<sim::SimGmslDeserializer> deserializer;
    // Null until AddNxpGraph; the NVIDIA worlds never set it.
    std::unique_ptr<sim::MediaWorld> media;
    cameraInfo record;
    // Starts at 7 and 8 so a test can tell an untouched result from one the run wrote;
    // OtherPlatformsAreNotSupported checks that 7 survives.
    GMSLMarginResult result{7, 8};
};

// Full NXP path through the public entry point: the serializer sits on slot 2 and sysfs lists
// "9-0040" on channel 2, so discovery and the sweeps both use link C.
TEST(GmslMipiTest, NxpRunFindsTheChipsThroughTheGraphAndMeasures) {
    MipiGmslWorld world(kNXP);
    world.AddSerializer(0x40, 2);
    world.AddNxpGraph("max96717 9-0040", "max96724 9-0027");
    // Channel 0 is created empty and channel 2 lists the serializer, so the match has to skip a
    // channel.
    world.sysfs.AddChannel(9, kDeserializer, 0).ListOnChannel(9, kDeserializer, 2, "9-0040");
    auto camera = world.Camera(false);
    // Taken after the camera exists, so only descriptors the run opens and fails to close would
    // change the count.
    const std::size_t openBefore = world.system.OpenDeviceDescriptors();

    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    std::vector<int> progress;
    // The callback records every progress value; the run must report 100 as its last one.
    EXPECT_EQ(KxGMSLMarginAlgo(camera, world.result, 1, [&](int p) { progress.push_back(p); }), 0);
    EXPECT_EQ(world.result.forwardMarginMv, 353);
    EXPECT_EQ(world.result.reverseMarginMv, 200);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(logs.Contains(
        "Find Deserializer: MAX96724(bus=9, 0x27), Serializer: MAX96717(bus=9, 0x40), Link: C."));
    // The graph and every private chip control are closed again.
    EXPECT_EQ(world.system.OpenDeviceDescriptors(), openBefore);
    // Shows that the graph really was opened and closed, rather than never touched.
    EXPECT_GT(world.system.OpenCount("/dev/media0"), 0);
    // The sweeps used link C's registers.
    EXPECT_EQ(world.deserializer->Bytes(0x1695, 1), std::vector<uint8_t>{0x99});
}

// Three serializers answer on bus 12, but only 0x42 joins the deserializer (slot 1, link B). The
// sysfs supplier link from "12-001a" to "12-0042" and the channel-1 listing make the run choose
// 0x42 over 0x40 and 0x44.
TEST(GmslMipiTest, NvidiaRunScansTheCameraBusAndMeasures) {
    MipiGmslWorld world(kNVIDIA, 12);
    world.AddSerializer(0x40);
    world.AddSerializer(0x42, 1);
    world.AddSerializer(0x44);
    world.sysfs.AddDevice(12, 0x42, "max96717")
        .AddSupplierLink(12, kCameraAddress, 12, 0x42)
        .ListOnChannel(12, kDeserializer, 1, "12-0042");
    auto camera = world.Camera(true);
    const std::size_t openBefore = world.system.OpenDeviceDescriptors();

    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    EXPECT_EQ(KxGMSLMarginAlgo(camera, world.result, 1, nullptr), 0);
    EXPECT_EQ(world.result.forwardMarginMv, 353);
    EXPECT_EQ(world.result.reverseMarginMv, 200);
    EXPECT_TRUE(
        logs.Contains("Find Deserializer: MAX96724(bus=12, 0x27), Serializer: "
                      "MAX96717(bus=12, 0x42), Link: B."));
    // Addresses probed during the bus scan that do not answer must not show up as write failures
    // at INFO level.
    EXPECT_FALSE(logs.Contains("Failed to write to the i2c bus"));  // the scan's probes
    // The run leaves the logger at the level LogCapture set.
    EXPECT_EQ(KxLogger::GetLogLevel(), KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    EXPECT_EQ(world.system.OpenDeviceDescriptors(), openBefore);
    // More than one open of the bus node: the scan and the chips' controls each open it.
    EXPECT_GT(world.system.OpenCount("/dev/i2c-12"), 1);
}

// Each case replaces the deserializer chip, renames the graph entities or changes the sysfs
// listing, then checks the first log lines and, on success, the chosen link and serializer.
TEST(GmslMipiTest, NxpDiscoveryCases) {
    struct Case {
        const char* what;
        std::string serializerEntity;
        std::string deserializerEntity;
        std::string sensorEntityName;
        std::string deserializerModel;  // the chip on the bus; empty: none answers
        int listedChannel;              // -1: listed nowhere
        int status;
        std::vector<std::string> messages;  // from the discovery's first line on
        // Checked only when status is 0.
        LinkId link;
    };
    const std::string found = "Find Deserializer: ";
    const std::string failed = "Failed to locate GMSL deserializer/serializer.";
    const Case cases[] = {
        {"channel 2 is link C",
         "max96717 9-0040",
         "max96724 9-0027",
         "/dev/v4l-subdev3",
         "MAX96724",
         2,
         0,
         {found + "MAX96724(bus=9, 0x27), Serializer: MAX96717(bus=9, 0x40), Link: C."},
         LinkId::C},
        {"node name without folder",
         "max96717 9-0040",
         "max96724 9-0027",
         "v4l-subdev3",
         "MAX96724",
         0,
         0,
         {found + "MAX96724(bus=9, 0x27), Serializer: MAX96717(bus=9, 0x40), Link: A."},
         LinkId::A},
        {"the chip identifier names the model",
         "max96717 9-0040",
         "max9296a 9-0027",
         "/dev/v4l-subdev3",
         "MAX96716A",
         1,
         0,
         {found + "MAX96716A(bus=9, 0x27), Serializer: MAX96717(bus=9, 0x40), Link: B."},
         LinkId::B},
        {"no chip answers: the entity's name stands",
         "max96717 9-0040",
         "max96724 9-0027",
         "/dev/v4l-subdev3",
         "",
         3,
         0,
         {"Failed to write to the i2c bus: No such device or address",
          found + "MAX96724(bus=9, 0x27), Serializer: MAX96717(bus=9, 0x40), Link: D."},
         LinkId::D},
        {"serializer listed on no channel",
         "max96717 9-0040",
         "max96724 9-0027",
         "/dev/v4l-subdev3",
         "MAX96724",
         -1,
         -1,
         {"Failed to match serializer 9-0040 to a link channel under 9-0027.", failed},
         LinkId::A},
        {"sensor node not in the graph",
         "max96717 9-0040",
         "max96724 9-0027",
         "/dev/v4l-subdev9",
         "MAX96724",
         0,
         -1,
         {failed},
         LinkId::A},
        {"serializer name without bus",
         "max96717",
         "max96724 9-0027",
         "/dev/v4l-subdev3",
         "MAX96724",
         0,
         -1,
         {failed},
         LinkId::A},
        {"deserializer name without address",
         "max96717 9-0040",
         "max96724 9",
         "/dev/v4l-subdev3",
         "MAX96724",
         0,
         -1,
         {failed},
         LinkId::A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MipiGmslWorld world(kNXP);
        // Attaching at 0x27 replaces the world's default MAX96724 with the case's model; an empty
        // model detaches it, so every probe there fails.
        if (!c.deserializerModel.empty()) {
            world.adapter->Bus()->Attach(
                kDeserializer, std::make_shared<sim::SimGmslDeserializer>(c.deserializerModel));
        } else {
            world.adapter->Bus()->Detach(kDeserializer);
        }
        world.AddSerializer(0x40);
        world.AddNxpGraph(c.serializerEntity, c.deserializerEntity);
        world.record.sensorEntityName = c.sensorEntityName;
        // Sysfs always names the device "max96724". The "MAX96716A" case shows the reported model
        // comes from the chip's identifier, and the "no chip answers" case shows the deserializer
        // entity's name is upper-cased instead when the chip is silent.
        world.sysfs.AddDevice(9, kDeserializer, "max96724");
        // A channel of -1 lists the serializer nowhere, which makes the channel match fail.
        if (c.listedChannel >= 0) {
            world.sysfs.ListOnChannel(9, kDeserializer, c.listedChannel, "9-0040");
        }
        const std::size_t openBefore = world.system.OpenDeviceDescriptors();
        sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
        KxGMSLAlgoMIPI runner;
        // No link is up, so a run that found its chips ends at the first lock check.
        EXPECT_EQ(world.Run(runner, world.Camera(false)), -1);
        std::vector<std::string> texts = logs.Texts();
        // Keeps only as many lines as the case expects. For example, the two-line silent-chip case
        // compares the write failure and the "Find" line and ignores later lock-check output.
        texts.resize(std::min(texts.size(), c.messages.size()));
        EXPECT_EQ(texts, c.messages);
        // The graph and the identifier probe's control are closed; the chips' own controls
        // stay with the runner.
        EXPECT_EQ(world.system.OpenDeviceDescriptors(), openBefore + (c.status == 0 ? 2 : 0));
        if (c.status == 0) {
            EXPECT_EQ(runner.GetLink(), c.link);
            ASSERT_NE(runner.GetSerializer(), nullptr);
            // The serializer's info keeps the whole graph entity name, bus part included, and the
            // bus from the entity name becomes its i2c device path.
            EXPECT_EQ(runner.GetSerializer()->GetInfo().deviceName, c.serializerEntity);
            EXPECT_EQ(runner.GetSerializer()->GetInfo().i2cDevicePath, "/dev/i2c-9");
            EXPECT_EQ(runner.GetSerializer()->GetInfo().productType,
                      KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA);
        }
    }
}

// The camera's serializer appears in sysfs as "31-0060", behind a mux, on the given channel. The
// scanned serializers on bus 9 are mapped to links in this order: a sysfs channel listing, then a
// conventional address (0x40 to A, 0x42 to B), then sort order. The chosen serializer is the one
// whose link matches the camera's channel.
TEST(GmslMipiTest, NvidiaSerializerToLinkMapping) {
    struct Case {
        const char* what;
        std::vector<uint8_t> serializers;
        // The camera's serializer as sysfs names it (on bus 31, behind the channel's mux) and
        // the channel that lists it.
        int cameraChannel;
        std::function<void(sim::GmslSysfs&)> extra;
        int status;
        uint8_t chosen;
        std::vector<std::string> traces;
    };
    const Case cases[] = {
        {"conventional addresses",
         {0x44, 0x40, 0x42},
         1,
         nullptr,
         0,
         0x42,
         {"Picked sensor link from sysfs: B",
          "Serializer 0x40 mapped to Link A by conventional address",
          "Serializer 0x42 mapped to Link B by conventional address"}},
        {"sort order",
         {0x51, 0x50},
         1,
         nullptr,
         0,
         0x51,
         {"Serializer 0x50 mapped to Link A by sort-order fallback",
          "Serializer 0x51 mapped to Link B by sort-order fallback"}},
        {"sort order never reaches link D", {0x50, 0x51}, 3, nullptr, -1, 0, {}},
        {"fifth serializer falls back to link A",
         {0x50, 0x51, 0x52, 0x53, 0x54},
         0,
         [](sim::GmslSysfs& s) { s.ListOnChannel(9, kDeserializer, 1, "9-0050"); },
         0,
         0x54,
         {"Serializer 0x50 mapped to Link B by sysfs",
          "Serializer 0x53 mapped to Link D by sort-order fallback",
          "Serializer 0x54 mapped to Link A by sort-order fallback"}},
        {"the later channel wins",
         {0x45},
         3,
         [](sim::GmslSysfs& s) {
             // The same serializer is listed on channels 1 and 3; the later listing sets its link,
             // so 0x45 lands on D and matches channel 3.
             s.ListOnChannel(9, kDeserializer, 1, "9-0045")
                 .ListOnChannel(9, kDeserializer, 3, "9-0045");
         },
         0,
         0x45,
         {"Serializer 0x45 mapped to Link D by sysfs"}},
        {"a subdirectory of a channel without devices",
         {0x44, 0x51},
         1,
         [](sim::GmslSysfs& s) {
             // The fifth argument puts the "31-0044" listing in an "i2c-31" subfolder of channel
             // 0; it still maps 0x44 to A by sysfs.
             s.ListOnChannel(9, kDeserializer, 0, "31-0044", "i2c-31");
             s.ListOnChannel(9, kDeserializer, 1, "9-0051");
         },
         0,
         0x51,
         {"Serializer 0x44 mapped to Link A by sysfs",
          "Serializer 0x51 mapped to Link B by sysfs"}},
        {"sysfs before the conventional map",
         {0x40},
         2,
         [](sim::GmslSysfs& s) { s.ListOnChannel(9, kDeserializer, 2, "9-0040"); },
         0,
         0x40,
         {"Serializer 0x40 mapped to Link C by sysfs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MipiGmslWorld world(kNVIDIA);
        for (uint8_t address : c.serializers) {
            world.AddSerializer(address);
        }
        world.sysfs.AddDevice(31, 0x60, "max96717")
            .AddSupplierLink(9, kCameraAddress, 31, 0x60)
            .ListOnChannel(9, kDeserializer, c.cameraChannel, "31-0060");
        if (c.extra) {
            c.extra(world.sysfs);
        }
        // TRACE level is needed because the mapping lines are traces.
        sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
        KxGMSLAlgoMIPI runner;
        // No scanned serializer joins the deserializer, so each run ends at -1 even when discovery
        // succeeds.
        EXPECT_EQ(world.Run(runner, world.Camera(true)), -1);
        if (c.status != 0) {
            EXPECT_EQ(runner.GetSerializer(), nullptr);
            EXPECT_FALSE(logs.Contains("Find Deserializer"));
            EXPECT_TRUE(logs.Contains("Failed to locate GMSL deserializer/serializer."));
            continue;
        }
        ASSERT_NE(runner.GetSerializer(), nullptr);
        EXPECT_EQ(runner.GetSerializer()->GetAddress(), c.chosen);
        EXPECT_EQ(runner.GetSerializer()->GetInfo().deviceName, "MAX96717");
        // The link's numeric value equals the sysfs channel number.
        EXPECT_EQ(static_cast<int>(runner.GetLink()), c.cameraChannel);
        for (const std::string& trace : c.traces) {
            EXPECT_TRUE(logs.Contains(trace)) << trace;
        }
    }
}

// Each failing layout must log exactly one message naming the missing sysfs piece, followed by the
// general failure line.
TEST(GmslMipiTest, NvidiaCameraLinkFromSysfsSaysWhatIsMissing) {
    const std::string devices = "/sys/bus/i2c/devices/";
    struct Case {
        const char* what;
        std::function<void(sim::GmslSysfs&)> layout;
        std::string message;  // empty: the link is found (channel 2)
    };
    // Only this layout succeeds: the "8-0062" listing on channel 2 gives link C.
    const Case cases[] = {
        {"no camera device", [](sim::GmslSysfs&) {},
         "Cannot open sysfs path: " + devices + "9-001a."},
        {"no supplier link",
         [](sim::GmslSysfs& s) { s.AddDeviceEntry(9, kCameraAddress, "driver"); },
         "No supplier:i2c link found under " + devices + "9-001a."},
        {"supplier behind a mux, adapter without name",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
         },
         "Cannot open " + devices + "i2c-30/name."},
        {"adapter name without a parent bus",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
             s.AddAdapter(30, "Tegra I2C adapter");
         },
         "Cannot parse mux bus from " + devices + "i2c-30/name."},
        {"parent bus number too large",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
             // The parent bus number is one past the largest 32-bit unsigned value, so it is
             // rejected as unparsable rather than wrapped around.
             s.AddAdapter(30, "i2c-4294967296-mux (chan_id 0)");
         },
         "Cannot parse mux bus from " + devices + "i2c-30/name."},
        {"parent adapter missing",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
             s.AddAdapter(30, "i2c-77-mux (chan_id 0)");
         },
         "Cannot open sysfs path: " + devices + "i2c-77."},
        {"no serializer on the parent bus",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
             // The mux adapter's name gives parent bus 8, whose only device is not a MAX96717, so
             // the search fails there.
             s.AddAdapter(30, "i2c-8-mux (chan_id 0)").AddDevice(8, 0x50, "24c02");
         },
         "No MAX96717 serializer device found under " + devices + "i2c-8."},
        {"serializer on no channel",
         [](sim::GmslSysfs& s) {
             s.AddDevice(9, 0x40, "MAX96717").AddSupplierLink(9, kCameraAddress, 9, 0x40);
         },
         "Cannot find DES channel for serializer 9-0040."},
        {"serializer found on the mux's parent bus",
         [](sim::GmslSysfs& s) {
             s.AddDevice(30, 0x10, "ds90ub9").AddSupplierLink(9, kCameraAddress, 30, 0x10);
             s.AddAdapter(30, "i2c-8-mux (chan_id 0)")
                 .AddDevice(8, 0x50, "24c02")
                 .AddDevice(8, 0x62, "max96717");
             // The "24c02" device on bus 8 is passed over and "8-0062" is taken. Its listing on
             // channel 2 picks link C, whose scanned serializer is 0x5B, not 0x62.
             s.ListOnChannel(9, kDeserializer, 2, "8-0062");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MipiGmslWorld world(kNVIDIA);
        // All three addresses are outside the conventional map, so sort order gives them A, B and
        // C.
        world.AddSerializer(0x59);  // off the map: its link comes from sort order, link A
        world.AddSerializer(0x5A);  // link B
        world.AddSerializer(0x5B);  // link C
        c.layout(world.sysfs);
        sim::LogCapture logs;
        KxGMSLAlgoMIPI runner;
        EXPECT_EQ(world.Run(runner, world.Camera(true)), -1);
        if (c.message.empty()) {
            ASSERT_NE(runner.GetSerializer(), nullptr);
            EXPECT_EQ(runner.GetSerializer()->GetAddress(), 0x5B);
            EXPECT_EQ(runner.GetLink(), LinkId::C);
            continue;
        }
        const std::vector<std::string> texts = logs.Texts();
        EXPECT_EQ(texts, (std::vector<std::string>{
                             c.message, "Failed to locate GMSL deserializer/serializer."}));
        // The function tag shows up in the captured lines even though the message texts compared
        // above do not contain it.
        EXPECT_TRUE(logs.Contains("[FindLinkFromI2CID]["));
    }
}

// Bus 300 must keep "/dev/i2c-300". Bus 44 is 300 minus 256, the node a low-byte truncation would
// open, and it must stay unopened.
TEST(GmslMipiTest, WideBusNumbersKeepTheirOwnNodes) {
    // A bus above 255 is its own adapter, not the one of its low byte.
    MipiGmslWorld world(kNVIDIA, 300);
    // Slot 0 joins the world's link, so this run gets past the lock check and returns 0 with a
    // measured margin.
    world.AddSerializer(0x40, 0);
    world.sysfs.AddDevice(300, 0x40, "max96717")
        .AddSupplierLink(300, kCameraAddress, 300, 0x40)
        .ListOnChannel(300, kDeserializer, 0, "300-0040");
    sim::LogCapture logs(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    KxGMSLAlgoMIPI runner;
    EXPECT_EQ(world.Run(runner, world.Camera(true)), 0);
    EXPECT_EQ(world.result.forwardMarginMv, 353);
    ASSERT_NE(runner.GetDeserializer(), nullptr);
    EXPECT_EQ(runner.GetDeserializer()->GetInfo().i2cDevicePath, "/dev/i2c-300");
    EXPECT_EQ(runner.GetDeserializer()->GetInfo().i2cBus, 300);
    EXPECT_TRUE(logs.Contains("MAX96724(bus=300, 0x27), Serializer: MAX96717(bus=300, 0x40)"));
    EXPECT_EQ(world.system.OpenCount("/dev/i2c-44"), 0);
}

TEST(GmslMipiTest, OtherPlatformsAreNotSupported) {
    // Each of these platform values is rejected before any I2C traffic: the adapter records no
    // events and the result keeps its starting 7.
    for (int platform : {0, 3, 4, 7}) {
        MipiGmslWorld world(platform);
        sim::LogCapture logs;
        KxGMSLAlgoMIPI runner;
        EXPECT_EQ(world.Run(runner, world.Camera(true)), -1);
        EXPECT_EQ(logs.Texts(),
                  (std::vector<std::string>{"Unsupported platform for GMSL link margin algorithm.",
                                            "Failed to locate GMSL deserializer/serializer."}));
        EXPECT_TRUE(world.adapter->Events().empty());
        EXPECT_EQ(world.result.forwardMarginMv, 7);
    }
}

TEST(GmslMipiTest, ActiveRouteTakesTheLastLinkOfASourcePad) {
    KxGMSLAlgoMIPI runner;
    std::string name = "kept";
    // A null entity returns -1 and leaves the name untouched.
    EXPECT_EQ(runner.ActiveRouteDesSer(nullptr, name), -1);
    EXPECT_EQ(name, "kept");

    sim::SimSystem system;
    sim::MediaWorld media(system);
    auto a = media.AddEntity("a 1-0001", MEDIA_ENT_F_VID_IF_BRIDGE,
                             {sim::MediaWorld::kSink, sim::MediaWorld::kSource});
    auto b = media.AddEntity("b 1-0002", MEDIA_ENT_F_VID_IF_BRIDGE, {sim::MediaWorld::kSink});
    auto c = media.AddEntity("c 1-0003", MEDIA_ENT_F_VID_IF_BRIDGE, {sim::MediaWorld::kSink});
    auto up = media.AddEntity("up 1-0004", MEDIA_ENT_F_CAM_SENSOR, {sim::MediaWorld::kSource});
    media.Topology().AddLink(up, 0, a, 0);
    media.Topology().AddLink(a, 1, b, 0);
    // Pad 1 of "a" now has two links; the later one, even though disabled, is the one returned.
    media.Topology().AddLink(a, 1, c, 0, 0);  // disabled links count too
    libCamera::MediaDevice graph("/dev/media0");
    // Reads back the graph that MediaWorld exposes at "/dev/media0".
    ASSERT_EQ(graph.populate(), 0);
    name.clear();
    EXPECT_EQ(runner.ActiveRouteDesSer(graph.getEntityByName("a 1-0001"), name), 0);
    EXPECT_EQ(name, "c 1-0003");
    name = "kept";
    // "b" has no source pad, so the call returns 0 and leaves the name as it was.
    EXPECT_EQ(runner.ActiveRouteDesSer(graph.getEntityByName("b 1-0002"), name), 0);
    EXPECT_EQ(name, "kept");
}

}  // namespace
