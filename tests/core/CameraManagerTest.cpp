/*
 * Checks three things in the camera manager layer. KxCameraManagerLinux::MakeCamera picks a camera
 * class from the record's interface and product type. CameraDisplayName appends a serial suffix
 * only in certain cases. The manager builds a new MIPI lister only after a route activation
 * succeeds. Record fills distinctive fields so the factory test can see they reach the built
 * camera. CountingMipiSource replaces the MIPI enumerators and counts how often a lister is made.
 */
#include <gtest/gtest.h>

#include <linux/media.h>

#include <fstream>
#include <typeindex>
#include <typeinfo>

#include "core/KxCameraManagerLinux.h"
#include "cameras/KxQLICamera.h"
#include "cameras/KxQLSCamera.h"
#include "cameras/KxZEPSCamera.h"
#include "core/KxGenericCamera.h"
#include "platform/linux/KxRoute.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/Imx95CameraGraph.h"
#include "sim/LogCapture.h"
#include "sim/ScopedEnv.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/UvcCamera.h"

namespace {

using I = KX_CAMERA_INTERFACE_TYPE;
using P = KX_CAMERA_PRODUCT_TYPE;

// The class each maker family's branch of the factory builds.
const std::type_index kZEPSCamera = typeid(KxZEPSCamera);
// Compared with typeid(*camera), which for a polymorphic object gives its dynamic class.
const std::type_index kQLICamera = typeid(KxQLICamera);
const std::type_index kQLSCamera = typeid(KxQLSCamera);
const std::type_index kGenericCamera = typeid(KxGenericCamera);

// Non-default values (bus 3, two active links, a set path) let the factory test confirm that the
// record reaches the camera unchanged.
cameraInfo Record(I interfaceType, P productType) {
    cameraInfo info;
    info.interfaceType = interfaceType;
    info.productType = productType;
    info.devicePath = "/dev/video6";
    info.deviceName = "Named";
    info.serialNumber = "SERIAL1";
    info.vendorId = 0x2b03;
    info.productId = 0xf780;
    info.i2cBus = 3;
    info.activeLinkCount = 2;
    return info;
}

}  // namespace

TEST(CameraFactory, ClassByInterfaceAndProductType) {
    sim::EmptyPath noUdevadm;
    // A value matching no named product type; each interface sends it to the generic class.
    const P unknown = static_cast<P>(42);
    struct Row {
        I interfaceType;
        P productType;
        std::type_index built;
    };
    // On MIPI, only ZEPS and ZEPM build the ZEPS class. On USB and Ethernet, ZEPI builds QLI, and
    // ZEPS, ZEPM and RECOVERY build QLS. The unnamed interface 9 with ZEPM also builds QLS. Every
    // other pair builds the generic class.
    const Row table[] = {
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_ZEPS, kZEPSCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_ZEPM, kZEPSCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_NONE_CAMERA, kGenericCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, kGenericCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_ZEPI, kGenericCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_OV5640, kGenericCamera},
        {I::INTERFACE_MIPI_CSI2, P::KXCAM_PRODUCT_TYPE_RECOVERY, kGenericCamera},
        {I::INTERFACE_MIPI_CSI2, unknown, kGenericCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_ZEPI, kQLICamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_ZEPS, kQLSCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_ZEPM, kQLSCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_RECOVERY, kQLSCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_NONE_CAMERA, kGenericCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, kGenericCamera},
        {I::INTERFACE_USB, P::KXCAM_PRODUCT_TYPE_OV5640, kGenericCamera},
        {I::INTERFACE_USB, unknown, kGenericCamera},
        {I::INTERFACE_ETHERNET, P::KXCAM_PRODUCT_TYPE_ZEPI, kQLICamera},
        {I::INTERFACE_ETHERNET, P::KXCAM_PRODUCT_TYPE_RECOVERY, kQLSCamera},
        {I::INTERFACE_ETHERNET, P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, kGenericCamera},
        {static_cast<I>(9), P::KXCAM_PRODUCT_TYPE_ZEPM, kQLSCamera},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << "interface " << static_cast<int>(row.interfaceType)
                                        << ", product type " << static_cast<int>(row.productType));
        const cameraInfo record = Record(row.interfaceType, row.productType);
        std::shared_ptr<KxCamera> camera = KxCameraManagerLinux::MakeCamera(record);
        ASSERT_NE(camera, nullptr);
        // Dereferencing first makes typeid report the built subclass, not KxCamera.
        EXPECT_EQ(std::type_index(typeid(*camera)), row.built);
        // A count of 1 shows that neither the factory nor the camera keeps another shared_ptr to
        // it.
        EXPECT_EQ(camera.use_count(), 1);           // the caller is the only owner
        // No streamer or control exists until Open, so a freshly made camera holds no device
        // descriptors.
        EXPECT_EQ(camera->GetStreamer(), nullptr);  // built closed
        EXPECT_EQ(camera->GetControl(), nullptr);
        EXPECT_EQ(camera->GetInfo().devicePath, record.devicePath);
        EXPECT_EQ(camera->GetInfo().i2cBus, 3);
        EXPECT_EQ(camera->GetInfo().activeLinkCount, 2);
    }
}

