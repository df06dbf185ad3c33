#include "sim/TempDir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace sim {
namespace {

// The folders alive, where a signal handler can read them: no allocation, no lock. A slot is
// free (0), being changed (1) or holds a live folder (2).
constexpr int kSlots = 64;
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
Slot slots[kSlots];

int Register(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more folders than slots: this one is only removed by its destructor
}

void Unregister(int slot) {
    if (slot >= 0) {
        slots[slot].state.store(0);
    }
}

// Removes the folder at `path` (its buffer, PATH_MAX long, is used as the walk's own) with
// system calls only, as a signal handler may. Stops at the first entry it cannot remove.
void RemoveTree(char* path) {
    const size_t rootLength = strlen(path);
    size_t length = rootLength;
    for (;;) {
        const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            return;
        }
        bool descended = false;
        bool stuck = false;
        alignas(struct dirent64) char buffer[4096];
        ssize_t count;
        while (!descended && !stuck && (count = getdents64(dir, buffer, sizeof buffer)) > 0) {
            for (ssize_t offset = 0; offset < count;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                    continue;
                }
                if (entry->d_type != DT_DIR && unlinkat(dir, name, 0) == 0) {
                    continue;
                }
                if (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
                    continue;
                }
                const size_t nameLength = strlen(name);
                if ((errno != ENOTEMPTY && errno != EEXIST) ||
                    length + 1 + nameLength >= PATH_MAX) {
                    stuck = true;
                    break;
                }
                path[length] = '/';
                memcpy(path + length + 1, name, nameLength + 1);
                length += 1 + nameLength;
                descended = true;
                break;
            }
        }
        close(dir);
        if (stuck) {
            return;
        }
        if (descended) {
            continue;
        }
        if (rmdir(path) != 0 || length == rootLength) {
            return;
        }
        while (length > rootLength && path[length] != '/') {
            --length;
        }
        path[length] = '\0';
    }
}

struct sigaction previousActions[NSIG];

void OnTermination(int number, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousActions[number];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(number, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) {
        return;
    }
    if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(number);
        return;
    }
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 1)) {
            RemoveTree(slot.path);
        }
    }
    // The process ends of the signal as it would have: it is delivered again once this returns.
    sigaction(number, &previous, nullptr);
    raise(number);
    errno = savedErrno;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
    slot_ = Register(path_);
}

TempDir::~TempDir() {
    Unregister(slot_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::RemoveAllOnTermination() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int number : {SIGTERM, SIGHUP}) {
            struct sigaction previous {};
            if (sigaction(number, nullptr, &previous) != 0 ||
                (previous.sa_handler == SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0)) {
                continue;
            }
            previousActions[number] = previous;
            struct sigaction action {};
            action.sa_sigaction = OnTermination;
            // A handler called in turn keeps the interruption of system calls it chose.
            action.sa_flags = SA_SIGINFO | (previous.sa_flags & (SA_RESTART | SA_ONSTACK));
            sigemptyset(&action.sa_mask);
            sigaction(number, &action, nullptr);
        }
    });
}

}  // namespace sim
