// Cameras have no virtual destructor by design: the factory makes each one with make_shared of
// its exact class, so the shared pointer destroys exactly that class. clang cannot see this at the
// make_shared calls and would warn about every non-final camera class.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wdelete-non-abstract-non-virtual-dtor"
#endif

#include "core/KxCameraManagerLinux.h"

#include <algorithm>

#include "cameras/KxQLICamera.h"
#include "cameras/KxQLSCamera.h"
#include "cameras/KxZEPSCamera.h"
#include "core/KxGenericCamera.h"
#include "core/KxLogger.h"
#include "platform/linux/KxRouteConfig.h"
#include "platform/linux/PlatformCameraListLinux.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// The display name takes this many characters from the end of the serial, and a serial shorter
// than this gets no suffix.
constexpr std::size_t kSerialSuffixLength = 5;

// Compares character ranges directly, so the locale plays no part and a negative (high-bit) char
// fails every range.
bool IsAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A suffix needs all of these: a product type other than generic, a serial of at least five
// characters, a product id other than the two listed, and only ASCII letters and digits. The
// length test also rules out the empty serial, which all_of alone would accept.
bool HasSerialSuffix(const cameraInfo& info) {
    return info.productType != P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA &&
           info.serialNumber.size() >= kSerialSuffixLength && info.productId != 0x00E1 &&
           info.productId != 0x9708 &&
           std::all_of(info.serialNumber.begin(), info.serialNumber.end(), IsAsciiAlphanumeric);
}

}  // namespace

// Example: deviceName "Cam", serial "AB12345" and devicePath "/dev/video0" give "Cam-12345
// (/dev/video0)". The serial "AB-12345" has a dash, so the same camera shows as "Cam
// (/dev/video0)".
std::string CameraDisplayName(const cameraInfo& info) {
    std::string name = info.deviceName;
    if (HasSerialSuffix(info)) {
        name += "-" + info.serialNumber.substr(info.serialNumber.size() - kSerialSuffixLength);
    }
    return name + " (" + info.devicePath + ")";
}

KxCameraManagerLinux::KxCameraManagerLinux()
    : KxCameraManagerLinux(KxMIPIEnumeratorSource::Platform()) {}

// The parameter is moved into the member in the initialiser, so the body must read
// this->enumerators and never the moved-from parameter.
KxCameraManagerLinux::KxCameraManagerLinux(KxMIPIEnumeratorSource enumerators)
    : enumerators(std::move(enumerators)) {
    KxReadConfig reader;
    std::string path = reader.CheckConfigFile(reader.GetConfigPath("KxConfig"));
    // An empty path from CheckConfigFile means no file to read, and config keeps its default
    // contents.
    if (!path.empty()) {
        reader.ReadConfigFile(path, config);
    }
    platformCameraList = std::make_shared<PlatformCameraListLinux>(config, this->enumerators);
    routeConfig = std::make_shared<KxRouteConfig>();
}

KxCameraManagerLinux::~KxCameraManagerLinux() = default;

// The interface is tested first, so one product type can map to different classes. ZEPS and ZEPM
// on MIPI CSI-2 become KxZEPSCamera, and on any other interface they become KxQLSCamera. ZEPI and
// RECOVERY get their own class only off MIPI.
std::shared_ptr<KxCamera> KxCameraManagerLinux::MakeCamera(const cameraInfo& info) {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        switch (info.productType) {
            case P::KXCAM_PRODUCT_TYPE_ZEPS:
            case P::KXCAM_PRODUCT_TYPE_ZEPM:
                return std::make_shared<KxZEPSCamera>(info);
            default:
                return std::make_shared<KxGenericCamera>(info);
        }
    }
    switch (info.productType) {
        case P::KXCAM_PRODUCT_TYPE_ZEPI:
            return std::make_shared<KxQLICamera>(info);
        case P::KXCAM_PRODUCT_TYPE_ZEPS:
        case P::KXCAM_PRODUCT_TYPE_ZEPM:
        case P::KXCAM_PRODUCT_TYPE_RECOVERY:
            return std::make_shared<KxQLSCamera>(info);
        default:
            return std::make_shared<KxGenericCamera>(info);
    }
}

// Fills the records through the current lister. InitialCameraDevice clears the records before this
// call and the discovery methods do not, and every caller holds the mutex.
void KxCameraManagerLinux::Refresh() {
    platformCameraList->EnumPlatformCameraDevices(cameras);
}

std::shared_ptr<KxCamera> KxCameraManagerLinux::InitialCameraDevice(int index) {
    const KxLibraryLock lock(mutex);
    cameras.clear();
    Refresh();
    // The index is checked against the list just enumerated: with two cameras, index 2 or -1 logs
    // an error and returns nullptr.
    if (index < 0 || static_cast<std::size_t>(index) >= cameras.size()) {
        KXLOG_ERROR("Invalid camera index: {}, camera count: {}", index, cameras.size());
        return nullptr;
    }
    return MakeCamera(cameras[static_cast<std::size_t>(index)]);
}

std::vector<std::string> KxCameraManagerLinux::DiscoverCameraDevices() {
    const KxLibraryLock lock(mutex);
    Refresh();
    std::vector<std::string> names;
    names.reserve(cameras.size());
    // Names come out in record order, so position i in this list matches index i of
    // InitialCameraDevice while the devices stay the same.
    for (const cameraInfo& camera : cameras) {
        names.push_back(CameraDisplayName(camera));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> KxCameraManagerLinux::DiscoverCameraDevicePaths() {
    const KxLibraryLock lock(mutex);
    Refresh();
    std::vector<std::pair<std::string, std::string>> devices;
    devices.reserve(cameras.size());
    for (const cameraInfo& camera : cameras) {
        // Each pair holds the display name and the record's locationPath.
        devices.emplace_back(CameraDisplayName(camera), camera.locationPath);
    }
    return devices;
}

// This method and LoadRouteYamlConfig take no lock; only activation holds the mutex.
int KxCameraManagerLinux::ResetActiveRoute() {
    return routeConfig->ResetActiveRoutes();
}

std::shared_ptr<KxRoute> KxCameraManagerLinux::LoadRouteYamlConfig(std::string path) {
    return routeConfig->ReadRouteConfig(path);
}

int KxCameraManagerLinux::ActivateYamlRouteConfig(std::shared_ptr<KxRoute> route) {
    const KxLibraryLock lock(mutex);
    int result = routeConfig->ActivateConfigRoutes(std::move(route));
    // A nonzero result keeps the current lister and its camera list.
    if (result == 0) {
        // The active video nodes may have changed: a new lister finds the MIPI cameras again.
        platformCameraList.reset();
        platformCameraList = std::make_shared<PlatformCameraListLinux>(config, enumerators);
    }
    return result;
}
