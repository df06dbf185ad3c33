/*
 * Provides the shared camera base. Every hardware feature has a default that returns -1 (or an
 * upgrade error code), so a camera family supplies only what it has, while the ISP layer above
 * those hooks is common. A property is looked up in ISPRangesMap for its scale and range, and
 * OperationsFor picks its integer or real Get/Set pair, converting between interface integers and
 * device reals with that scale. Range queries substitute the cached flip mode and, for exposure
 * limits, values from the KxExposure YAML, matched against the device name and the sensor's
 * current width, height and format. eHDR support is judged by product ID or device name, and
 * stored profiles go to ospProfile when one exists.
 */
#include "cameras/KxKestroCamera.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "core/KxLogger.h"
#include "core/KxReadConfig.h"
#include "profiles/OSPProfile.h"

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;

// The Get/Set operations behind one ISP property: the integer pair or the real pair.
struct ISPOperations {
    // Int and Real each set exactly one pair. A property OperationsFor does not know leaves all
    // four null, and both Private dispatchers then return -1.
    int (KxKestroCamera::*getInt)(int&, int&) = nullptr;
    int (KxKestroCamera::*setInt)(int) = nullptr;
    int (KxKestroCamera::*getReal)(double&, int&) = nullptr;
    int (KxKestroCamera::*setReal)(double) = nullptr;
};

ISPOperations Int(int (KxKestroCamera::*get)(int&, int&), int (KxKestroCamera::*set)(int)) {
    return {get, set, nullptr, nullptr};
}

ISPOperations Real(int (KxKestroCamera::*get)(double&, int&), int (KxKestroCamera::*set)(double)) {
    return {nullptr, nullptr, get, set};
}

// Each property maps to one Get/Set pair, and the pair's kind decides whether the range's scale is
// applied on the way through.
ISPOperations OperationsFor(KX_ISP_IMAGE_PROPERTIES property) {
    using K = KxKestroCamera;
    switch (property) {
        case P::ISP_IMAGE_BRIGHTNESS:
            return Real(&K::GetBrightness, &K::SetBrightness);
        case P::ISP_IMAGE_CONTRAST:
            return Real(&K::GetContrast, &K::SetContrast);
        case P::ISP_IMAGE_SATURATION:
            return Real(&K::GetSaturation, &K::SetSaturation);
        case P::ISP_IMAGE_WHITEBALANCE_MODE:
            return Int(&K::GetWhiteBalanceMode, &K::SetWhiteBalanceMode);
        case P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE:
            return Int(&K::GetWhiteBalanceTemperature, &K::SetWhiteBalanceTemperature);
        case P::ISP_IMAGE_EXPOSURE_MODE:
            return Int(&K::GetExposureMode, &K::SetExposureMode);
        case P::ISP_IMAGE_EXPOSURE_TIME:
            return Int(&K::GetExposure, &K::SetExposure);
        case P::ISP_IMAGE_EXPOSURE_MIN_TIME:
            return Int(&K::GetExposureMinimum, &K::SetExposureMinimum);
        case P::ISP_IMAGE_EXPOSURE_MAX_TIME:
            return Int(&K::GetExposureMaximum, &K::SetExposureMaximum);
        case P::ISP_IMAGE_EXPOSURE_GAIN:
            return Int(&K::GetGain, &K::SetGain);
        case P::ISP_IMAGE_GAMMA:
            return Real(&K::GetGamma, &K::SetGamma);
        case P::ISP_IMAGE_SHARPNESS:
            return Real(&K::GetSharpness, &K::SetSharpness);
        case P::ISP_IMAGE_BACKLIGHT_COMPENSATION:
            return Real(&K::GetBacklightCompensation, &K::SetBacklightCompensation);
        case P::ISP_IMAGE_SPECIAL_EFFECT_MODE:
            return Int(&K::GetSpecialEffects, &K::SetSpecialEffects);
        case P::ISP_IMAGE_DENOISE:
            return Real(&K::GetDenoise, &K::SetDenoise);
        case P::ISP_IMAGE_FLIP_MODE:
            return Int(&K::GetFlip, &K::SetFlip);
        case P::ISP_IMAGE_PAN:
            return Real(&K::GetPan, &K::SetPan);
        case P::ISP_IMAGE_TILT:
            return Real(&K::GetTilt, &K::SetTilt);
        case P::ISP_IMAGE_ZOOM:
            return Real(&K::GetDigitalZoom, &K::SetDigitalZoom);
        case P::ISP_IMAGE_FLICK_MODE:
            return Int(&K::GetFlickMode, &K::SetFlickMode);
        case P::ISP_IMAGE_JPEG_QUALITY:
            return Int(&K::GetJPEGQuality, &K::SetJPEGQuality);
        case P::ISP_IMAGE_TRIGGER_MODE:
            return Int(&K::GetTriggerMode, &K::SetTriggerMode);
        case P::ISP_IMAGE_EHDR_MODE:
            return Int(&K::GeteHDRMode, &K::SeteHDRMode);
        case P::ISP_EHDR_EXPOSURE_MIN_NUMBER:
            return Int(&K::GeteHDRMinimum, &K::SeteHDRMinimum);
        case P::ISP_EHDR_EXPOSURE_MAX_NUMBER:
            return Int(&K::GeteHDRMaximum, &K::SeteHDRMaximum);
        case P::ISP_EHDR_RATIO_MIN:
            return Int(&K::GeteHDRRatioMin, &K::SeteHDRRatioMin);
        case P::ISP_EHDR_RATIO_MAX:
            return Int(&K::GeteHDRRatioMax, &K::SeteHDRRatioMax);
        case P::ISP_EHDR_ATM_WEIGHT:
            return Real(&K::GeteHDRAtmWeight, &K::SeteHDRAtmWeight);
        case P::ISP_EHDR_ATM_MAX:
            return Real(&K::GeteHDRAtmMax, &K::SeteHDRAtmMax);
        default:
            return {};
    }
}

