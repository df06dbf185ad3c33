/*
 * The base camera handle. Open builds both transports through the platform factory and Close drops
 * them. The streaming operations fail until a subclass overrides them: captures with
 * KX_OTHER_ERROR, the others with -1.
 */
#include "core/KxCamera.h"

#include <utility>

#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "core/KxLogger.h"
#include "platform/linux/KxTransportFactory.h"

KxCamera::KxCamera(const cameraInfo& cameraInfo) : info(cameraInfo) {}

KxCamera::~KxCamera() = default;

int KxCamera::Open() {
    // Assigning destroys a previous streamer only after the new one is stored.
    streamer = MakeCameraStreamer(cameraInfo(info));
    // Both transports are created before either is checked, so a failed Open can leave one of them
    // set until Close or the next Open replaces it.
    control = MakeCameraControl(cameraInfo(info));
    if (!streamer) {
        KXLOG_ERROR("Failed to create streamer");
        return -1;
    }
    if (!control) {
        KXLOG_ERROR("Failed to create control");
        return -1;
    }
    return 0;
}

int KxCamera::Close() {
    // The control is shared, so it lives on while other holders keep it.
    streamer.reset();
    control.reset();
    return 0;
}

void KxCamera::InstallControl(std::shared_ptr<CameraControl> newControl) {
    control = std::move(newControl);
}

int KxCamera::GetFormatList(std::vector<KxFormat>&) {
    return -1;
}

int KxCamera::GetImage(uint8_t*, int*, uint16_t) {
    return static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
}

int KxCamera::GetImageFd(int*, uint16_t) {
    return static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
}

int KxCamera::ReleaseImageFd(int) {
    return -1;
}

int KxCamera::SetFormat(KxFormat) {
    return -1;
}

int KxCamera::StartStreaming() {
    return -1;
}

int KxCamera::StopStreaming() {
    return -1;
}
