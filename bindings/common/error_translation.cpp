// Exceptions whose message is not valid UTF-8.
//
// Paths reach the core as bytes, exactly as the caller gave them (a bytes path need not be
// UTF-8), and the core's messages quote them. pybind11 turns what() into a Python str
// strictly as UTF-8, so such a message would surface as UnicodeDecodeError instead of the
// error the function raised. This translator takes over only those messages: it raises the
// Python type pybind11 itself would raise for the exception, with the undecodable bytes
// written as \xNN escapes. Every other exception, and every message that is valid UTF-8,
// goes on to pybind11's own translator untouched, so those come out exactly as before.
//
// The escapes (rather than surrogateescape, which the path attributes of the results use)
// keep the message printable: a str holding lone surrogates fails to encode when printed
// to a UTF-8 stream, which is where messages end up.
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "orv_bindings.hpp"

namespace {

bool is_valid_utf8(const char* s, std::size_t n) {
    PyObject* probe = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), "strict");
    if (probe == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(probe);
    return true;
}

// Sets type(message) as the error; a Python error already pending becomes its cause and
// context, as pybind11 chains them.
void set_error_escaped(PyObject* type, const char* what) {
    PyObject* message =
        PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "backslashreplace");
    if (message == nullptr) return;  // MemoryError is set
    if (PyErr_Occurred() == nullptr) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
        return;
    }
    PyObject *exc = nullptr, *val = nullptr, *tb = nullptr;
    PyErr_Fetch(&exc, &val, &tb);
    PyErr_NormalizeException(&exc, &val, &tb);
    if (tb != nullptr) {
        PyException_SetTraceback(val, tb);
        Py_DECREF(tb);
    }
    Py_XDECREF(exc);
    PyErr_SetObject(type, message);
    Py_DECREF(message);
    PyObject *exc2 = nullptr, *val2 = nullptr, *tb2 = nullptr;
    PyErr_Fetch(&exc2, &val2, &tb2);
    PyErr_NormalizeException(&exc2, &val2, &tb2);
    // SetCause steals one reference and SetContext another.
    Py_XINCREF(val);
    PyException_SetCause(val2, val);
    PyException_SetContext(val2, val);
    PyErr_Restore(exc2, val2, tb2);
}

// The Python type pybind11's own translator gives each standard exception (most derived
// first, as its catch clauses are ordered).
PyObject* python_type_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return PyExc_MemoryError;
    if (dynamic_cast<const std::domain_error*>(&e) != nullptr) return PyExc_ValueError;
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return PyExc_ValueError;
    if (dynamic_cast<const std::length_error*>(&e) != nullptr) return PyExc_ValueError;
    if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return PyExc_IndexError;
    if (dynamic_cast<const std::range_error*>(&e) != nullptr) return PyExc_ValueError;
    if (dynamic_cast<const std::overflow_error*>(&e) != nullptr) return PyExc_OverflowError;
    return PyExc_RuntimeError;
}

void translate_undecodable_message(std::exception_ptr p) {
    if (!p) return;
    try {
        std::rethrow_exception(p);
    } catch (const py::error_already_set&) {
        throw;  // already a Python error
    } catch (const py::builtin_exception&) {
        throw;  // raises its own Python type
    } catch (const std::exception& e) {
        // A nested exception is raised together with what it wraps; pybind11 does that.
        if (dynamic_cast<const std::nested_exception*>(&e) != nullptr) throw;
        const char* what = e.what();
        if (is_valid_utf8(what, std::strlen(what))) throw;
        set_error_escaped(python_type_of(e), what);
    }
}

}  // namespace

void register_error_translation() {
    // Module-local: other extensions in the process keep their own translation.
    py::register_local_exception_translator(&translate_undecodable_message);
}
