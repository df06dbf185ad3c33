#include "sim/ScopedConfig.h"

#include <fstream>
#include <stdexcept>

namespace sim {

ScopedConfig::ScopedConfig(const std::string& kxConfigText)
    : dir_("kx-config"), env_("KESTROSDK_CONFIG_PATH", dir_.Path()) {
    std::ofstream file(dir_ / "KxConfig.conf", std::ios::binary);
    file << kxConfigText;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + (dir_ / "KxConfig.conf"));
    }
}

}  // namespace sim
