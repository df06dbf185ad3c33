#include "InterpreterExit.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pybind11/pybind11.h>

namespace pykx {

namespace py = pybind11;

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    std::thread::id closingThread;  // the thread that runs the interpreter's exit
    int entering = 0;  // threads on their way in, inside for a progress report, or doing work
                       // that may let go of the lock (InterpreterWork)
};

// Never destroyed: threads kept out still hold on to it while the process ends.
Gate*& GateSlot() {
    static Gate* gate = new Gate();
    return gate;
}

Gate& TheGate() {
    return *GateSlot();
}

// Progress visits and InterpreterWork that this thread is inside: the Python code run there may
// call back into the module, and its thread must come back to it.
thread_local int visits = 0;

bool MayEnter(const Gate& gate) {
    return !gate.closing || std::this_thread::get_id() == gate.closingThread || visits > 0;
}

[[noreturn]] void StayOut() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void Entered(Gate& gate) {
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.entering;
    }
    gate.changed.notify_all();
}

// Runs when the interpreter exits, before it finalises: from here on only this thread, and
// threads inside a progress callable or other InterpreterWork, come back into the interpreter or
// start such work.
void OnInterpreterExit() {
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.closing = true;
        gate.closingThread = std::this_thread::get_id();
    }
    PyThreadState* state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&gate] { return gate.entering == 0; });
    }
    PyEval_RestoreThread(state);
}

// Runs in the child of os.fork, which has only the thread that forked: the gate it inherited may
// count threads on their way in (or be locked by one) that the child does not have, and its exit
// would wait for them for ever. The child starts with a gate of its own, which counts only what
// the forking thread itself is inside (a fork from a progress callable or a path object's
// __fspath__): that thread leaves it later and counts itself out. The old gate is left as it is,
// since nothing can release it.
void OnForkChild() {
    Gate* gate = new Gate();
    gate->entering = visits;
    GateSlot() = gate;
}

}  // namespace

void WatchInterpreterExit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&OnInterpreterExit));
    py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") =
                                                           py::cpp_function(&OnForkChild));
}

ReleasedInterpreter::ReleasedInterpreter() : state_(PyEval_SaveThread()) {}

ReleasedInterpreter::~ReleasedInterpreter() {
    Gate& gate = TheGate();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (!MayEnter(gate)) {
            lock.unlock();
            StayOut();
        }
        ++gate.entering;
    }
    PyEval_RestoreThread(state_);
    Entered(gate);
}

InterpreterWork::InterpreterWork() {
    Gate& gate = TheGate();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (!MayEnter(gate)) {
            lock.unlock();
            PyEval_SaveThread();
            StayOut();
        }
        ++gate.entering;
    }
    ++visits;
}

InterpreterWork::~InterpreterWork() {
    --visits;
    Entered(TheGate());
}

InterpreterVisit::InterpreterVisit() {
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        if (!MayEnter(gate)) {
            return;
        }
        ++gate.entering;
    }
    state_ = PyGILState_Ensure();
    ++visits;
    entered_ = true;
}

InterpreterVisit::~InterpreterVisit() {
    if (!entered_) {
        return;
    }
    --visits;
    PyGILState_Release(state_);
    Entered(TheGate());
}

}  // namespace pykx
