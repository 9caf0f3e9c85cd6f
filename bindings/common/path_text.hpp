#pragma once
// Paths held in result records, as Python text. A path reaches the core as the bytes the
// caller gave (a bytes path need not be UTF-8), so it is handed back decoded the way
// os.fsdecode decodes on this platform, UTF-8 with surrogateescape: os.fsencode of the
// attribute gives back those bytes, and a path that is valid UTF-8 reads as before.
#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

namespace orv_py {

inline pybind11::str path_to_str(const std::string& path) {
    PyObject* text = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()),
                                          "surrogateescape");
    if (text == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(text);
}

// The inverse, for the setters: a str is encoded as os.fsencode encodes it, bytes are taken
// as they are.
inline std::string path_from_object(const pybind11::handle& value) {
    if (PyBytes_Check(value.ptr())) {
        return std::string(PyBytes_AS_STRING(value.ptr()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
    }
    if (!PyUnicode_Check(value.ptr())) {
        throw pybind11::type_error("path must be str or bytes");
    }
    PyObject* raw = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
    if (raw == nullptr) throw pybind11::error_already_set();
    const pybind11::bytes owned = pybind11::reinterpret_steal<pybind11::bytes>(raw);
    return std::string(PyBytes_AS_STRING(owned.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(owned.ptr())));
}

// A read-write "path" property of a record class whose path member is `member`.
template <class Class, class Record>
void def_path_property(Class& cls, std::string Record::*member) {
    cls.def_property(
        "path", [member](const Record& r) { return path_to_str(r.*member); },
        [member](Record& r, const pybind11::handle& value) {
            r.*member = path_from_object(value);
        });
}

}  // namespace orv_py
