#pragma once

namespace pykx {

// Makes ready all that the module uses of NumPy, once, with the interpreter lock held: NumPy's
// import, pybind11's look-up of its interface and the array interface of FrameArray.cpp. Every
// call that makes or takes an array calls this before anything of NumPy's, so that no other part
// of the call imports NumPy on its first use:
// - pybind11 2.10 looks NumPy's interface up inside a function-local static whose import may let
//   go of the interpreter lock; a second thread reaching the look-up meanwhile waits for the
//   static while holding the lock, and neither goes on. Imported first, under the import system's
//   own lock, NumPy is found at once by the look-up, which then keeps the lock.
// - The import is Python code run inside the call, which the interpreter's exit must not cut off
//   (see InterpreterExit.h): once the interpreter is closing, a thread that would start it stays
//   out instead.
void ImportNumpy();

}  // namespace pykx
