#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace sim {

// Sends what the process writes to standard output to /dev/null for the object's lifetime: the
// console lines of threads that log without pause would only bury the output.
class QuietConsole {
public:
    QuietConsole() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int saved_;
};

}  // namespace sim
