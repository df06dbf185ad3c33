/*
 * Implements the system-call layer for tests: while a SimSystem exists, it is installed as
 * SystemCalls and the system root points at its private folder. Open resolves a path to a
 * registered node, through links if needed, and hands out a real memfd descriptor that openFds_
 * maps to the node path; Ioctl, Read, Write and Close on that descriptor reach the device, while
 * every other path and descriptor goes to the base SystemCalls. Per-path counters, flags and
 * injected faults are kept alongside under one mutex. Construction sets the root before
 * installing, and destruction uninstalls before restoring the root.
 */
#include "sim/SimSystem.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/linux/CanonicalPath.h"

namespace sim {

namespace fs = std::filesystem;

// Syscall convention: -1 with errno; ENOTTY for an ioctl, EINVAL for reads and writes.
int SimDevice::Ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

ssize_t SimDevice::Read(void*, size_t) {
    errno = EINVAL;
    return -1;
}

ssize_t SimDevice::Write(const void*, size_t) {
    errno = EINVAL;
    return -1;
}

// Devices without per-file state see every descriptor the same.
int SimDevice::FileIoctl(int, unsigned long request, void* argument) {
    return Ioctl(request, argument);
}

void SimDevice::FileClosed(int) {}

// previousRoot_ is taken before SetSystemRoot below replaces it, so the destructor can put it
// back.
SimSystem::SimSystem() : root_("kx-sim-root"), previousRoot_(SystemRoot()) {
    for (const char* folder : {"/sys", "/proc", "/dev", "/etc", "/usr/share/kestrosdk"}) {
        MakeDirectory(folder);
    }
    SetSystemRoot(Root());
    // Installed only after the root exists and is set, so no call is routed here before the world
    // is ready.
    SystemCalls::Install(this);
}

// Uninstalling first stops new calls arriving; descriptors the library left open are closed
// without telling their devices.
SimSystem::~SimSystem() {
    SystemCalls::Install(nullptr);
    SetSystemRoot(previousRoot_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [fd, path] : openFds_) {
        ::close(fd);
    }
}

// Plain concatenation, so absolutePath needs its leading '/': "/dev/video0" becomes Root() +
// "/dev/video0".
std::string SimSystem::HostPath(const std::string& absolutePath) const {
    return Root() + absolutePath;
}

// Creates missing parent folders, truncates any old content, and throws if the stream failed.
void SimSystem::WriteFile(const std::string& absolutePath, const std::string& content) {
    fs::path host = HostPath(absolutePath);
    fs::create_directories(host.parent_path());
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        throw std::runtime_error("cannot write " + host.string());
    }
}

void SimSystem::MakeDirectory(const std::string& absolutePath) {
    fs::create_directories(HostPath(absolutePath));
}

void SimSystem::MakeSymlink(const std::string& absolutePath, const std::string& target) {
    fs::path host = HostPath(absolutePath);
    fs::create_directories(host.parent_path());
    // Removing first lets a link be pointed somewhere else; the target is stored as given.
    fs::remove(host);
    fs::create_symlink(target, host);
}

void SimSystem::AddDevice(const std::string& path, std::shared_ptr<SimDevice> device,
                          dev_t number) {
    // The empty file makes the node show up when its folder is listed; a second AddDevice on the
    // same path replaces the device.
    WriteFile(path, "");
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[path] = Node{std::move(device), number};
}

void SimSystem::RemoveDevice(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Descriptors already open on this path keep it in openFds_ but no longer find a device,
        // so their ioctls answer ENOTTY.
        nodes_.erase(path);
    }
    fs::remove(HostPath(path));
}

void SimSystem::SetOpenError(const std::string& path, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error == 0) {
        openErrors_.erase(path);
    } else {
        openErrors_[path] = error;
    }
}

// Matched against the resolved node path of the descriptor, so an error set on a link's path never
// applies.
void SimSystem::SetIoctlError(const std::string& path, unsigned long request, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error == 0) {
        ioctlErrors_.erase({path, request});
    } else {
        ioctlErrors_[{path, request}] = error;
    }
}

std::size_t SimSystem::OpenDeviceDescriptors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openFds_.size();
}

// Keyed by the path as passed to Open, counting failed and non-device opens too.
int SimSystem::OpenCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = openCounts_.find(path);
    return it == openCounts_.end() ? 0 : it->second;
}

// Keyed by the resolved node path, so opens through different links count together.
int SimSystem::MostOpenAtOnce(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mostOpen_.find(path);
    return it == mostOpen_.end() ? 0 : it->second;
}

std::string SimSystem::NodePath(const std::string& path) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nodes_.count(path) != 0) {
            return path;
        }
    }
    // Links such as /dev/v4l/by-path/... name a node the way the kernel's would.
    std::string resolved = WeaklyCanonicalPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is not held during resolution; the result is empty when the resolved path is no
    // node either.
    return nodes_.count(resolved) != 0 ? resolved : std::string();
}

// Touches no counters, since it goes through no Open.
std::shared_ptr<SimDevice> SimSystem::DeviceAt(const std::string& path) const {
    const std::string node = NodePath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = nodes_.find(node);
    return found == nodes_.end() ? nullptr : found->second.device;
}

