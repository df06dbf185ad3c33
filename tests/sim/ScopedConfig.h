#pragma once

#include <string>

#include "sim/ScopedEnv.h"
#include "sim/TempDir.h"

namespace sim {

// A "KxConfig.conf" of the test's own, in a fresh folder that KESTROSDK_CONFIG_PATH names for
// the helper's lifetime.
class ScopedConfig {
public:
    explicit ScopedConfig(const std::string& kxConfigText);

    const std::string& Folder() const { return dir_.Path(); }
    // Another configuration file of the folder ("KxExposure.yaml", say), replaced if present.
    void WriteFile(const std::string& name, const std::string& text) const;

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace sim
