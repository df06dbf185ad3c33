/*
 * Builds the Linux camera list: each scan walks the V4L2 capture nodes, turns every UVC node into
 * a USB record filled from sysfs and the configuration's product lists, and remembers every other
 * node as non-UVC. The first scan that has seen a non-UVC node also runs the MIPI enumerators
 * once, libcamera's first when its GStreamer element exists and the environment allows it. The
 * cached list keeps the MIPI records across refreshes, while each refresh drops and re-appends the
 * USB records. The constructor sets up the config copy, the enumerators and the libcamera check
 * before the first scan.
 */
#include "platform/linux/PlatformCameraListLinux.h"

#include <gst/gst.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <utility>

#include "core/KxLogger.h"
#include "platform/linux/CanonicalPath.h"
#include "platform/linux/PipelineElements.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/V4L2Devices.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// Configuration sections that name a product series of the maker's USB cameras.
const std::pair<const char*, P> kSeriesTable[] = {
    {"QLI", P::KXCAM_PRODUCT_TYPE_ZEPI},
    {"QLS", P::KXCAM_PRODUCT_TYPE_ZEPS},
    {"QLM", P::KXCAM_PRODUCT_TYPE_ZEPM},
    {"RECOVERY", P::KXCAM_PRODUCT_TYPE_RECOVERY},
};

// USB cameras whose useful name is their video interface's name rather than their card name.
bool NamedByInterface(uint16_t productId) {
    // Matched on the product id only; the vendor id is not checked.
    return productId == 0x00E1 || productId == 0x9708;
}

// The text up to the first newline of a system file; empty when it cannot be opened.
std::string FirstLine(const std::string& path) {
    std::ifstream file(SystemPath(path));
    std::string line;
    if (file.is_open()) {
        std::getline(file, line);
    }
    return line;
}

