#pragma once

// Every source of the binding includes this header first, so that all of them agree on which
// types cross as bound classes rather than as converted Python values.

#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

// A vector of strings crosses as a KxStringList object holding its own copy, never as a list.
PYBIND11_MAKE_OPAQUE(std::vector<std::string>)

namespace pykx {

namespace py = pybind11;

// Handles and the string list.
void BindKxStringList(py::module_& module);
void BindKxCamera(py::module_& module);
void BindKxRoute(py::module_& module);

// Enumerations; each also exports its members as module attributes.
void BindLogLevel(py::module_& module);
void BindCameraProductType(py::module_& module);
void BindCaptureResult(py::module_& module);
void BindCameraInterfaceType(py::module_& module);
void BindUsbDeviceSpeed(py::module_& module);
void BindImageFormat(py::module_& module);
void BindUvcImageProperties(py::module_& module);
void BindIspImageProperties(py::module_& module);
void BindOspProfileFlag(py::module_& module);
void BindFx3FirmwareTarget(py::module_& module);
void BindSensorMode(py::module_& module);
void BindUpgradeResult(py::module_& module);
void BindImuMode(py::module_& module);
void BindImuSelfTestMode(py::module_& module);
void BindDistortionModel(py::module_& module);

// Record classes.
void BindKxFormat(py::module_& module);
void BindKxHeaderV2(py::module_& module);
void BindKxHeaderV3(py::module_& module);
void BindKxImuIspu(py::module_& module);
void BindKxIntrinsics(py::module_& module);

// Module functions, by family.
void BindGreetingAndLogFunctions(py::module_& module);
// From discovery to sensor configuration.
void BindCameraFunctions(py::module_& module);
// Media routes, sensor mode, IMU and calibration.
void BindRouteImuAndCalibrationFunctions(py::module_& module);

}  // namespace pykx
