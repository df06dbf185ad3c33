#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The one door between the library and the operating system's device nodes and fixed system
// paths. Only code under platform/linux calls it for device nodes. The default implementation is
// libc; tests install a simulated system. Every call reports failure as -1 with errno set, like
// the libc call it stands for.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // Opens with O_CLOEXEC added to `flags`.
    virtual int Open(const std::string& path, int flags, mode_t mode = 0);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* argument);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* buffer, size_t size);
    virtual int Stat(const std::string& path, struct stat* result);
    virtual int Lstat(const std::string& path, struct stat* result);
    // The link's target text; -1 with errno when `path` is not a readable link.
    virtual int Readlink(const std::string& path, std::string& target);
    // The entry names of a directory without "." and "..", in no particular order.
    virtual int ListDirectory(const std::string& path, std::vector<std::string>& names);
    // Whether the process may use `path` as `mode` (R_OK, W_OK, X_OK, F_OK) says; 0 or -1.
    virtual int Access(const std::string& path, int mode);

    // The implementation in use: libc unless a test installed another.
    static SystemCalls& Current();
    // Installs an implementation (nullptr restores libc). The caller keeps ownership.
    static void Install(SystemCalls* calls);
};

// Resolves a fixed absolute system path ("/sys/...", "/dev/...", "/proc/...", "/etc/...",
// "/usr/share/kestrosdk/...") against the system root, which is "/" outside tests.
std::string SystemPath(std::string_view absolutePath);
// Sets the system root prefix; an empty text restores the real root.
void SetSystemRoot(const std::string& root);
// The system root prefix in use; empty for the real root.
std::string SystemRoot();