int PropertyNumber(KX_ISP_IMAGE_PROPERTIES property) {
    return static_cast<int>(property);
}

// Relies on the eHDR properties being numbered contiguously from ISP_IMAGE_EHDR_MODE to
// ISP_EHDR_ATM_MAX. Any property numbered between them would be skipped by
// SetISPImageProcessingDefault on cameras without eHDR.
bool IsEHDRProperty(KX_ISP_IMAGE_PROPERTIES property) {
    return PropertyNumber(property) >= PropertyNumber(P::ISP_IMAGE_EHDR_MODE) &&
           PropertyNumber(property) <= PropertyNumber(P::ISP_EHDR_ATM_MAX);
}

// Truncation toward zero into an int; a value the family could not have meant (not finite, or
// beyond int) saturates instead of being undefined.
int TruncateToInt(double value) {
    // Example: 3.9 gives 3 and -3.9 gives -3; infinities fall into the saturation checks below.
    if (std::isnan(value)) {
        return 0;
    }
    double truncated = std::trunc(value);
    // INT_MAX and INT_MIN are exactly representable as doubles, so these comparisons are exact at
    // the limits.
    if (truncated >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (truncated <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(truncated);
}

// An interface-unit value of a range entry: stored value times scale.
int ScaledRangeValue(const std::variant<int, double>& stored, const ISPPropertyRange& range) {
    // Example: a real range with scale 100 that stores 2.5 yields 250, and an integer range with
    // scale 10 that stores 5 yields 50. std::get throws std::bad_variant_access if the variant
    // holds the alternative isDouble does not name.
    if (range.isDouble) {
        return TruncateToInt(range.scale * std::get<double>(stored));
    }
    return std::get<int>(stored) * range.scale;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first key that occurs in `name`; the empty text when none does.
std::string FirstKeyIn(const std::vector<std::string>& keys, const std::string& name) {
    // Keys are tried in the given order, and a key matches when it occurs anywhere in `name`, so
    // an earlier, shorter key wins over a later, longer one.
    for (const std::string& key : keys) {
        if (Contains(name, key)) {
            return key;
        }
    }
    return {};
}

bool Present(const YAML::Node& node) {
    return node.IsDefined();
}

}  // namespace

// The ap1302Sensor and profileConfig helpers receive this camera so they can reach its register
// access.
KxKestroCamera::KxKestroCamera(cameraInfo info, uint8_t sensorDeviceAddress,
                               uint8_t headerDeviceAddress)
    : KxGenericCamera(std::move(info)),
      ap1302Sensor(this),
      profileConfig(this),
      sensorDeviceAddress(sensorDeviceAddress),
      headerDeviceAddress(headerDeviceAddress) {}

KxKestroCamera::~KxKestroCamera() = default;

// ---------------------------------------------------------------------------------------------
// The defaults: the feature is missing on this camera.
// ---------------------------------------------------------------------------------------------

int KxKestroCamera::GetUSBFirmwareVersion(std::string&) {
    return -1;
}
int KxKestroCamera::GetZEPSFirmwareVersion(std::string&) {
    return -1;
}
int KxKestroCamera::RawI2CRead(uint8_t, uint16_t, uint8_t*) {
    return -1;
}
int KxKestroCamera::GenericI2CRead(uint8_t, uint8_t, uint32_t, uint16_t, uint8_t*) {
    return -1;
}
int KxKestroCamera::GenericI2CWrite(uint8_t, uint8_t, uint32_t, uint16_t, uint8_t*) {
    return -1;
}
int KxKestroCamera::GetHeaderVersion(uint8_t&) {
    return -1;
}
int KxKestroCamera::GetBootdataHeaderV2(std::unique_ptr<KxHeaderV2>&) {
    return -1;
}
int KxKestroCamera::GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>&) {
    return -1;
}
int KxKestroCamera::UpgradeSensorFW(std::string, std::function<void(int)>) {
    // The upgrade default reports KX_UPGRADE_OTHER_ERROR as an int rather than -1, so callers
    // compare against the upgrade result codes.
    return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
}
int KxKestroCamera::WriteIntrinsicsFromBinary(std::string) {
    return -1;
}
int KxKestroCamera::FlashProductInfo(std::string) {
    return -1;
}
int KxKestroCamera::FlashEraseAllUnsecure() {
    return -1;
}
int KxKestroCamera::WriteIntrinsics(KxIntrinsics) {
    return -1;
}
int KxKestroCamera::GetIntrinsics(KxIntrinsics&) {
    return -1;
}
int KxKestroCamera::CheckProduct(std::string&, std::string&) {
    return -1;
}
int KxKestroCamera::GetBSLMode(uint8_t&) {
    return -1;
}
int KxKestroCamera::SetBSLMode(uint8_t) {
    return -1;
}
int KxKestroCamera::AP1302I2CRead(uint16_t, uint16_t&) {
    return -1;
}
int KxKestroCamera::AP1302I2CWrite(uint16_t, uint16_t) {
    return -1;
}

int KxKestroCamera::GetSensorUniqueID(std::string& uid) {
    // These three forward to ap1302Sensor instead of returning -1.
    return ap1302Sensor.GetSensorUniqueID(uid);
}
int KxKestroCamera::AP1302SensorRegisterRead(uint16_t sensorSid, uint16_t sensorReg,
                                             uint16_t& value) {
    return ap1302Sensor.AP1302SensorRegisterRead(sensorSid, sensorReg, value);
}
int KxKestroCamera::AP1302SensorRegisterWrite(uint16_t sensorSid, uint16_t sensorReg,
                                              uint16_t value) {
    return ap1302Sensor.AP1302SensorRegisterWrite(sensorSid, sensorReg, value);
}

int KxKestroCamera::GetOSPProfileConfig(std::string&) {
    return -1;
}
int KxKestroCamera::GetOSPProfileFlag(KX_OSP_PROFILE_FLAG&) {
    return -1;
}
int KxKestroCamera::SetOSPProfileFlag(KX_OSP_PROFILE_FLAG) {
    return -1;
}
int KxKestroCamera::GetCurrentGain(uint8_t&) {
    return -1;
}
int KxKestroCamera::GetCurrentExposure(uint32_t&) {
    return -1;
}
int KxKestroCamera::GetMaxFPS(uint8_t&) {
    return -1;
}
int KxKestroCamera::SetMaxFPS(uint8_t) {
    return -1;
}
int KxKestroCamera::GetThroughPut(uint16_t&) {
    return -1;
}
int KxKestroCamera::SetThroughPut(uint16_t) {
    return -1;
}

// Generates a Get/Set pair that both return -1, leaving `value` and `flag` untouched.
#define KX_DEFAULT_CONTROL(Name, Type)           \
    int KxKestroCamera::Get##Name(Type&, int&) { \
        return -1;                               \
    }                                            \
    int KxKestroCamera::Set##Name(Type) {        \
        return -1;                               \
    }

