/*
 * Keeps a camera profile as a rapidjson document parsed from a fixed, valid profile; Set parses a
 * JSON fragment, deep-copies it into the document and writes it at a JSON pointer, Remove erases
 * at a pointer, and Text serialises the result.
 */
#include "sim/CameraProfileJson.h"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

namespace sim {

namespace {

// The baseline every instance starts from; Set and Remove change only the parsed copy.
constexpr const char kValidProfile[] = R"({
  "ProfileName": "TestProfile",
  "ProductName": "QLS-AR0234",
  "GenerateDate": "2024-07-01",
  "ControlMode": "ISP",
  "ProfileVersion": "2",
  "CameraProfile": {"Width": 640, "Height": 480, "Framerate": 30, "PixelFormat": "YUY2"},
  "UVCProfiles": {
    "ExposureTime": 156, "ExposureGain": 4, "ExposureMode": 0, "WhiteBalanceMode": 0,
    "WhiteBalanceTemperature": 4600, "BacklightCompensation": 1, "Brightness": 2,
    "Contrast": 3, "Saturation": 5, "Gamma": 6, "Sharpness": 7, "Zoom": 100, "Pan": 0,
    "Tilt": 0
  },
  "ISPProfiles": {
    "ExposureTime": 10000, "ExposureMinTime": 100, "ExposureMaxTime": 33000,
    "ExposureGain": 1, "ExposureMode": 0, "WhiteBalanceMode": 0,
    "WhiteBalanceTemperature": 5000, "Saturation": 10, "Gamma": 22, "FlipMode": 0,
    "SpecialEffectMode": 0, "Zoom": 10, "Pan": 0, "Tilt": 0, "FlickMode": 0, "JpegQual": 90,
    "BacklightCompensation": 0, "Brightness": 0, "Contrast": 0, "Denoise": 0, "Sharpness": 0
  }
})";

rapidjson::Document Parse(const std::string& json) {
    rapidjson::Document document;
    // The whole text goes into the exception, so a malformed fragment given to Set fails the test
    // with what was passed.
    if (document.Parse(json.c_str()).HasParseError()) {
        throw std::invalid_argument("not JSON: " + json);
    }
    return document;
}

}  // namespace

CameraProfileJson::CameraProfileJson() : document_(Parse(kValidProfile)) {}

CameraProfileJson& CameraProfileJson::Set(const std::string& pointer, const std::string& json) {
    rapidjson::Document value = Parse(json);
    // The parsed value lives in its own document's allocator, which is destroyed on return; the
    // deep copy into document_'s allocator keeps the inserted value valid.
    rapidjson::Value copy(value, document_.GetAllocator());
    // Pointer::Set creates any missing objects along the path before setting the value.
    rapidjson::Pointer(pointer.c_str()).Set(document_, copy);
    return *this;
}

CameraProfileJson& CameraProfileJson::Remove(const std::string& pointer) {
    // Erase returns false when the pointer resolves to nothing; that is ignored, so removing an
    // absent member does nothing.
    rapidjson::Pointer(pointer.c_str()).Erase(document_);
    return *this;
}

std::string CameraProfileJson::Text() const {
    rapidjson::StringBuffer buffer;
    // Writer emits compact text with no whitespace between tokens.
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document_.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace sim
