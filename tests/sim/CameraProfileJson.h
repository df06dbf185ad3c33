#pragma once

#include <rapidjson/document.h>

#include <string>

namespace sim {

// A camera profile as an application hands it over: starts complete and valid (640x480 "YUY2"
// at 30, "ControlMode" "ISP", every required UVC and ISP control), and is changed member by
// member through JSON pointers, so each test states only what it changes.
class CameraProfileJson {
public:
    CameraProfileJson();

    // Sets (adding at the end of its object if absent) the member at `pointer` ("/ISPProfiles/
    // Hue") to the JSON value `json` ("640.0", "\"UVC\"", "{}").
    CameraProfileJson& Set(const std::string& pointer, const std::string& json);
    CameraProfileJson& Remove(const std::string& pointer);

    std::string Text() const;

private:
    rapidjson::Document document_;
};

}  // namespace sim
