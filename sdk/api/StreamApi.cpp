/*
 * Free-function entry points for choosing a format, streaming and fetching frames. Each one
 * refuses an empty camera handle, and the frame calls also refuse null output pointers. Otherwise
 * it forwards to the matching KxCamera method and returns that method's result unchanged.
 */
#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"

namespace {
// The two frame calls answer bad arguments with this capture result instead of LogInvalidCamera's
// return value, which the other calls pass back.
constexpr int kOtherError = static_cast<int>(KX_CAPTURE_RESULT::KX_OTHER_ERROR);
}  // namespace

int KxGetFormatList(std::shared_ptr<KxCamera> camera, std::vector<KxFormat>& formats) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->GetFormatList(formats);
}

int KxSetFormat(std::shared_ptr<KxCamera> camera, KxFormat format) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->SetFormat(format);
}

int KxStartStreaming(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->StartStreaming();
}

int KxStopStreaming(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->StopStreaming();
}

int KxGetImage(std::shared_ptr<KxCamera> camera, uint8_t* buffer, int* size, uint16_t timeoutMs) {
    if (!camera) {
        LogInvalidCamera(__func__);
        return kOtherError;
    }
    if (buffer == nullptr || size == nullptr) {
        LogInvalidOutputPointer(__func__);
        return kOtherError;
    }
    return camera->GetImage(buffer, size, timeoutMs);
}

int KxGetImageFd(std::shared_ptr<KxCamera> camera, int* fd, uint16_t timeoutMs) {
    if (!camera) {
        LogInvalidCamera(__func__);
        return kOtherError;
    }
    if (fd == nullptr) {
        LogInvalidOutputPointer(__func__);
        return kOtherError;
    }
    return camera->GetImageFd(fd, timeoutMs);
}

// Any fd value, including a negative one, is passed through; checking it is left to the camera.
int KxReleaseImageFd(std::shared_ptr<KxCamera> camera, int fd) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    return camera->ReleaseImageFd(fd);
}
