#pragma once

#include <string>
#include <vector>

namespace sim {

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // standard output and standard error together
};

// Runs a program with an argument vector (no shell), waits for it and returns what it printed.
ProcessResult RunProcess(const std::vector<std::string>& argv);

}  // namespace sim
