/*
 * Runs the module's NumPy setup under the interpreter lock until one call gets through all of it.
 */
#include "NumpyImport.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "FrameArray.h"
#include "InterpreterExit.h"

namespace pykx {

void ImportNumpy() {
    namespace py = pybind11;
    static bool imported = false;  // guarded by the interpreter lock
    if (!imported) {
        const InterpreterWork work;
        py::module_::import("numpy.core.multiarray");
        py::detail::npy_api::get();
        ImportFrameArrayApi();
        // Set last, so a step that throws is tried again on the next call.
        imported = true;
    }
}

}  // namespace pykx
