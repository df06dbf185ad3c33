/*
 * Enumerates V4L2 capture devices in two passes over /dev/. The first pass keeps videoN names that
 * are not skipped and whose capabilities include single- or multi-planar capture, then sorts those
 * paths with naturalCompare. The second pass reopens each node to read its card, bus info and
 * driver, falling back to the media-controller ioctl, and groups the nodes by bus info in a
 * std::map. Each helper opens, queries and closes its node itself.
 */
#include "platform/linux/V4L2Devices.h"

#include <fcntl.h>
#include <linux/media.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <string_view>
#include <stdexcept>

#include "core/KxLogger.h"
#include "platform/linux/KernelText.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"

namespace v4l2::devices {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "video" followed by one or more decimal digits, and nothing else.
bool IsVideoNodeName(std::string_view name) {
    constexpr std::string_view kPrefix = "video";
    // The size test rejects a bare "video"; the digit test rejects names such as "video0a".
    return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
           std::all_of(name.begin() + kPrefix.size(), name.end(), IsDigit);
}

constexpr uint32_t kCaptureMask = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE;

struct NodeIdentity {
    std::string card;
    std::string busInfo;
    std::string driver;
};

// A kernel text field: up to its terminating zero, never past the array (see KernelText.h).
template <std::size_t N>
std::string FieldText(const __u8 (&field)[N], std::size_t limit = N) {
    return KernelFieldText(reinterpret_cast<const char*>(field), std::min(limit, N));
}
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return KernelFieldText(field, N);
}

// The capabilities of the node itself rather than of the whole device, when the driver tells.
uint32_t EffectiveCaps(const v4l2_capability& caps) {
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, so a node that does
    // not capture itself is not counted just because its device can.
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

bool IsCaptureNode(SystemCalls& calls, const std::string& path) {
    UniqueFd fd(calls.Open(path, O_RDWR));
    if (!fd) {
        return false;
    }
    v4l2_capability caps{};
    return calls.Ioctl(fd.Get(), VIDIOC_QUERYCAP, &caps) == 0 &&
           (EffectiveCaps(caps) & kCaptureMask) != 0;
}

// Reads the identity of a node kept by the first pass; false when the node is to be left out.
bool ReadIdentity(SystemCalls& calls, const std::string& path, NodeIdentity& identity) {
    UniqueFd fd(calls.Open(path, O_RDWR));
    if (!fd) {
        return false;
    }
    v4l2_capability caps{};
    if (calls.Ioctl(fd.Get(), VIDIOC_QUERYCAP, &caps) == 0) {
        if ((EffectiveCaps(caps) & kCaptureMask) == 0) {
            return false;
        }
        // Capped at 15 bytes, so the stored driver name never exceeds 15 characters even without a
        // terminating zero.
        identity.driver = FieldText(caps.driver, 15);
        identity.card = FieldText(caps.card);
        identity.busInfo = FieldText(caps.bus_info);
        return true;
    }
    // When QUERYCAP fails, the media-controller query is tried. If that fails too, true is
    // returned with an empty identity, and the caller drops the node for its empty bus info.
    media_device_info media{};
    if (calls.Ioctl(fd.Get(), MEDIA_IOC_DEVICE_INFO, &media) == 0) {
        std::string driver = FieldText(media.driver);
        std::string busInfo = FieldText(media.bus_info);
        std::string model = FieldText(media.model);
        // An empty bus info becomes "platform:" plus the driver name, and an empty model falls
        // back to the driver name. Both grouping fields are therefore filled whenever the driver
        // name is.
        identity.busInfo = busInfo.empty() ? "platform:" + driver : busInfo;
        identity.card = model.empty() ? driver : model;
        // The media driver's name stands in for the V4L2 one, so a UVC device still counts as UVC.
        identity.driver = driver;
    }
    return true;
}

// Compares two digit runs by their numeric value without converting them, so no run is too
// long to compare.
int CompareDigitRuns(std::string_view a, std::string_view b) {
    // An all-zero run becomes empty, so "0" and "00" compare equal. "007" against "10" becomes "7"
    // against "10" and comes first because it is shorter.
    auto stripZeros = [](std::string_view run) {
        std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : run.substr(first);
    };
    a = stripZeros(a);
    b = stripZeros(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

}  // namespace

bool naturalCompare(const std::string& a, const std::string& b) {
    if (a.empty()) {
        // An empty `a` sorts before any non-empty `b` and ties with another empty string.
        return a.size() < b.size();
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (!IsDigit(a[i]) || !IsDigit(b[j])) {
            if (a[i] != b[j]) {
                // Non-digit characters compare as signed char, so bytes at or above 0x80 sort
                // before ASCII ones.
                return static_cast<signed char>(a[i]) < static_cast<signed char>(b[j]);
            }
            ++i;
            ++j;
            continue;
        }
        std::size_t endA = i;
        while (endA < a.size() && IsDigit(a[endA])) {
            ++endA;
        }
        std::size_t endB = j;
        while (endB < b.size() && IsDigit(b[endB])) {
            ++endB;
        }
        // Example: "video2" against "video10" reaches the runs "2" and "10"; the shorter run is
        // the smaller number, so video2 comes first.
        int order = CompareDigitRuns(std::string_view(a).substr(i, endA - i),
                                     std::string_view(b).substr(j, endB - j));
        if (order != 0) {
            return order < 0;
        }
        i = endA;
        j = endB;
    }
    return a.size() < b.size();
}

void list(std::vector<DEVICE_INFO>& out, std::set<std::string> skip) {
    try {
        SystemCalls& calls = SystemCalls::Current();
        std::vector<std::string> names;
        if (calls.ListDirectory("/dev/", names) != 0) {
            throw std::runtime_error("Cannot list /dev/ contents!");
        }

        std::vector<std::string> capturePaths;
        for (const std::string& name : names) {
            if (!IsVideoNodeName(name)) {
                continue;
            }
            std::string path = "/dev/" + name;
            // skip is checked first, so a skipped node is never opened.
            if (skip.count(path) == 0 && IsCaptureNode(calls, path)) {
                capturePaths.push_back(std::move(path));
            }
        }
        std::sort(capturePaths.begin(), capturePaths.end(), naturalCompare);

        std::map<std::string, DEVICE_INFO> groups;
        for (const std::string& path : capturePaths) {
            NodeIdentity identity;
            if (!ReadIdentity(calls, path, identity) || identity.busInfo.empty() ||
                identity.card.empty()) {
                continue;
            }
            // try_emplace creates a group only for a new bus info. Because paths arrive in natural
            // order, the first node of each bus supplies card and driver, and later nodes only add
            // their paths.
            auto [group, created] = groups.try_emplace(identity.busInfo);
            if (created) {
                group->second.card = identity.card;
                group->second.bus_info = identity.busInfo;
                group->second.driver = identity.driver;
            }
            group->second.paths.push_back(path);
        }
        // Iterating the std::map yields the groups in ascending bus-info order.
        for (auto& [busInfo, group] : groups) {
            out.push_back(std::move(group));
        }
    } catch (const std::exception& error) {
        KxLogger::error("v4l2 device list error: {}", error.what());
    }
}

}  // namespace v4l2::devices
