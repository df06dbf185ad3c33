#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sim/TempDir.h"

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
