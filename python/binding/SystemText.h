#pragma once

// Texts that the library read from the system (names the kernel or a camera reports, versions,
// serial numbers, paths) are bytes, not necessarily UTF-8: a device may report anything, and a
// name may hold bytes that no decoding turns into characters. pybind11 converts std::string to
// str as strict UTF-8 and raises UnicodeDecodeError in place of the whole result, so such texts
// go out through the two types below instead. Valid UTF-8 gives the same str with either.
//
// - DisplayText: shown to people. A byte sequence that is not UTF-8 becomes U+FFFD, so the
//   loss shows where it happened and the rest of the text stays readable.
// - PathText: may be handed back, to the library or to the os module. It is decoded as
//   os.fsdecode decodes it (a byte that is not text becomes a surrogate escape), so os.fsencode,
//   and every path parameter of the binding (PathArguments.h), gives back the very bytes.

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace pykx {

struct DisplayText {
    std::string bytes;
};

struct PathText {
    std::string bytes;
};

// A new str of the bytes, decoded as UTF-8 with the given error handler.
inline pybind11::handle DecodeSystemText(const std::string& bytes, const char* errors) {
    PyObject* text =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
    if (text == nullptr) {
        throw pybind11::error_already_set();
    }
    return text;
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, as DisplayText shows
// it: for containers whose elements pybind11 decodes strictly on every access (KxStringList).
// Needs the interpreter lock.
inline std::string ValidUtf8(const std::string& text) {
    auto decoded = pybind11::reinterpret_steal<pybind11::object>(DecodeSystemText(text, "replace"));
    Py_ssize_t size = 0;
    const char* valid = PyUnicode_AsUTF8AndSize(decoded.ptr(), &size);
    if (valid == nullptr) {
        throw pybind11::error_already_set();
    }
    return std::string(valid, static_cast<std::size_t>(size));
}

}  // namespace pykx

namespace pybind11::detail {

// Out only: nothing takes these types as arguments.
template <>
struct type_caster<pykx::DisplayText> {
    PYBIND11_TYPE_CASTER(pykx::DisplayText, const_name("str"));
    bool load(handle, bool) { return false; }
    static handle cast(const pykx::DisplayText& text, return_value_policy, handle) {
        return pykx::DecodeSystemText(text.bytes, "replace");
    }
};

template <>
struct type_caster<pykx::PathText> {
    PYBIND11_TYPE_CASTER(pykx::PathText, const_name("str"));
    bool load(handle, bool) { return false; }
    static handle cast(const pykx::PathText& text, return_value_policy, handle) {
        PyObject* path = PyUnicode_DecodeFSDefaultAndSize(
            text.bytes.data(), static_cast<Py_ssize_t>(text.bytes.size()));
        if (path == nullptr) {
            throw error_already_set();
        }
        return path;
    }
};

}  // namespace pybind11::detail
