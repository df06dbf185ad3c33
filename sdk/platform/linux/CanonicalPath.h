#pragma once

#include <string>

// The weakly canonical form of an absolute system path, resolved through the system-call seam:
// symbolic links are followed as far as the path exists, "." and ".." are folded, and the part
// that does not exist is kept as written. The result names the path as the system sees it (no
// test root in front). Empty when the path is not absolute or a link cannot be read or loops.
std::string WeaklyCanonicalPath(const std::string& path);
