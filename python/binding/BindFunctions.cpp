// The module functions, in the order they are registered. Library functions that return their
// results through reference parameters are bound through the wrappers; the others as they are.
// Every function releases the interpreter lock around the library (see LibraryCall.h). Every
// parameter that names a file or a folder takes a path as Python gives it (PathArguments.h).

#include "PyKestroSDKRegistration.h"

#include <functional>
#include <string>

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "ArrayWrappers.h"
#include "KestroSDK.h"
#include "LibraryCall.h"
#include "PathArguments.h"
#include "ProgressBridge.h"
#include "SystemText.h"
#include "Wrappers.h"
#include "core/KxCamera.h"
#include "platform/linux/KxRoute.h"

namespace pykx {
namespace {

template <auto Function>
constexpr auto Direct = &Unlocked<Function>::Call;

// A library function bound as it is, except that its text parameters, all of them paths, take
// paths (PathArguments.h).
template <auto Function>
struct WithPaths;

template <class Result, class... Args, Result (*Function)(Args...)>
struct WithPaths<Function> {
    static Result Call(typename BindingParameter<Args>::type... args) {
        return Unlocked<Function>::Call(PassOn(std::move(args))...);
    }
};

template <auto Function>
constexpr auto Paths = &WithPaths<Function>::Call;

// The header readers hand the caller's path back as the str it was given.
template <class Header,
          std::tuple<int, std::string, std::unique_ptr<Header>> (*Wrapper)(std::string)>
std::tuple<int, PathText, std::unique_ptr<Header>> HeaderFromFile(PathArgument path) {
    auto [status, returned, header] = Wrapper(std::move(path.bytes));
    return {status, PathText{std::move(returned)}, std::move(header)};
}

int GenericI2CWrite(std::shared_ptr<KxCamera> camera, uint8_t address, uint8_t registerLength,
                    uint32_t reg, uint16_t length, uint8_t data) {
    // The library writes `length` bytes from the buffer and takes no capacity; the call carries
    // one byte.
    if (length > 1) {
        throw py::value_error("KxGenericI2CWrite carries one data byte; length must be 0 or 1");
    }
    return CallLibrary(camera, [&] {
        return KxGenericI2CWrite(camera, address, registerLength, reg, length, &data);
    });
}

int UpgradeFX3FW(KX_FX3_FW_TARGET target, PathArgument path, std::function<void(int)> progress) {
    // None stays an empty callback, which the download tests and skips.
    ProgressBridge bridge(std::move(progress));
    const int result = CallLibrary(
        [&] { return KxUpgradeFX3FW(target, std::move(path.bytes), bridge.Callback()); });
    bridge.RaiseKeptError("KxUpgradeFX3FW returned " + std::to_string(result));
    return result;
}

KX_UPGRADE_RESULT UpgradeSensorFW(std::shared_ptr<KxCamera> camera, PathArgument path,
                                  std::function<void(int)> progress) {
    // Some camera families report progress without testing for a callback.
    if (!progress) {
        throw py::type_error("KxUpgradeSensorFW needs a progress callable, not None");
    }
    ProgressBridge bridge(std::move(progress));
    const int result = CallLibrary(camera, [&] {
        return KxUpgradeSensorFW(camera, std::move(path.bytes), bridge.Callback());
    });
    bridge.RaiseKeptError("KxUpgradeSensorFW returned " + std::to_string(result));
    return static_cast<KX_UPGRADE_RESULT>(result);
}

// The tuple wrappers hand texts out as the bytes the library gave; what reaches Python is
// decided here (see SystemText.h): one text the system reported, shown or handed back.
template <class Text, auto Wrapper>
std::tuple<int, Text> TextOut(std::shared_ptr<KxCamera> camera) {
    auto [status, text] = Wrapper(std::move(camera));
    return {status, Text{std::move(text)}};
}

// KxStringList decodes its elements strictly on every access, so they are made valid UTF-8
// before they go in: a name with bytes that are not UTF-8 shows them as U+FFFD.
std::tuple<int, std::vector<std::string>> DiscoverCameraDevices() {
    auto [count, names] = PyKxDiscoverCameraDevices();
    for (std::string& name : names) {
        name = ValidUtf8(name);
    }
    return {count, std::move(names)};
}

}  // namespace

void BindGreetingAndLogFunctions(py::module_& module) {
    module.def("HelloKestroSDK", Direct<&HelloKestroSDK>,
               "A function that prints Hello KestroSDK and version");
    module.def("KxSetLogFile", Paths<&KxSetLogFile>, "Set log file path");
    module.def("KxSetLogLevel", Direct<&KxSetLogLevel>, "Set log level");
}

void BindCameraFunctions(py::module_& module) {
    // Discovery and device information.
    module.def("KxDiscoverCameraDevices", &DiscoverCameraDevices,
               "Discover available camera devices");
    module.def("KxInitialCameraDevice", Direct<&KxInitialCameraDevice>,
               "Initialize camera device by index");
    module.def("KxOpen", Direct<&KxOpen>, "Open camera device");
    module.def("KxClose", Direct<&KxClose>, "Close camera device");
    module.def("KxIsKestroCamera", Direct<&KxIsKestroCamera>, "Check if camera is Kestro camera");
    module.def("KxGetDeviceName", &TextOut<DisplayText, &PyKxGetDeviceName>,
               "Get camera device name");
    module.def("KxGetDevicePath", &TextOut<PathText, &PyKxGetDevicePath>, "Get camera device path");
    module.def("KxGetDeviceInterfaceType", &PyKxGetDeviceInterfaceType,
               "Get camera device interface type");
    module.def("KxGetDeviceProductType", &PyKxGetDeviceProductType,
               "Get camera device product type");
    module.def("KxGetHardwareID", &TextOut<DisplayText, &PyKxGetHardwareID>,
               "Get camera hardware ID");
    module.def("KxGetUSBDeviceSpeed", &PyKxGetUSBDeviceSpeed, "Get USB device speed");

    // Formats and capture.
    module.def("KxGetFormatList", &PyKxGetFormatList, "Get supported format list");
    module.def("KxSetFormat", Direct<&KxSetFormat>, "Set camera format");
    module.def("KxStartStreaming", Direct<&KxStartStreaming>, "Start camera streaming");
    module.def("KxStopStreaming", Direct<&KxStopStreaming>, "Stop camera streaming");
    module.def("KxGetImage", &PyKxGetImage, "Get camera image");

    // USB reset and firmware versions.
    module.def("KxResetUVC", Direct<&KxResetUVC>, "UVC reset");
    module.def("KxGetUSBFirmwareVersion", &TextOut<DisplayText, &PyKxGetUSBFirmwareVersion>,
               "Get USB firmware version");
    module.def("KxGetZEPSFirmwareVersion", &TextOut<DisplayText, &PyKxGetZEPSFirmwareVersion>,
               "Get ZEPS firmware version");
    module.def("KxGetSensorFirmwareVersion", &TextOut<DisplayText, &PyKxGetSensorFirmwareVersion>,
               "Get Sensor firmware version");

    // Register access.
    module.def("KxGenericI2CRead", &PyKxGenericI2CRead, "Generic I2C read");
    module.def("KxGenericI2CWrite", &GenericI2CWrite, "Generic I2C write");
    module.def("KxAP1302I2CRead", &PyKxAP1302I2CRead, "AP1302 I2C read");
    module.def("KxAP1302I2CWrite", Direct<&KxAP1302I2CWrite>, "AP1302 I2C write");
    module.def("KxAP1302SensorRegisterRead", &PyKxAP1302SensorRegisterRead,
               "AP1302 sensor register read");
    module.def("KxAP1302SensorRegisterWrite", Direct<&KxAP1302SensorRegisterWrite>,
               "AP1302 sensor register write");
    module.def("KxGetSensorUniqueID", &TextOut<DisplayText, &PyKxGetSensorUniqueID>,
               "Get sensor unique ID");

    // Boot-data headers and firmware upgrade.
    module.def("KxGetHeaderVersion", Direct<&KxGetHeaderVersion>, "Get header version");
    module.def("KxGotoUSBProgramMode", Direct<&KxGotoUSBProgramMode>, "Go to USB program mode");
    module.def("KxUpgradeFX3FW", &UpgradeFX3FW, "Upgrade FX3 firmware");
    module.def("KxUpgradeSensorFW", &UpgradeSensorFW, "Upgrade sensor firmware");
    module.def("KxGetBootdataHeaderV2", &PyKxGetBootdataHeaderV2, "Get bootdata header v2");
    module.def("KxGetBootdataHeaderV3", &PyKxGetBootdataHeaderV3, "Get bootdata header v3");
    module.def("KxGetBootdataHeaderV2FromFile",
               &HeaderFromFile<KxHeaderV2, &PyKxGetBootdataHeaderV2FromFile>,
               "Get bootdata header v2 from file");
    module.def("KxGetBootdataHeaderV3FromFile",
               &HeaderFromFile<KxHeaderV3, &PyKxGetBootdataHeaderV3FromFile>,
               "Get bootdata header v3 from file");

    // Image-processing controls.
    module.def("KxSetUVCImageProcessing", Direct<&KxSetUVCImageProcessing>,
               "Set UVC image processing");
    module.def("KxGetUVCImageProcessing", &PyKxGetUVCImageProcessing, "Get UVC image processing");
    module.def("KxGetUVCImageProcessingRange", &PyKxGetUVCImageProcessingRange,
               "Get UVC image processing range");
    module.def("KxSetISPImageProcessing", Direct<&KxSetISPImageProcessing>,
               "Set ISP image processing");
    module.def("KxSetISPImageProcessingDefault", Direct<&KxSetISPImageProcessingDefault>,
               "Set ISP image processing to default");
    module.def("KxGetISPImageProcessing", &PyKxGetISPImageProcessing, "Get ISP image processing");
    module.def("KxGetISPImageProcessingRange", &PyKxGetISPImageProcessingRange,
               "Get ISP image processing range");
    module.def("KxGetCurrentGain", &PyKxGetCurrentGain, "Get current gain");
    module.def("KxGetCurrentExposure", &PyKxGetCurrentExposure, "Get current exposure");
    module.def("KxGetMaxFPS", &PyKxGetMaxFPS, "Get maximum FPS");
    module.def("KxSetMaxFPS", Direct<&KxSetMaxFPS>, "Set maximum FPS");
    module.def("KxGetThroughPut", &PyKxGetThroughPut, "Get throughput");
    module.def("KxSetThroughPut", Direct<&KxSetThroughPut>, "Set throughput");

    // Camera-stored profile and profile texts.
    module.def("KxGetOSPProfileFlag", &PyKxGetOSPProfileFlag, "Get OSP profile flag");
    module.def("KxSetOSPProfileFlag", Direct<&KxSetOSPProfileFlag>, "Set OSP profile flag");
    module.def("KxGetOSPProfileConfig", &TextOut<DisplayText, &PyKxGetOSPProfileConfig>,
               "Get OSP profile config");
    module.def("KxLoadProfileConfig", Direct<&KxLoadProfileConfig>, "Load profile config");
    module.def("KxActivateProfileStreaming", Direct<&KxActivateProfileStreaming>,
               "Activate profile streaming");
    module.def("KxActivateProfileImageProcessing", Direct<&KxActivateProfileImageProcessing>,
               "Activate profile image processing");

    // Timestamps and frame counter.
    module.def("KxGetTimestamp", &PyKxGetTimestamp, "Get Timestamp");
    module.def("KxResetTimestamp", Direct<&KxResetTimestamp>, "Reset Timestamp");
    module.def("KxGetFrameCount", &PyKxGetFrameCount, "Get Frame Count");
    module.def("KxResetFrameCount", Direct<&KxResetFrameCount>, "Reset Frame Count");

    // Sensor configuration.
    module.def("KxExportSensorConfig", Paths<&KxExportSensorConfig>,
               "Save sensor config to binary file");
    module.def("KxDecodeSensorConfig", Paths<&KxDecodeSensorConfig>,
               "Decode sensor binary file to json format");
}

void BindRouteImuAndCalibrationFunctions(py::module_& module) {
    // Media routes.
    module.def("KxResetActiveRoutes", Direct<&KxResetActiveRoutes>,
               "Reset active routes from media entities");
    module.def("KxLoadRouteYaml", Paths<&KxLoadRouteYaml>, "Load the routes from yaml file");
    module.def("KxActivateYamlRoutes", Direct<&KxActivateYamlRoutes>,
               "Activate the routes from yaml file");

    // Sensor mode and IMU.
    module.def("KxGetSensorWorkMode", &PyKxGetSensorWorkMode, "Get sensor work mode");
    module.def("KxEnableIMUMode", Direct<&KxEnableIMUMode>, "Enable IMU mode");
    module.def("KxRebootIMUMode", Direct<&KxRebootIMUMode>, "Reboot IMU mode");
    module.def("KxGetIMUAccData", &PyKxGetIMUAccData, "Get IMU Accelerometer data");
    module.def("KxGetIMUGyrData", &PyKxGetIMUGyrData, "Get IMU Gyroscope data");
    module.def("KxGetISPUData", &PyKxGetISPUData, "Get IMU ISPU data");
    module.def("KxGetIMUTemperature", &PyKxGetIMUTemperature, "Get IMU Temperature data");
    module.def("KxGetIMUSensorTime", &PyKxGetIMUSensorTime, "Get IMU Sensor timestamp");

    // Product information and calibration.
    module.def("KxFlashProductInfo", Paths<&KxFlashProductInfo>,
               "Flash product info from image file");
    module.def("KxWriteIntrinsics", Direct<&KxWriteIntrinsics>,
               "Write intrinsics calibration data to camera");
    module.def("KxGetIntrinsics", &PyKxGetIntrinsics,
               "Get intrinsics calibration data from camera");
}

}  // namespace pykx
