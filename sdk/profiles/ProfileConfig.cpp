/*
 * Keeps one schema-checked JSON profile and applies it to the bound camera. LoadProfileConfig
 * parses the embedded schema on every call, validates the caller's text, and swaps the parsed
 * document in only if it passes. ActivateProfileStreaming matches the profile's width, height and
 * format name against the camera's format list. ActivateProfileImageProcessing picks the UVC or
 * ISP member by ControlMode and sends each key, turned into a property through a name table, to
 * the camera's setter.
 */
#include "profiles/ProfileConfig.h"

#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cameras/KxKestroCamera.h"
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
    const char* keyword = validator.GetInvalidSchemaKeyword();
    // A null keyword is printed as an empty string; the two document lines below print the same
    // pointer.
    KxLogger::error("Invalid keyword: {}", keyword != nullptr ? keyword : "");
    const std::string documentPointer = UriFragment(validator.GetInvalidDocumentPointer());
    KxLogger::error("Invalid document: {}", documentPointer);
    KxLogger::error("Error at: {}", documentPointer);
}

// The value as a profile's integers are used: the low 32 bits of a JSON integer. Members the
// schema does not type-check may hold anything else, which has no integer reading.
std::optional<int32_t> ProfileInteger(const rapidjson::Value& value) {
    // Signed is tried first, so only values above INT64_MAX take the unsigned path. Both keep the
    // low 32 bits, so 3000000000 becomes -1294967296 and 4294967297 becomes 1. A number parsed as
    // a double, such as 1.5, gives no value.
    if (value.IsInt64()) {
        return static_cast<int32_t>(value.GetInt64());
    }
    if (value.IsUint64()) {
        return static_cast<int32_t>(value.GetUint64());
    }
    return std::nullopt;
}

int32_t IntegerMember(const rapidjson::Value& object, const char* key) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) {
        return 0;
    }
    // A missing key and a non-integer value both read as 0.
    return ProfileInteger(member->value).value_or(0);
}

std::string Text(const rapidjson::Value& value) {
    // The value must be a string; callers pass member names or members the schema types as
    // strings.
    return std::string(value.GetString(), value.GetStringLength());
}

const char* FormatName(KX_IMAGE_FORMAT format) {
    switch (format) {
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2:
            return "YUY2";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12:
            return "NV12";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG:
            return "MJPG";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA:
            return "BGRA";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX:
            return "BGRx";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR:
            return "BGR";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16:
            return "RGB16";
        case KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB:
            return "RGB";
        default:
            // Every format not listed above is named UYVY, so a profile asking for UYVY matches
            // any unlisted format of the right size. Names are compared exactly, so BGRX must be
            // written BGRx.
            return "UYVY";
    }
}

template <class Property>
struct NamedProperty {
    // Points at string literals in the static tables, so entries never dangle.
    std::string_view key;
    Property property;
};

// Keys are compared exactly, case included.
template <class Property, std::size_t N>
Property FindProperty(const NamedProperty<Property> (&table)[N], std::string_view key,
                      Property unknown) {
    // A linear walk in table order: with a key listed twice the first row wins, and unknown is
    // returned when none matches.
    for (const NamedProperty<Property>& entry : table) {
        if (entry.key == key) {
            return entry.property;
        }
    }
    return unknown;
}

bool IsEHDRProperty(KX_ISP_IMAGE_PROPERTIES property) {
    // Tests by enumerator value, so every property valued from ISP_IMAGE_EHDR_MODE to
    // ISP_EHDR_ATM_MAX counts as eHDR, whatever its name.
    return property >= KX_ISP_IMAGE_PROPERTIES::ISP_IMAGE_EHDR_MODE &&
           property <= KX_ISP_IMAGE_PROPERTIES::ISP_EHDR_ATM_MAX;
}

}  // namespace

ProfileConfig::ProfileConfig(KxKestroCamera* camera) : camera(camera) {}

ProfileConfig::~ProfileConfig() = default;

int ProfileConfig::LoadProfileConfig(std::string profile) {
    rapidjson::Document schemaDocument;
    // The schema is parsed afresh on each load; if that fails, nothing is validated and the held
    // profile stays.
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
    // Only a text that passed replaces the held profile; the one held before is released here.
    document = std::move(candidate);
    return 0;
}

int ProfileConfig::ActivateProfileStreaming() {
    if (!document) {
        KxLogger::error("Document holder is not initialized");
        return -1;
    }
    std::vector<KxFormat> formats;
    if (camera->GetFormatList(formats) < 0) {
        KxLogger::error("Get format list failed");
        return -1;
    }
    auto cameraProfile = document->FindMember("CameraProfile");
    if (cameraProfile == document->MemberEnd()) {
        KxLogger::error("Camera profile is not found");
        return -1;
    }
    // A held profile has passed the schema, so these members exist with these types.
    const rapidjson::Value& profile = cameraProfile->value;
    const std::string pixelFormat = Text(profile["PixelFormat"]);
    const int32_t height = IntegerMember(profile, "Height");
    const int32_t width = IntegerMember(profile, "Width");
    KxLogger::trace("osp profile width: {}, height: {}, format: {}", width, height, pixelFormat);
    for (const KxFormat& format : formats) {
        const char* name = FormatName(format.format);
        KxLogger::trace("format width: {}, height: {}, format: {}", format.width, format.height,
                        name);
        // For a profile of 1920 by 1080 in MJPG, the first listed format with width 1920, height
        // 1080 and the name MJPG is set; later matches are never looked at.
        if (format.width == width && format.height == height && pixelFormat == name) {
            // The profile only picks the format; whether the camera takes it is the camera's
            // own report.
            camera->SetFormat(format);
            return 0;
        }
    }
    KxLogger::error("Format is not found");
    return -1;
}

