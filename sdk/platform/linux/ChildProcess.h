#pragma once

#include <string>
#include <vector>

struct ChildProcessResult {
    bool started = false;  // false when the program could not be started
    int exitCode = -1;     // the exit status; -1 when the program did not exit normally
    // False when the status could not be collected: an application that ignores SIGCHLD has its
    // children reaped by the kernel, so waitpid fails although the program ran to its end.
    bool exitedNormally = false;
    std::string output;  // its standard output (at most kMaxOutput bytes are kept)

    static constexpr std::size_t kMaxOutput = 64 * 1024;
};

// Runs a program found on PATH with an argument vector (no shell, so no argument is ever
// interpreted), reads its standard output to the end and reaps it. The child inherits no
// descriptor of ours but its standard input, output and error.
ChildProcessResult RunChildProcess(const std::vector<std::string>& argv);
