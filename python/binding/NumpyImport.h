#pragma once

namespace pykx {

// Imports NumPy for the module's arrays, once, with the interpreter lock held. pybind11 2.10
// looks NumPy's interface up inside a function-local static whose import may let go of the
// interpreter lock; a second thread reaching the look-up meanwhile waits for the static while
// holding the lock, and neither goes on. Imported first, under the import system's own lock,
// NumPy is found at once by the look-up, which then keeps the lock.
void ImportNumpy();

}  // namespace pykx