KX_DEFAULT_CONTROL(ExposureMode, int)
KX_DEFAULT_CONTROL(Exposure, int)
KX_DEFAULT_CONTROL(ExposureMinimum, int)
KX_DEFAULT_CONTROL(ExposureMaximum, int)
KX_DEFAULT_CONTROL(Gain, int)
KX_DEFAULT_CONTROL(BacklightCompensation, double)
KX_DEFAULT_CONTROL(WhiteBalanceMode, int)
KX_DEFAULT_CONTROL(WhiteBalanceTemperature, int)
KX_DEFAULT_CONTROL(Brightness, double)
KX_DEFAULT_CONTROL(Gamma, double)
KX_DEFAULT_CONTROL(Saturation, double)
KX_DEFAULT_CONTROL(Contrast, double)
KX_DEFAULT_CONTROL(Sharpness, double)
KX_DEFAULT_CONTROL(Denoise, double)
KX_DEFAULT_CONTROL(DigitalZoom, double)
KX_DEFAULT_CONTROL(Pan, double)
KX_DEFAULT_CONTROL(Tilt, double)
KX_DEFAULT_CONTROL(SpecialEffects, int)
KX_DEFAULT_CONTROL(Flip, int)
KX_DEFAULT_CONTROL(JPEGQuality, int)
KX_DEFAULT_CONTROL(FlickMode, int)
KX_DEFAULT_CONTROL(TriggerMode, int)
KX_DEFAULT_CONTROL(eHDRMode, int)
KX_DEFAULT_CONTROL(eHDRMinimum, int)
KX_DEFAULT_CONTROL(eHDRMaximum, int)
KX_DEFAULT_CONTROL(eHDRRatioMin, int)
KX_DEFAULT_CONTROL(eHDRRatioMax, int)
KX_DEFAULT_CONTROL(eHDRAtmWeight, double)
KX_DEFAULT_CONTROL(eHDRAtmMax, double)

