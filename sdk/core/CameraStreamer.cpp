/*
 * Defaults for the optional fd capture path: GetImageFd answers KX_OTHER_ERROR and ReleaseImageFd
 * -1.
 */
#include "core/CameraStreamer.h"

#include <utility>

CameraStreamer::CameraStreamer(cameraInfo info) : baseInfo(std::move(info)) {}

CameraStreamer::~CameraStreamer() = default;

int CameraStreamer::GetImageFd(int*, uint16_t) {
    return static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
}

int CameraStreamer::ReleaseImageFd(int) {
    return -1;
}
