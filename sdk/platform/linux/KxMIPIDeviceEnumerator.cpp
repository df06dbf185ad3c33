/*
 * Selects and opens the board's camera media device for the MIPI enumerators. GetMediaDevice keeps
 * the /dev/mediaN nodes that open and populates each in path order. It takes the first one whose
 * model text contains an entry of kPlatformModels. OpenMediaDevice builds the graph of
 * mediaInfo.path in mediaDevice, and CloseMediaDevice releases it before any replacement and at
 * destruction. Platform supplies the factories of the two concrete enumerators.
 */
#include "platform/linux/KxMIPIDeviceEnumerator.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <utility>

#include "core/KxLogger.h"
#include "platform/linux/KxMIPIEnumeratorLibcam.h"
#include "platform/linux/KxMIPIEnumeratorV4L2.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/SystemCalls.h"

namespace {

// Model texts of the media devices we know, tested in this order.
const std::pair<const char*, int> kPlatformModels[] = {
    {"TI-CSI2RX", MEDIA_PLATFORM_TI},
    {"FSL Capture Media Device", MEDIA_PLATFORM_NXP},
    {"NVIDIA Tegra Video Input Device", MEDIA_PLATFORM_NVIDIA},
    {"ipu6", MEDIA_PLATFORM_IPU6},
    {"rp1-cfe", MEDIA_PLATFORM_RPI},
    {"unicam", MEDIA_PLATFORM_RPI},
};

// `result` is a negative errno from populate. -EBUSY gets its own message; any other code is shown
// through strerror of its positive value.
void LogPopulateFailure(const std::string& path, int result) {
    if (result == -EBUSY) {
        KXLOG_DEBUG("MediaDevice already open: {}", path);
    } else {
        KXLOG_DEBUG("error to open media device at {} : {}", path, std::strerror(-result));
    }
}

}  // namespace

KxMIPIDeviceEnumerator::KxMIPIDeviceEnumerator() = default;

KxMIPIDeviceEnumerator::~KxMIPIDeviceEnumerator() {
    CloseMediaDevice();
}

// Release comes before the delete. With no graph the call does nothing, so it may run any number
// of times.
void KxMIPIDeviceEnumerator::CloseMediaDevice() {
    if (mediaDevice != nullptr) {
        mediaDevice->release();
        mediaDevice.reset();
    }
}

int KxMIPIDeviceEnumerator::GetMediaDevice(media_info& out) {
    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> names;
    if (calls.ListDirectory("/dev/", names) != 0) {
        return -1;
    }
    // Never destroyed: a call may still be using it on another thread while the program ends.
    static const std::regex& mediaName = *new std::regex("^media[0-9]+$");
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        if (!std::regex_match(name, mediaName)) {
            continue;
        }
        const std::string path = "/dev/" + name;
        // A node that does not open is dropped without a message; the probe descriptor is closed
        // at once.
        int fd = calls.Open(path, O_RDWR);
        if (fd >= 0) {
            calls.Close(fd);
            paths.push_back(path);
        }
    }
    // Byte order, not numeric: "/dev/media10" is tried before "/dev/media2".
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        libCamera::MediaDevice device(path);
        int result = device.populate();
        if (result < 0) {
            LogPopulateFailure(path, result);
            device.release();
            continue;
        }
        // The first path with any match wins; within that path, the table order decides which
        // platform is reported.
        for (const auto& [model, platform] : kPlatformModels) {
            if (device.model.find(model) != std::string::npos) {
                out.path = path;
                out.platform = platform;
                device.release();
                return 0;
            }
        }
        KXLOG_DEBUG("Media device model name not match: {}", device.model);
        device.release();
    }
    return -1;
}

int KxMIPIDeviceEnumerator::OpenMediaDevice() {
    // Any earlier graph is released first, so a repeated call replaces it rather than holding two.
    CloseMediaDevice();
    mediaDevice = std::make_unique<libCamera::MediaDevice>(mediaInfo.path);
    int result = mediaDevice->populate();
    if (result < 0) {
        LogPopulateFailure(mediaInfo.path, result);
        CloseMediaDevice();
    }
    return 0;
}

KxMIPIEnumeratorSource KxMIPIEnumeratorSource::Platform() {
    return {
        [](ConfigMap& config) -> std::unique_ptr<KxMIPIDeviceEnumerator> {
            // Each call of either factory builds a new enumerator; the V4L2 one is constructed
            // from the caller's ConfigMap.
            return std::make_unique<KxMIPIEnumeratorV4L2>(config);
        },
        []() -> std::unique_ptr<KxMIPIDeviceEnumerator> {
            return std::make_unique<KxMIPIEnumeratorLibcam>();
        },
    };
}
