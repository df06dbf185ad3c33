#pragma once

// The module's calls release the interpreter lock around the library and take it back afterwards.
// Once the interpreter finalises, CPython ends a thread that tries to take the lock back with
// pthread_exit, whose unwinding cannot pass the binding's and the library's frames: it ends in
// std::terminate, and the program in SIGABRT instead of the status it chose. So the module keeps
// its threads out of a closing interpreter. An exit function, which the interpreter runs before it
// starts finalising, lets the threads already on their way back in, and those running a progress
// callable, go in and finish that; every other thread that comes back from the library after that
// stays out, waiting until the process ends and holding nothing of the binding's or the library's.
// Only the (daemon) threads still running at the interpreter's exit are ever kept out: it waits
// for all others first. A child of os.fork starts with no thread on its way in, whatever its
// parent's threads were doing.
//
// Work that a call does in its own frames with the lock held may let go of the lock and take it
// back by itself: Python code (NumPy's import, a path object's __fspath__) and NumPy's copies and
// casts do. CPython ends the thread in there just the same if the interpreter finalises before it
// has the lock back. So the exit function waits for such work in progress to end as well, and a
// thread about to start it after that stays out.

#include <Python.h>

namespace pykx {

// Registers the exit function with the interpreter; called once, when the module is imported.
void WatchInterpreterExit();

// The interpreter lock, released for the object's lifetime. The destructor takes it back, unless
// the interpreter is closing: then it never returns.
class ReleasedInterpreter {
public:
    ReleasedInterpreter();
    ~ReleasedInterpreter();
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

private:
    PyThreadState* state_;
};

// The interpreter lock, taken for the object's lifetime by a thread that released it for a
// library call, to run a progress callable; not taken (false) once the interpreter is closing.
// The interpreter's exit waits for a visit in progress to end.
class InterpreterVisit {
public:
    InterpreterVisit();
    ~InterpreterVisit();
    InterpreterVisit(const InterpreterVisit&) = delete;
    InterpreterVisit& operator=(const InterpreterVisit&) = delete;

    explicit operator bool() const { return entered_; }

private:
    bool entered_ = false;
    PyGILState_STATE state_{};
};

// Work of a call that may let go of the interpreter lock and take it back by itself, done for the
// object's lifetime by a thread that holds the lock. Once the interpreter is closing, the
// constructor does not return: the thread lets go of the lock and stays out. The interpreter's
// exit waits for work in progress to end.
class InterpreterWork {
public:
    InterpreterWork();
    ~InterpreterWork();
    InterpreterWork(const InterpreterWork&) = delete;
    InterpreterWork& operator=(const InterpreterWork&) = delete;
};

}  // namespace pykx