TEST(CameraDisplayName, SuffixRule) {
    struct Case {
        const char* what;
        P productType;
        const char* serial;
        uint16_t productId;
        const char* name;
    };
    // A ten-character serial gives its last five characters ("56789"). Five characters give the
    // whole serial, and four give no suffix. A dash anywhere drops the suffix even when the last
    // five are digits. Non-ASCII bytes, product IDs 0x9708 and 0x00E1, the generic type and an
    // empty serial also drop it.
    const Case cases[] = {
        {"maker camera", P::KXCAM_PRODUCT_TYPE_ZEPS, "0123456789", 0x1234,
         "CAM-A-56789 (/dev/video2)"},
        {"product type 0", P::KXCAM_PRODUCT_TYPE_NONE_CAMERA, "ABCDEF", 0x1234,
         "CAM-A-BCDEF (/dev/video2)"},
        {"exactly five characters", P::KXCAM_PRODUCT_TYPE_ZEPI, "A1b2C", 0x1234,
         "CAM-A-A1b2C (/dev/video2)"},
        {"four characters", P::KXCAM_PRODUCT_TYPE_ZEPS, "AB12", 0x1234, "CAM-A (/dev/video2)"},
        {"dash in the serial", P::KXCAM_PRODUCT_TYPE_ZEPS, "AB-123456", 0x1234,
         "CAM-A (/dev/video2)"},
        {"non-ASCII serial", P::KXCAM_PRODUCT_TYPE_ZEPS,
         "AB\xc3\xa9"
         "123",
         0x1234, "CAM-A (/dev/video2)"},
        {"named by interface 0x9708", P::KXCAM_PRODUCT_TYPE_ZEPS, "0123456789", 0x9708,
         "CAM-A (/dev/video2)"},
        {"named by interface 0x00E1", P::KXCAM_PRODUCT_TYPE_ZEPS, "0123456789", 0x00E1,
         "CAM-A (/dev/video2)"},
        {"generic camera", P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, "0123456789", 0x1234,
         "CAM-A (/dev/video2)"},
        {"no serial (MIPI)", P::KXCAM_PRODUCT_TYPE_ZEPS, "", 0, "CAM-A (/dev/video2)"},
    };
    for (const Case& c : cases) {
        // Built fresh for each case, so fields not set here keep their defaults.
        cameraInfo info;
        info.deviceName = "CAM-A";
        info.devicePath = "/dev/video2";
        info.productType = c.productType;
        info.serialNumber = c.serial;
        info.productId = c.productId;
        EXPECT_EQ(CameraDisplayName(info), c.name) << c.what;
    }
}

namespace {

// Stands in for the MIPI enumerators: counts the media-controller enumerators built and hands
// each pass the cameras it holds.
struct CountingMipiSource {
    // Incremented once per lister the manager builds.
    int built = 0;
    std::vector<cameraInfo> cameras;

    class Enumerator : public KxMIPIDeviceEnumerator {
    public:
        explicit Enumerator(CountingMipiSource& owner) : owner_(owner) {}
        // Reads owner_.cameras at the moment of enumeration and appends to out rather than
        // replacing it.
        int Enumerate(std::vector<cameraInfo>& out) override {
            out.insert(out.end(), owner_.cameras.begin(), owner_.cameras.end());
            return 0;
        }

    private:
        CountingMipiSource& owner_;
    };

    KxMIPIEnumeratorSource Source() {
        // The first factory builds the counted media-controller enumerator; the second always
        // yields none.
        return {[this](ConfigMap&) -> std::unique_ptr<KxMIPIDeviceEnumerator> {
                    ++built;
                    return std::make_unique<Enumerator>(*this);
                },
                []() -> std::unique_ptr<KxMIPIDeviceEnumerator> { return nullptr; }};
    }
};

}  // namespace

// MIPI cameras are enumerated once per lister: only a successful activation, which may have made
// new video nodes active, builds a new lister.
TEST(CameraManager, SuccessfulActivationRebuildsTheLister) {
    sim::SimSystem system;
    sim::FakeUsb usb;
    sim::ScopedEnv noLibcamera("KESTROSDK_ENABLE_LIBCAMERASRC_AUTO_LINK", "0");
    sim::Imx95CameraGraph graph(
        system);  // its capture node is not UVC: MIPI cameras are looked for
    sim::TempDir dir;
    // One enabled link from the sensor's pad 0 to the CSI device's pad 0, which activation must
    // set up on /dev/media0.
    std::ofstream(dir / "routes.yaml")
        << "MediaLinks:\n  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}\n";
    CountingMipiSource mipi;
    KxCameraManagerLinux manager(mipi.Source());
    // Discovery builds the first lister, which finds no cameras.
    EXPECT_TRUE(manager.DiscoverCameraDevices().empty());
    ASSERT_EQ(mipi.built, 1);

    // The route's camera shows up only for a new lister.
    cameraInfo camera;
    camera.interfaceType = I::INTERFACE_MIPI_CSI2;
    camera.productType = P::KXCAM_PRODUCT_TYPE_ZEPS;
    camera.deviceName = "zeps 2-0048";
    camera.devicePath = "/dev/video0";
    // Added after the first lister has enumerated, so discovery through it keeps answering empty.
    mipi.cameras = {camera};
    std::shared_ptr<KxRoute> route = manager.LoadRouteYamlConfig(dir / "routes.yaml");
    ASSERT_NE(route, nullptr);
    // EBUSY from link setup makes activation answer -1, and a failed activation builds no lister.
    system.SetIoctlError("/dev/media0", MEDIA_IOC_SETUP_LINK, EBUSY);
    EXPECT_EQ(manager.ActivateYamlRouteConfig(route), -1);
    EXPECT_TRUE(manager.DiscoverCameraDevices().empty());
    EXPECT_EQ(mipi.built, 1);

    // Clearing the error lets activation succeed, which builds the second lister. Its enumeration
    // sees the camera, and with no serial the name has no suffix.
    system.SetIoctlError("/dev/media0", MEDIA_IOC_SETUP_LINK, 0);
    EXPECT_EQ(manager.ActivateYamlRouteConfig(route), 0);
    EXPECT_EQ(mipi.built, 2);
    EXPECT_EQ(manager.DiscoverCameraDevices(),
              std::vector<std::string>({"zeps 2-0048 (/dev/video0)"}));
}
