#pragma once

#include <string>

namespace sim {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kx-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // From now on a termination (SIGTERM) or hang-up (SIGHUP) that nothing else handles removes
    // every folder still alive before the process ends of it, as destructors never run then.
    // A handler someone installed before is called instead, and decides how the process ends:
    // the folders go at the normal exit that such a handler leads to. A signal ignored when this
    // is called stays ignored. Calls after the first change nothing.
    static void RemoveAllOnTermination();

private:
    std::string path_;
    int slot_ = -1;  // where a termination finds the path, or -1
};

}  // namespace sim
