#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
// accident. Tests that want configuration build it in their world.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    sim::TempDir cwd("kx-test-cwd");
    if (::chdir(cwd.Path().c_str()) != 0) {
        return 2;
    }
    ::unsetenv("KESTROSDK_CONFIG_PATH");
    return RUN_ALL_TESTS();
}
