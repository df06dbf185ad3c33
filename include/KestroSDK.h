// KestroSDK public interface.
//
// Every camera function takes the camera handle by value as std::shared_ptr<KxCamera> and answers
// with an int status: 0 on success, -1 on failure (capture functions answer KX_CAPTURE_RESULT).
// Values returned through reference parameters are meaningful only when the status is 0.
// A path holding a NUL byte is refused with -1 (an empty handle from KxLoadRouteYaml) before
// anything is touched, and so is a hook command holding one; a file the library reads must be a
// regular file.
// A program may return from main or call exit() while other threads of it are inside library
// calls: the library destroys none of its own state when the program ends, so those calls do
// not bring the program down; they end with the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(KX_BUILDING_LIBRARY)
#define KX_API __attribute__((visibility("default")))
#else
#define KX_API
#endif

// ---------------------------------------------------------------------------------------------
// Enumerations (all scoped, int width; the values are part of the interface)
// ---------------------------------------------------------------------------------------------

enum class KX_LOG_LEVEL : int {
    KX_LOG_LEVEL_TRACE = 0,
    KX_LOG_LEVEL_DEBUG = 1,
    KX_LOG_LEVEL_INFO = 2,
    KX_LOG_LEVEL_WARN = 3,
    KX_LOG_LEVEL_ERROR = 4,
    KX_LOG_LEVEL_CRITICAL = 5,
    KX_LOG_LEVEL_OFF = 6,
};

enum class KX_CAMERA_PRODUCT_TYPE : int {
    KXCAM_PRODUCT_TYPE_NONE_CAMERA = 0,
    KXCAM_PRODUCT_TYPE_GENERIC_CAMERA = 1,
    KXCAM_PRODUCT_TYPE_ZEPS = 2,
    KXCAM_PRODUCT_TYPE_ZEPI = 3,
    KXCAM_PRODUCT_TYPE_OV5640 = 4,
    KXCAM_PRODUCT_TYPE_ZEPM = 5,
    KXCAM_PRODUCT_TYPE_RECOVERY = 6,
};

enum class KX_CAPTURE_RESULT : int {
    KX_SUCCESS = 0,
    KX_TIMEOUT = -1,
    KX_CAM_OCCUPIED = -2,
    KX_OTHER_ERROR = -3,
    KX_BUFFER_CORRUPTED = -4,
};

enum class KX_CAMERA_INTERFACE_TYPE : int {
    INTERFACE_USB = 0,
    INTERFACE_MIPI_CSI2 = 1,
    INTERFACE_ETHERNET = 2,
};

enum class KX_USB_DEVICE_SPEED : int {
    USB_DEVICE_SPEED_LOW = 0,
    USB_DEVICE_SPEED_FULL = 1,
    USB_DEVICE_SPEED_HIGH = 2,
    USB_DEVICE_SPEED_SUPER = 3,
    USB_DEVICE_SPEED_SUPER_PLUS = 4,
    USB_DEVICE_SPEED_UNKNOWN = 5,
};

enum class KX_IMAGE_FORMAT : int {
    KX_IMAGE_FORMAT_NONE = 0,
    KX_IMAGE_FORMAT_YUY2 = 1,
    KX_IMAGE_FORMAT_UYVY = 2,
    KX_IMAGE_FORMAT_NV12 = 3,
    KX_IMAGE_FORMAT_MJPG = 4,
    KX_IMAGE_FORMAT_BGRA = 5,
    KX_IMAGE_FORMAT_BGRX = 6,
    KX_IMAGE_FORMAT_BGR = 7,
    KX_IMAGE_FORMAT_RGB16 = 8,
    KX_IMAGE_FORMAT_RGB = 9,
};

