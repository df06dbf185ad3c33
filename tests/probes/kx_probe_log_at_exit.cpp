// Logs from an exit handler that runs after the library's own function-local statics have been
// destroyed (they were constructed after the handler was registered). Must exit cleanly.
#include <cstdio>
#include <cstdlib>

#include "KestroSDK.h"

namespace {
void LogAtExit() {
    HelloKestroSDK();
}
void Callback(KX_LOG_LEVEL, const char* line, void*) {
    std::fprintf(stderr, "callback: %s\n", line);
}
}  // namespace

int main(int argc, char** argv) {
    std::atexit(LogAtExit);
    KxSetLogCallback(Callback, nullptr);
    if (argc > 1 && KxSetLogFile(argv[1]) != 0) {
        return 3;
    }
    HelloKestroSDK();
    return 0;
}
