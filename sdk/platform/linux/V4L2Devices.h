#pragma once

#include <set>
#include <string>
#include <vector>

// The V4L2 capture devices of the machine, found on the video nodes under "/dev/".
namespace v4l2::devices {

// One device that owns one or more capture nodes; all of its nodes report the same bus info.
struct DEVICE_INFO {
    std::string card;                // card name of the device's first node
    std::string bus_info;            // the grouping key
    std::string driver;              // driver name of the first node (at most 15 characters)
    std::vector<std::string> paths;  // node paths in natural order
};

// Appends the capture devices, grouped by bus info, in ascending bus-info order. Nodes in `skip`
// are not opened. A failure is logged and leaves `out` unchanged.
void list(std::vector<DEVICE_INFO>& out, std::set<std::string> skip);

// Orders node paths so that digit runs compare as numbers: video2 before video10, and video1
// before video01.
bool naturalCompare(const std::string& a, const std::string& b);

}  // namespace v4l2::devices
