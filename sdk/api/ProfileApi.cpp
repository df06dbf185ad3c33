#include <memory>
#include <string>
#include <utility>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"

int KxLoadProfileConfig(std::shared_ptr<KxCamera> camera, std::string profile) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->GetProfileConfig().LoadProfileConfig(std::move(profile));
}

int KxActivateProfileStreaming(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->GetProfileConfig().ActivateProfileStreaming();
}

int KxActivateProfileImageProcessing(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->GetProfileConfig().ActivateProfileImageProcessing();
}

int KxGetOSPProfileConfig(std::shared_ptr<KxCamera> camera, std::string& json) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->GetOSPProfileConfig(json);
}

int KxGetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG& flag) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->GetOSPProfileFlag(flag);
}

int KxSetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG flag) {
    std::shared_ptr<KxKestroCamera> kestro = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!kestro) {
        return -1;
    }
    return kestro->SetOSPProfileFlag(flag);
}

int KxResetOSPProfileConfig(std::shared_ptr<KxCamera> camera) {
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    // The defaults are written as KxSetISPImageProcessingDefault writes them, with its check
    // and its messages.
    std::shared_ptr<KxKestroCamera> kestro =
        RequireCameraAs<KxKestroCamera>(camera, "KxSetISPImageProcessingDefault");
    if (!kestro) {
        return -1;
    }
    const int defaults = kestro->SetISPImageProcessingDefault();
    if (defaults < 0) {
        return defaults;
    }
    return KxSetOSPProfileFlag(camera, KX_OSP_PROFILE_FLAG::ENABLED_AND_SAVE);
}
