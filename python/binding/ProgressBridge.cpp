#include "ProgressBridge.h"

#include <exception>
#include <utility>

#include "InterpreterExit.h"

namespace pykx {

namespace py = pybind11;

ProgressBridge::ProgressBridge(std::function<void(int)> callable)
    : callable_(std::move(callable)) {}

std::function<void(int)> ProgressBridge::Callback() {
    if (!callable_) {
        return {};
    }
    return [this](int percent) { Report(percent); };
}

void ProgressBridge::Report(int percent) {
    // Once the interpreter is closing, reports are dropped and the upgrade goes on without them.
    const InterpreterVisit visit;
    if (!visit || kept_) {
        return;
    }
    // Signals arriving while the library runs are only noticed here: the calling thread runs no
    // Python code until the upgrade returns.
    if (PyErr_CheckSignals() != 0) {
        kept_.emplace();
        return;
    }
    try {
        callable_(percent);
    } catch (py::error_already_set& error) {
        kept_.emplace(std::move(error));
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        kept_.emplace();
    } catch (...) {
        // Nothing may unwind through the library's upgrade.
        PyErr_SetString(PyExc_RuntimeError, "unknown error in the progress callable");
        kept_.emplace();
    }
}

void ProgressBridge::RaiseKeptError(const std::string& note) {
    if (!kept_) {
        return;
    }
    py::object value = kept_->value();
    if (py::hasattr(value, "add_note")) {
        value.attr("add_note")(note);
    }
    py::error_already_set error = std::move(*kept_);
    kept_.reset();
    throw error;
}

}  // namespace pykx
