#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/KxReadConfig.h"

namespace libCamera {
class MediaDevice;
}

// The family of the board's camera media device, told by the model text it reports. The MIPI
// streamer chooses its pipeline by it.
enum MediaPlatform : int {
    MEDIA_PLATFORM_TI = 0,
    MEDIA_PLATFORM_NXP = 1,
    MEDIA_PLATFORM_NVIDIA = 2,
    MEDIA_PLATFORM_IPU6 = 3,
    MEDIA_PLATFORM_RPI = 4,
    MEDIA_PLATFORM_NONE = 5,
};

// The selected media device: its node and its platform kind.
struct media_info {
    std::string path;
    int platform = MEDIA_PLATFORM_NONE;
};

// Finds MIPI CSI-2 cameras behind the board's media controller. Enumerate appends the cameras it
// finds and may throw exceptions derived from std::exception.
class KxMIPIDeviceEnumerator {
public:
    KxMIPIDeviceEnumerator();
    virtual ~KxMIPIDeviceEnumerator();
    KxMIPIDeviceEnumerator(const KxMIPIDeviceEnumerator&) = delete;
    KxMIPIDeviceEnumerator& operator=(const KxMIPIDeviceEnumerator&) = delete;

    virtual int Enumerate(std::vector<cameraInfo>& cameras) = 0;

    // Picks the first media node, in byte order of the paths, whose model names a known
    // platform; 0, or -1 (and `out` untouched) when none does.
    int GetMediaDevice(media_info& out);
    // Builds and populates the graph of mediaInfo.path; leaves mediaDevice null when that
    // fails. Always 0.
    int OpenMediaDevice();

protected:
    // Releases and deletes the graph, if any.
    void CloseMediaDevice();

    std::unique_ptr<libCamera::MediaDevice> mediaDevice;  // the opened graph, or null
    media_info mediaInfo;
};

// How a camera lister gets its MIPI enumerators: the media-controller enumerator, built once
// from the lister's configuration, and the libcamera activation pass, built for each MIPI pass.
struct KxMIPIEnumeratorSource {
    std::function<std::unique_ptr<KxMIPIDeviceEnumerator>(ConfigMap& config)> makeV4L2;
    std::function<std::unique_ptr<KxMIPIDeviceEnumerator>()> makeLibcam;

    // The platform's own enumerators.
    static KxMIPIEnumeratorSource Platform();
};