enum class KX_UVC_IMAGE_PROPERTIES : int {
    UVC_IMAGE_BRIGHTNESS = 0,
    UVC_IMAGE_CONTRAST = 1,
    UVC_IMAGE_HUE = 2,
    UVC_IMAGE_SATURATION = 3,
    UVC_IMAGE_SHARPNESS = 4,
    UVC_IMAGE_GAMMA = 5,
    UVC_IMAGE_COLORENABLE = 6,
    UVC_IMAGE_WHITEBALANCE = 7,
    UVC_IMAGE_BACKLIGHT_COMPENSATION = 8,
    UVC_IMAGE_GAIN = 9,
    UVC_IMAGE_PAN = 10,
    UVC_IMAGE_TILT = 11,
    UVC_IMAGE_ROLL = 12,
    UVC_IMAGE_ZOOM = 13,
    UVC_IMAGE_EXPOSURE = 14,
    UVC_IMAGE_IRIS = 15,
    UVC_IMAGE_FOCUS = 16,
    UVC_IMAGE_PROP_MAX = 17,
};

enum class KX_ISP_IMAGE_PROPERTIES : int {
    ISP_IMAGE_BRIGHTNESS = 0,
    ISP_IMAGE_CONTRAST = 1,
    ISP_IMAGE_SATURATION = 2,
    ISP_IMAGE_WHITEBALANCE_MODE = 3,
    ISP_IMAGE_WHITEBALANCE_TEMPERATURE = 4,
    ISP_IMAGE_EXPOSURE_MODE = 5,
    ISP_IMAGE_EXPOSURE_TIME = 6,
    ISP_IMAGE_EXPOSURE_MIN_TIME = 7,
    ISP_IMAGE_EXPOSURE_MAX_TIME = 8,
    ISP_IMAGE_EXPOSURE_GAIN = 9,
    ISP_IMAGE_GAMMA = 10,
    ISP_IMAGE_SHARPNESS = 11,
    ISP_IMAGE_BACKLIGHT_COMPENSATION = 12,
    ISP_IMAGE_SPECIAL_EFFECT_MODE = 13,
    ISP_IMAGE_DENOISE = 14,
    ISP_IMAGE_FLIP_MODE = 15,
    ISP_IMAGE_PAN = 16,
    ISP_IMAGE_TILT = 17,
    ISP_IMAGE_ZOOM = 18,
    ISP_IMAGE_FLICK_MODE = 19,
    ISP_IMAGE_JPEG_QUALITY = 20,
    ISP_IMAGE_TRIGGER_MODE = 21,
    ISP_IMAGE_EHDR_MODE = 22,
    ISP_EHDR_EXPOSURE_MIN_NUMBER = 23,
    ISP_EHDR_EXPOSURE_MAX_NUMBER = 24,
    ISP_EHDR_RATIO_MIN = 25,
    ISP_EHDR_RATIO_MAX = 26,
    ISP_EHDR_ATM_WEIGHT = 27,
    ISP_EHDR_ATM_MAX = 28,
    ISP_IMAGE_PROP_MAX = 30,  // no member has the value 29
};

enum class KX_OSP_PROFILE_FLAG : int {
    DISABLED = 0,
    ENABLED = 1,
    ENABLED_AND_SAVE = 2,
};

enum class KX_SENSOR_MODE : int {
    STANDBY = 0,
    WORK = 1,
};

enum class KX_IMU_MODE : int {
    DISABLE = 0,
    ISPU = 1,
    SELF_TEST = 2,
};

enum class KX_IMU_SELF_TEST_MODE : int {
    NORMAL = 0,
    POSITIVE = 1,
    NEGATIVE = 2,
    NOT_ALLOWED = 3,
};

enum class KX_FX3_FW_TARGET : int {
    FW_TARGET_NONE = 0,
    FW_TARGET_RAM = 1,
    FW_TARGET_I2C = 2,
    FW_TARGET_SPI = 3,
};

enum class KX_UPGRADE_RESULT : int {
    KX_UPGRADE_SUCCESS = 0,
    KX_UPGRADE_OTHER_ERROR = -1,
    KX_UPGRADE_INVALID_FIRMWARE = -2,
    KX_UPGRADE_MCU_READ_FAIL = -3,
    KX_UPGRADE_MCU_MISMATCH = -4,
    KX_UPGRADE_BSL_SWITCH_FAIL = -5,
    KX_UPGRADE_INIT_FAIL = -6,
    KX_UPGRADE_ERASE_FAIL = -7,
    KX_UPGRADE_PROGRAM_FAIL = -8,
    KX_UPGRADE_VERIFY_FAIL = -9,
    KX_UPGRADE_RESET_FAIL = -10,
    KX_UPGRADE_START_APP_FAIL = -12,  // no member has the value -11
};

