/*
 * Turns the library's out-parameter getters into functions that return tuples, with the library's
 * return first. Each wrapper fills default-initialised locals and calls the library through
 * CallLibrary. CallLibrary releases the interpreter lock and, when given a camera handle, also
 * holds that camera's lock for the call. OneValue serves getters that write one value, OneText the
 * text ones, and ReadHeader the boot-data headers read from a camera or a file. The rest write
 * several values or a buffer and are written out by hand.
 */
#include "Wrappers.h"

#include <algorithm>
#include <utility>

#include "LibraryCall.h"

using pykx::CallLibrary;

namespace {

// (status, value) from a library function that writes one value after the camera and `extra`.
template <class Value, class Library, class... Extra>
std::tuple<int, Value> OneValue(Library library, const KxCameraHandle& camera, Extra... extra) {
    // Value-initialised, so a call that writes nothing still returns zero, an empty text or an
    // empty list; the status is passed through unchanged.
    Value value{};
    // The extra arguments sit between the camera and the out-parameter:
    // OneValue<uint16_t>(&KxAP1302I2CRead, camera, reg) calls KxAP1302I2CRead(camera, reg, value).
    const int status = CallLibrary(camera, [&] { return library(camera, extra..., value); });
    return {status, std::move(value)};
}

template <class Library>
std::tuple<int, std::string> OneText(Library library, const KxCameraHandle& camera) {
    return OneValue<std::string>(library, camera);
}

// Reads a boot-data header into a heap object handed to the library as a unique_ptr; the source is
// either a camera handle or something else, such as a file path.
template <class Header, class Library, class Source>
std::tuple<int, std::unique_ptr<Header>> ReadHeader(Library library, const Source& source) {
    auto header = std::make_unique<Header>();
    int status = 0;
    // Only a camera-handle source takes the camera's lock; any other source is called with just
    // the interpreter lock released.
    if constexpr (std::is_same_v<Source, KxCameraHandle>) {
        status = CallLibrary(source, [&] { return library(source, header); });
    } else {
        status = CallLibrary([&] { return library(source, header); });
    }
    // The library may leave the pointer empty; a default header is put back, so the tuple always
    // holds a header and never null.
    if (!header) {
        header = std::make_unique<Header>();
    }
    return {status, std::move(header)};
}

}  // namespace

// Each getter below forwards to OneValue with the type the library writes and returns (status,
// value).
std::tuple<int, KX_CAMERA_INTERFACE_TYPE> PyKxGetDeviceInterfaceType(KxCameraHandle camera) {
    return OneValue<KX_CAMERA_INTERFACE_TYPE>(&KxGetDeviceInterfaceType, camera);
}
std::tuple<int, KX_CAMERA_PRODUCT_TYPE> PyKxGetDeviceProductType(KxCameraHandle camera) {
    return OneValue<KX_CAMERA_PRODUCT_TYPE>(&KxGetDeviceProductType, camera);
}
std::tuple<int, KX_USB_DEVICE_SPEED> PyKxGetUSBDeviceSpeed(KxCameraHandle camera) {
    return OneValue<KX_USB_DEVICE_SPEED>(&KxGetUSBDeviceSpeed, camera);
}
std::tuple<int, KX_OSP_PROFILE_FLAG> PyKxGetOSPProfileFlag(KxCameraHandle camera) {
    return OneValue<KX_OSP_PROFILE_FLAG>(&KxGetOSPProfileFlag, camera);
}
std::tuple<int, KX_SENSOR_MODE> PyKxGetSensorWorkMode(KxCameraHandle camera) {
    return OneValue<KX_SENSOR_MODE>(&KxGetSensorWorkMode, camera);
}
std::tuple<int, uint16_t> PyKxGetThroughPut(KxCameraHandle camera) {
    return OneValue<uint16_t>(&KxGetThroughPut, camera);
}
std::tuple<int, uint8_t> PyKxGetCurrentGain(KxCameraHandle camera) {
    return OneValue<uint8_t>(&KxGetCurrentGain, camera);
}
std::tuple<int, uint8_t> PyKxGetMaxFPS(KxCameraHandle camera) {
    return OneValue<uint8_t>(&KxGetMaxFPS, camera);
}
std::tuple<int, uint8_t> PyKxGetFrameCount(KxCameraHandle camera) {
    return OneValue<uint8_t>(&KxGetFrameCount, camera);
}
std::tuple<int, uint32_t> PyKxGetCurrentExposure(KxCameraHandle camera) {
    return OneValue<uint32_t>(&KxGetCurrentExposure, camera);
}
std::tuple<int, float> PyKxGetTimestamp(KxCameraHandle camera) {
    return OneValue<float>(&KxGetTimestamp, camera);
}
std::tuple<int, float> PyKxGetIMUTemperature(KxCameraHandle camera) {
    return OneValue<float>(&KxGetIMUTemperature, camera);
}
std::tuple<int, float> PyKxGetIMUSensorTime(KxCameraHandle camera) {
    return OneValue<float>(&KxGetIMUSensorTime, camera);
}
std::tuple<int, uint16_t> PyKxAP1302I2CRead(KxCameraHandle camera, uint16_t reg) {
    return OneValue<uint16_t>(&KxAP1302I2CRead, camera, reg);
}
std::tuple<int, uint16_t> PyKxAP1302SensorRegisterRead(KxCameraHandle camera, uint16_t sensorSid,
                                                       uint16_t sensorReg) {
    return OneValue<uint16_t>(&KxAP1302SensorRegisterRead, camera, sensorSid, sensorReg);
}

