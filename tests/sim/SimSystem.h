#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/SystemCalls.h"
#include "sim/TempDir.h"

namespace sim {

// A simulated device behind a node path. Answers ioctls the way the kernel driver would; the
// default answers ENOTTY like a node that does not know the request.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    virtual int Ioctl(unsigned long request, void* argument);
    virtual ssize_t Read(void* buffer, size_t size);
    virtual ssize_t Write(const void* buffer, size_t size);
    // The same call through one open file (its descriptor), for devices that keep state per open
    // file as the kernel keeps it per file handle. The default forwards to Ioctl.
    virtual int FileIoctl(int file, unsigned long request, void* argument);
    // The open file `file` was closed; its descriptor may name another file from now on.
    virtual void FileClosed(int file);
};

// The simulated system behind the system-call seam: a private root folder for the files the
// library reads as files (/sys, /proc, /dev, /etc, /usr/share/kestrosdk) and a table of device
// nodes. Installs itself for its lifetime, then restores the root that was in use before.
class SimSystem final : public SystemCalls {
public:
    SimSystem();
    ~SimSystem() override;
    SimSystem(const SimSystem&) = delete;
    SimSystem& operator=(const SimSystem&) = delete;

    // The folder that stands for "/".
    const std::string& Root() const { return root_.Path(); }
    // Root() + absolute path.
    std::string HostPath(const std::string& absolutePath) const;

    // World building: files, folders and links under the root.
    void WriteFile(const std::string& absolutePath, const std::string& content);
    void MakeDirectory(const std::string& absolutePath);
    void MakeSymlink(const std::string& absolutePath, const std::string& target);

    // Adds a character device at `path` (also listed as a file in its folder) with a device
    // number; the device is shared with the caller so tests can inspect it. Open and Stat reach
    // it through links too.
    void AddDevice(const std::string& path, std::shared_ptr<SimDevice> device, dev_t number);
    void RemoveDevice(const std::string& path);
    // The device `path` names (through links), or null; for the world's own elements, which
    // read a node without the library's opens and descriptors counting them.
    std::shared_ptr<SimDevice> DeviceAt(const std::string& path) const;

    // Faults: the next and every later Open of `path` fails with `error` (0 clears it); an ioctl
    // `request` on `path` fails with `error` (0 clears it).
    void SetOpenError(const std::string& path, int error);
    void SetIoctlError(const std::string& path, unsigned long request, int error);
    // A Stat of `path` runs `fault` first, which may throw what a broken system layer would (an
    // empty function clears it).
    void SetStatFault(const std::string& path, std::function<void()> fault);

    // Descriptors of simulated devices that are open now.
    std::size_t OpenDeviceDescriptors() const;
    // How often `path` was opened.
    int OpenCount(const std::string& path) const;
    // The most descriptors of the node `path` that were open at the same time.
    int MostOpenAtOnce(const std::string& path) const;
    // The flags of every Open of `path` so far, in order, as the library passed them.
    std::vector<int> OpenFlags(const std::string& path) const;

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* buffer, size_t size) override;
    int Stat(const std::string& path, struct stat* result) override;
    int Lstat(const std::string& path, struct stat* result) override;

private:
    struct Node {
        std::shared_ptr<SimDevice> device;
        dev_t number = 0;
    };
    // The device node `path` names, through links; empty when it names none.
    std::string NodePath(const std::string& path) const;
    std::shared_ptr<SimDevice> DeviceForFd(int fd, std::string* path = nullptr) const;
    bool FillDeviceStat(const std::string& path, struct stat* result) const;

    TempDir root_;
    std::string previousRoot_;
    mutable std::mutex mutex_;
    std::map<std::string, Node> nodes_;
    std::map<int, std::string> openFds_;
    std::map<std::string, int> openErrors_;
    std::map<std::pair<std::string, unsigned long>, int> ioctlErrors_;
    std::map<std::string, std::function<void()>> statFaults_;
    std::map<std::string, int> openCounts_;
    std::map<std::string, int> mostOpen_;
    std::map<std::string, std::vector<int>> openFlags_;
};

// For the few tests that check the library against the machine it runs on: the real root for
// the guard's lifetime (test processes otherwise resolve system paths under an empty root of
// their own), then the root that was in use before.
class MachineRoot {
public:
    MachineRoot();
    ~MachineRoot();
    MachineRoot(const MachineRoot&) = delete;
    MachineRoot& operator=(const MachineRoot&) = delete;

private:
    std::string previousRoot_;
};

}  // namespace sim
