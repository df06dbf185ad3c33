/*
 * Resolves an absolute path component by component through the SystemCalls seam, keeping a queue
 * of parts still to resolve and the resolved prefix so far. A symbolic link's target is split into
 * parts and pushed in front of the queue, so the target is resolved before the rest of the path.
 * Once one component is missing, the rest are appended as written.
 */
#include "platform/linux/CanonicalPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "platform/linux/SystemCalls.h"

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Empty parts from repeated or trailing slashes are dropped, so "/a//b/" gives {"a", "b"}.
std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

void DropLastComponent(std::string& path) {
    // "/a/b" becomes "/a", "/a" becomes "/" because a slash at position 0 keeps the root, and "/"
    // stays "/".
    std::size_t slash = path.find_last_of('/');
    path.erase(slash == 0 ? 1 : slash);
}

}  // namespace

std::string WeaklyCanonicalPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    SystemCalls& calls = SystemCalls::Current();
    std::deque<std::string> pending = Components(path);
    std::string resolved = "/";
    bool exists = true;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            DropLastComponent(resolved);
            continue;
        }
        std::string candidate = resolved == "/" ? "/" + part : resolved + "/" + part;
        // After a missing component nothing more is looked up, so later parts, even links, are
        // kept verbatim.
        if (exists) {
            struct stat status {};
            if (calls.Lstat(candidate, &status) != 0) {
                // A missing entry or a non-directory ends the existing part; any other error, such
                // as lack of permission, gives an empty result.
                if (errno != ENOENT && errno != ENOTDIR) {
                    return {};
                }
                exists = false;
            } else if (S_ISLNK(status.st_mode)) {
                std::string target;
                // The count covers the whole resolution, so a 41st link or a loop gives an empty
                // result.
                if (++links > kMaxLinks || calls.Readlink(candidate, target) != 0) {
                    return {};
                }
                std::deque<std::string> targetParts = Components(target);
                pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
                // A relative target resolves against the link's parent, which is still in
                // resolved; an absolute one restarts from the root.
                if (!target.empty() && target.front() == '/') {
                    resolved.assign(1, '/');
                }
                continue;
            }
        }
        resolved = std::move(candidate);
    }
    return resolved;
}
