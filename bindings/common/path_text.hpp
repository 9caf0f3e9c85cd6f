#pragma once
// Text that came from files or names files, handed back to Python: paths held in result
// records, a loaded knot's name, and the text fields of the records the readers fill in
// (headers, identifiers). Such text reaches the core as the bytes of the file or of the
// caller's path, which need not be UTF-8 (a Latin-1 comment, a bytes path), so it is handed
// back decoded the way os.fsdecode decodes on this platform, UTF-8 with surrogateescape:
// text that is valid UTF-8 reads as before, and os.fsencode of what is read gives back the
// stored bytes. The setters take Text, which encodes a str that way, so a field written back
// as it reads holds the same bytes.
#include <cstddef>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "common/py_conversions.hpp"

namespace orv_py {

inline pybind11::str fsdecoded(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (decoded == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

// A read-write text property of a record class, for its std::string member `member`. The
// getter and the setter are methods, as def_readwrite makes them, so the signatures read
// "(self: <Record>) -> str" and "(self: <Record>, arg0: str) -> None" as a plain field's do.
template <class Class, class Record>
void def_text_property(Class& cls, const char* name, std::string Record::* member) {
    const pybind11::cpp_function fget([member](const Record& r) { return fsdecoded(r.*member); },
                                      pybind11::is_method(cls));
    const pybind11::cpp_function fset(
        [member](Record& r, Text value) { r.*member = std::move(value.value); },
        pybind11::is_method(cls));
    cls.def_property(name, fget, fset, pybind11::return_value_policy::reference_internal);
}

}  // namespace orv_py
