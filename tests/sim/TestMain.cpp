#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/SystemCalls.h"
#include "sim/SimGStreamer.h"
#include "sim/TempDir.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GStreamer are not built with ThreadSanitizer: they hand memory and lazily created
// mutexes between their threads through atomics the sanitizer cannot see, and it then reports the
// allocations and frees they make through the C library as races. This flag stops reports for
// C-library calls made from uninstrumented libraries only; synchronisation stays tracked and
// every access of our own code (the callbacks GStreamer runs on its threads included) is still
// checked. TSAN_OPTIONS can still override it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

// Every test binary runs in an empty working directory of its own, with no configuration path
// inherited from the caller, so no test picks up a "config/" folder or a user's configuration by
// accident. The fixed system paths (/sys, /dev, /proc, /etc, /usr/share/kestrosdk) resolve under
// an empty root of its own too, outside a simulated system as well as after one ends: a test
// without a world never reads the machine's devices or the configuration an installed library
// left in /usr/share/kestrosdk. Tests that want configuration or devices build them in their world.
// GStreamer, whenever a test starts it, has none of the machine's device plugins either.
int main(int argc, char** argv) {
    sim::IsolateGStreamer();
    ::testing::InitGoogleTest(&argc, argv);
    sim::TempDir cwd("kx-test-cwd");
    if (::chdir(cwd.Path().c_str()) != 0) {
        return 2;
    }
    ::unsetenv("KESTROSDK_CONFIG_PATH");
    sim::TempDir root("kx-test-root");
    SetSystemRoot(root.Path());
    return RUN_ALL_TESTS();
}
