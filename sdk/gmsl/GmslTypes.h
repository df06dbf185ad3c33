#pragma once

#include <cstdint>
#include <string>

// A deserializer link: the numbering the chips use for their links A to D.
enum class LinkId : int {
    A = 0,
    B = 1,
    C = 2,
    D = 3,
};

// The parameters of one amplitude sweep, in millivolts and seconds.
struct AlgoParams {
    LinkId link = LinkId::A;
    int32_t startMv = 0;
    int32_t stopMv = 0;
    int32_t stepMv = 0;
    int32_t dwellSeconds = 0;
};

// "A" to "D"; "unknown" for a value outside the four links, as the sweep messages write it.
std::string LinkText(LinkId link);
