#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ChildProcessOptions {
    // Read the child's standard output into the result; otherwise it writes to ours.
    bool captureOutput = true;
    // Variables set in the child's environment only (replacing an inherited value of the same
    // name); ours is never changed, so no other thread sees them.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildProcessResult {
    bool started = false;  // false when the program could not be started
    int startError = 0;    // why not: an errno value
    int exitCode = -1;     // the exit status; -1 when the program did not exit normally
    int signal = 0;        // the signal that ended it, 0 when it exited
    // False when the status could not be collected: an application that ignores SIGCHLD has its
    // children reaped by the kernel, so waitpid fails although the program ran to its end.
    bool exitedNormally = false;
    std::string output;  // its standard output when captured (at most kMaxOutput bytes)

    static constexpr std::size_t kMaxOutput = 64 * 1024;
};

// Runs a program with an argument vector (no shell, so no argument is ever interpreted); a first
// word without '/' is looked up in PATH. Waits for it and always reaps it. The child inherits no
// descriptor but its standard input, output and error, whatever else the process has open.
ChildProcessResult RunChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options = {});
