// The fuzz targets' files live in one private folder per process, made on first use below $TMPDIR
// (/tmp when unset) and removed with everything in it when the process exits, so that fuzzing
// leaves nothing behind. An input that crashes the target ends the process without exit handlers;
// the folder then stays, with the files that reproduce the crash.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kxfuzz {

inline const std::string& ScratchFolder() {
    // Never destroyed, so that the removal at exit can still read the name.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kx-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        const std::string* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

}  // namespace kxfuzz
