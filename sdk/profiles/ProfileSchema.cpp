/*
 * Keeps the profile schema as one raw string literal and returns a pointer to it;
 * LoadProfileConfig parses this text anew on every load.
 */
#include "profiles/ProfileSchema.h"

namespace {

// The top level requires eight members and declares SerialNumber and UID as optional.
// CameraProfile requires four, leaving Throughput optional. ISPProfiles declares 27 integer keys
// and requires 21, leaving MaxFPS and the five eHDR keys optional. UVCProfiles requires all 14 it
// declares. ControlMode is typed only as a string with no listed values, so the UVC or ISP choice
// rests on ProfileConfig's substring search. eHDRAtmWeight, eHDRAtmMax and Hue appear nowhere
// here, so they pass untyped.
constexpr const char kProfileSchema[] = R"({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "type": "object",
  "properties": {
    "CameraProfile": {
      "type": "object",
      "properties": {
        "Framerate": {"type": "integer"},
        "Height": {"type": "integer"},
        "PixelFormat": {"type": "string"},
        "Width": {"type": "integer"},
        "Throughput": {"type": "integer"}
      },
      "required": ["Framerate", "Height", "PixelFormat", "Width"]
    },
    "ControlMode": {"type": "string"},
    "GenerateDate": {"type": "string"},
    "ISPProfiles": {
      "type": "object",
      "properties": {
        "ExposureGain": {"type": "integer"},
        "ExposureMode": {"type": "integer"},
        "ExposureTime": {"type": "integer"},
        "ExposureMinTime": {"type": "integer"},
        "ExposureMaxTime": {"type": "integer"},
        "WhiteBalanceMode": {"type": "integer"},
        "WhiteBalanceTemperature": {"type": "integer"},
        "BacklightCompensation": {"type": "integer"},
        "Brightness": {"type": "integer"},
        "JpegQual": {"type": "integer"},
        "Contrast": {"type": "integer"},
        "Denoise": {"type": "integer"},
        "SpecialEffectMode": {"type": "integer"},
        "FlipMode": {"type": "integer"},
        "FlickMode": {"type": "integer"},
        "Gamma": {"type": "integer"},
        "Saturation": {"type": "integer"},
        "Sharpness": {"type": "integer"},
        "Zoom": {"type": "integer"},
        "Pan": {"type": "integer"},
        "Tilt": {"type": "integer"},
        "MaxFPS": {"type": "integer"},
        "eHDRMode": {"type": "integer"},
        "eHDRExposureMinNumber": {"type": "integer"},
        "eHDRExposureMaxNumber": {"type": "integer"},
        "eHDRRatioMin": {"type": "integer"},
        "eHDRRatioMax": {"type": "integer"}
      },
      "required": ["ExposureGain", "ExposureMode", "ExposureTime", "ExposureMinTime",
                   "ExposureMaxTime", "WhiteBalanceMode", "WhiteBalanceTemperature",
                   "BacklightCompensation", "Brightness", "JpegQual", "Contrast", "Denoise",
                   "SpecialEffectMode", "FlipMode", "FlickMode", "Gamma", "Saturation",
                   "Sharpness", "Zoom", "Pan", "Tilt"]
    },
    "ProductName": {"type": "string"},
    "ProfileName": {"type": "string"},
    "SerialNumber": {"type": "string"},
    "UID": {"type": "string"},
    "ProfileVersion": {"type": "string"},
    "UVCProfiles": {
      "type": "object",
      "properties": {
        "WhiteBalanceMode": {"type": "integer"},
        "WhiteBalanceTemperature": {"type": "integer"},
        "Brightness": {"type": "integer"},
        "Contrast": {"type": "integer"},
        "ExposureMode": {"type": "integer"},
        "ExposureTime": {"type": "integer"},
        "ExposureGain": {"type": "integer"},
        "Gamma": {"type": "integer"},
        "Saturation": {"type": "integer"},
        "Sharpness": {"type": "integer"},
        "Pan": {"type": "integer"},
        "Tilt": {"type": "integer"},
        "Zoom": {"type": "integer"},
        "BacklightCompensation": {"type": "integer"}
      },
      "required": ["WhiteBalanceMode", "WhiteBalanceTemperature", "Brightness", "Contrast",
                   "ExposureMode", "ExposureTime", "ExposureGain", "Gamma", "Saturation",
                   "Sharpness", "Pan", "Tilt", "Zoom", "BacklightCompensation"]
    }
  },
  "required": ["CameraProfile", "ControlMode", "GenerateDate", "ISPProfiles", "ProductName",
               "ProfileName", "ProfileVersion", "UVCProfiles"]
})";

}  // namespace

// The literal has static storage, so the returned pointer stays valid for the whole run and is
// never freed.
const char* ProfileSchemaText() {
    return kProfileSchema;
}
