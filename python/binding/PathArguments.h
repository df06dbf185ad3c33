#pragma once

// File and folder paths handed to the library as the bytes the caller means. A str is encoded
// as os.fsencode encodes it, so the surrogate escapes that os.listdir and os.fsdecode give for a
// name that is not text in the file system's encoding become the bytes they stand for (pybind11's
// own text conversion refuses such a str); bytes and bytearray are taken as they are, and an
// os.PathLike is asked for its path first. Docstrings keep naming the parameter str, as
// pybind11 does for its text parameters that also take bytes.

#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "InterpreterExit.h"

namespace pykx {

struct PathArgument {
    std::string bytes;
};

// What a library function receives for a parameter of its binding: a path's bytes, anything
// else as it is.
template <class Given>
decltype(auto) PassOn(Given&& given) {
    if constexpr (std::is_same_v<std::decay_t<Given>, PathArgument>) {
        return std::move(given.bytes);
    } else {
        return std::forward<Given>(given);
    }
}

// The parameter of a binding for a library parameter: every text parameter of a function bound
// through WithPaths is a path.
template <class Parameter>
struct BindingParameter {
    using type = Parameter;
};
template <>
struct BindingParameter<std::string> {
    using type = PathArgument;
};
template <>
struct BindingParameter<const std::string&> {
    using type = PathArgument;
};

}  // namespace pykx

namespace pybind11::detail {

template <>
struct type_caster<pykx::PathArgument> {
    PYBIND11_TYPE_CASTER(pykx::PathArgument, const_name("str"));

    bool load(handle source, bool) {
        object path = reinterpret_borrow<object>(source);
        if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr()) &&
            !PyByteArray_Check(path.ptr())) {
            PyObject* given = nullptr;
            {
                // A path object's __fspath__ may be Python code, run here inside the call.
                const pykx::InterpreterWork work;
                given = PyOS_FSPath(path.ptr());
            }
            if (given == nullptr) {
                PyErr_Clear();
                return false;
            }
            path = reinterpret_steal<object>(given);
        }
        if (PyUnicode_Check(path.ptr())) {
            PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
            if (encoded == nullptr) {
                // A lone surrogate that stands for no byte: no path, as pybind11 refuses it.
                PyErr_Clear();
                return false;
            }
            path = reinterpret_steal<object>(encoded);
        }
        if (PyBytes_Check(path.ptr())) {
            value.bytes.assign(PyBytes_AS_STRING(path.ptr()),
                               static_cast<size_t>(PyBytes_GET_SIZE(path.ptr())));
            return true;
        }
        if (PyByteArray_Check(path.ptr())) {
            value.bytes.assign(PyByteArray_AS_STRING(path.ptr()),
                               static_cast<size_t>(PyByteArray_GET_SIZE(path.ptr())));
            return true;
        }
        return false;
    }

    static handle cast(const pykx::PathArgument& path, return_value_policy, handle) {
        return PyBytes_FromStringAndSize(path.bytes.data(),
                                         static_cast<Py_ssize_t>(path.bytes.size()));
    }
};

}  // namespace pybind11::detail
