/*
 * Registers the SDK's C++ enumerations as Python enum types on a module. Each Bind function hands
 * one enumeration's name and its listed name/value pairs to a shared template, which builds a
 * pybind11 enum, adds the members and exports them. The functions share no state and can be called
 * in any order. pybind11 rejects registering the same C++ type twice, so each Bind function can
 * run only once per process.
 */
#include "PyKestroSDKRegistration.h"

#include <initializer_list>
#include <utility>

#include "KestroSDK.h"

namespace pykx {
namespace {

// The pairs hold pointers to string literals and live only for the call that receives them; each
// name becomes the Python attribute name exactly as spelled.
template <typename Enum>
using Members = std::initializer_list<std::pair<const char*, Enum>>;

// Neither arithmetic nor convertible from int: a member equals only a member of its own
// enumeration, and parameters accept only members. Members are added in the order given, which is
// not always value order.
template <typename Enum>
void BindEnumeration(py::module_& module, const char* name, Members<Enum> members,
                     const char* doc = nullptr) {
    // The docstring is passed only when one is given; a null doc never reaches the constructor,
    // and pybind11 keeps its default doc.
    auto enumeration = doc ? py::enum_<Enum>(module, name, doc) : py::enum_<Enum>(module, name);
    // A duplicate name in a list would bind the same attribute twice, so each list must keep its
    // names distinct.
    for (const auto& [memberName, value] : members) {
        enumeration.value(memberName, value);
    }
    // Members become module attributes as well, e.g. module.KX_SUCCESS beside
    // module.KX_CAPTURE_RESULT.KX_SUCCESS. Every exported name therefore shares the module
    // namespace with the names of all the other enumerations.
    enumeration.export_values();
}

}  // namespace

// Listed from the most verbose level to OFF, with OFF bound as an ordinary member.
void BindLogLevel(py::module_& module) {
    using E = KX_LOG_LEVEL;
    BindEnumeration<E>(module, "KX_LOG_LEVEL",
                       {{"KX_LOG_LEVEL_TRACE", E::KX_LOG_LEVEL_TRACE},
                        {"KX_LOG_LEVEL_DEBUG", E::KX_LOG_LEVEL_DEBUG},
                        {"KX_LOG_LEVEL_INFO", E::KX_LOG_LEVEL_INFO},
                        {"KX_LOG_LEVEL_WARN", E::KX_LOG_LEVEL_WARN},
                        {"KX_LOG_LEVEL_ERROR", E::KX_LOG_LEVEL_ERROR},
                        {"KX_LOG_LEVEL_CRITICAL", E::KX_LOG_LEVEL_CRITICAL},
                        {"KX_LOG_LEVEL_OFF", E::KX_LOG_LEVEL_OFF}});
}

// The NONE_CAMERA and RECOVERY entries are bound like any other member, so Python code receives
// them as values rather than as errors.
void BindCameraProductType(py::module_& module) {
    using E = KX_CAMERA_PRODUCT_TYPE;
    BindEnumeration<E>(module, "KX_CAMERA_PRODUCT_TYPE",
                       {{"KXCAM_PRODUCT_TYPE_NONE_CAMERA", E::KXCAM_PRODUCT_TYPE_NONE_CAMERA},
                        {"KXCAM_PRODUCT_TYPE_GENERIC_CAMERA", E::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA},
                        {"KXCAM_PRODUCT_TYPE_ZEPS", E::KXCAM_PRODUCT_TYPE_ZEPS},
                        {"KXCAM_PRODUCT_TYPE_ZEPI", E::KXCAM_PRODUCT_TYPE_ZEPI},
                        {"KXCAM_PRODUCT_TYPE_OV5640", E::KXCAM_PRODUCT_TYPE_OV5640},
                        {"KXCAM_PRODUCT_TYPE_ZEPM", E::KXCAM_PRODUCT_TYPE_ZEPM},
                        {"KXCAM_PRODUCT_TYPE_RECOVERY", E::KXCAM_PRODUCT_TYPE_RECOVERY}});
}

// PyKxGetImage returns these members. It also returns KX_OTHER_ERROR when the format gives a zero
// capacity, or when the library reports success but the reserved and reported sizes disagree. A
// caller checks for success by comparing against KX_CAPTURE_RESULT.KX_SUCCESS, not against 0.
void BindCaptureResult(py::module_& module) {
    using E = KX_CAPTURE_RESULT;
    BindEnumeration<E>(module, "KX_CAPTURE_RESULT",
                       {{"KX_SUCCESS", E::KX_SUCCESS},
                        {"KX_TIMEOUT", E::KX_TIMEOUT},
                        {"KX_CAM_OCCUPIED", E::KX_CAM_OCCUPIED},
                        {"KX_BUFFER_CORRUPTED", E::KX_BUFFER_CORRUPTED},
                        {"KX_OTHER_ERROR", E::KX_OTHER_ERROR}});
}

// The three transport kinds are exposed unchanged; their numeric values stay hidden because
// members convert from nothing but themselves.
void BindCameraInterfaceType(py::module_& module) {
    using E = KX_CAMERA_INTERFACE_TYPE;
    BindEnumeration<E>(module, "KX_CAMERA_INTERFACE_TYPE",
                       {{"INTERFACE_USB", E::INTERFACE_USB},
                        {"INTERFACE_MIPI_CSI2", E::INTERFACE_MIPI_CSI2},
                        {"INTERFACE_ETHERNET", E::INTERFACE_ETHERNET}});
}

// UNKNOWN comes last in the list here, whatever its value in the C++ enumeration.
void BindUsbDeviceSpeed(py::module_& module) {
    using E = KX_USB_DEVICE_SPEED;
    BindEnumeration<E>(module, "KX_USB_DEVICE_SPEED",
                       {{"USB_DEVICE_SPEED_LOW", E::USB_DEVICE_SPEED_LOW},
                        {"USB_DEVICE_SPEED_FULL", E::USB_DEVICE_SPEED_FULL},
                        {"USB_DEVICE_SPEED_HIGH", E::USB_DEVICE_SPEED_HIGH},
                        {"USB_DEVICE_SPEED_SUPER", E::USB_DEVICE_SPEED_SUPER},
                        {"USB_DEVICE_SPEED_SUPER_PLUS", E::USB_DEVICE_SPEED_SUPER_PLUS},
                        {"USB_DEVICE_SPEED_UNKNOWN", E::USB_DEVICE_SPEED_UNKNOWN}});
}

// PyKxGetImage sizes its buffer from these members: BGRA and BGRX take 4 bytes per pixel, and
// every other member takes 3. For example, 640x480 BGRA gives 1,228,800 bytes and 640x480 BGR
// gives 921,600. A zero width or height gives 0 and the capture is refused.
void BindImageFormat(py::module_& module) {
    using E = KX_IMAGE_FORMAT;
    BindEnumeration<E>(module, "KX_IMAGE_FORMAT",
                       {{"KX_IMAGE_FORMAT_MJPG", E::KX_IMAGE_FORMAT_MJPG},
                        {"KX_IMAGE_FORMAT_UYVY", E::KX_IMAGE_FORMAT_UYVY},
                        {"KX_IMAGE_FORMAT_YUY2", E::KX_IMAGE_FORMAT_YUY2},
                        {"KX_IMAGE_FORMAT_NV12", E::KX_IMAGE_FORMAT_NV12},
                        {"KX_IMAGE_FORMAT_BGRA", E::KX_IMAGE_FORMAT_BGRA},
                        {"KX_IMAGE_FORMAT_BGRX", E::KX_IMAGE_FORMAT_BGRX},
                        {"KX_IMAGE_FORMAT_BGR", E::KX_IMAGE_FORMAT_BGR},
                        {"KX_IMAGE_FORMAT_RGB16", E::KX_IMAGE_FORMAT_RGB16},
                        {"KX_IMAGE_FORMAT_RGB", E::KX_IMAGE_FORMAT_RGB},
                        {"KX_IMAGE_FORMAT_NONE", E::KX_IMAGE_FORMAT_NONE}});
}

// UVC_IMAGE_PROP_MAX is bound as a member, so Python can pass it wherever the enumeration is
// accepted, like any real property.
void BindUvcImageProperties(py::module_& module) {
    using E = KX_UVC_IMAGE_PROPERTIES;
    BindEnumeration<E>(module, "KX_UVC_IMAGE_PROPERTIES",
                       {{"UVC_IMAGE_BRIGHTNESS", E::UVC_IMAGE_BRIGHTNESS},
                        {"UVC_IMAGE_CONTRAST", E::UVC_IMAGE_CONTRAST},
                        {"UVC_IMAGE_HUE", E::UVC_IMAGE_HUE},
                        {"UVC_IMAGE_SATURATION", E::UVC_IMAGE_SATURATION},
                        {"UVC_IMAGE_SHARPNESS", E::UVC_IMAGE_SHARPNESS},
                        {"UVC_IMAGE_GAMMA", E::UVC_IMAGE_GAMMA},
                        {"UVC_IMAGE_COLORENABLE", E::UVC_IMAGE_COLORENABLE},
                        {"UVC_IMAGE_WHITEBALANCE", E::UVC_IMAGE_WHITEBALANCE},
                        {"UVC_IMAGE_BACKLIGHT_COMPENSATION", E::UVC_IMAGE_BACKLIGHT_COMPENSATION},
                        {"UVC_IMAGE_GAIN", E::UVC_IMAGE_GAIN},
                        {"UVC_IMAGE_PAN", E::UVC_IMAGE_PAN},
                        {"UVC_IMAGE_TILT", E::UVC_IMAGE_TILT},
                        {"UVC_IMAGE_ROLL", E::UVC_IMAGE_ROLL},
                        {"UVC_IMAGE_ZOOM", E::UVC_IMAGE_ZOOM},
                        {"UVC_IMAGE_EXPOSURE", E::UVC_IMAGE_EXPOSURE},
                        {"UVC_IMAGE_IRIS", E::UVC_IMAGE_IRIS},
                        {"UVC_IMAGE_FOCUS", E::UVC_IMAGE_FOCUS},
                        {"UVC_IMAGE_PROP_MAX", E::UVC_IMAGE_PROP_MAX}});
}

// ISP_IMAGE_PROP_MAX sits in the middle of the list, followed by the trigger, EHDR and ATM
// entries. Every entry listed is bound, so none is hidden behind the MAX entry.
void BindIspImageProperties(py::module_& module) {
    using E = KX_ISP_IMAGE_PROPERTIES;
    BindEnumeration<E>(
        module, "KX_ISP_IMAGE_PROPERTIES",
        {{"ISP_IMAGE_BRIGHTNESS", E::ISP_IMAGE_BRIGHTNESS},
         {"ISP_IMAGE_CONTRAST", E::ISP_IMAGE_CONTRAST},
         {"ISP_IMAGE_SATURATION", E::ISP_IMAGE_SATURATION},
         {"ISP_IMAGE_WHITEBALANCE_MODE", E::ISP_IMAGE_WHITEBALANCE_MODE},
         {"ISP_IMAGE_WHITEBALANCE_TEMPERATURE", E::ISP_IMAGE_WHITEBALANCE_TEMPERATURE},
         {"ISP_IMAGE_EXPOSURE_MODE", E::ISP_IMAGE_EXPOSURE_MODE},
         {"ISP_IMAGE_EXPOSURE_TIME", E::ISP_IMAGE_EXPOSURE_TIME},
         {"ISP_IMAGE_EXPOSURE_MIN_TIME", E::ISP_IMAGE_EXPOSURE_MIN_TIME},
         {"ISP_IMAGE_EXPOSURE_MAX_TIME", E::ISP_IMAGE_EXPOSURE_MAX_TIME},
         {"ISP_IMAGE_EXPOSURE_GAIN", E::ISP_IMAGE_EXPOSURE_GAIN},
         {"ISP_IMAGE_GAMMA", E::ISP_IMAGE_GAMMA},
         {"ISP_IMAGE_SHARPNESS", E::ISP_IMAGE_SHARPNESS},
         {"ISP_IMAGE_BACKLIGHT_COMPENSATION", E::ISP_IMAGE_BACKLIGHT_COMPENSATION},
         {"ISP_IMAGE_SPECIAL_EFFECT_MODE", E::ISP_IMAGE_SPECIAL_EFFECT_MODE},
         {"ISP_IMAGE_DENOISE", E::ISP_IMAGE_DENOISE},
         {"ISP_IMAGE_FLIP_MODE", E::ISP_IMAGE_FLIP_MODE},
         {"ISP_IMAGE_PAN", E::ISP_IMAGE_PAN},
         {"ISP_IMAGE_TILT", E::ISP_IMAGE_TILT},
         {"ISP_IMAGE_ZOOM", E::ISP_IMAGE_ZOOM},
         {"ISP_IMAGE_FLICK_MODE", E::ISP_IMAGE_FLICK_MODE},
         {"ISP_IMAGE_JPEG_QUALITY", E::ISP_IMAGE_JPEG_QUALITY},
         {"ISP_IMAGE_PROP_MAX", E::ISP_IMAGE_PROP_MAX},
         {"ISP_IMAGE_TRIGGER_MODE", E::ISP_IMAGE_TRIGGER_MODE},
         {"ISP_IMAGE_EHDR_MODE", E::ISP_IMAGE_EHDR_MODE},
         {"ISP_EHDR_EXPOSURE_MIN_NUMBER", E::ISP_EHDR_EXPOSURE_MIN_NUMBER},
         {"ISP_EHDR_EXPOSURE_MAX_NUMBER", E::ISP_EHDR_EXPOSURE_MAX_NUMBER},
         {"ISP_EHDR_RATIO_MIN", E::ISP_EHDR_RATIO_MIN},
         {"ISP_EHDR_RATIO_MAX", E::ISP_EHDR_RATIO_MAX},
         {"ISP_EHDR_ATM_WEIGHT", E::ISP_EHDR_ATM_WEIGHT},
         {"ISP_EHDR_ATM_MAX", E::ISP_EHDR_ATM_MAX}});
}

// One of two bindings here that carry a docstring, which Python's help() on the type shows.
void BindOspProfileFlag(py::module_& module) {
    using E = KX_OSP_PROFILE_FLAG;
    BindEnumeration<E>(module, "KX_OSP_PROFILE_FLAG",
                       {{"ENABLED", E::ENABLED},
                        {"ENABLED_AND_SAVE", E::ENABLED_AND_SAVE},
                        {"DISABLED", E::DISABLED}},
                       "KX_OSP_PROFILE_FLAG enum for OSP profile flag");
}

// NONE is a bindable member, so selecting no target is expressed with FW_TARGET_NONE rather than
// None.
void BindFx3FirmwareTarget(py::module_& module) {
    using E = KX_FX3_FW_TARGET;
    BindEnumeration<E>(module, "KX_FX3_FW_TARGET",
                       {{"FW_TARGET_NONE", E::FW_TARGET_NONE},
                        {"FW_TARGET_RAM", E::FW_TARGET_RAM},
                        {"FW_TARGET_I2C", E::FW_TARGET_I2C},
                        {"FW_TARGET_SPI", E::FW_TARGET_SPI}});
}

// Carries its own docstring; only the two modes listed are reachable from Python.
void BindSensorMode(py::module_& module) {
    using E = KX_SENSOR_MODE;
    BindEnumeration<E>(module, "KX_SENSOR_MODE", {{"STANDBY", E::STANDBY}, {"WORK", E::WORK}},
                       "KX_SENSOR_MODE enum for sensor mode");
}

// Only KX_UPGRADE_SUCCESS names success; each of the other eleven members names a distinct failure
// stage.
void BindUpgradeResult(py::module_& module) {
    using E = KX_UPGRADE_RESULT;
    BindEnumeration<E>(module, "KX_UPGRADE_RESULT",
                       {{"KX_UPGRADE_SUCCESS", E::KX_UPGRADE_SUCCESS},
                        {"KX_UPGRADE_OTHER_ERROR", E::KX_UPGRADE_OTHER_ERROR},
                        {"KX_UPGRADE_INVALID_FIRMWARE", E::KX_UPGRADE_INVALID_FIRMWARE},
                        {"KX_UPGRADE_MCU_READ_FAIL", E::KX_UPGRADE_MCU_READ_FAIL},
                        {"KX_UPGRADE_MCU_MISMATCH", E::KX_UPGRADE_MCU_MISMATCH},
                        {"KX_UPGRADE_BSL_SWITCH_FAIL", E::KX_UPGRADE_BSL_SWITCH_FAIL},
                        {"KX_UPGRADE_INIT_FAIL", E::KX_UPGRADE_INIT_FAIL},
                        {"KX_UPGRADE_ERASE_FAIL", E::KX_UPGRADE_ERASE_FAIL},
                        {"KX_UPGRADE_PROGRAM_FAIL", E::KX_UPGRADE_PROGRAM_FAIL},
                        {"KX_UPGRADE_VERIFY_FAIL", E::KX_UPGRADE_VERIFY_FAIL},
                        {"KX_UPGRADE_RESET_FAIL", E::KX_UPGRADE_RESET_FAIL},
                        {"KX_UPGRADE_START_APP_FAIL", E::KX_UPGRADE_START_APP_FAIL}});
}

// DISABLE is spelled without a D, unlike DISABLED in KX_OSP_PROFILE_FLAG, so the two exported
// names do not collide at module level.
void BindImuMode(py::module_& module) {
    using E = KX_IMU_MODE;
    BindEnumeration<E>(module, "KX_IMU_MODE",
                       {{"DISABLE", E::DISABLE}, {"ISPU", E::ISPU}, {"SELF_TEST", E::SELF_TEST}});
}

// These are the values taken by the mode argument of PyKxGetIMUAccData and PyKxGetIMUGyrData.
// Passing an int such as 0 fails pybind11's argument conversion before the library is called.
void BindImuSelfTestMode(py::module_& module) {
    using E = KX_IMU_SELF_TEST_MODE;
    BindEnumeration<E>(module, "KX_IMU_SELF_TEST_MODE",
                       {{"NORMAL", E::NORMAL},
                        {"POSITIVE", E::POSITIVE},
                        {"NEGATIVE", E::NEGATIVE},
                        {"NOT_ALLOWED", E::NOT_ALLOWED}});
}

// The two models are exported as KX_DIST_NONE and KX_DIST_MODEL_RADTAN; no other model is
// reachable from Python.
void BindDistortionModel(py::module_& module) {
    using E = KX_DISTORTION_MODEL;
    BindEnumeration<E>(
        module, "KX_DISTORTION_MODEL",
        {{"KX_DIST_NONE", E::KX_DIST_NONE}, {"KX_DIST_MODEL_RADTAN", E::KX_DIST_MODEL_RADTAN}});
}

}  // namespace pykx