enum class KX_MCU_TYPE : int {
    KX_MCU_TYPE_TI = 0,
    KX_MCU_TYPE_NXP = 1,
    KX_MCU_TYPE_UNKNOWN = 2,
};

enum class KX_DISTORTION_MODEL : int {
    KX_DIST_NONE = 0,
    KX_DIST_MODEL_RADTAN = 1,
};

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One discovered camera. A default record is all zero and empty (product type 0, USB interface).
struct cameraInfo {
    int32_t index = 0;
    KX_CAMERA_INTERFACE_TYPE interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    KX_CAMERA_PRODUCT_TYPE productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_NONE_CAMERA;
    std::string cardName;
    std::string devicePath;
    std::string locationPath;
    std::string deviceName;
    std::string serialNumber;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string mediaDevicePath;
    int32_t mediaPlatform = 0;
    int32_t i2cBus = 0;
    std::string i2cDevicePath;
    uint8_t i2cAddress = 0;
    std::string sensorEntityName;
    uint8_t activeDeviceCount = 0;
    uint8_t activeLinkCount = 0;
};

// One stream format.
struct KxFormat {
    uint8_t reserved = 0;  // always 0; read by nobody
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t framerate = 0;
    KX_IMAGE_FORMAT format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE;
};

#pragma pack(push, 1)
// Boot-data header, version 2 (little-endian, no padding).
struct KxHeaderV2 {
    uint8_t headerVersion;
    uint16_t contentOffset;
    char productName[64];
    uint8_t productVersion;
    uint8_t reserved1[64];
    uint8_t productVersion2;
    uint8_t productVersion3;
    uint8_t reserved2[10];
};

// Boot-data header, version 3 (little-endian, no padding).
struct KxHeaderV3 {
    uint8_t headerVersion;
    uint16_t contentOffset;
    uint16_t sensorType;
    uint8_t sensorFuseId[16];
    char productName[64];
    uint8_t lensId[16];
    uint16_t fixChecksum;
    uint16_t kdFwVersion;
    uint16_t vendorFwVersion;
    uint16_t customNumber;
    uint8_t recordYear;
    uint8_t recordMonth;
    uint8_t recordDay;
    uint8_t recordHour;
    uint8_t recordMinute;
    uint8_t recordSecond;
    uint16_t mipiDatarate;
    uint32_t contentLen;
    uint16_t contentChecksum;
    uint16_t totalChecksum;
};
#pragma pack(pop)

static_assert(sizeof(KxHeaderV2) == 144, "KxHeaderV2 is a 144-byte wire layout");
static_assert(sizeof(KxHeaderV3) == 125, "KxHeaderV3 is a 125-byte wire layout");
static_assert(offsetof(KxHeaderV2, contentOffset) == 1 && offsetof(KxHeaderV2, productName) == 3 &&
                  offsetof(KxHeaderV2, productVersion) == 67 &&
                  offsetof(KxHeaderV2, productVersion2) == 132 &&
                  offsetof(KxHeaderV2, productVersion3) == 133,
              "KxHeaderV2 field offsets");
static_assert(
    offsetof(KxHeaderV3, contentOffset) == 1 && offsetof(KxHeaderV3, sensorType) == 3 &&
        offsetof(KxHeaderV3, sensorFuseId) == 5 && offsetof(KxHeaderV3, productName) == 21 &&
        offsetof(KxHeaderV3, lensId) == 85 && offsetof(KxHeaderV3, fixChecksum) == 101 &&
        offsetof(KxHeaderV3, kdFwVersion) == 103 && offsetof(KxHeaderV3, vendorFwVersion) == 105 &&
        offsetof(KxHeaderV3, customNumber) == 107 && offsetof(KxHeaderV3, recordYear) == 109 &&
        offsetof(KxHeaderV3, recordSecond) == 114 && offsetof(KxHeaderV3, mipiDatarate) == 115 &&
        offsetof(KxHeaderV3, contentLen) == 117 && offsetof(KxHeaderV3, contentChecksum) == 121 &&
        offsetof(KxHeaderV3, totalChecksum) == 123,
    "KxHeaderV3 field offsets");