// A hexadecimal USB id file, truncated to 16 bits; 0 when unreadable or not a number.
uint16_t HexIdFile(const std::string& path) {
    std::ifstream file(SystemPath(path));
    if (!file.is_open()) {
        return 0;
    }
    std::string line;
    std::getline(file, line);
    try {
        // Parsed in base 16, so "046d" gives 0x046D; a larger value keeps its low 16 bits, and
        // text that does not start with a hex number makes stoi throw, which is caught below as 0.
        return static_cast<uint16_t>(std::stoi(line, nullptr, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

bool LibcameraAutoLinkEnabled() {
    const char* value = std::getenv("KESTROSDK_ENABLE_LIBCAMERASRC_AUTO_LINK");
    // Enabled when the variable is unset or holds anything but exactly "0": "1", "no" and an empty
    // value all enable it.
    return value == nullptr || std::string_view(value) != "0";
}

}  // namespace

// Only keys named "products" count, and a match under a section missing from kSeriesTable does not
// end the search; the first hit in the map's iteration order wins. Example: card "Cam QLS-2" with
// QLS listing "QLS-2" gives ZEPS.
KX_CAMERA_PRODUCT_TYPE GetProductTypeByDeviceName(const std::string& name, ConfigMap& config) {
    for (const auto& [section, keys] : config) {
        for (const auto& [key, values] : keys) {
            if (key != "products") {
                continue;
            }
            for (const std::string& value : values) {
                if (name.find(value) == std::string::npos) {
                    continue;
                }
                for (const auto& [series, type] : kSeriesTable) {
                    if (section == series) {
                        return type;
                    }
                }
            }
        }
    }
    return P::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA;
}

PlatformCameraListLinux::PlatformCameraListLinux(ConfigMap& config)
    : PlatformCameraListLinux(config, KxMIPIEnumeratorSource::Platform()) {}

PlatformCameraListLinux::PlatformCameraListLinux(ConfigMap& config,
                                                 KxMIPIEnumeratorSource enumerators)
    : config(config), makeLibcamEnumerator(std::move(enumerators.makeLibcam)) {
    libcameraAvailable = CheckLibcamera();
    // Given the member copy of the configuration, which the initializer list has already filled;
    // the libcamera check runs first so the first scan knows whether to try libcamerasrc.
    mipiEnumerator = enumerators.makeV4L2(this->config);
    GetVideoDevices(cameras);
}

PlatformCameraListLinux::~PlatformCameraListLinux() = default;

int PlatformCameraListLinux::EnumPlatformCameraDevices(std::vector<cameraInfo>& out) {
    // Only USB records are dropped before the rescan, so MIPI records found once stay at the
    // front; the result of GetVideoDevices is not passed on and 0 is always returned.
    ClearUVCDevices(cameras);
    GetVideoDevices(cameras);
    out = cameras;
    return 0;
}

int PlatformCameraListLinux::GetVideoDevices(std::vector<cameraInfo>& list) {
    try {
        GetUsbDevices(list);
        if (!mipiEnumerated && nonUvcFound) {
            // Libcamera's cameras, when tried, are appended before the V4L2 enumerator's. The flag
            // below is set only after both enumerations return, so an exception leaves it false
            // and the next refresh tries again.
            if (libcameraAvailable && LibcameraAutoLinkEnabled()) {
                std::unique_ptr<KxMIPIDeviceEnumerator> libcam = makeLibcamEnumerator();
                libcam->Enumerate(list);
            }
            mipiEnumerator->Enumerate(list);
            mipiEnumerated = true;
        }
        return 0;
    } catch (const std::exception& error) {
        KxLogger::error("GetVideoDevices error: {}", error.what());
        return -1;
    }
}

int PlatformCameraListLinux::GetUsbDevices(std::vector<cameraInfo>& list) {
    std::vector<v4l2::devices::DEVICE_INFO> devices;
    // nonUvcNodes is handed to the listing and only grows across scans; it is never cleared.
    v4l2::devices::list(devices, nonUvcNodes);
    for (const v4l2::devices::DEVICE_INFO& device : devices) {
        if (device.driver.find("uvc") == std::string::npos) {
            // Never opened again by this lister: the MIPI enumeration owns these nodes.
            nonUvcFound = true;
            nonUvcNodes.insert(device.paths.begin(), device.paths.end());
            continue;
        }
        for (const std::string& path : device.paths) {
            // A UVC device with several capture nodes gives one record per node.
            list.push_back(MakeUsbCameraInfo(device.card, device.bus_info, path));
        }
    }
    return 0;
}

cameraInfo PlatformCameraListLinux::MakeUsbCameraInfo(const std::string& card,
                                                      const std::string& busInfo,
                                                      const std::string& path) {
    // The node's number: the first run of digits in its path.
    const std::size_t first = path.find_first_of("0123456789");
    // Example: for "/dev/video12" the digits start at 10 and run to the end, so end is npos,
    // substr keeps "12" and the index is 12.
    const std::size_t end = path.find_first_not_of("0123456789", first);

    cameraInfo camera;
    camera.index = std::stoi(path.substr(first, end - first));
    camera.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    camera.productType = GetProductTypeByDeviceName(card, config);
    camera.cardName = card;
    camera.devicePath = path;

    const std::string base = "/sys/class/video4linux/video" + std::to_string(camera.index);
    // The parent of the video node's device directory, where serial, idVendor and idProduct are
    // read below; when it cannot be resolved, the bus info stands in, or the unresolved path if
    // that is empty too.
    const std::string usbDevice = base + "/device/..";
    camera.locationPath = WeaklyCanonicalPath(usbDevice);
    if (camera.locationPath.empty()) {
        camera.locationPath = busInfo.empty() ? usbDevice : busInfo;
    }
    camera.serialNumber = FirstLine(usbDevice + "/serial");
    camera.vendorId = HexIdFile(usbDevice + "/idVendor");
    camera.productId = HexIdFile(usbDevice + "/idProduct");
    camera.deviceName = card;
    if (NamedByInterface(camera.productId)) {
        std::string interfaceName = FirstLine(base + "/device/interface");
        if (!interfaceName.empty()) {
            camera.deviceName = std::move(interfaceName);
        }
    }
    return camera;
}

void PlatformCameraListLinux::ClearUVCDevices(std::vector<cameraInfo>& list) {
    std::erase_if(list, [](const cameraInfo& camera) {
        return camera.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    });
}

bool PlatformCameraListLinux::CheckLibcamera() {
    // GStreamer must be initialized before any element can be made, and this check runs from the
    // constructor.
    gst_init(nullptr, nullptr);
    GstElement* element = MakePipelineElement(pipeline_elements::kLibcameraSource, nullptr);
    if (element == nullptr) {
        KXLOG_DEBUG("libcamerasrc GStreamer element not available");
        return false;
    }
    // The probe element is not kept: sinking its floating reference and releasing it destroys it.
    gst_object_unref(gst_object_ref_sink(element));
    KXLOG_DEBUG("libcamerasrc is available");
    return true;
}
