#include "platform/linux/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

void CloseQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& argv) {
    ChildProcessResult result;
    if (argv.empty()) {
        return result;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        CloseQuietly(pipeFds[0]);
        CloseQuietly(pipeFds[1]);
        return result;
    }
    // dup2 clears close-on-exec on the child's standard output only; both pipe ends themselves
    // stay close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    int spawnError = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    CloseQuietly(pipeFds[1]);
    if (spawnError != 0) {
        CloseQuietly(pipeFds[0]);
        return result;
    }
    result.started = true;

    char buffer[4096];
    for (;;) {
        ssize_t length = ::read(pipeFds[0], buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        // Keep draining past the limit so the child never blocks on a full pipe.
        std::size_t room = ChildProcessResult::kMaxOutput - result.output.size();
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(length)));
    }
    CloseQuietly(pipeFds[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) {
        result.exitedNormally = true;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}
