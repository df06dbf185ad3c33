#include "PyKestroSDKRegistration.h"

#include "KestroSDK.h"

namespace pykx {

void BindGreetingAndLogFunctions(py::module_& module) {
    module.def("HelloKestroSDK", &HelloKestroSDK,
               "A function that prints Hello KestroSDK and version");
    module.def("KxSetLogFile", &KxSetLogFile, "Set log file path");
    module.def("KxSetLogLevel", &KxSetLogLevel, "Set log level");
}

}  // namespace pykx
