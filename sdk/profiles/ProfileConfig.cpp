#include "profiles/ProfileConfig.h"

#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <string_view>
#include <utility>

#include "core/KxLogger.h"
#include "profiles/ProfileSchema.h"

namespace {

// A JSON pointer as a URI fragment ("#/CameraProfile/Width").
template <class Pointer>
std::string UriFragment(const Pointer& pointer) {
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void LogValidationFailure(const rapidjson::SchemaValidator& validator) {
    KxLogger::error("Validation of schema failed, here is why: ");
    KxLogger::error("Invalid schema: {}", UriFragment(validator.GetInvalidSchemaPointer()));
    KxLogger::error("Invalid keyword: {}", validator.GetInvalidSchemaKeyword());
    const std::string documentPointer = UriFragment(validator.GetInvalidDocumentPointer());
    KxLogger::error("Invalid document: {}", documentPointer);
    KxLogger::error("Error at: {}", documentPointer);
}

}  // namespace

ProfileConfig::ProfileConfig(KxKestroCamera* camera) : camera(camera) {}

ProfileConfig::~ProfileConfig() = default;

int ProfileConfig::LoadProfileConfig(std::string profile) {
    rapidjson::Document schemaDocument;
    if (schemaDocument.Parse(ProfileSchemaText()).HasParseError()) {
        KxLogger::error("Schema parsing failed: {}",
                        static_cast<int>(schemaDocument.GetParseError()));
        return -1;
    }
    const rapidjson::SchemaDocument schema(schemaDocument);
    rapidjson::SchemaValidator validator(schema);

    // Parsing and validating run without recursion, so no nesting depth in a caller's text can
    // exhaust the stack. The text ends at its first NUL, as a C string does.
    auto candidate = std::make_unique<rapidjson::Document>();
    candidate->Parse<rapidjson::kParseIterativeFlag>(profile.c_str());
    bool valid = false;
    if (candidate->HasParseError()) {
        // Text that is not JSON is judged as a null document: it fails on the root's type.
        valid = rapidjson::Value().Accept(validator);
    } else {
        // The validator sees the same events that walking the parsed document would give it.
        rapidjson::StringStream stream(profile.c_str());
        rapidjson::Reader reader;
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, validator);
        valid = validator.IsValid();
    }
    if (!valid) {
        LogValidationFailure(validator);
        return -1;
    }
    document = std::move(candidate);
    return 0;
}

KX_ISP_IMAGE_PROPERTIES ProfileNameToISPProperty(std::string name) {
    using P = KX_ISP_IMAGE_PROPERTIES;
    struct Entry {
        std::string_view key;
        P property;
    };
    static constexpr Entry kTable[] = {
        {"Brightness", P::ISP_IMAGE_BRIGHTNESS},
        {"Contrast", P::ISP_IMAGE_CONTRAST},
        {"Saturation", P::ISP_IMAGE_SATURATION},
        {"WhiteBalanceMode", P::ISP_IMAGE_WHITEBALANCE_MODE},
        {"WhiteBalanceTemperature", P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE},
        {"ExposureMode", P::ISP_IMAGE_EXPOSURE_MODE},
        {"ExposureTime", P::ISP_IMAGE_EXPOSURE_TIME},
        {"ExposureMinTime", P::ISP_IMAGE_EXPOSURE_MIN_TIME},
        {"ExposureMaxTime", P::ISP_IMAGE_EXPOSURE_MAX_TIME},
        {"ExposureGain", P::ISP_IMAGE_EXPOSURE_GAIN},
        {"Gamma", P::ISP_IMAGE_GAMMA},
        {"Sharpness", P::ISP_IMAGE_SHARPNESS},
        {"BacklightCompensation", P::ISP_IMAGE_BACKLIGHT_COMPENSATION},
        {"SpecialEffectMode", P::ISP_IMAGE_SPECIAL_EFFECT_MODE},
        {"Denoise", P::ISP_IMAGE_DENOISE},
        {"FlipMode", P::ISP_IMAGE_FLIP_MODE},
        {"Pan", P::ISP_IMAGE_PAN},
        {"Tilt", P::ISP_IMAGE_TILT},
        {"Zoom", P::ISP_IMAGE_ZOOM},
        {"FlickMode", P::ISP_IMAGE_FLICK_MODE},
        {"JpegQual", P::ISP_IMAGE_JPEG_QUALITY},
        {"TriggerMode", P::ISP_IMAGE_TRIGGER_MODE},
        {"eHDRMode", P::ISP_IMAGE_EHDR_MODE},
        {"eHDRExposureMinNumber", P::ISP_EHDR_EXPOSURE_MIN_NUMBER},
        {"eHDRExposureMaxNumber", P::ISP_EHDR_EXPOSURE_MAX_NUMBER},
        {"eHDRRatioMin", P::ISP_EHDR_RATIO_MIN},
        {"eHDRRatioMax", P::ISP_EHDR_RATIO_MAX},
        {"eHDRAtmWeight", P::ISP_EHDR_ATM_WEIGHT},
        {"eHDRAtmMax", P::ISP_EHDR_ATM_MAX},
    };
    for (const Entry& entry : kTable) {
        if (entry.key == name) {
            return entry.property;
        }
    }
    return P::ISP_IMAGE_PROP_MAX;
}

KX_UVC_IMAGE_PROPERTIES ProfileNameToUVCProperty(std::string name) {
    using P = KX_UVC_IMAGE_PROPERTIES;
    struct Entry {
        std::string_view key;
        P property;
    };
    static constexpr Entry kTable[] = {
        {"Brightness", P::UVC_IMAGE_BRIGHTNESS},
        {"Contrast", P::UVC_IMAGE_CONTRAST},
        {"Hue", P::UVC_IMAGE_HUE},
        {"Saturation", P::UVC_IMAGE_SATURATION},
        {"Sharpness", P::UVC_IMAGE_SHARPNESS},
        {"Gamma", P::UVC_IMAGE_GAMMA},
        {"WhiteBalanceTemperature", P::UVC_IMAGE_WHITEBALANCE},
        {"BacklightCompensation", P::UVC_IMAGE_BACKLIGHT_COMPENSATION},
        {"ExposureGain", P::UVC_IMAGE_GAIN},
        {"Pan", P::UVC_IMAGE_PAN},
        {"Tilt", P::UVC_IMAGE_TILT},
        {"Zoom", P::UVC_IMAGE_ZOOM},
        {"ExposureTime", P::UVC_IMAGE_EXPOSURE},
    };
    for (const Entry& entry : kTable) {
        if (entry.key == name) {
            return entry.property;
        }
    }
    return P::UVC_IMAGE_PROP_MAX;
}