#undef KX_DEFAULT_CONTROL

int KxKestroCamera::GetTimestamp(float&) {
    return -1;
}
int KxKestroCamera::ResetTimestamp() {
    return -1;
}
int KxKestroCamera::GetFrameCount(uint8_t&) {
    return -1;
}
int KxKestroCamera::ResetFrameCount() {
    return -1;
}
int KxKestroCamera::ExportSensorConfig(std::string) {
    return -1;
}
int KxKestroCamera::GetMCUType(KX_MCU_TYPE&) {
    return -1;
}
int KxKestroCamera::GetSensorWorkMode(KX_SENSOR_MODE&) {
    return -1;
}
int KxKestroCamera::EnableIMUMode(KX_IMU_MODE) {
    return -1;
}
int KxKestroCamera::RebootIMUMode(KX_IMU_MODE) {
    return -1;
}
int KxKestroCamera::GetIMUAccData(std::vector<float>&, KX_IMU_SELF_TEST_MODE) {
    return -1;
}
int KxKestroCamera::GetIMUGyrData(std::vector<float>&, KX_IMU_SELF_TEST_MODE) {
    return -1;
}
int KxKestroCamera::GetISPUData(KxImuIspu&) {
    return -1;
}
int KxKestroCamera::GetIMUTemperature(float&) {
    return -1;
}
int KxKestroCamera::GetIMUSensorTime(float&) {
    return -1;
}
int KxKestroCamera::EnableIMUSelfTestMode(KX_IMU_SELF_TEST_MODE) {
    return -1;
}
int KxKestroCamera::GetIMUSelfTestData(IMUSelfTest&) {
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The ISP layer
// ---------------------------------------------------------------------------------------------

int KxKestroCamera::SetISPImageProcessing(KX_ISP_IMAGE_PROPERTIES property, int value) {
    // A property without an entry in ISPRangesMap is rejected here, before OperationsFor is
    // consulted, even if a setter exists for it.
    auto entry = ISPRangesMap.find(property);
    if (entry == ISPRangesMap.end()) {
        KXLOG_ERROR("SetISPImageProcessing failed: PropID: {}", PropertyNumber(property));
        return -1;
    }
    return SetISPImageProcessingPrivate(property, entry->second, value);
}

int KxKestroCamera::SetISPImageProcessingPrivate(KX_ISP_IMAGE_PROPERTIES property,
                                                 ISPPropertyRange range, int value) {
    ISPOperations operations = OperationsFor(property);
    if (operations.setReal != nullptr) {
        // Real setters receive the interface value divided by the scale, so 150 with scale 100
        // becomes 1.5. Integer setters receive the value unchanged, with no scaling.
        return (this->*operations.setReal)(static_cast<double>(value) / range.scale);
    }
    if (operations.setInt != nullptr) {
        return (this->*operations.setInt)(value);
    }
    return -1;
}

int KxKestroCamera::GetISPImageProcessing(KX_ISP_IMAGE_PROPERTIES property, int& value, int& flag) {
    auto entry = ISPRangesMap.find(property);
    if (entry == ISPRangesMap.end()) {
        KXLOG_ERROR("GetISPImageProcessing failed: PropID: {}", PropertyNumber(property));
        return -1;
    }
    int result = GetISPImageProcessingPrivate(property, entry->second, value, flag);
    KXLOG_TRACE("GetISPImageProcessing: ret: {}, PropID: {}, Value: {}", result,
                PropertyNumber(property), value);
    return result;
}

int KxKestroCamera::GetISPImageProcessingPrivate(KX_ISP_IMAGE_PROPERTIES property,
                                                 ISPPropertyRange range, int& value, int& flag) {
    ISPOperations operations = OperationsFor(property);
    if (operations.getReal != nullptr) {
        double real = 0.0;
        int result = (this->*operations.getReal)(real, flag);
        // Rounding to hundredths first keeps a value the device stores inexactly (gamma 2.2 as
        // 2.19995) from truncating one unit low.
        value = TruncateToInt(range.scale * (std::round(100.0 * real) / 100.0));
        // The getter's result is returned as is. When the getter fails, `value` is still written
        // from whatever it left in `real` (0.0 if untouched).
        return result;
    }
    if (operations.getInt != nullptr) {
        return (this->*operations.getInt)(value, flag);
    }
    return -1;
}

int KxKestroCamera::GetISPImageProcessingRange(KX_ISP_IMAGE_PROPERTIES property, int& min, int& max,
                                               int& step, int& defaultValue) {
    auto entry = ISPRangesMap.find(property);
    if (entry == ISPRangesMap.end()) {
        KXLOG_ERROR("GetISPImageProcessingRange failed: PropID: {}", PropertyNumber(property));
        return -1;
    }
    const ISPPropertyRange& range = entry->second;
    // Min, max, step and default are all scaled, and only the default is replaced below.
    min = ScaledRangeValue(range.min, range);
    max = ScaledRangeValue(range.max, range);
    step = ScaledRangeValue(range.step, range);
    defaultValue = ScaledRangeValue(range.defaultValue, range);
    if (property == P::ISP_IMAGE_FLIP_MODE) {
        defaultValue = cachedFlipMode;
    }
    if (property == P::ISP_IMAGE_EXPOSURE_MIN_TIME || property == P::ISP_IMAGE_EXPOSURE_MAX_TIME) {
        int yamlMax = 0;
        int yamlMin = 0;
        // GetISPExposureRange takes max before min. When the YAML has no entry for the current
        // resolution, the table's default stays.
        if (GetISPExposureRange(info.deviceName, yamlMax, yamlMin) != -1) {
            defaultValue = property == P::ISP_IMAGE_EXPOSURE_MIN_TIME ? yamlMin : yamlMax;
        }
    }
    return 0;
}

int KxKestroCamera::SetISPImageProcessingDefault() {
    KXLOG_TRACE("SetISPImageProcessingDefault");
    // JPEG quality is written only over USB, trigger mode only off USB, and the eHDR properties
    // only when IsEHDRSupported holds. The write order comes from ISPDefaultWriteOrder.
    const bool onUsb = info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    const bool eHDR = IsEHDRSupported();
    for (KX_ISP_IMAGE_PROPERTIES property : ISPDefaultWriteOrder) {
        if ((property == P::ISP_IMAGE_JPEG_QUALITY && !onUsb) ||
            (property == P::ISP_IMAGE_TRIGGER_MODE && onUsb) ||
            (IsEHDRProperty(property) && !eHDR)) {
            continue;
        }
        int value = cachedFlipMode;
        if (property != P::ISP_IMAGE_FLIP_MODE) {
            int min = 0;
            int max = 0;
            int step = 0;
            value = 0;
            // The range call's result is ignored. For a property missing from ISPRangesMap,
            // `value` stays 0 and the set call below logs and fails.
            GetISPImageProcessingRange(property, min, max, step, value);
        }
        if (SetISPImageProcessing(property, value) != 0) {
            KxLogger::error("SetISPImageProcessingDefault failed: PropID: {}",
                            PropertyNumber(property));
        }
    }
    // A failed property is logged and the walk continues, so the method reports 0 regardless.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Exposure ranges, eHDR support and the sensor format
// ---------------------------------------------------------------------------------------------

int KxKestroCamera::GetISPExposureRange(std::string name, int& max, int& min) {
    KxReadConfig config;
    // With no config file the method returns -1 without touching the sensor. The file nests a
    // product, then "sensors", a sensor, "formats", a format name and a "ranges" sequence of
    // width, height, min and max entries. The product and sensor keys are chosen by FirstKeyIn
    // against `name`.
    std::string path = config.CheckConfigFile(config.GetConfigPath("KxExposure"));
    if (path.empty()) {
        return -1;
    }
    // yaml-cpp's LoadFile throws on a file it cannot open or parse, and nothing here catches it.
    const YAML::Node root = YAML::LoadFile(path);

    const YAML::Node product = root[FirstKeyIn(GetYamlRootName(root), name)];
    if (!Present(product)) {
        return -1;
    }
    const YAML::Node sensors = product["sensors"];
    if (!Present(sensors)) {
        return -1;
    }
    const YAML::Node sensor = sensors[FirstKeyIn(GetYamlRootName(sensors), name)];
    if (!Present(sensor)) {
        return -1;
    }

    int width = 0;
    int height = 0;
    std::string format;
    // The sensor format is read only after the product and sensor have been found, so a device
    // without an entry costs no I2C reads.
    if (GetCurrentSensorFormat(width, height, format) < 0) {
        KXLOG_ERROR("GetCurrentSensorFormat failed");
        return -1;
    }

    const YAML::Node formats = sensor["formats"];
    if (!Present(formats)) {
        return -1;
    }
    // A format that GetCurrentSensorFormat reports as "Unknown" is looked up under that key like
    // any other.
    const YAML::Node formatEntry = formats[format];
    if (!Present(formatEntry)) {
        return -1;
    }
    const YAML::Node ranges = formatEntry["ranges"];
    if (!Present(ranges) || !ranges.IsSequence()) {
        return -1;
    }
    // The first range whose width and height equal the current ones wins, and entries lacking
    // either are skipped. Its "min" and "max" go through as<int>, which throws if either is
    // missing or not an integer.
    for (const YAML::Node& range : ranges) {
        const YAML::Node rangeWidth = range["width"];
        const YAML::Node rangeHeight = range["height"];
        if (!Present(rangeWidth) || !Present(rangeHeight)) {
            continue;
        }
        if (rangeWidth.as<int>() == width && rangeHeight.as<int>() == height) {
            int rangeMin = range["min"].as<int>();
            int rangeMax = range["max"].as<int>();
            min = rangeMin;
            max = rangeMax;
            return 0;
        }
    }
    return -1;
}

// Returns the map's keys in yaml-cpp's iteration order; a missing or non-map node gives an empty
// list.
std::vector<std::string> KxKestroCamera::GetYamlRootName(const YAML::Node& node) {
    std::vector<std::string> keys;
    if (!node.IsDefined() || !node.IsMap()) {
        return keys;
    }
    for (const auto& entry : node) {
        keys.push_back(entry.first.as<std::string>());
    }
    return keys;
}

// The match is exact and case-sensitive against the 29 listed IDs.
bool IsProductIDSupportsEHDR(const std::string& productId) {
    static const std::array<std::string_view, 29> kProductIds = {
        "0821", "0822", "55ed", "562e", "576e", "3b55", "553b", "542c", "54c1", "542b",
        "5463", "d1ed", "d22e", "d36e", "3bd1", "d13b", "d02c", "d0c1", "d02b", "d063",
        "0f6e", "3b0d", "0d3b", "0c2c", "0cc1", "0c2b", "0c63", "976e", "953b",
    };
    for (std::string_view id : kProductIds) {
        if (productId == id) {
            return true;
        }
    }
    return false;
}

// A USB camera with a non-empty product ID is judged by the list alone, with no fallback to the
// name. Other cameras, and USB cameras with an empty ID, are judged by whether the device name
// contains "0821" or "0822".
bool KxKestroCamera::IsEHDRSupported() const {
    if (info.interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB) {
        std::string productId = GetProductID();
        if (!productId.empty()) {
            return IsProductIDSupportsEHDR(productId);
        }
    }
    return Contains(info.deviceName, "0821") || Contains(info.deviceName, "0822");
}

int KxKestroCamera::GetCurrentSensorFormat(int& width, int& height, std::string& format) {
    // The device address and the three register addresses come from the family's getters. Each
    // read fetches two bytes with a two-byte register address, and any failure returns -1 before
    // width, height or format is assigned.
    const uint8_t device = GetSensorFormatDeviceAddr();
    const std::array<uint16_t, 3> registers = {GetWidthRegisterAddr(), GetHeightRegisterAddr(),
                                               GetFormatRegisterAddr()};
    std::array<std::array<uint8_t, 2>, 3> values{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        if (GenericI2CRead(device, 2, registers[i], 2, values[i].data()) != 0) {
            return -1;
        }
    }
    // The first byte is the high byte, so {0x07, 0x80} gives 1920.
    width = (values[0][0] << 8) | values[0][1];
    height = (values[1][0] << 8) | values[1][1];
    // Only the second byte of the format register selects the name.
    switch (values[2][1]) {
        case 0x50:
            format = "UYVY";
            break;
        case 0x01:
            format = "MJPG";
            break;
        default:
            format = "Unknown";
            break;
    }
    return 0;
}

int KxKestroCamera::ReadStoredProfile(std::string& json) {
    // Without an ospProfile, each stored-profile call returns -1.
    return ospProfile ? ospProfile->GetOSPProfileConfig(json) : -1;
}

int KxKestroCamera::ReadStoredProfileFlag(KX_OSP_PROFILE_FLAG& flag) {
    return ospProfile ? ospProfile->GetOSPProfileFlag(flag) : -1;
}

int KxKestroCamera::WriteStoredProfileFlag(KX_OSP_PROFILE_FLAG flag) {
    return ospProfile ? ospProfile->SetOSPProfileFlag(flag) : -1;
}
