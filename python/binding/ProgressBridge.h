#pragma once

#include <functional>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace pykx {

// Carries the library's progress reports of a firmware upgrade to a Python callable. The library
// runs with the interpreter lock released; each report takes the lock back to call Python, unless
// the interpreter is closing (see InterpreterExit.h).
//
// An upgrade must not be cut off half-way: an exception raised by the callable (a KeyboardInterrupt
// from Ctrl-C included) is kept back, later reports are dropped, and the library runs to its end.
// Then RaiseKeptError raises the exception with the upgrade's result as a note.
class ProgressBridge {
public:
    // `callable` is the Python callable as pybind11 converted it; empty for None.
    explicit ProgressBridge(std::function<void(int)> callable);
    ProgressBridge(const ProgressBridge&) = delete;
    ProgressBridge& operator=(const ProgressBridge&) = delete;

    // What the library receives: empty when the callable is, a report to this bridge otherwise.
    // The bridge must outlive the library call.
    std::function<void(int)> Callback();

    // Called with the interpreter lock held, after the library returned.
    void RaiseKeptError(const std::string& note);

private:
    void Report(int percent);

    std::function<void(int)> callable_;
    std::optional<pybind11::error_already_set> kept_;
};

}  // namespace pykx