int ProfileConfig::ActivateProfileImageProcessing() {
    if (!document) {
        KxLogger::error("Document holder is not initialized");
        return -1;
    }
    auto controlMode = document->FindMember("ControlMode");
    auto uvcProfiles = document->FindMember("UVCProfiles");
    auto ispProfiles = document->FindMember("ISPProfiles");
    if (controlMode == document->MemberEnd() || uvcProfiles == document->MemberEnd() ||
        ispProfiles == document->MemberEnd()) {
        KxLogger::error("Control mode, UVC profiles or ISP profiles is not found");
        return -1;
    }
    const std::string mode = Text(controlMode->value);
    KxLogger::trace("contorlMode: {}", mode);
    // The mode is searched as a substring, case included, and UVC is tried first. "UVC_ISP"
    // applies only the UVC controls, and a mode naming neither applies nothing yet still returns
    // 0.
    if (mode.find("UVC") != std::string::npos) {
        ApplyUVCProfiles(uvcProfiles->value);
    } else if (mode.find("ISP") != std::string::npos) {
        ApplyISPProfiles(ispProfiles->value);
    }
    return 0;
}

void ProfileConfig::ApplyUVCProfiles(const rapidjson::Value& profiles) {
    using P = KX_UVC_IMAGE_PROPERTIES;
    for (const auto& member : profiles.GetObject()) {
        const std::string name = Text(member.name);
        // The two modes are not controls of their own: they travel as the flags of the
        // temperature and the exposure time.
        if (name == "WhiteBalanceMode" || name == "ExposureMode") {
            continue;
        }
        // Keys the schema does not declare reach this lookup too: Hue is applied if present, while
        // an undeclared name such as Denoise is logged and skipped.
        const P property = ProfileNameToUVCProperty(name);
        if (property == P::UVC_IMAGE_PROP_MAX) {
            KxLogger::error("UVC profile name is not found {}", name);
            continue;
        }
        // Only schema-declared keys are sure to be integers; an undeclared key like Hue may hold a
        // string, which stops here.
        const std::optional<int32_t> value = ProfileInteger(member.value);
        if (!value) {
            KxLogger::error("UVC profile {} has no integer value, skipping", name);
            continue;
        }
        int flag = 0;
        if (property == P::UVC_IMAGE_WHITEBALANCE) {
            // The mode keys are read by name for each property that needs them; a missing mode
            // gives flag 0.
            flag = IntegerMember(profiles, "WhiteBalanceMode");
        } else if (property == P::UVC_IMAGE_EXPOSURE) {
            flag = IntegerMember(profiles, "ExposureMode");
        }
        camera->SetUVCImageProcessing(property, static_cast<long>(*value), flag);
        KxLogger::trace("uvc_profile name: {}, value: {}", name, *value);
    }
}

void ProfileConfig::ApplyISPProfiles(const rapidjson::Value& profiles) {
    using P = KX_ISP_IMAGE_PROPERTIES;
    for (const auto& member : profiles.GetObject()) {
        const std::string name = Text(member.name);
        const std::optional<int32_t> value = ProfileInteger(member.value);
        // MaxFPS has no property and goes to SetMaxFPS. A value of 300 is logged and skipped and
        // 30 is set, while 0, a negative number or a non-integer is skipped without a log line.
        if (name == "MaxFPS") {
            if (value && *value > 255) {
                KxLogger::error("MaxFPS value {} is out of valid range (1-255), skipping", *value);
            } else if (value && *value >= 1) {
                camera->SetMaxFPS(static_cast<uint8_t>(*value));
                KxLogger::trace("Setting MaxFPS to: {}", *value);
            }
            continue;
        }
        const P property = ProfileNameToISPProperty(name);
        if (property == P::ISP_IMAGE_PROP_MAX) {
            KxLogger::error("ISP profile name is not found {}", name);
            continue;
        }
        // This check comes before the integer check, so an eHDR key on a camera without eHDR is
        // skipped at trace level whatever its value.
        if (IsEHDRProperty(property) && !camera->IsEHDRSupported()) {
            KxLogger::trace("Skipping EHDR profile {}: EHDR not supported on this device", name);
            continue;
        }
        if (!value) {
            KxLogger::error("ISP profile {} has no integer value, skipping", name);
            continue;
        }
        camera->SetISPImageProcessing(property, *value);
        KxLogger::trace("isp_profile name: {}, value: {}", name, *value);
    }
}

// Unlike the UVC table, this one maps the two mode keys to properties of their own. TriggerMode,
// eHDRAtmWeight and eHDRAtmMax are mapped though the schema does not declare them, so their values
// are checked only by ProfileInteger.
KX_ISP_IMAGE_PROPERTIES ProfileNameToISPProperty(std::string name) {
    using P = KX_ISP_IMAGE_PROPERTIES;
    static constexpr NamedProperty<P> kTable[] = {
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
    return FindProperty(kTable, name, P::ISP_IMAGE_PROP_MAX);
}

// Hue is mapped though the schema's UVCProfiles does not declare it. The mode keys are absent
// because ApplyUVCProfiles passes them as flags instead.
KX_UVC_IMAGE_PROPERTIES ProfileNameToUVCProperty(std::string name) {
    using P = KX_UVC_IMAGE_PROPERTIES;
    static constexpr NamedProperty<P> kTable[] = {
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
    return FindProperty(kTable, name, P::UVC_IMAGE_PROP_MAX);
}
