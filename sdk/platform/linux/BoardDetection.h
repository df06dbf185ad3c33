#pragma once

#include <string>

// The board the library runs on, from the device tree's compatible property. Not the media
// platform kind of a camera's receiver: the board code names the board.
enum BoardCode : int {
    BOARD_UNKNOWN = 0,
    BOARD_IMX95 = 1,
    BOARD_IMX93 = 2,
    BOARD_IMX8MM = 3,
    BOARD_IMX8MP = 4,
    BOARD_IMX8MQ = 5,
    BOARD_RPI4 = 6,
    BOARD_RPI5 = 7,
    BOARD_BEAGLEY_AI = 8,
    BOARD_BEAGLEPLAY = 9,
};

// The board code, read afresh on every call; BOARD_UNKNOWN without a readable device tree.
int GetPlatform();
// The running kernel's release ("6.6.23-lts-next"); empty (and logged) when it cannot be read.
std::string GetKernelVersion();
// Whether the release's first two numbers are at least major.minor; false when the release does
// not begin with two numbers.
bool IsKernelVersionAtLeast(const std::string& version, int major, int minor);
