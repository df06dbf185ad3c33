/*
 * Implements SystemCalls with direct libc calls, provides the switch between that implementation
 * and one a test installs, and holds the system root that relocates fixed paths. Every call that
 * takes a path passes it through SystemPath first, so one SetSystemRoot call moves opens, stats,
 * link reads, directory listings and access checks together, while calls on descriptors go
 * straight to libc. The installed implementation sits in an atomic pointer and the root in a
 * mutex-guarded string, both in objects that are never destroyed.
 */
#include "platform/linux/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// Null means libc; Install's release store pairs with Current's acquire load, so a reader sees a
// fully built implementation.
std::atomic<SystemCalls*> installedCalls{nullptr};

// Never destroyed, like everything a call may use: a thread can still be inside a call while the
// program ends and its static objects go.
struct Root {
    std::mutex mutex;
    std::string path;  // empty: the real root
};

Root& TheRoot() {
    static auto* root = new Root();
    return *root;
}

}  // namespace

int SystemCalls::Open(const std::string& path, int flags, mode_t mode) {
    // O_CLOEXEC keeps the descriptors out of programs the process executes.
    return ::open(SystemPath(path).c_str(), flags | O_CLOEXEC, mode);
}

int SystemCalls::Close(int fd) {
    return ::close(fd);
}

int SystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        // Restarted when a signal interrupts it; Read and Write are not.
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

ssize_t SystemCalls::Read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t SystemCalls::Write(int fd, const void* buffer, size_t size) {
    return ::write(fd, buffer, size);
}

int SystemCalls::Stat(const std::string& path, struct stat* result) {
    return ::stat(SystemPath(path).c_str(), result);
}

int SystemCalls::Lstat(const std::string& path, struct stat* result) {
    return ::lstat(SystemPath(path).c_str(), result);
}

int SystemCalls::Readlink(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    // readlink neither terminates the text nor reports truncation, so a result as long as the
    // buffer may be cut and is retried with a doubled buffer: a 300-byte target reads 256, then
    // 300 in a 512-byte buffer, and is trimmed to 300.
    for (;;) {
        ssize_t length = ::readlink(SystemPath(path).c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return -1;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            target = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int SystemCalls::ListDirectory(const std::string& path, std::vector<std::string>& names) {
    DIR* directory = ::opendir(SystemPath(path).c_str());
    if (directory == nullptr) {
        return -1;
    }
    // Cleared only after the open succeeds, so on failure the caller's list is untouched.
    names.clear();
    while (const dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(directory);
    return 0;
}

int SystemCalls::Access(const std::string& path, int mode) {
    return ::access(SystemPath(path).c_str(), mode);
}

SystemCalls& SystemCalls::Current() {
    // Never destroyed: camera handles a program still holds when it ends close their
    // descriptors from their destructors, which may run after this object would
    // otherwise be gone.
    static SystemCalls* const libc = new SystemCalls;
    SystemCalls* calls = installedCalls.load(std::memory_order_acquire);
    return calls ? *calls : *libc;
}

void SystemCalls::Install(SystemCalls* calls) {
    installedCalls.store(calls, std::memory_order_release);
}

std::string SystemPath(std::string_view absolutePath) {
    Root& root = TheRoot();
    std::lock_guard<std::mutex> lock(root.mutex);
    // Relative and empty paths pass unchanged; with root "/tmp/sys", "/dev/video0" becomes
    // "/tmp/sys/dev/video0".
    if (root.path.empty() || absolutePath.empty() || absolutePath.front() != '/') {
        return std::string(absolutePath);
    }
    return root.path + std::string(absolutePath);
}

void SetSystemRoot(const std::string& path) {
    Root& root = TheRoot();
    std::lock_guard<std::mutex> lock(root.mutex);
    root.path = path;
    // Trailing slashes are dropped so joining never doubles one; "/" becomes empty, the real root.
    while (!root.path.empty() && root.path.back() == '/') {
        root.path.pop_back();
    }
}

std::string SystemRoot() {
    Root& root = TheRoot();
    std::lock_guard<std::mutex> lock(root.mutex);
    return root.path;
}
