/*
 * Tests the Linux camera lister against a simulated system, with a double standing in for the MIPI
 * enumerators and a ConfigMap of series sections. Each test builds the world first, then
 * constructs PlatformCameraListLinux with the config and the double's factories, then calls
 * EnumPlatformCameraDevices. The constructor already scans the nodes and may run the MIPI pass.
 * The counters on the double show whether an enumerator was built, run or retried. The last test
 * checks GetProductTypeByDeviceName on its own.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/linux/PlatformCameraListLinux.h"
#include "sim/FakeGstElement.h"
#include "sim/LogCapture.h"
#include "sim/ScopedEnv.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// Stands in for the MIPI enumerators: counts how often each is built and run, and appends the
// cameras it is given.
struct MipiDouble {
    // Built counts factory calls and Passes counts Enumerate calls, so a test can tell an
    // enumerator that was built but never run from one that ran.
    int v4l2Built = 0;
    int v4l2Passes = 0;
    int libcamBuilt = 0;
    int libcamPasses = 0;
    // Each throwing pass uses up one, so a value of 1 fails only the first pass and lets later
    // ones succeed.
    int throwsLeft = 0;  // passes of the V4L2 enumerator that throw
    std::vector<cameraInfo> mipiCameras;

    // One class serves both kinds; libcam_ picks the behaviour, so both factories return the same
    // type.
    class Enumerator : public KxMIPIDeviceEnumerator {
    public:
        Enumerator(MipiDouble& owner, bool libcam) : owner_(owner), libcam_(libcam) {}
        int Enumerate(std::vector<cameraInfo>& cameras) override {
            // The libcamera pass only counts and adds nothing, so its effect shows only in
            // libcamPasses and libcamBuilt.
            if (libcam_) {
                ++owner_.libcamPasses;
                return 0;
            }
            // Counted before the throw, so a failed pass still raises v4l2Passes.
            ++owner_.v4l2Passes;
            if (owner_.throwsLeft > 0) {
                --owner_.throwsLeft;
                throw std::runtime_error("media graph unavailable");
            }
            // Appends rather than replaces, so records already in the vector keep their place
            // ahead of the MIPI ones.
            cameras.insert(cameras.end(), owner_.mipiCameras.begin(), owner_.mipiCameras.end());
            return 0;
        }

    private:
        MipiDouble& owner_;
        bool libcam_;
    };

    // The first factory takes the ConfigMap and builds the V4L2 enumerator; the second takes
    // nothing and builds the libcamera one. Enumerators hold a reference to this double, so it
    // must outlive any lister that keeps them.
    KxMIPIEnumeratorSource Source() {
        return {
            [this](ConfigMap&) -> std::unique_ptr<KxMIPIDeviceEnumerator> {
                ++v4l2Built;
                return std::make_unique<Enumerator>(*this, false);
            },
            [this]() -> std::unique_ptr<KxMIPIDeviceEnumerator> {
                ++libcamBuilt;
                return std::make_unique<Enumerator>(*this, true);
            },
        };
    }
};

// Products entries match anywhere in the card name, as "CAM QLS-12" shows below, so "QLS-CAM-A"
// becomes a ZEPS product here.
ConfigMap SeriesConfig() {
    return {
        {"QLS", {{"products", {"QLS-"}}}},
        {"QLI", {{"products", {"QLI-"}}}},
        {"ZEPS", {{"products", {"Dual"}}}},  // not a USB series: ignored
    };
}

// Serves both as the record the double hands out and as the expected output, because the lister
// must pass MIPI records through unchanged.
cameraInfo MipiCamera(int node) {
    cameraInfo camera;
    camera.index = node;
    camera.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    camera.productType = P::KXCAM_PRODUCT_TYPE_ZEPS;
    camera.devicePath = "/dev/video" + std::to_string(node);
    camera.cardName = camera.deviceName = "zeps 10-0048";
    return camera;
}

// Compares field by field rather than the whole struct; the trace tags each failure with the
// expected node path.
void ExpectSameRecord(const cameraInfo& actual, const cameraInfo& expected) {
    SCOPED_TRACE(expected.devicePath);
    EXPECT_EQ(actual.index, expected.index);
    EXPECT_EQ(actual.interfaceType, expected.interfaceType);
    EXPECT_EQ(actual.productType, expected.productType);
    EXPECT_EQ(actual.cardName, expected.cardName);
    EXPECT_EQ(actual.devicePath, expected.devicePath);
    EXPECT_EQ(actual.locationPath, expected.locationPath);
    EXPECT_EQ(actual.deviceName, expected.deviceName);
    EXPECT_EQ(actual.serialNumber, expected.serialNumber);
    EXPECT_EQ(actual.vendorId, expected.vendorId);
    EXPECT_EQ(actual.productId, expected.productId);
    EXPECT_EQ(actual.mediaDevicePath, expected.mediaDevicePath);
    EXPECT_EQ(actual.mediaPlatform, expected.mediaPlatform);
    EXPECT_EQ(actual.i2cBus, expected.i2cBus);
    EXPECT_EQ(actual.i2cDevicePath, expected.i2cDevicePath);
    EXPECT_EQ(actual.i2cAddress, expected.i2cAddress);
    EXPECT_EQ(actual.sensorEntityName, expected.sensorEntityName);
    EXPECT_EQ(actual.activeDeviceCount, expected.activeDeviceCount);
    EXPECT_EQ(actual.activeLinkCount, expected.activeLinkCount);
}

// A webcam with a metadata node; a maker camera at 1-10 beside it on bus 1; a camera with two
// capture nodes (video2, video10) on bus 2; a MIPI receiver's node that is not UVC.
class MultiCameraWorld : public ::testing::Test {
protected:
    // The metadata node 1 must not be listed. The dual camera is added as 10, 2, yet its records
    // come out as 2 then 10.
    MultiCameraWorld() {
        sim::AddUvcCamera(system, sim::UvcCamera()
                                      .Card("HD Webcam")
                                      .Serial("SN-0001")
                                      .Port("1-1")
                                      .Nodes({0})
                                      .MetadataNodes({1}));
        sim::AddUvcCamera(system, sim::UvcCamera()
                                      .Card("QLS-CAM-A")
                                      .Serial("0123456789")
                                      .Ids(0x2b03, 0xf780)
                                      .Port("1-10")
                                      .Nodes({3}));
        sim::AddUvcCamera(
            system,
            sim::UvcCamera().Card("Dual Stream").Ids(0x046d, 0x0825).Port("2-1").Nodes({10, 2}));
        // The unicam driver is not UVC, so the lister leaves node 4 to the MIPI pass; mipiCameras
        // supplies the record that pass returns.
        sim::AddCaptureNode(system, 4, "unicam", "platform:fe801000.csi");
        mipi.mipiCameras = {MipiCamera(4)};
    }

    // The webcam sets no ids, so 0x0c45/0x6366 are the ids the simulated camera gets by default.
    // The dual camera has no serial and expects an empty one.
    static std::vector<cameraInfo> Expected() {
        const std::string bus1 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/";
        const std::string bus2 = "/sys/devices/pci0000:00/0000:00:15.0/usb2/";
        // devicePath is derived from index, and deviceName equals cardName; interfaceType keeps
        // its default, unlike MipiCamera.
        auto usb = [](int index, P type, const std::string& card, const std::string& location,
                      const std::string& serial, uint16_t vendorId, uint16_t productId) {
            cameraInfo camera;
            camera.index = index;
            camera.productType = type;
            camera.cardName = camera.deviceName = card;
            camera.devicePath = "/dev/video" + std::to_string(index);
            camera.locationPath = location;
            camera.serialNumber = serial;
            camera.vendorId = vendorId;
            camera.productId = productId;
            return camera;
        };
        return {
            usb(0, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, "HD Webcam", bus1 + "1-1", "SN-0001",
                0x0c45, 0x6366),
            usb(3, P::KXCAM_PRODUCT_TYPE_ZEPS, "QLS-CAM-A", bus1 + "1-10", "0123456789", 0x2b03,
                0xf780),
            usb(2, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, "Dual Stream", bus2 + "2-1", "", 0x046d,
                0x0825),
            usb(10, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, "Dual Stream", bus2 + "2-1", "", 0x046d,
                0x0825),
        };
    }

    // Declared first so the simulated machine exists before the constructor body adds devices.
    sim::SimSystem system;
    ConfigMap config = SeriesConfig();
    MipiDouble mipi;
};

}  // namespace

TEST_F(MultiCameraWorld, ListsUsbCamerasWithEveryFieldAndRunsOneMipiPass) {
    PlatformCameraListLinux lister(config, mipi.Source());
    EXPECT_EQ(mipi.v4l2Built, 1);
    EXPECT_EQ(mipi.v4l2Passes, 1);   // the constructor's scan met the receiver's node
    EXPECT_EQ(mipi.libcamBuilt, 0);  // no libcamerasrc on this machine

    const std::vector<cameraInfo> usb = Expected();
    // Three calls show the result is stable and that the constructor's successful MIPI pass is
    // reused, not rerun.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        // Starting with two default records proves that the call replaces the contents.
        std::vector<cameraInfo> cameras(2);  // replaced, not appended to
        EXPECT_EQ(lister.EnumPlatformCameraDevices(cameras), 0);
        // 5 = one MIPI record + four USB capture nodes (0, 3, 2, 10).
        ASSERT_EQ(cameras.size(), 5u);
        ExpectSameRecord(cameras[0], MipiCamera(4));  // MIPI cameras first
        for (std::size_t i = 0; i < usb.size(); ++i) {
            ExpectSameRecord(cameras[i + 1], usb[i]);
        }
    }
    EXPECT_EQ(mipi.v4l2Passes, 1);
    // The receiver's node belongs to the MIPI enumeration: this lister never opens it again.
    EXPECT_EQ(system.OpenCount("/dev/video4"), 2);
}

TEST_F(MultiCameraWorld, AFailedMipiPassIsTriedAgain) {
    // The constructor's pass throws; the lister logs the error instead of propagating it.
    mipi.throwsLeft = 1;
    sim::LogCapture capture;
    PlatformCameraListLinux lister(config, mipi.Source());
    EXPECT_TRUE(capture.Contains("GetVideoDevices error: media graph unavailable"));
    std::vector<cameraInfo> cameras;
    lister.EnumPlatformCameraDevices(cameras);
    // The first enumeration reruns the failed pass, giving 2 passes in total.
    EXPECT_EQ(mipi.v4l2Passes, 2);
    ASSERT_EQ(cameras.size(), 5u);
    EXPECT_EQ(cameras.back().devicePath, "/dev/video4");  // on the pass's own call: after USB
    lister.EnumPlatformCameraDevices(cameras);
    // Once a pass has succeeded it is not run again, and its cameras move to the front.
    EXPECT_EQ(mipi.v4l2Passes, 2);
    EXPECT_EQ(cameras.front().devicePath, "/dev/video4");
}

// The V4L2 enumerator is still built once, but with no non-UVC node it is never run.
TEST(PlatformCameraList, NoNonUvcNodeMeansNoMipiPass) {
    sim::SimSystem system;
    sim::AddUvcCamera(system, {});
    ConfigMap config;
    MipiDouble mipi;
    PlatformCameraListLinux lister(config, mipi.Source());
    std::vector<cameraInfo> cameras;
    lister.EnumPlatformCameraDevices(cameras);
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(mipi.v4l2Built, 1);
    EXPECT_EQ(mipi.v4l2Passes, 0);

    // A machine without any video node lists nothing and runs no pass either.
    sim::SimSystem empty;
    // Reuses the same double, so v4l2Passes staying 0 covers both listers; cameras held one record
    // before and is emptied.
    PlatformCameraListLinux bare(config, mipi.Source());
    bare.EnumPlatformCameraDevices(cameras);
    EXPECT_TRUE(cameras.empty());
    EXPECT_EQ(mipi.v4l2Passes, 0);
}

TEST(PlatformCameraList, LibcameraPassFollowsTheEnvironment) {
    sim::FakeGstElement libcamerasrc("libcamerasrc");
    struct Case {
        std::optional<std::string> value;
        int libcamPasses;
    };
    // Only the exact string "0" turns the libcamera pass off; unset, empty, "1", "00" and "false"
    // all leave it on.
    const Case cases[] = {{std::nullopt, 1}, {"", 1}, {"1", 1}, {"00", 1}, {"false", 1}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        sim::ScopedEnv env("KESTROSDK_ENABLE_LIBCAMERASRC_AUTO_LINK", c.value);
        sim::SimSystem system;
        // The rp1-cfe node is not UVC, so the V4L2 pass runs once in every case, whatever the
        // variable says.
        sim::AddCaptureNode(system, 0, "rp1-cfe", "platform:1f00110000.csi");
        ConfigMap config;
        MipiDouble mipi;
        sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
        PlatformCameraListLinux lister(config, mipi.Source());
        std::vector<cameraInfo> cameras;
        lister.EnumPlatformCameraDevices(cameras);
        EXPECT_EQ(mipi.libcamPasses, c.libcamPasses);
        EXPECT_EQ(mipi.libcamBuilt, c.libcamPasses);
        EXPECT_EQ(mipi.v4l2Passes, 1);
        // The availability message is logged once per lister, whether or not the pass runs.
        EXPECT_EQ(capture.Count("libcamerasrc is available"), 1);
    }
}

// No libcamerasrc element is faked and no node exists, so the constructor logs exactly one entry.
// It is at debug level, prefixed with "[CheckLibcamera][" in Messages and bare in Texts.
TEST(PlatformCameraList, MissingLibcamerasrcIsOnlyADebugMessage) {
    sim::SimSystem system;
    ConfigMap config;
    MipiDouble mipi;
    sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    PlatformCameraListLinux lister(config, mipi.Source());
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_EQ(capture.Messages()[0].rfind("[CheckLibcamera][", 0), 0u);
    EXPECT_EQ(capture.Texts(),
              std::vector<std::string>{"libcamerasrc GStreamer element not available"});
}

// The path is classified as non-UVC once, at construction, and stays skipped even after a UVC
// camera takes it over.
TEST(PlatformCameraList, NodeFirstSeenAsNonUvcStaysSkipped) {
    sim::SimSystem system;
    sim::AddCaptureNode(system, 0, "mxc-isi", "platform:4ad50000.isi");
    ConfigMap config;
    MipiDouble mipi;
    PlatformCameraListLinux lister(config, mipi.Source());

    system.RemoveDevice("/dev/video0");
    sim::AddUvcCamera(system, {});  // a UVC camera now has the node's path
    std::vector<cameraInfo> cameras;
    lister.EnumPlatformCameraDevices(cameras);
    EXPECT_TRUE(cameras.empty());
    EXPECT_EQ(system.OpenCount("/dev/video0"), 2);
}

// Product ids 0x9708 and 0x00E1 make deviceName the interface name when that name is non-empty;
// any other id keeps the card name. idVendor is read as hexadecimal with or without "0x"; non-hex
// text or a value too large for int gives 0. A larger value that still fits is cut to 16 bits, so
// 0x12345 keeps 0x2345.
TEST(PlatformCameraList, NamesAndIdsFromSysfs) {
    struct Case {
        const char* what;
        sim::UvcCamera camera;
        const char* idVendorFile;  // replaces the file when set
        std::string deviceName;
        uint16_t vendorId;
        std::string serial;
    };
    auto camera = [](uint16_t productId, const char* interfaceName, const char* serial) {
        return sim::UvcCamera()
            .Card("Card Name")
            .Serial(serial)
            .Ids(0x0c45, productId)
            .InterfaceName(interfaceName);
    };
    const Case cases[] = {
        {"named by its interface", camera(0x9708, "CAM-Z Interface", ""), nullptr,
         "CAM-Z Interface", 0x0c45, ""},
        {"0x00E1 too", camera(0x00E1, "Other Interface", "S1"), nullptr, "Other Interface", 0x0c45,
         "S1"},
        {"empty interface name keeps the card", camera(0x9708, "", ""), nullptr, "Card Name",
         0x0c45, ""},
        {"other product ids keep the card", camera(0x9709, "CAM-Z Interface", ""), nullptr,
         "Card Name", 0x0c45, ""},
        {"vendor id not hexadecimal", camera(0x6366, "", ""), "xyz\n", "Card Name", 0, ""},
        {"vendor id with prefix", camera(0x6366, "", ""), "0x1234\n", "Card Name", 0x1234, ""},
        {"vendor id too large for int", camera(0x6366, "", ""), "1ffffffff\n", "Card Name", 0, ""},
        {"vendor id truncated to 16 bits", camera(0x6366, "", ""), "12345\n", "Card Name", 0x2345,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimSystem system;
        sim::UvcCameraNodes made = sim::AddUvcCamera(system, c.camera);
        if (c.idVendorFile != nullptr) {
            system.WriteFile(made.usbDevicePath + "/idVendor", c.idVendorFile);
        }
        // Maps "Card" under QLS, so "Card Name" yields ZEPS in every case.
        ConfigMap config = {{"QLS", {{"products", {"Card"}}}}};
        MipiDouble mipi;
        PlatformCameraListLinux lister(config, mipi.Source());
        std::vector<cameraInfo> cameras;
        lister.EnumPlatformCameraDevices(cameras);
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0].deviceName, c.deviceName);
        EXPECT_EQ(cameras[0].cardName, "Card Name");
        EXPECT_EQ(cameras[0].productType, P::KXCAM_PRODUCT_TYPE_ZEPS);  // from the card name
        EXPECT_EQ(cameras[0].vendorId, c.vendorId);
        EXPECT_EQ(cameras[0].serialNumber, c.serial);
    }
}

// The uvcvideo driver makes the node UVC even without sysfs entries; the location then falls back
// to the class path, and serial and ids stay empty or 0.
TEST(PlatformCameraList, LocationFallsBackWhenSysfsHasNoNode) {
    sim::SimSystem system;
    sim::AddCaptureNode(system, 5, "uvcvideo", "usb-0000:00:14.0-9");  // no sysfs entries
    ConfigMap config;
    MipiDouble mipi;
    PlatformCameraListLinux lister(config, mipi.Source());
    std::vector<cameraInfo> cameras;
    lister.EnumPlatformCameraDevices(cameras);
    ASSERT_EQ(cameras.size(), 1u);
    // The path folds lexically where it does not exist.
    EXPECT_EQ(cameras[0].locationPath, "/sys/class/video4linux/video5");
    EXPECT_EQ(cameras[0].serialNumber, "");
    EXPECT_EQ(cameras[0].vendorId, 0);
    EXPECT_EQ(cameras[0].productId, 0);
}

// Only the QLI, QLS, QLM and RECOVERY sections map to a type, and only through the "products" key.
// Matching is a case-sensitive substring test; an empty name or no match gives the generic camera.
TEST(ProductTypeByDeviceName, SeriesSectionsOnly) {
    ConfigMap config = {
        {"QLI", {{"products", {"QLI-A", "QLI-B"}}}},
        {"QLS", {{"products", {"QLS-"}}, {"other", {"Generic"}}}},
        {"QLM", {{"products", {"QLM-"}}}},
        {"RECOVERY", {{"products", {"KX-Recovery"}}}},
        {"ZEPS", {{"products", {"ZEPS-"}}}},
        {"VENDOR", {{"products", {"Webcam"}}}},
    };
    struct Case {
        const char* name;
        P type;
    };
    const Case cases[] = {
        {"QLI-B 4K", P::KXCAM_PRODUCT_TYPE_ZEPI},
        {"CAM QLS-12", P::KXCAM_PRODUCT_TYPE_ZEPS},
        {"QLM-IMU", P::KXCAM_PRODUCT_TYPE_ZEPM},
        {"KX-Recovery", P::KXCAM_PRODUCT_TYPE_RECOVERY},
        {"ZEPS-1", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},     // section outside the series table
        {"HD Webcam", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},  // likewise
        {"Generic", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},    // a key other than "products"
        {"qls-lower", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},  // case-sensitive
        {"", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetProductTypeByDeviceName(c.name, config), c.type) << c.name;
    }
    ConfigMap empty;
    EXPECT_EQ(GetProductTypeByDeviceName("QLS-1", empty), P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA);
    // An empty products entry is a substring of every name, so it matches "anything".
    ConfigMap matchAll = {{"RECOVERY", {{"products", {""}}}}};
    EXPECT_EQ(GetProductTypeByDeviceName("anything", matchAll), P::KXCAM_PRODUCT_TYPE_RECOVERY);
}
