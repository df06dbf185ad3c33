/*
 * Hands out one recursive mutex per live camera from a registry keyed by address and guarded by
 * its own mutex. Guard asks For for its camera's mutex and holds it for its lifetime; For drops
 * dead entries first.
 */
#include "CameraLocks.h"

#include <iterator>

namespace pykx {

CameraLocks::Guard::Guard(const std::shared_ptr<KxCamera>& camera) : mutex_(For(camera)) {
    // An empty handle yields a null mutex, so the guard locks nothing.
    if (mutex_) {
        lock_ = std::unique_lock<std::recursive_mutex>(*mutex_);
    }
}

std::shared_ptr<std::recursive_mutex> CameraLocks::For(const std::shared_ptr<KxCamera>& camera) {
    if (!camera) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& registry = Registry();
    // Expired entries are erased first, so a new camera built at a reused address gets a fresh
    // entry.
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.camera.expired() ? registry.erase(it) : std::next(it);
    }
    Entry& entry = registry[camera.get()];
    if (!entry.mutex) {
        entry.camera = camera;
        entry.mutex = std::make_shared<std::recursive_mutex>();
    }
    return entry.mutex;
}

std::mutex& CameraLocks::RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const KxCamera*, CameraLocks::Entry>& CameraLocks::Registry() {
    // Never destroyed: a daemon thread may still be inside a call at interpreter exit.
    static auto* registry = new std::map<const KxCamera*, Entry>();
    return *registry;
}

}  // namespace pykx