// Values delivered by the IMU's processing unit.
struct KxImuIspu {
    float x = 0, y = 0, z = 0, w = 0;
    float yaw = 0, pitch = 0, roll = 0;
};

// IMU self-test result: accelerometer then gyroscope.
struct IMUSelfTest {
    float accX = 0, accY = 0, accZ = 0;
    float gyrX = 0, gyrY = 0, gyrZ = 0;
};

// Lens calibration: three radial coefficients first, then the two tangential ones.
struct KxIntrinsics {
    int32_t w = 0;
    int32_t h = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    KX_DISTORTION_MODEL model = KX_DISTORTION_MODEL::KX_DIST_NONE;
    float coeffs[5] = {0, 0, 0, 0, 0};
};

// Result of the GMSL link-margin test, in millivolts.
struct GMSLMarginResult {
    int32_t forwardMarginMv = 0;
    int32_t reverseMarginMv = 0;
};

// Opaque handles.
class KxCamera;
class KxRoute;

using KxLogCallback = void (*)(KX_LOG_LEVEL level, const char* line, void* userData);

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

// Greeting
KX_API void HelloKestroSDK();

// GMSL link-margin test of a maker camera behind a serializer/deserializer pair (USB, or MIPI on
// NXP and NVIDIA boards): finds both chips, runs the forward and the reverse amplitude sweep
// `iterations` times and writes the average margins to `result`. Blocks for about two minutes
// per iteration; `progress`, when set, receives percentages (0 to 100) on the caller's thread.
// 0 on success; -1 on any failure, with `result` untouched.
KX_API int KxGMSLMarginAlgo(std::shared_ptr<KxCamera> camera, GMSLMarginResult& result,
                            int iterations, std::function<void(int)> progress);

// Logging
KX_API void KxSetLogLevel(KX_LOG_LEVEL level);
// The callback gets each line with its level and `userData`; the text is valid during the call
// only. It is called for one line at a time, never on two threads at once, with the lines in the
// order they were logged, none left out (but see the limit below). It runs on a thread that logs:
// the thread inside the library call that logged the line or, when several threads log at once,
// one of them that hands the line on together with its own. It runs with no lock of the library
// held, so it may call library functions; lines they log on that thread go to the console and the
// log file but are not handed to the callback.
// A library call goes on only once the lines it logged have been handed on: while another thread
// is inside the callback it waits, but never for lines logged after its own, so a callback slower
// than the logging slows the logging threads down instead of letting lines pile up. So the
// callback must not wait for another thread that is inside a library call (for a lock that thread
// holds, say). Lines logged while the library holds one of its locks are handed on once the lock
// is released, before the library function returns; if more than 4096 lines wait that way, the
// lines beyond are left out of the callback (not of the console and the file), and the callback
// is told how many in a warning line. Lines logged on GStreamer's streaming threads do not wait
// for another thread's callback call: that thread hands them on after its own. On such a thread
// (a line about a stream), the callback must not stop or close that camera's stream: that waits
// for the very thread it runs on.
// A std::exception the callback throws ends that call only; later lines still come.
// KxSetLogCallback and KxClearLogCallback first hand every line logged before them to the
// callback set until then, and return once no thread is inside that callback any more, so what
// it uses may be released afterwards; so they wait for a callback call in progress, which must
// not wait for the thread that replaces it. Called from inside the callback they return at once:
// that call goes on, and lines not yet handed on go to the new callback.
// A child process forked while other threads log (or are inside the callback) has a working
// logger: its own lines reach the console, the file and the callback set, and it may set or clear
// the callback; the lines the parent's threads were handing on stay the parent's. The console
// lock of the spdlog library is the one exception: a child forked while the application's own
// spdlog console logger is writing waits for that lock at its first console line.
KX_API void KxSetLogCallback(KxLogCallback callback, void* userData);
KX_API void KxClearLogCallback();
KX_API int KxSetLogFile(const std::string& directory);

