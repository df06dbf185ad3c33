#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/ScopedEnv.h"
#include "sim/TempDir.h"

namespace sim {

// A hook program (a shell script named `name`) put first on PATH for the object's lifetime, as
// an application's bootloader hook would be installed. It records each run and then exits with
// the chosen status or ends itself with the chosen signal.
class RecordingHook {
public:
    struct Run {
        std::vector<std::string> arguments;  // after the program name
        std::string i2cBus;                  // $I2C_BUS, "<unset>" when not set
        int i2cBusEntries = 0;               // I2C_BUS entries in the environment it was given
        // What its descriptors above 2 refer to (the shell's own among them).
        std::vector<std::string> descriptors;
    };

    explicit RecordingHook(std::string name = "kx-bsl-hook");

    // The program's full path (for a command with '/').
    std::string Path() const;
    void SetExitCode(int code);
    // Ends every later run with this signal (0: exit normally).
    void SetSignal(int signal);
    std::vector<Run> Runs() const;

private:
    TempDir dir_;
    std::string name_;
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace sim
