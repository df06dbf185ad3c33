#pragma once

#include <string>

// Compares two dotted version texts by their first four parts, each taken as std::stoi reads it
// and kept to its low 8 bits: -1 when `a` is older than `b`, 0 when equal, 1 when newer. A text
// `a` of fewer than four parts counts as older than anything; missing parts of `b` count as 0.
// A part that is not a number raises std::invalid_argument, one beyond int std::out_of_range
// (both from std::stoi); nothing is logged.
int CompareVersions(const std::string& a, const std::string& b);
