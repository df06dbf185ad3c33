/*
 * Gives a test its own configuration folder with a KxConfig.conf in it, named by
 * KESTROSDK_CONFIG_PATH for as long as the object lives.
 */
#include "sim/ScopedConfig.h"

#include <fstream>
#include <stdexcept>

namespace sim {

// dir_ is declared before env_, so the folder exists before the variable names it.
ScopedConfig::ScopedConfig(const std::string& kxConfigText)
    : dir_("kx-config"), env_("KESTROSDK_CONFIG_PATH", dir_.Path()) {
    WriteFile("KxConfig.conf", kxConfigText);
}

void ScopedConfig::WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream file(dir_ / name, std::ios::binary | std::ios::trunc);
    file << text;
    // flush reports both a failed open and a failed write, so either one throws.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + (dir_ / name));
    }
}

}  // namespace sim
