#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ProcessResult {
    int exitCode = -1;      // -1 when the process did not exit normally
    int signal = 0;         // the signal that ended it, if any
    std::string output;     // standard output and standard error together
    bool timedOut = false;  // still running after the limit: ended with SIGKILL
};

// Runs a program with an argument vector (no shell), waits for it and returns what it printed.
// With a limit, a program still running after it (one that hangs) is killed; not a check of
// speed: the limit lies far beyond any normal run.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::optional<std::chrono::seconds> limit = std::nullopt);

}  // namespace sim