// Discovery: cameras are listed again on every call, in the order KxInitialCameraDevice indexes.
// Each function replaces the caller's list and returns the number of cameras.
KX_API int KxDiscoverCameraDevices(std::vector<std::string>& names);
// Pairs of display name and the USB device's sysfs location.
KX_API int KxDiscoverCameraDevicesWithLocation(
    std::vector<std::pair<std::string, std::string>>& devices);
// The camera at `index` of a fresh listing, closed; empty when the index is outside the list.
KX_API std::shared_ptr<KxCamera> KxInitialCameraDevice(int index);

// Devices
KX_API int KxOpen(std::shared_ptr<KxCamera> camera);
KX_API int KxClose(std::shared_ptr<KxCamera> camera);
KX_API int KxIsKestroCamera(std::shared_ptr<KxCamera> camera);
KX_API int KxGetDevicePath(std::shared_ptr<KxCamera> camera, std::string& path);
KX_API int KxGetDeviceName(std::shared_ptr<KxCamera> camera, std::string& name);
KX_API int KxGetDeviceInterfaceType(std::shared_ptr<KxCamera> camera,
                                    KX_CAMERA_INTERFACE_TYPE& type);
KX_API int KxGetDeviceProductType(std::shared_ptr<KxCamera> camera, KX_CAMERA_PRODUCT_TYPE& type);
// USB cameras only: the speed found when the camera object was built; -1 when unknown.
KX_API int KxGetUSBDeviceSpeed(std::shared_ptr<KxCamera> camera, KX_USB_DEVICE_SPEED& speed);
// USB cameras only: "vid_xxxx&pid_xxxx"; -1 (and an empty text) when the ids are unknown.
KX_API int KxGetHardwareID(std::shared_ptr<KxCamera> camera, std::string& id);

// Streams and capture
KX_API int KxGetFormatList(std::shared_ptr<KxCamera> camera, std::vector<KxFormat>& formats);
KX_API int KxSetFormat(std::shared_ptr<KxCamera> camera, KxFormat format);
KX_API int KxStartStreaming(std::shared_ptr<KxCamera> camera);
KX_API int KxStopStreaming(std::shared_ptr<KxCamera> camera);
KX_API int KxGetImage(std::shared_ptr<KxCamera> camera, uint8_t* buffer, int* size,
                      uint16_t timeoutMs);
KX_API int KxGetImageFd(std::shared_ptr<KxCamera> camera, int* fd, uint16_t timeoutMs);
KX_API int KxReleaseImageFd(std::shared_ptr<KxCamera> camera, int fd);

// UVC image controls (any USB camera)
KX_API int KxGetUVCImageProcessingRange(std::shared_ptr<KxCamera> camera,
                                        KX_UVC_IMAGE_PROPERTIES prop, long& min, long& max,
                                        long& step, long& defaultValue);
KX_API int KxGetUVCImageProcessing(std::shared_ptr<KxCamera> camera, KX_UVC_IMAGE_PROPERTIES prop,
                                   long& value, int& flag);
KX_API int KxSetUVCImageProcessing(std::shared_ptr<KxCamera> camera, KX_UVC_IMAGE_PROPERTIES prop,
                                   long value, int flag);

// ISP image controls (maker cameras). Real-valued properties travel as their value times the
// property's scale; `flag` is 1 when the current mode makes the value automatic or not in effect.
KX_API int KxGetISPImageProcessingRange(std::shared_ptr<KxCamera> camera,
                                        KX_ISP_IMAGE_PROPERTIES prop, int& min, int& max, int& step,
                                        int& defaultValue);
KX_API int KxGetISPImageProcessing(std::shared_ptr<KxCamera> camera, KX_ISP_IMAGE_PROPERTIES prop,
                                   int& value, int& flag);
