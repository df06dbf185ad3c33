#include <gtest/gtest.h>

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
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

using I = KX_CAMERA_INTERFACE_TYPE;
using P = KX_CAMERA_PRODUCT_TYPE;

// The class each maker family's branch of the factory builds.
const std::type_index kZEPSCamera = typeid(KxZEPSCamera);
const std::type_index kQLICamera = typeid(KxQLICamera);
const std::type_index kQLSCamera = typeid(KxQLSCamera);
const std::type_index kGenericCamera = typeid(KxGenericCamera);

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
    const P unknown = static_cast<P>(42);
    struct Row {
        I interfaceType;
        P productType;
        std::type_index built;
    };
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
        EXPECT_EQ(std::type_index(typeid(*camera)), row.built);
        EXPECT_EQ(camera.use_count(), 1);           // the caller is the only owner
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
        cameraInfo info;
        info.deviceName = "CAM-A";
        info.devicePath = "/dev/video2";
        info.productType = c.productType;
        info.serialNumber = c.serial;
        info.productId = c.productId;
        EXPECT_EQ(CameraDisplayName(info), c.name) << c.what;
    }
}

TEST(CameraManager, RoutesCannotBeUsedYet) {
    sim::SimSystem system;
    sim::FakeUsb usb;
    sim::AddUvcCamera(system, {});
    sim::LogCapture capture;
    std::unique_ptr<KxCameraManager> manager = KxCameraManager::Create();
    ASSERT_EQ(manager->DiscoverCameraDevices().size(), 1u);
    capture.Clear();

    EXPECT_EQ(manager->LoadRouteYamlConfig("/etc/routes.yaml"), nullptr);
    EXPECT_EQ(manager->ActivateYamlRouteConfig(std::make_shared<KxRoute>()), -1);
    EXPECT_EQ(manager->ResetActiveRoute(), -1);
    EXPECT_EQ(capture.Texts(),
              (std::vector<std::string>{
                  "Media routes are not supported by this build: cannot read /etc/routes.yaml",
                  "Media routes are not supported by this build: cannot activate routes",
                  "Media routes are not supported by this build: cannot reset active routes",
              }));
    EXPECT_EQ(manager->DiscoverCameraDevices().size(), 1u);  // the failed activation kept the list
}
