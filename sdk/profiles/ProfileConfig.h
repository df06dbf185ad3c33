#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "KestroSDK.h"

class KxKestroCamera;

// The JSON camera profile a maker camera holds: checked against the embedded schema when it is
// loaded, kept until the next successful load, and applied on request (its stream format, or its
// UVC or ISP controls).
class ProfileConfig {
public:
    // `camera` is the camera that holds this object; it is not owned.
    explicit ProfileConfig(KxKestroCamera* camera);
    ~ProfileConfig();
    ProfileConfig(const ProfileConfig&) = delete;
    ProfileConfig& operator=(const ProfileConfig&) = delete;

    // `profile` is the JSON text itself. A text that does not pass the schema (one that is not
    // JSON at all included) is refused with the validator's findings logged, and the profile held
    // before stays in force; 0 or -1.
    int LoadProfileConfig(std::string profile);
    // Sets the first of the camera's formats that has the profile's width, height and pixel
    // format; -1 when there is none (or no profile, or no format list).
    int ActivateProfileStreaming();
    // Applies the profile's UVC or ISP controls, as its "ControlMode" names them, one by one: a
    // control that cannot be named or has no integer value is logged and skipped, and what a
    // setter answers does not stop the walk. -1 only without a profile.
    int ActivateProfileImageProcessing();

private:
    void ApplyUVCProfiles(const rapidjson::Value& profiles);
    void ApplyISPProfiles(const rapidjson::Value& profiles);

    KxKestroCamera* camera;
    std::unique_ptr<rapidjson::Document> document;
};

// The ISP property a profile key names; ISP_IMAGE_PROP_MAX for an unknown key.
KX_ISP_IMAGE_PROPERTIES ProfileNameToISPProperty(std::string name);
// The UVC property a profile key names; UVC_IMAGE_PROP_MAX for an unknown key.
KX_UVC_IMAGE_PROPERTIES ProfileNameToUVCProperty(std::string name);
