#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/ScopedEnv.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"

namespace sim {

// A "udevadm" script put first on PATH for the object's lifetime. It answers
// "info -q path -n /dev/videoN" with the node's device path from the sysfs tree of `system`
// (relative to /sys, as udev prints it) and records every invocation.
class FakeUdevadm {
public:
    struct Invocation {
        std::vector<std::string> arguments;
        // How many of the script's descriptors refer to its standard-output pipe: 1 unless a
        // descriptor of the parent leaked into it.
        int stdoutPipeDescriptors = 0;
    };

    explicit FakeUdevadm(const SimSystem& system);

    // A non-zero code makes every later call fail with that exit status and no output.
    void SetExitCode(int code);
    std::vector<Invocation> Invocations() const;

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

// PATH names only an empty folder for the object's lifetime, so no program can be found.
class EmptyPath {
public:
    EmptyPath();

private:
    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace sim
