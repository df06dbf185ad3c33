/*
 * Profile functions for a KxKestroCamera, each forwarded through WithCameraAs, which logs and
 * returns -1 for an empty or non-Kestro camera. Loading and the two activations go through the
 * camera's profile-config object, while the OSP flag and JSON calls go to the camera itself. The
 * reset function chains two exported calls: ISP image-processing defaults first, then the
 * ENABLED_AND_SAVE flag.
 */
#include <memory>
#include <string>
#include <utility>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"

int KxLoadProfileConfig(std::shared_ptr<KxCamera> camera, std::string profile) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        // profile is taken by value, so it can be moved into the loader without copying.
        return kestro.GetProfileConfig().LoadProfileConfig(std::move(profile));
    });
}

int KxActivateProfileStreaming(std::shared_ptr<KxCamera> camera) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetProfileConfig().ActivateProfileStreaming();
    });
}

int KxActivateProfileImageProcessing(std::shared_ptr<KxCamera> camera) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetProfileConfig().ActivateProfileImageProcessing();
    });
}

int KxGetOSPProfileConfig(std::shared_ptr<KxCamera> camera, std::string& json) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetOSPProfileConfig(json); });
}

int KxGetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG& flag) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetOSPProfileFlag(flag); });
}

int KxSetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG flag) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.SetOSPProfileFlag(flag); });
}

int KxResetOSPProfileConfig(std::shared_ptr<KxCamera> camera) {
    // An empty pointer is checked here so that the message names this function rather than the
    // inner call.
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    const int defaults = KxSetISPImageProcessingDefault(camera);
    // Only a negative result stops the reset; zero or a positive value goes on to set the flag.
    if (defaults < 0) {
        return defaults;
    }
    return KxSetOSPProfileFlag(camera, KX_OSP_PROFILE_FLAG::ENABLED_AND_SAVE);
}
