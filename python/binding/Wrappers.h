#pragma once

// The wrappers in front of the library functions that hand their results back through reference
// parameters: each returns (status, out-values in parameter order), the out-values starting as
// zero, empty or zero-filled, so a failed call reads as zeros. They are exported for programs
// that embed the module.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KestroSDK.h"

#define PYKX_EXPORT __attribute__((visibility("default")))

using KxCameraHandle = std::shared_ptr<KxCamera>;

// One value.
PYKX_EXPORT std::tuple<int, KX_CAMERA_INTERFACE_TYPE> PyKxGetDeviceInterfaceType(
    KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, KX_CAMERA_PRODUCT_TYPE> PyKxGetDeviceProductType(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, KX_USB_DEVICE_SPEED> PyKxGetUSBDeviceSpeed(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, KX_OSP_PROFILE_FLAG> PyKxGetOSPProfileFlag(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, KX_SENSOR_MODE> PyKxGetSensorWorkMode(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint16_t> PyKxGetThroughPut(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint8_t> PyKxGetCurrentGain(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint8_t> PyKxGetMaxFPS(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint8_t> PyKxGetFrameCount(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint32_t> PyKxGetCurrentExposure(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, float> PyKxGetTimestamp(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, float> PyKxGetIMUTemperature(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, float> PyKxGetIMUSensorTime(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, uint16_t> PyKxAP1302I2CRead(KxCameraHandle camera, uint16_t reg);
PYKX_EXPORT std::tuple<int, uint16_t> PyKxAP1302SensorRegisterRead(KxCameraHandle camera,
                                                                   uint16_t sensorSid,
                                                                   uint16_t sensorReg);

// One text.
PYKX_EXPORT std::tuple<int, std::string> PyKxGetDeviceName(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetDevicePath(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetHardwareID(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetUSBFirmwareVersion(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetZEPSFirmwareVersion(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetSensorFirmwareVersion(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetSensorUniqueID(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string> PyKxGetOSPProfileConfig(KxCameraHandle camera);

// Control value and range. The ISP getters read every non-negative result as 0 and a negative one
// as -1 with all values 0.
PYKX_EXPORT std::tuple<int, long, int> PyKxGetUVCImageProcessing(KxCameraHandle camera,
                                                                 KX_UVC_IMAGE_PROPERTIES prop);
PYKX_EXPORT std::tuple<int, long, long, long, long> PyKxGetUVCImageProcessingRange(
    KxCameraHandle camera, KX_UVC_IMAGE_PROPERTIES prop);
PYKX_EXPORT std::tuple<int, int, int> PyKxGetISPImageProcessing(KxCameraHandle camera,
                                                                KX_ISP_IMAGE_PROPERTIES prop);
PYKX_EXPORT std::tuple<int, int, int, int, int> PyKxGetISPImageProcessingRange(
    KxCameraHandle camera, KX_ISP_IMAGE_PROPERTIES prop);

// Records. The headers come back whatever the status: zero-filled, or holding what was read.
PYKX_EXPORT std::tuple<int, KxImuIspu> PyKxGetISPUData(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, KxIntrinsics> PyKxGetIntrinsics(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::unique_ptr<KxHeaderV2>> PyKxGetBootdataHeaderV2(
    KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::unique_ptr<KxHeaderV3>> PyKxGetBootdataHeaderV3(
    KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::string, std::unique_ptr<KxHeaderV2>>
PyKxGetBootdataHeaderV2FromFile(std::string binPath);
PYKX_EXPORT std::tuple<int, std::string, std::unique_ptr<KxHeaderV3>>
PyKxGetBootdataHeaderV3FromFile(std::string binPath);

// Lists. Discovery's first element is the number of cameras (or -1).
PYKX_EXPORT std::tuple<int, std::vector<KxFormat>> PyKxGetFormatList(KxCameraHandle camera);
PYKX_EXPORT std::tuple<int, std::vector<std::string>> PyKxDiscoverCameraDevices();

// Generic I2C read: the first two bytes read, the first as the high byte.
PYKX_EXPORT std::tuple<int, uint16_t> PyKxGenericI2CRead(KxCameraHandle camera, uint8_t address,
                                                         uint8_t registerLength, uint16_t reg,
                                                         uint16_t length);
