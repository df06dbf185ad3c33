#pragma once

#include <array>
#include <string>
#include <unordered_map>
#include <variant>

#include "KestroSDK.h"

// Range, step, default, kind and interface scale of one ISP image property. All four values hold
// the alternative that `isDouble` names (1: double, 0: int).
struct ISPPropertyRange {
    std::variant<int, double> min;
    std::variant<int, double> max;
    std::variant<int, double> step;
    std::variant<int, double> defaultValue;
    int isDouble;
    // The interface integer is the stored value times `scale`.
    int scale;
};

// The tables are built when the library loads and never destroyed: a call may still read them on
// another thread while the program ends.

// One entry per ISP property 0..28; none for ISP_IMAGE_PROP_MAX.
extern const std::unordered_map<KX_ISP_IMAGE_PROPERTIES, ISPPropertyRange>& ISPRangesMap;

// The order in which the default writer walks ISPRangesMap. Fixed here so that it never depends
// on the hash map's iteration order: the eHDR ATM maximum first, the exposure mode last.
extern const std::array<KX_ISP_IMAGE_PROPERTIES, 29> ISPDefaultWriteOrder;

// Image-sensor chip identifier -> sensor name.
extern const std::unordered_map<unsigned short, std::string>& SensorProductMap;

// Sensor customer identifier -> "C" (colour) or "M" (monochrome).
extern const std::unordered_map<unsigned short, std::string>& CustomerColorMap;
