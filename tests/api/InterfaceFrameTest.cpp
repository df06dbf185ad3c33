/*
 * Checks the layer between the public Kx functions and KxCamera objects, using test subclasses
 * built from cameraInfo records without simulated hardware. MarkerCamera gives each operation its
 * own return value so forwarding can be seen. BareCamera and SpecialCamera override nothing; they
 * show the base-class answers and let the downcast check be tested. The tests cover empty
 * pointers, results forwarded unchanged, device fields read from the record, the product-type rule
 * of KxIsKestroCamera, RequireCameraAs and CameraProductName.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxCamera.h"
#include "sim/LogCapture.h"

namespace {

// Answers every operation with its own marker so forwarding can be seen.
class MarkerCamera : public KxCamera {
public:
    explicit MarkerCamera(const cameraInfo& info) : KxCamera(info) {}
    int Open() override { return 11; }
    int GetFormatList(std::vector<KxFormat>& formats) override {
        // A list with one entry proves the caller's vector was passed through.
        formats.assign(1, KxFormat{});
        return 12;
    }
    // The calls that take an argument add it to their marker, so a changed argument shows up: a
    // timeout of 5 returns 1005.
    int GetImage(uint8_t*, int*, uint16_t timeoutMs) override { return 1000 + timeoutMs; }
    int GetImageFd(int*, uint16_t timeoutMs) override { return 2000 + timeoutMs; }
    int ReleaseImageFd(int fd) override { return 3000 + fd; }
    int SetFormat(KxFormat format) override { return 4000 + format.width; }
    int StartStreaming() override { return 15; }
    int StopStreaming() override { return 16; }
};

// It has no overrides, so every call reaches the KxCamera base versions.
class BareCamera : public KxCamera {
public:
    explicit BareCamera(const cameraInfo& info) : KxCamera(info) {}
};

// A class the frame can be asked to downcast to.
class SpecialCamera : public KxCamera {
public:
    explicit SpecialCamera(const cameraInfo& info) : KxCamera(info) {}
};

// Builds a record with only the device name set.
cameraInfo Named(const std::string& name) {
    cameraInfo info;
    info.deviceName = name;
    return info;
}

}  // namespace

// Each call gets an empty shared_ptr. The camera operations log one ERROR and return -1, or -3 for
// the two image calls. The getters return -1 without logging.
TEST(InterfaceFrame, EmptyCameraPointer) {
    const std::shared_ptr<KxCamera> none;
    std::vector<KxFormat> formats{KxFormat{}};
    std::string text = "untouched";
    KX_CAMERA_INTERFACE_TYPE interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_ETHERNET;
    KX_CAMERA_PRODUCT_TYPE productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_OV5640;
    uint8_t buffer[4];
    int size = 0;
    int fd = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"KxOpen", [&] { return KxOpen(none); }, -1, true},
        {"KxClose", [&] { return KxClose(none); }, -1, true},
        {"KxGetFormatList", [&] { return KxGetFormatList(none, formats); }, -1, true},
        {"KxSetFormat", [&] { return KxSetFormat(none, KxFormat{}); }, -1, true},
        {"KxStartStreaming", [&] { return KxStartStreaming(none); }, -1, true},
        {"KxStopStreaming", [&] { return KxStopStreaming(none); }, -1, true},
        {"KxReleaseImageFd", [&] { return KxReleaseImageFd(none, 3); }, -1, true},
        {"KxGetImage", [&] { return KxGetImage(none, buffer, &size, 10); }, -3, true},
        {"KxGetImageFd", [&] { return KxGetImageFd(none, &fd, 10); }, -3, true},
        {"KxIsKestroCamera", [&] { return KxIsKestroCamera(none); }, -1, false},
        {"KxGetDevicePath", [&] { return KxGetDevicePath(none, text); }, -1, false},
        {"KxGetDeviceName", [&] { return KxGetDeviceName(none, text); }, -1, false},
        {"KxGetDeviceInterfaceType", [&] { return KxGetDeviceInterfaceType(none, interfaceType); },
         -1, false},
        {"KxGetDeviceProductType", [&] { return KxGetDeviceProductType(none, productType); }, -1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the single-entry check applies to that call only.
        sim::LogCapture capture;
        EXPECT_EQ(c.call(), c.result);
        if (c.logged) {
            ASSERT_EQ(capture.Entries().size(), 1u);
            EXPECT_EQ(capture.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
            EXPECT_EQ(capture.Messages()[0], std::string(c.name) + ": Invalid Camera Pointer");
        } else {
            EXPECT_TRUE(capture.Empty());
        }
    }
    // Output parameters stay untouched.
    EXPECT_EQ(formats.size(), 1u);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(interfaceType, KX_CAMERA_INTERFACE_TYPE::INTERFACE_ETHERNET);
    EXPECT_EQ(productType, KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_OV5640);
}

TEST(InterfaceFrame, CameraFunctionsForwardResultsUnchanged) {
    std::shared_ptr<KxCamera> camera = std::make_shared<MarkerCamera>(cameraInfo{});
    std::vector<KxFormat> formats;
    uint8_t buffer[4];
    int size = 0;
    int fd = 0;
    KxFormat format;
    format.width = 7;
    // Each result must equal the marker exactly, which shows the API returns it without remapping.
    EXPECT_EQ(KxOpen(camera), 11);
    EXPECT_EQ(KxGetFormatList(camera, formats), 12);
    EXPECT_EQ(formats.size(), 1u);
    EXPECT_EQ(KxGetImage(camera, buffer, &size, 5), 1005);
    EXPECT_EQ(KxGetImageFd(camera, &fd, 6), 2006);
    EXPECT_EQ(KxReleaseImageFd(camera, 9), 3009);
    EXPECT_EQ(KxSetFormat(camera, format), 4007);
    EXPECT_EQ(KxStartStreaming(camera), 15);
    EXPECT_EQ(KxStopStreaming(camera), 16);
    // MarkerCamera has no Close override, and KxClose still returns 0.
    EXPECT_EQ(KxClose(camera), 0);
}

// The base versions fail with -1 for streaming and -3 for the image calls, and log nothing.
TEST(InterfaceFrame, BaseVersionsAnswerWithoutMessages) {
    sim::LogCapture capture;
    std::shared_ptr<KxCamera> camera = std::make_shared<BareCamera>(cameraInfo{});
    uint8_t buffer[4];
    int size = 0;
    int fd = 0;
    EXPECT_EQ(KxStartStreaming(camera), -1);
    EXPECT_EQ(KxGetImage(camera, buffer, &size, 0), -3);
    EXPECT_EQ(KxGetImageFd(camera, &fd, 0), -3);
    EXPECT_TRUE(capture.Empty());
}

// The getters copy the fields straight from the cameraInfo record and return 0.
TEST(InterfaceFrame, DeviceInformationComesFromTheRecord) {
    cameraInfo info;
    info.devicePath = "/dev/video4";
    info.deviceName = "CAM-A";
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPM;
    std::shared_ptr<KxCamera> camera = std::make_shared<BareCamera>(info);
    std::string path, name;
    KX_CAMERA_INTERFACE_TYPE interfaceType{};
    KX_CAMERA_PRODUCT_TYPE productType{};
    EXPECT_EQ(KxGetDevicePath(camera, path), 0);
    EXPECT_EQ(KxGetDeviceName(camera, name), 0);
    EXPECT_EQ(KxGetDeviceInterfaceType(camera, interfaceType), 0);
    EXPECT_EQ(KxGetDeviceProductType(camera, productType), 0);
    EXPECT_EQ(path, "/dev/video4");
    EXPECT_EQ(name, "CAM-A");
    EXPECT_EQ(interfaceType, KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2);
    EXPECT_EQ(productType, KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPM);
}

TEST(InterfaceFrame, IsKestroCameraByProductType) {
    using T = KX_CAMERA_PRODUCT_TYPE;
    // Only NONE_CAMERA and GENERIC_CAMERA give -1; every other value, including the undeclared 42,
    // gives 0.
    const std::pair<T, int> cases[] = {
        {T::KXCAM_PRODUCT_TYPE_NONE_CAMERA, -1}, {T::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA, -1},
        {T::KXCAM_PRODUCT_TYPE_ZEPS, 0},         {T::KXCAM_PRODUCT_TYPE_ZEPI, 0},
        {T::KXCAM_PRODUCT_TYPE_OV5640, 0},       {T::KXCAM_PRODUCT_TYPE_ZEPM, 0},
        {T::KXCAM_PRODUCT_TYPE_RECOVERY, 0},     {static_cast<T>(42), 0},
    };
    for (auto [type, expected] : cases) {
        cameraInfo info;
        info.productType = type;
        EXPECT_EQ(KxIsKestroCamera(std::make_shared<BareCamera>(info)), expected)
            << static_cast<int>(type);
    }
}

// RequireCameraAs logs "Invalid Camera Pointer" for an empty pointer. For the wrong class it logs
// the camera name, or <unknown camera> when the name is empty. For the right class it returns a
// typed pointer without logging.
TEST(InterfaceFrame, RequireCameraAsChecksTheClass) {
    sim::LogCapture capture;
    std::shared_ptr<KxCamera> none;
    EXPECT_EQ(RequireCameraAs<SpecialCamera>(none, "KxSomething"), nullptr);

    std::shared_ptr<KxCamera> named = std::make_shared<BareCamera>(Named("CAM-B"));
    EXPECT_EQ(RequireCameraAs<SpecialCamera>(named, "KxSomething"), nullptr);
    std::shared_ptr<KxCamera> unnamed = std::make_shared<BareCamera>(cameraInfo{});
    EXPECT_EQ(RequireCameraAs<SpecialCamera>(unnamed, "KxOther"), nullptr);

    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "KxSomething: Invalid Camera Pointer",
                                      "CAM-B: Cannot Support this Function: KxSomething",
                                      "<unknown camera>: Cannot Support this Function: KxOther"}));

    capture.Clear();
    std::shared_ptr<KxCamera> special = std::make_shared<SpecialCamera>(Named("S"));
    std::shared_ptr<SpecialCamera> typed = RequireCameraAs<SpecialCamera>(special, "KxSomething");
    ASSERT_NE(typed, nullptr);
    // The typed pointer must point to the same object, not a copy.
    EXPECT_EQ(typed.get(), special.get());
    EXPECT_EQ(special.use_count(), 2);  // shares ownership
    EXPECT_TRUE(capture.Empty());
}

TEST(InterfaceFrame, CameraProductNameCases) {
    // The fallback text tells a null pointer apart from a camera with an empty name; otherwise the
    // device name is returned.
    EXPECT_EQ(CameraProductName(nullptr), "<null camera>");
    EXPECT_EQ(CameraProductName(std::make_shared<BareCamera>(cameraInfo{})), "<unknown camera>");
    EXPECT_EQ(CameraProductName(std::make_shared<BareCamera>(Named("CAM"))), "CAM");
}