KX_API int KxSetISPImageProcessing(std::shared_ptr<KxCamera> camera, KX_ISP_IMAGE_PROPERTIES prop,
                                   int value);
KX_API int KxSetISPImageProcessingDefault(std::shared_ptr<KxCamera> camera);
KX_API int KxGetCurrentGain(std::shared_ptr<KxCamera> camera, uint8_t& gain);
KX_API int KxGetCurrentExposure(std::shared_ptr<KxCamera> camera, uint32_t& exposure);
KX_API int KxGetMaxFPS(std::shared_ptr<KxCamera> camera, uint8_t& fps);
KX_API int KxSetMaxFPS(std::shared_ptr<KxCamera> camera, uint8_t fps);
KX_API int KxGetThroughPut(std::shared_ptr<KxCamera> camera, uint16_t& value);
KX_API int KxSetThroughPut(std::shared_ptr<KxCamera> camera, uint16_t value);

// Timestamps, frame counter and the USB reset (maker cameras; the reset USB maker cameras only)
KX_API int KxGetTimestamp(std::shared_ptr<KxCamera> camera, float& seconds);
KX_API int KxResetTimestamp(std::shared_ptr<KxCamera> camera);
KX_API int KxGetFrameCount(std::shared_ptr<KxCamera> camera, uint8_t& count);
KX_API int KxResetFrameCount(std::shared_ptr<KxCamera> camera);
KX_API int KxResetUVC(std::shared_ptr<KxCamera> camera);

// IMU (maker cameras that carry one)
KX_API int KxEnableIMUMode(std::shared_ptr<KxCamera> camera, KX_IMU_MODE mode);
KX_API int KxRebootIMUMode(std::shared_ptr<KxCamera> camera, KX_IMU_MODE mode);
// Append x, y and z to `data`.
KX_API int KxGetIMUAccData(std::shared_ptr<KxCamera> camera, std::vector<float>& data,
                           KX_IMU_SELF_TEST_MODE mode);
KX_API int KxGetIMUGyrData(std::shared_ptr<KxCamera> camera, std::vector<float>& data,
                           KX_IMU_SELF_TEST_MODE mode);
KX_API int KxGetISPUData(std::shared_ptr<KxCamera> camera, KxImuIspu& data);
KX_API int KxGetIMUTemperature(std::shared_ptr<KxCamera> camera, float& temperature);
KX_API int KxGetIMUSensorTime(std::shared_ptr<KxCamera> camera, float& sensorTime);
KX_API int KxEnableIMUSelfTestMode(std::shared_ptr<KxCamera> camera, KX_IMU_SELF_TEST_MODE mode);
KX_API int KxGetIMUSelfTestData(std::shared_ptr<KxCamera> camera, IMUSelfTest& result);

// Registers (maker cameras). `address` is a 7-bit I2C address; `registerLength` the number of
// register-address bytes.
KX_API int KxGenericI2CRead(std::shared_ptr<KxCamera> camera, uint8_t address,
                            uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* data);
KX_API int KxGenericI2CWrite(std::shared_ptr<KxCamera> camera, uint8_t address,
                             uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* data);
KX_API int KxAP1302I2CRead(std::shared_ptr<KxCamera> camera, uint16_t reg, uint16_t& value);
KX_API int KxAP1302I2CWrite(std::shared_ptr<KxCamera> camera, uint16_t reg, uint16_t value);
KX_API int KxAP1302SensorRegisterRead(std::shared_ptr<KxCamera> camera, uint16_t sensorSid,
                                      uint16_t sensorReg, uint16_t& value);
KX_API int KxAP1302SensorRegisterWrite(std::shared_ptr<KxCamera> camera, uint16_t sensorSid,
                                       uint16_t sensorReg, uint16_t value);

// Sensor (maker cameras)
KX_API int KxGetSensorUniqueID(std::shared_ptr<KxCamera> camera, std::string& uid);
// Writes the sensor binary configuration file at `path`.
KX_API int KxExportSensorConfig(std::shared_ptr<KxCamera> camera, std::string path);
KX_API int KxGetSensorFormat(std::shared_ptr<KxCamera> camera, int& width, int& height,
                             std::string& format);
