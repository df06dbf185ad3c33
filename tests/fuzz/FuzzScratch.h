// The fuzz targets' files live in one private folder per process, made on first use below $TMPDIR
// (/tmp when unset) and removed with everything in it when the process exits, so that fuzzing
// leaves nothing behind. An input that crashes the target ends the process without exit handlers;
// the folder then stays, with the files that reproduce the crash.
#pragma once

#include <string>

#include "sim/TempDir.h"

namespace kxfuzz {

inline const std::string& ScratchFolder() {
    static const sim::TempDir folder("kx-fuzz");
    return folder.Path();
}

}  // namespace kxfuzz
