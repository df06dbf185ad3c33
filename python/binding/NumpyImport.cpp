#include "NumpyImport.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace pykx {

void ImportNumpy() {
    namespace py = pybind11;
    static bool imported = false;  // guarded by the interpreter lock
    if (!imported) {
        py::module_::import("numpy.core.multiarray");
        py::detail::npy_api::get();
        imported = true;
    }
}

}  // namespace pykx