KX_API int KxGetSensorWorkMode(std::shared_ptr<KxCamera> camera, KX_SENSOR_MODE& mode);
KX_API int KxWriteIntrinsicsFromBinary(std::shared_ptr<KxCamera> camera, std::string path);
KX_API int KxWriteIntrinsics(std::shared_ptr<KxCamera> camera, KxIntrinsics intrinsics);
KX_API int KxGetIntrinsics(std::shared_ptr<KxCamera> camera, KxIntrinsics& intrinsics);

// Profiles (maker cameras only)
// Checks `profile`, the JSON text of a camera profile (not a file name), against the profile
// schema and makes it the camera's profile; a refused text leaves the previous profile in force.
KX_API int KxLoadProfileConfig(std::shared_ptr<KxCamera> camera, std::string profile);
// Sets the first of the camera's formats that matches the profile's width, height and pixel
// format.
KX_API int KxActivateProfileStreaming(std::shared_ptr<KxCamera> camera);
// Applies the profile's UVC or ISP controls, as its "ControlMode" chooses.
KX_API int KxActivateProfileImageProcessing(std::shared_ptr<KxCamera> camera);
// The profile stored on the camera, as the JSON text of a camera profile.
KX_API int KxGetOSPProfileConfig(std::shared_ptr<KxCamera> camera, std::string& json);
// Whether the camera uses its stored profile: the stored byte as it is.
KX_API int KxGetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG& flag);
KX_API int KxSetOSPProfileFlag(std::shared_ptr<KxCamera> camera, KX_OSP_PROFILE_FLAG flag);
// Writes every ISP default, then sets the flag to ENABLED_AND_SAVE.
KX_API int KxResetOSPProfileConfig(std::shared_ptr<KxCamera> camera);

// Sensor configuration
// Decodes a sensor binary configuration file into a JSON camera-profile document; 0 or -1.
KX_API int KxDecodeSensorConfig(std::string binPath, std::string jsonPath);

// Media routes (MIPI boards)
KX_API int KxResetActiveRoutes();
// The routes of a YAML route file; empty on failure.
KX_API std::shared_ptr<KxRoute> KxLoadRouteYaml(const std::string& path);
KX_API int KxActivateYamlRoutes(std::shared_ptr<KxRoute> route);

// FX3 discovery: pairs of display name and USB location of the Cypress devices that can take
// USB-bridge firmware; replaces the caller's list and returns its size.
KX_API int KxDiscoverFX3Devices(std::vector<std::pair<std::string, std::string>>& devices);

// Firmware
// Read the boot-data header out of a firmware file. The pointer receives a new zero-filled record
// once the file is open, and keeps what was read even on failure; 0 when a header of the right
// version was found. The version-3 reader accepts an AP1302 boot-data image (header first) and
// an MCU firmware image (header at the start of its boot-data section).
KX_API int KxGetBootdataHeaderV2FromFile(std::string binPath, std::unique_ptr<KxHeaderV2>& header);
KX_API int KxGetBootdataHeaderV3FromFile(std::string binPath, std::unique_ptr<KxHeaderV3>& header);

// Camera firmware. These need one of the maker's cameras (KxIsKestroCamera); any other camera is
// refused with -1. Operations a camera family does not have answer -1.
// The firmware version text of the camera's MCU.
KX_API int KxGetZEPSFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version);
KX_API int KxGetMCUType(std::shared_ptr<KxCamera> camera, KX_MCU_TYPE& type);
// The version byte (0-255) of the boot-data header stored on the camera; -1 on failure.
KX_API int KxGetHeaderVersion(std::shared_ptr<KxCamera> camera);
// The boot-data header stored on the camera. An empty pointer first receives a zero-filled
// record (also when the read then fails); a record already there is filled in place.
KX_API int KxGetBootdataHeaderV2(std::shared_ptr<KxCamera> camera,
                                 std::unique_ptr<KxHeaderV2>& header);
KX_API int KxGetBootdataHeaderV3(std::shared_ptr<KxCamera> camera,
                                 std::unique_ptr<KxHeaderV3>& header);
