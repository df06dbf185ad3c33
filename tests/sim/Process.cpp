/*
 * Runs a program straight from an argument vector, without a shell, and collects its standard
 * output and standard error together through one pipe. With a limit, poll bounds each read by the
 * time left, and the child gets SIGKILL once the deadline passes. The child is always reaped with
 * waitpid, and its exit code or ending signal is recorded.
 */
#include "sim/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace sim {

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::optional<std::chrono::seconds> limit) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 copies on descriptors 1 and 2
    // don't carry that flag, so they survive the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH for args[0]. `argv` must not be empty.
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ProcessResult result;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv.front());
    }
    const auto deadline =
        std::chrono::steady_clock::now() + limit.value_or(std::chrono::seconds(0));
    char buffer[4096];
    for (;;) {
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{pipeFds[0], POLLIN, 0};
            const int ready =
                left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
            // On EINTR the loop retries, and the time left is worked out again.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                result.timedOut = true;
                ::kill(pid, SIGKILL);
                break;
            }
        }
        const ssize_t length = ::read(pipeFds[0], buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        // 0 means end of file; a read error other than EINTR also ends the loop.
        if (length <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(length));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // waitpid is retried on EINTR, so the child is always reaped. exitCode stays -1 when a signal
    // ended the child, including the SIGKILL sent on timeout.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace sim
