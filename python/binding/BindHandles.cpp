#include "PyKestroSDKRegistration.h"

#include <memory>

#include "core/KxCamera.h"
#include "platform/linux/KxRoute.h"

namespace pykx {

void BindKxStringList(py::module_& module) {
    py::bind_vector<std::vector<std::string>>(module, "KxStringList");
}

// The handles share ownership with the library's std::shared_ptr and have no constructor:
// instances come only from the functions that create cameras and route sets.
void BindKxCamera(py::module_& module) {
    py::class_<KxCamera, std::shared_ptr<KxCamera>>(module, "KxCamera");
}

void BindKxRoute(py::module_& module) {
    py::class_<KxRoute, std::shared_ptr<KxRoute>>(module, "KxRoute");
}

}  // namespace pykx
