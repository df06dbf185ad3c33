/*
 * Finds an entity's pads by position or kernel id, finds the /dev name of a character device from
 * its major and minor numbers, and records a device node only when it can be read and written. It
 * also names entity types and reads a device's numbers from a path. All file-system queries go
 * through the SystemCalls object from Current().
 */
#include "platform/linux/MediaEntity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "platform/linux/MediaPad.h"
#include "platform/linux/SystemCalls.h"

namespace libCamera {

namespace {

// Link targets longer than this are not taken, as a fixed buffer of 4096 bytes would cut them.
constexpr size_t kMaxLinkTarget = 4095;

}  // namespace

// Linear scan returning the first pad with this index; null when none matches or the entity has no
// pads.
MediaPad* MediaEntity::getPadByIndex(unsigned index) const {
    for (MediaPad* pad : pads) {
        if (pad->index == index) {
            return pad;
        }
    }
    return nullptr;
}

MediaPad* MediaEntity::getPadById(unsigned id) const {
    for (MediaPad* pad : pads) {
        if (pad->id == id) {
            return pad;
        }
    }
    return nullptr;
}

std::string MediaEntity::getDeviceNodeName(unsigned wantedMajor, unsigned wantedMinor) {
    SystemCalls& calls = SystemCalls::Current();
    std::vector<std::string> entries;
    if (calls.ListDirectory("/dev", entries) != 0) {
        std::cerr << "Failed to open directory: " << std::strerror(errno) << std::endl;
        return {};
    }
    try {
        for (const std::string& entry : entries) {
            std::string name = entry;
            std::string path = "/dev/" + name;
            struct stat status {};
            // Lstat does not follow links, so only character devices and symbolic links pass;
            // directories, regular files and the like are skipped.
            if (calls.Lstat(path, &status) != 0 ||
                !(S_ISCHR(status.st_mode) || S_ISLNK(status.st_mode))) {
                continue;
            }
            if (S_ISLNK(status.st_mode)) {
                std::string target;
                // A link whose target cannot be read or is too long keeps its own name and path,
                // and Stat below still follows it, so a match then returns the link's name.
                if (calls.Readlink(path, target) == 0 && target.size() <= kMaxLinkTarget) {
                    name = target;
                    path = "/dev/" + name;
                }
            }
            // For example, an entry video0 whose device is 81:0 returns "video0" for (81, 0); the
            // first match in listing order wins.
            if (calls.Stat(path, &status) == 0 && S_ISCHR(status.st_mode) &&
                ::major(status.st_rdev) == wantedMajor && ::minor(status.st_rdev) == wantedMinor) {
                return name;
            }
        }
    } catch (const std::exception& error) {
        // An exception ends the search with a message and an empty result.
        std::cerr << "Exception while processing: " << error.what() << std::endl;
    }
    return {};
}

int MediaEntity::setDeviceNode(const std::string& path) {
    if (SystemCalls::Current().Access(path, R_OK | W_OK) != 0) {
        return -errno;
    }
    // On failure deviceNode keeps its earlier value.
    deviceNode = path;
    return 0;
}

std::string mediaEntityTypeToString(MediaEntity::Type type) {
    switch (type) {
        case MediaEntity::Type::Invalid:
            return "Invalid";
        case MediaEntity::Type::MediaEntity:
            return "MediaEntity";
        case MediaEntity::Type::V4L2Subdevice:
            return "V4L2Subdevice";
        case MediaEntity::Type::V4L2VideoDevice:
            return "V4L2VideoDevice";
    }
    return "Unknown";
}

int get_char_device(const char* path, unsigned* major, unsigned* minor) {
    struct stat status {};
    if (SystemCalls::Current().Stat(path, &status) != 0) {
        // Standard output is flushed first so its earlier output appears before perror's message
        // on standard error.
        std::cout.flush();
        std::perror(path);
        return -1;
    }
    if (!S_ISCHR(status.st_mode)) {
        std::fprintf(stderr, "%s: not a char device\n", path);
        std::fflush(stderr);
        return -1;
    }
    *major = ::major(status.st_rdev);
    *minor = ::minor(status.st_rdev);
    return 0;
}

}  // namespace libCamera