std::vector<int> SimSystem::OpenFlags(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = openFlags_.find(path);
    return it == openFlags_.end() ? std::vector<int>{} : it->second;
}

int SimSystem::Open(const std::string& path, int flags, mode_t mode) {
    const std::string node = NodePath(path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the injected error is checked, so failing opens are counted and their
        // flags kept.
        openCounts_[path]++;
        openFlags_[path].push_back(flags);
        if (auto error = openErrors_.find(path); error != openErrors_.end()) {
            errno = error->second;
            return -1;
        }
        if (!node.empty() && nodes_.count(node) != 0) {
            // A real descriptor number keeps simulated and real descriptors from colliding.
            int fd = ::memfd_create("kx-sim-device", MFD_CLOEXEC);
            // memfd_create has left its errno in place.
            if (fd < 0) {
                return -1;
            }
            openFds_[fd] = node;
            int openNow = 0;
            for (const auto& open : openFds_) {
                openNow += open.second == node ? 1 : 0;
            }
            // Example: two descriptors open on one node, one closed, then another opened: the peak
            // stays 2.
            mostOpen_[node] = std::max(mostOpen_[node], openNow);
            return fd;
        }
    }
    // Paths naming no node reach the base system call outside the lock.
    return SystemCalls::Open(path, flags, mode);
}

int SimSystem::Close(int fd) {
    // The device is looked up before the descriptor entry is erased, and FileClosed runs after it,
    // outside the lock.
    std::shared_ptr<SimDevice> device = DeviceForFd(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.erase(fd);
    }
    if (device) {
        device->FileClosed(fd);
    }
    // Closes the real descriptor, whether it was simulated or not.
    return ::close(fd);
}

std::shared_ptr<SimDevice> SimSystem::DeviceForFd(int fd, std::string* path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = openFds_.find(fd);
    if (open == openFds_.end()) {
        return nullptr;
    }
    // A descriptor whose node was removed answers as no device.
    auto node = nodes_.find(open->second);
    if (node == nodes_.end()) {
        return nullptr;
    }
    if (path != nullptr) {
        *path = open->second;
    }
    return node->second.device;
}

int SimSystem::Ioctl(int fd, unsigned long request, void* argument) {
    std::string path;
    std::shared_ptr<SimDevice> device = DeviceForFd(fd, &path);
    if (!device) {
        errno = ENOTTY;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Injected errors are checked before the device sees the request, so it records nothing
        // for them.
        if (auto error = ioctlErrors_.find({path, request}); error != ioctlErrors_.end()) {
            errno = error->second;
            return -1;
        }
    }
    // The descriptor number is the device's file key.
    return device->FileIoctl(fd, request, argument);
}

ssize_t SimSystem::Read(int fd, void* buffer, size_t size) {
    if (std::shared_ptr<SimDevice> device = DeviceForFd(fd)) {
        return device->Read(buffer, size);
    }
    return SystemCalls::Read(fd, buffer, size);
}

ssize_t SimSystem::Write(int fd, const void* buffer, size_t size) {
    if (std::shared_ptr<SimDevice> device = DeviceForFd(fd)) {
        return device->Write(buffer, size);
    }
    return SystemCalls::Write(fd, buffer, size);
}

// Only an exact node path is answered: a character device with mode 0660 and the node's device
// number.
bool SimSystem::FillDeviceStat(const std::string& path, struct stat* result) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto node = nodes_.find(path);
    if (node == nodes_.end()) {
        return false;
    }
    *result = {};
    result->st_mode = S_IFCHR | 0660;
    result->st_rdev = node->second.number;
    return true;
}

void SimSystem::SetStatFault(const std::string& path, std::function<void()> fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault) {
        statFaults_[path] = std::move(fault);
    } else {
        statFaults_.erase(path);
    }
}

int SimSystem::Stat(const std::string& path, struct stat* result) {
    // The fault is copied out and run outside the lock, so it may throw or call back into this
    // object.
    std::function<void()> fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = statFaults_.find(path);
        if (found != statFaults_.end()) {
            fault = found->second;
        }
    }
    if (fault) {
        fault();
    }
    if (FillDeviceStat(path, result)) {
        return 0;
    }
    // The host would follow an absolute link out of the simulated root: resolve it here.
    const std::string resolved = WeaklyCanonicalPath(path);
    if (!resolved.empty() && FillDeviceStat(resolved, result)) {
        return 0;
    }
    // The base call gets the resolved path when there is one.
    return SystemCalls::Stat(resolved.empty() ? path : resolved, result);
}

int SimSystem::Lstat(const std::string& path, struct stat* result) {
    // Lstat does no resolution: only an exact node path is answered as a device, and every other
    // path, links included, goes to the base call.
    if (FillDeviceStat(path, result)) {
        return 0;
    }
    return SystemCalls::Lstat(path, result);
}

MachineRoot::MachineRoot() : previousRoot_(SystemRoot()) {
    // An empty root, restored by the destructor.
    SetSystemRoot("");
}

MachineRoot::~MachineRoot() {
    SetSystemRoot(previousRoot_);
}

}  // namespace sim
