/*
 * Runs a program found through PATH with posix_spawnp, optionally capturing its standard output
 * through a pipe and overriding environment entries, then waits and reports a start error, exit
 * code or signal. The order matters: the pipe is made first, the parent closes its write end right
 * after spawning, output is drained to end of file, and only then is the child waited for, so a
 * child filling the pipe never waits on a parent stuck in waitpid.
 */
#include "platform/linux/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

void CloseQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Our environment with `overrides` put in place of any inherited entry of the same name.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&text](const auto& item) {
                return text.size() > item.first.size() && text[item.first.size()] == '=' &&
                       text.compare(0, item.first.size(), item.first) == 0;
            });
        if (!replaced) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers borrow each string's buffer, so the strings must outlive their use; the trailing
// null ends the list as exec requires.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads until end of file or an error other than EINTR.
void DrainInto(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        // Keep draining past the limit so the child never blocks on a full pipe.
        std::size_t room = ChildProcessResult::kMaxOutput - output.size();
        output.append(buffer, std::min(room, static_cast<std::size_t>(length)));
    }
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options) {
    ChildProcessResult result;
    // An empty program name fails with ENOENT before anything is created.
    if (argv.empty() || argv[0].empty()) {
        result.startError = ENOENT;
        return result;
    }
    int pipeFds[2] = {-1, -1};
    // The pipe is close-on-exec so neither end leaks into this or any other child except through
    // the dup2 below.
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
        CloseQuietly(pipeFds[0]);
        CloseQuietly(pipeFds[1]);
        result.startError = error;
        return result;
    }
    if (options.captureOutput) {
        // dup2 clears close-on-exec on the child's standard output only.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    // Descriptors opened without close-on-exec (by the application or a library) stay ours too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    const std::vector<char*> args = Pointers(argv);
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
    // Without overrides the child inherits environ as it is; the override vectors live in this
    // scope until posix_spawnp has returned.
    char** childEnvironment = environ;
    if (!options.environment.empty()) {
        environment = ChildEnvironment(options.environment);
        environmentPointers = Pointers(environment);
        childEnvironment = environmentPointers.data();
    }

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close now, or the read in DrainInto would never see end of file.
    CloseQuietly(pipeFds[1]);
    if (spawnError != 0) {
        CloseQuietly(pipeFds[0]);
        result.startError = spawnError;
        return result;
    }
    result.started = true;
    if (options.captureOutput) {
        DrainInto(pipeFds[0], result.output);
        CloseQuietly(pipeFds[0]);
    }

    int status = 0;
    pid_t waited;
    // waitpid is retried on EINTR; any other failure leaves exitedNormally false and no signal
    // recorded.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid) {
        if (WIFEXITED(status)) {
            result.exitedNormally = true;
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}
