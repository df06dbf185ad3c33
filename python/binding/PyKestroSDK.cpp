// Entry point of the extension module pyKestroSDK and the order in which everything is registered
// on it. The order matters: a type must be registered before the first function whose signature
// mentions it, so that generated docstrings name the Python class and not the C++ type.

#include "PyKestroSDKRegistration.h"

#include <exception>
#include <string>

#include "InterpreterExit.h"
#include "InterpreterVersion.h"

namespace pykx {
namespace {

constexpr const char* kCompiledFor =
    PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

void RegisterModule(py::module_& module) {
    BindKxStringList(module);
    BindLogLevel(module);
    BindCameraProductType(module);
    BindCaptureResult(module);
    BindCameraInterfaceType(module);
    BindUsbDeviceSpeed(module);
    BindKxFormat(module);
    BindImageFormat(module);
    BindKxHeaderV2(module);
    BindKxHeaderV3(module);
    BindUvcImageProperties(module);
    BindIspImageProperties(module);
    BindOspProfileFlag(module);
    BindFx3FirmwareTarget(module);
    BindSensorMode(module);
    BindUpgradeResult(module);
    BindImuMode(module);
    BindImuSelfTestMode(module);
    BindKxImuIspu(module);
    BindDistortionModel(module);
    BindKxIntrinsics(module);
    module.doc() = "Python bindings for KestroSDK";
    BindGreetingAndLogFunctions(module);
    BindKxCamera(module);
    BindCameraFunctions(module);
    BindKxRoute(module);
    BindRouteImuAndCalibrationFunctions(module);
}

// Set once the module is initialised. A single-phase module is initialised once per interpreter
// lifetime, so another initialisation comes from an interpreter started after that one was
// finalised. It is refused: the types pybind11 registered stay registered for the rest of the
// process, left over from an interpreter that is gone (NumPy is not made to be imported twice in
// a process either). A sub-interpreter is refused as well: pybind11 and the progress reports take
// the interpreter lock through PyGILState_Ensure, which serves the main interpreter only; in a
// sub-interpreter the import itself would wait for ever.
bool initialised = false;

const char* InitialisationRefusal() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        return "pyKestroSDK is imported by the main interpreter only, not by a sub-interpreter";
    }
    if (initialised) {
        return "pyKestroSDK is imported once per process: the interpreter that imported it has "
               "been finalized";
    }
    return nullptr;
}

}  // namespace
}  // namespace pykx

// Single-phase initialisation without per-module state. The module does not declare that it can
// run without the global interpreter lock; its functions release the lock around the library and
// keep each camera to one thread at a time with a lock of their own.
extern "C" PYBIND11_EXPORT PyObject* PyInit_pyKestroSDK() {
    namespace py = pybind11;
    const std::string refusal = InterpreterVersionRefusal(pykx::kCompiledFor, Py_GetVersion());
    if (!refusal.empty()) {
        PyErr_SetString(PyExc_ImportError, refusal.c_str());
        return nullptr;
    }
    if (const char* refusal = pykx::InitialisationRefusal()) {
        PyErr_SetString(PyExc_ImportError, refusal);
        return nullptr;
    }
    py::detail::get_internals();

    static py::module_::module_def definition;
    py::module_ module;
    try {
        module = py::module_::create_extension_module("pyKestroSDK", nullptr, &definition);
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    }

    try {
        pykx::RegisterModule(module);
        pykx::WatchInterpreterExit();
        pykx::initialised = true;
        // create_extension_module hands out one reference more than the interpreter takes over;
        // `module` gives that one back when it goes out of scope.
        return module.ptr();
    } catch (py::error_already_set& error) {
        py::raise_from(error, PyExc_ImportError, "initialization failed");
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    }
}
