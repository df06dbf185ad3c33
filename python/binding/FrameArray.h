#pragma once

// The NumPy array a captured frame comes back in. The frame's memory is taken from malloc while
// the interpreter lock is released (the library asks for it under the streamer's lock, once it
// knows the frame's size); the array then takes that memory over as its own data, with no copy,
// and gives it back to free() when it goes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <pybind11/pybind11.h>

namespace pykx {

struct FreeMallocBytes {
    void operator()(uint8_t* data) const { std::free(data); }
};
using MallocBytes = std::unique_ptr<uint8_t, FreeMallocBytes>;

// Looks up NumPy's array interface for AdoptFrameArray, once NumPy is imported (ImportNumpy).
// Needs the interpreter lock; raises through pybind11::error_already_set when NumPy cannot give it.
void ImportFrameArrayApi();

// A new one-dimensional numpy.uint8 array of `size` bytes that owns `data` (from malloc, at least
// `size` bytes long) and holds its bytes. Needs the interpreter lock and ImportFrameArrayApi;
// raises MemoryError (through pybind11::error_already_set) when NumPy cannot make the array, and
// `data` is then freed.
pybind11::object AdoptFrameArray(MallocBytes data, std::size_t size);

}  // namespace pykx