// The text getters return the library's bytes as they are, in a std::string; nothing is decoded
// here.
std::tuple<int, std::string> PyKxGetDeviceName(KxCameraHandle camera) {
    return OneText(&KxGetDeviceName, camera);
}
std::tuple<int, std::string> PyKxGetDevicePath(KxCameraHandle camera) {
    return OneText(&KxGetDevicePath, camera);
}
std::tuple<int, std::string> PyKxGetHardwareID(KxCameraHandle camera) {
    return OneText(&KxGetHardwareID, camera);
}
std::tuple<int, std::string> PyKxGetUSBFirmwareVersion(KxCameraHandle camera) {
    return OneText(&KxGetUSBFirmwareVersion, camera);
}
std::tuple<int, std::string> PyKxGetZEPSFirmwareVersion(KxCameraHandle camera) {
    return OneText(&KxGetZEPSFirmwareVersion, camera);
}
std::tuple<int, std::string> PyKxGetSensorFirmwareVersion(KxCameraHandle camera) {
    return OneText(&KxGetSensorFirmwareVersion, camera);
}
std::tuple<int, std::string> PyKxGetSensorUniqueID(KxCameraHandle camera) {
    return OneText(&KxGetSensorUniqueID, camera);
}
std::tuple<int, std::string> PyKxGetOSPProfileConfig(KxCameraHandle camera) {
    return OneText(&KxGetOSPProfileConfig, camera);
}

// Status, value and flag come back exactly as the library left them, even on failure, unlike the
// ISP getters below.
std::tuple<int, long, int> PyKxGetUVCImageProcessing(KxCameraHandle camera,
                                                     KX_UVC_IMAGE_PROPERTIES prop) {
    long value = 0;
    int flag = 0;
    const int status =
        CallLibrary(camera, [&] { return KxGetUVCImageProcessing(camera, prop, value, flag); });
    return {status, value, flag};
}

std::tuple<int, long, long, long, long> PyKxGetUVCImageProcessingRange(
    KxCameraHandle camera, KX_UVC_IMAGE_PROPERTIES prop) {
    long min = 0, max = 0, step = 0, defaultValue = 0;
    const int status = CallLibrary(camera, [&] {
        return KxGetUVCImageProcessingRange(camera, prop, min, max, step, defaultValue);
    });
    return {status, min, max, step, defaultValue};
}

std::tuple<int, int, int> PyKxGetISPImageProcessing(KxCameraHandle camera,
                                                    KX_ISP_IMAGE_PROPERTIES prop) {
    int value = 0;
    int flag = 0;
    const int status =
        CallLibrary(camera, [&] { return KxGetISPImageProcessing(camera, prop, value, flag); });
    // Any negative status becomes -1 with zeroed outputs, and any other status becomes 0: a
    // library return of -5 gives (-1, 0, 0), while one of 3 gives (0, value, flag).
    if (status < 0) {
        return {-1, 0, 0};
    }
    return {0, value, flag};
}