// The sensor firmware version built from the camera's boot-data header: "05.12.03" from a
// version-2 header, "24.07.01.00" from a version-3 one. -1 with `version` untouched when no
// text could be built, a header of another version included.
KX_API int KxGetSensorFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version);
// Upgrades the camera's MCU or ISP firmware from an image file; a KX_UPGRADE_RESULT value (also
// -11 when an NXP MCU does not start its application). `progress` receives percentages.
KX_API int KxUpgradeSensorFW(std::shared_ptr<KxCamera> camera, std::string binPath,
                             std::function<void(int)> progress);
// Writes the product-information section of a firmware image file to the camera.
KX_API int KxFlashProductInfo(std::shared_ptr<KxCamera> camera, std::string binPath);
KX_API int KxFlashEraseAllUnsecure(std::shared_ptr<KxCamera> camera);
// Upgrades the MCU firmware of a MIPI camera over its I2C bus alone, without its video path. The
// bus and MCU address come from the sub-device `subdevPath` when one is given (its bus must be
// `inputBus`), else from `inputBus` and `slaveId` (0 to 255). `hookCommand` is a program with its
// arguments (run without a shell, I2C_BUS naming the bus) that switches the MCU into its
// bootloader when the sub-device cannot. A KX_UPGRADE_RESULT value: -2 for an image file that
// cannot be opened, -1 for a bus or address that cannot be worked out.
KX_API int KxUpgradeSensorFWByI2C(uint8_t inputBus, const std::string& subdevPath,
                                  const std::string& binPath, std::function<void(int)> progress,
                                  const std::string& hookCommand, int slaveId);
// Identifies the camera's product: its name (such as "ZEPS-AR0234") and colour type ("C" or "M").
KX_API int KxCheckProduct(std::shared_ptr<KxCamera> camera, std::string& productName,
                          std::string& colorType);
// The maker's USB cameras only: the USB bridge's firmware version, and the switch of the bridge
// into its boot loader for a USB-bridge upgrade.
KX_API int KxGetUSBFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version);
KX_API int KxGotoUSBProgramMode(std::shared_ptr<KxCamera> camera);
// Deprecated name of KxGotoUSBProgramMode.
KX_API int KxGotoFX3ProgramMode(std::shared_ptr<KxCamera> camera);

// USB-bridge firmware. `progress` receives percentages (0 to 100) on the caller's thread; an empty
// one is not called. 0 on success, a negative code on failure.
// Writes an FX3 image to the RAM, boot EEPROM or SPI flash of every FX3 bridge on the bus (boot
// loader, flash programmer or SD3 boot device named in /etc/cyusb.conf); the code of the first
// failure is returned.
KX_API int KxUpgradeFX3FW(KX_FX3_FW_TARGET target, std::string binPath,
                          std::function<void(int)> progress);
// The same for the one device at position `index` of KxDiscoverFX3Devices; -1 for an index out of
// range, -19 when that device cannot take the image.
KX_API int KxUpgradeFX3FWByIndex(int index, KX_FX3_FW_TARGET target, std::string binPath,
                                 std::function<void(int)> progress);
// Writes an FX20 combined image (FPGA bitstream and bridge firmware); 0 or -1.
KX_API int KxUpgradeFX20FW(std::string binPath, std::function<void(int)> progress);
// Chooses by the file's first bytes: an FX20 combined image or Intel HEX FX20 firmware goes to the
// FX20 bridge (the target is ignored), anything else is an FX3 image for `target`.
KX_API int KxUpgradeUSBFirmware(KX_FX3_FW_TARGET target, std::string binPath,
                                std::function<void(int)> progress);
// For an open maker USB camera: switches its bridge into the boot loader, waits for the boot
// loader on the camera's USB port (about 2 s at most) and writes the FX3 image to it.
KX_API int KxUpgradeUSBFirmwareWithProgramMode(std::shared_ptr<KxCamera> camera,
                                               KX_FX3_FW_TARGET target, std::string binPath,
                                               std::function<void(int)> progress);
