#pragma once

// Calls into the library with the interpreter lock released, so other Python threads run while a
// capture waits for its frame or a firmware upgrade runs, and with the camera's own lock held,
// so one camera is still used from one thread at a time. The interpreter lock is released first:
// a thread waiting for a camera must not hold it, or a progress callable of the thread that owns
// the camera could never run. The camera's lock is let go before the interpreter lock is taken
// back, which a thread does not do once the interpreter is closing (see InterpreterExit.h).

#include <memory>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "CameraLocks.h"
#include "InterpreterExit.h"

namespace pykx {

template <class Call>
auto CallLibrary(const std::shared_ptr<KxCamera>& camera, Call&& call) {
    const ReleasedInterpreter released;
    const CameraLocks::Guard guard(camera);
    return std::forward<Call>(call)();
}

template <class Call>
auto CallLibrary(Call&& call) {
    const ReleasedInterpreter released;
    return std::forward<Call>(call)();
}

// The camera a library call is about: its first argument when that is a camera handle.
template <class First, class... Rest>
std::shared_ptr<KxCamera> CameraOf(const First& first, const Rest&...) {
    if constexpr (std::is_same_v<std::decay_t<First>, std::shared_ptr<KxCamera>>) {
        return first;
    } else {
        return nullptr;
    }
}
inline std::shared_ptr<KxCamera> CameraOf() {
    return nullptr;
}

// A library function bound as it is: `Unlocked<&KxOpen>::Call` has KxOpen's signature, so the
// generated docstring is the same, and calls KxOpen by the rules above.
template <auto Function>
struct Unlocked;

template <class Result, class... Args, Result (*Function)(Args...)>
struct Unlocked<Function> {
    static Result Call(Args... args) {
        std::shared_ptr<KxCamera> camera = CameraOf(args...);
        return CallLibrary(camera,
                           [&]() -> Result { return Function(std::forward<Args>(args)...); });
    }
};

}  // namespace pykx
