#include "FrameArray.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstring>
#include <optional>
#include <utility>

namespace pykx {

namespace py = pybind11;

namespace {

// The memory that NumPy is to take for the array being made on this thread.
struct Offer {
    uint8_t* data = nullptr;
    std::size_t bytes = 0;
};
thread_local Offer offered;

// NumPy's data allocator while a frame's array is made, and the one that array keeps for its
// life: malloc and free, except that the array's own allocation receives the offered frame.
void* FrameMalloc(void*, std::size_t bytes) {
    if (offered.data != nullptr && bytes == offered.bytes) {
        return std::exchange(offered.data, nullptr);
    }
    return std::malloc(bytes);
}

void* FrameCalloc(void*, std::size_t count, std::size_t bytes) {
    return std::calloc(count, bytes);
}

void* FrameRealloc(void*, void* data, std::size_t bytes) {
    return std::realloc(data, bytes);
}

void FrameFree(void*, void* data, std::size_t) {
    std::free(data);
}

PyDataMem_Handler frameHandler = {
    "pykestrosdk_frame_allocator", 1, {nullptr, FrameMalloc, FrameCalloc, FrameRealloc, FrameFree}};

// Guarded by the interpreter lock. The handler is never released: every frame array holds it.
PyObject* FrameHandler() {
    static PyObject* handler = nullptr;
    if (handler == nullptr) {
        handler = PyCapsule_New(&frameHandler, "mem_handler", nullptr);
        if (handler == nullptr) {
            throw py::error_already_set();
        }
    }
    return handler;
}

}  // namespace

void ImportFrameArrayApi() {
    if (PyArray_API == nullptr && _import_array() < 0) {
        throw py::error_already_set();
    }
}

py::object AdoptFrameArray(MallocBytes data, std::size_t size) {
    // The handler is NumPy's for this context only while the array is made; the array keeps it.
    PyObject* previous = PyDataMem_SetHandler(FrameHandler());
    if (previous == nullptr) {
        throw py::error_already_set();
    }
    offered = {data.get(), size};
    npy_intp length = static_cast<npy_intp>(size);
    PyObject* array = PyArray_SimpleNew(1, &length, NPY_UINT8);
    if (offered.data == nullptr) {
        // Taken: the array owns it now (an array that failed after taking it has freed it).
        static_cast<void>(data.release());
    }
    offered = {};
    // NumPy's error is put aside while the handler is put back, and raised after.
    std::optional<py::error_already_set> failure;
    if (array == nullptr) {
        failure.emplace();
    }
    PyObject* replaced = PyDataMem_SetHandler(previous);
    Py_DECREF(previous);
    if (replaced == nullptr) {
        Py_XDECREF(array);
        throw py::error_already_set();
    }
    Py_DECREF(replaced);
    if (failure) {
        throw std::move(*failure);
    }
    if (data) {
        // NumPy asked for other memory than the frame's (for an empty array it asks for a byte).
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), data.get(), size);
    }
    return py::reinterpret_steal<py::object>(array);
}

}  // namespace pykx