std::tuple<int, int, int, int, int> PyKxGetISPImageProcessingRange(KxCameraHandle camera,
                                                                   KX_ISP_IMAGE_PROPERTIES prop) {
    int min = 0, max = 0, step = 0, defaultValue = 0;
    const int status = CallLibrary(camera, [&] {
        return KxGetISPImageProcessingRange(camera, prop, min, max, step, defaultValue);
    });
    // Same rule as the ISP getter above: the caller sees only -1 or 0, and a failed call gives
    // all-zero range values.
    if (status < 0) {
        return {-1, 0, 0, 0, 0};
    }
    return {0, min, max, step, defaultValue};
}

std::tuple<int, KxImuIspu> PyKxGetISPUData(KxCameraHandle camera) {
    return OneValue<KxImuIspu>(&KxGetISPUData, camera);
}
std::tuple<int, KxIntrinsics> PyKxGetIntrinsics(KxCameraHandle camera) {
    return OneValue<KxIntrinsics>(&KxGetIntrinsics, camera);
}
// The header getters return a header that is never null, alongside the status, through ReadHeader
// with the camera lock held.
std::tuple<int, std::unique_ptr<KxHeaderV2>> PyKxGetBootdataHeaderV2(KxCameraHandle camera) {
    return ReadHeader<KxHeaderV2>(&KxGetBootdataHeaderV2, camera);
}
std::tuple<int, std::unique_ptr<KxHeaderV3>> PyKxGetBootdataHeaderV3(KxCameraHandle camera) {
    return ReadHeader<KxHeaderV3>(&KxGetBootdataHeaderV3, camera);
}

// ReadHeader reads the path without any camera lock, and the path is then returned unchanged as
// the tuple's middle element.
std::tuple<int, std::string, std::unique_ptr<KxHeaderV2>> PyKxGetBootdataHeaderV2FromFile(
    std::string binPath) {
    auto [status, header] = ReadHeader<KxHeaderV2>(&KxGetBootdataHeaderV2FromFile, binPath);
    return {status, std::move(binPath), std::move(header)};
}
std::tuple<int, std::string, std::unique_ptr<KxHeaderV3>> PyKxGetBootdataHeaderV3FromFile(
    std::string binPath) {
    auto [status, header] = ReadHeader<KxHeaderV3>(&KxGetBootdataHeaderV3FromFile, binPath);
    return {status, std::move(binPath), std::move(header)};
}

// The list starts empty and the library fills it in place.
std::tuple<int, std::vector<KxFormat>> PyKxGetFormatList(KxCameraHandle camera) {
    return OneValue<std::vector<KxFormat>>(&KxGetFormatList, camera);
}

// The first element is the library's return, here the discovered count; no camera lock is taken,
// since the call has no camera argument.
std::tuple<int, std::vector<std::string>> PyKxDiscoverCameraDevices() {
    std::vector<std::string> names;
    const int count = CallLibrary([&] { return KxDiscoverCameraDevices(names); });
    return {count, std::move(names)};
}

std::tuple<int, uint16_t> PyKxGenericI2CRead(KxCameraHandle camera, uint8_t address,
                                             uint8_t registerLength, uint16_t reg,
                                             uint16_t length) {
    // The library takes no capacity and writes `length` bytes, so the buffer holds at least
    // that many; the value is made of the first two.
    std::vector<uint8_t> buffer(std::max<std::size_t>(2, length), 0);
    const int status = CallLibrary(camera, [&] {
        return KxGenericI2CRead(camera, address, registerLength, reg, length, buffer.data());
    });
    // On a nonzero status the value is 0, whatever the buffer holds.
    if (status != 0) {
        return {status, 0};
    }
    // The first byte is the high one: bytes 0x12 and 0x34 give 0x1234. With length 1, only byte 0
    // is written and the zero padding fills byte 1, so 0xAB gives 0xAB00.
    return {status, static_cast<uint16_t>(buffer[0] << 8 | buffer[1])};
}
