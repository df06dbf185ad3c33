#pragma once

#include <map>
#include <memory>
#include <mutex>

class KxCamera;

namespace pykx {

// One lock per camera object, so that calls on one camera from several Python threads run one
// after the other while the interpreter lock is released around the library. The lock is
// recursive: a progress callable may call back into the module for the same camera on the
// thread that holds it.
class CameraLocks {
public:
    // Holds the lock of `camera` for its lifetime; holds nothing for an empty handle.
    class Guard {
    public:
        explicit Guard(const std::shared_ptr<KxCamera>& camera);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::shared_ptr<std::recursive_mutex> mutex_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    static std::shared_ptr<std::recursive_mutex> For(const std::shared_ptr<KxCamera>& camera);

private:
    struct Entry {
        std::weak_ptr<KxCamera> camera;
        std::shared_ptr<std::recursive_mutex> mutex;
    };

    static std::mutex& RegistryMutex();
    // Keyed by address; an entry whose camera has gone is replaced, since a new camera may be
    // built at the same address.
    static std::map<const KxCamera*, Entry>& Registry();
};

}  // namespace pykx
