#pragma once
// What every binding file shares: the argument rules of the binding layer for integers and
// float64 arrays, and the conversions between NumPy arrays and point lists.
//
// The caster specialisations below change how pybind11 converts these argument types, so
// every translation unit that binds a function must see them before its first m.def (two
// definitions of one caster in one program would be an ODR violation). orv_bindings.hpp
// includes this header; every binding file includes orv_bindings.hpp.
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/interrupt.hpp"
#include "common/orv_types.hpp"

namespace py = pybind11;

namespace orv_py {

// A conversion that fails with one of these errors has met an argument of another kind: the
// caster reports "no match", and the dispatcher tries the next overload and finally raises
// TypeError. Any other error (KeyboardInterrupt, from a poll or from the argument's own
// __float__ or __index__; MemoryError; an error of the caller's own code) is a real failure
// and reaches the caller as it is: clearing it would lose a Ctrl-C, or let a second attempt
// call the same Python code again and carry on as if nothing had happened.
inline void clear_mismatch_or_throw() {
    if (PyErr_ExceptionMatches(PyExc_TypeError) != 0 ||
        PyErr_ExceptionMatches(PyExc_ValueError) != 0 ||
        PyErr_ExceptionMatches(PyExc_OverflowError) != 0) {
        PyErr_Clear();
        return;
    }
    throw py::error_already_set();
}

// Integer arguments take Python ints and objects that declare themselves integers through
// __index__ (NumPy integer scalars, for example). pybind11 on its own also accepts any
// object with __int__ and truncates it (Fraction(5, 2) became 2, Decimal("4.9") became 4),
// which silently changes a caller's number; those are refused like floats. bool is an int
// subclass and stays accepted. Out-of-range values do not match, exactly as before.
// Signatures therefore name typing.SupportsIndex alone: an object with only __int__ is not
// taken.
template <typename T>
class IndexOnlyIntCaster {
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value,
                  "integer caster for integer types only");

public:
    bool load(py::handle src, bool /*convert*/) {
        if (!src) return false;
        PyObject* o = src.ptr();
        if (PyFloat_Check(o) || (!PyLong_Check(o) && !PyIndex_Check(o))) return false;
        const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
        if (!index) {
            clear_mismatch_or_throw();
            return false;
        }
        return store(index.ptr());
    }

    static py::handle cast(T src, py::return_value_policy /*policy*/, py::handle /*parent*/) {
        if (std::is_signed<T>::value) {
            return PyLong_FromLongLong(static_cast<long long>(src));
        }
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(src));
    }

    PYBIND11_TYPE_CASTER(T, py::detail::io_name("typing.SupportsIndex", "int"));

private:
    template <typename U = T, std::enable_if_t<std::is_signed<U>::value, int> = 0>
    bool store(PyObject* integer) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(integer, &overflow);
        if (overflow != 0) return false;
        if (v == -1 && PyErr_Occurred() != nullptr) {
            clear_mismatch_or_throw();
            return false;
        }
        if (v < static_cast<long long>(std::numeric_limits<U>::min()) ||
            v > static_cast<long long>(std::numeric_limits<U>::max())) {
            return false;
        }
        value = static_cast<U>(v);
        return true;
    }

    template <typename U = T, std::enable_if_t<!std::is_signed<U>::value, int> = 0>
    bool store(PyObject* integer) {
        // Negative values raise OverflowError here and are refused.
        const unsigned long long v = PyLong_AsUnsignedLongLong(integer);
        if (v == ULLONG_MAX && PyErr_Occurred() != nullptr) {
            clear_mismatch_or_throw();
            return false;
        }
        if (v > static_cast<unsigned long long>(std::numeric_limits<U>::max())) return false;
        value = static_cast<U>(v);
        return true;
    }
};

// Floating-point arguments: pybind11's rules (a float or an int without conversion; with
// conversion, anything PyFloat_AsDouble or float() takes), but only a mismatch reads as one.
// pybind11's own caster clears every error and calls __float__ a second time, so a
// KeyboardInterrupt raised in the first call vanished and the call went on.
template <typename T>
class FloatCaster {
    static_assert(std::is_floating_point<T>::value, "floating-point caster for floats only");

public:
    bool load(py::handle src, bool convert) {
        if (!src) return false;
        PyObject* o = src.ptr();
        if (!convert && !PyFloat_Check(o) && !PyLong_Check(o)) return false;
        const double d = PyFloat_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred() != nullptr) {
            clear_mismatch_or_throw();
            if (!convert || PyNumber_Check(o) == 0) return false;
            const py::object as_float = py::reinterpret_steal<py::object>(PyNumber_Float(o));
            if (!as_float) {
                clear_mismatch_or_throw();
                return false;
            }
            return load(as_float, false);
        }
        value = static_cast<T>(d);
        return true;
    }

    static py::handle cast(T src, py::return_value_policy /*policy*/, py::handle /*parent*/) {
        return PyFloat_FromDouble(static_cast<double>(src));
    }

    PYBIND11_TYPE_CASTER(T, py::detail::io_name("typing.SupportsFloat | typing.SupportsIndex",
                                                "float"));
};

}  // namespace orv_py

namespace orv_py {

// Elements converted between polls of a Python-list conversion: about a millisecond of work,
// a Python float costing some tens of nanoseconds each way.
constexpr std::size_t kConvertTermsPerPoll = std::size_t{1} << 16;

// Work of converting one element, counted in numbers.
inline std::size_t conversion_units(double) { return 1; }
inline std::size_t conversion_units(int) { return 1; }
template <typename T, std::size_t N>
std::size_t conversion_units(const std::array<T, N>&) {
    return N;
}
inline std::size_t conversion_units(const std::pair<int, int>&) { return 2; }
// A record (a bound class) copied in or out: a few hundred nanoseconds.
template <typename T>
std::size_t conversion_units(const T&) {
    return 16;
}

// A text argument of any length: file contents, a path, a field that holds file text.
// pybind11 copies a str into a std::string in one piece, about a second per gigabyte with no
// way to stop; Text is filled piece by piece instead and answers Ctrl-C between pieces. It
// takes what a std::string takes (str, bytes, bytearray), and a str is encoded as os.fsencode
// encodes it: UTF-8, with the lone surrogates U+DC80..U+DCFF that os.fsdecode makes of
// undecodable bytes turned back into those bytes. So text this module hands back (see
// path_text.hpp) can be handed in again as the same bytes. Other lone surrogates have no
// bytes and do not match, as before.
struct Text {
    std::string value;
};

// A bool argument. pybind11's own bool caster cannot be replaced (it is fully specialised)
// and clears any error raised in __bool__, so a Ctrl-C there became "incompatible function
// arguments"; parameters of this type follow the rule of the int and float arguments
// instead. The accepted values are pybind11's: True and False; a NumPy bool; with
// conversion, None (as False) and any object whose type has a truth slot (__bool__).
struct Bool {
    bool value = false;
};
template <typename T>
std::size_t conversion_units(const std::vector<T>& v) {
    return 1 + 3 * v.size();
}

}  // namespace orv_py

namespace pybind11 {
namespace detail {

template <>
class type_caster<signed char> : public orv_py::IndexOnlyIntCaster<signed char> {};
template <>
class type_caster<unsigned char> : public orv_py::IndexOnlyIntCaster<unsigned char> {};
template <>
class type_caster<short> : public orv_py::IndexOnlyIntCaster<short> {};
template <>
class type_caster<unsigned short> : public orv_py::IndexOnlyIntCaster<unsigned short> {};
template <>
class type_caster<int> : public orv_py::IndexOnlyIntCaster<int> {};
template <>
class type_caster<unsigned int> : public orv_py::IndexOnlyIntCaster<unsigned int> {};
template <>
class type_caster<long> : public orv_py::IndexOnlyIntCaster<long> {};
template <>
class type_caster<unsigned long> : public orv_py::IndexOnlyIntCaster<unsigned long> {};
template <>
class type_caster<long long> : public orv_py::IndexOnlyIntCaster<long long> {};
template <>
class type_caster<unsigned long long> : public orv_py::IndexOnlyIntCaster<unsigned long long> {};
template <>
class type_caster<float> : public orv_py::FloatCaster<float> {};
template <>
class type_caster<double> : public orv_py::FloatCaster<double> {};

// Converting an argument to a float64 array may need a copy; when that copy cannot be
// allocated the caller must see MemoryError. pybind11's own array caster clears every
// conversion error and reports "no match", so the dispatcher would try the next overload
// and finally raise TypeError. Here only a failed allocation escapes; any other failure
// still means "this argument does not match".
template <int ExtraFlags>
struct pyobject_caster<array_t<double, ExtraFlags>> {
    using type = array_t<double, ExtraFlags>;

    bool load(handle src, bool convert) {
        if (!src) return false;
        if (!convert && !type::check_(src)) return false;
        value = convert_or_null(src);
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy /*policy*/, handle /*parent*/) {
        return src.inc_ref();
    }

    // Null when src cannot be converted (Python error cleared); throws when the copy
    // cannot be allocated.
    //
    // The result is an array object that only this call holds. NumPy lets anyone who
    // holds an array change its dtype and shape in place (a.dtype = np.float32 makes N
    // doubles read as 2N floats), and Python code can still run before the kernel reads:
    // a later argument's __float__, __index__ or __array__, an element of an object array
    // converted afterwards, a finalizer. When the conversion handed back an array that
    // others can reach (the caller's own array, or one that __array__ keeps), the call
    // reads it through a view of its own instead: same buffer, dtype, shape and strides,
    // which nobody else can retype. The view keeps the buffer alive, and NumPy refuses to
    // resize a buffer while a view of it exists. An unaligned array is copied, since its
    // doubles cannot be read through a double pointer.
    static type convert_or_null(handle src) {
        object converted = from_any(src);
        if (!converted) {
            orv_py::clear_mismatch_or_throw();
            return reinterpret_steal<type>(handle());  // null; type() would be an empty array
        }
        return private_array(std::move(converted));
    }

    // The same conversion for a body that takes an array out of an `object` argument: there
    // the argument has already matched, so whatever stops the conversion (TypeError or
    // ValueError from NumPy or from the caller's own __array__ or __float__) is raised as it
    // is, as pybind11's own array_t(object) raises it.
    static type convert_or_throw(handle src) {
        object converted = from_any(src);
        if (!converted) throw error_already_set();
        return private_array(std::move(converted));
    }

private:
    // Null, with the Python error set, when src cannot be converted.
    static object from_any(handle src) {
        PyObject* raw = npy_api::get().PyArray_FromAny_(
            src.ptr(), dtype::of<double>().release().ptr(), 0, 0,
            npy_api::NPY_ARRAY_ENSUREARRAY_ | npy_api::NPY_ARRAY_ALIGNED_ | ExtraFlags, nullptr);
        return reinterpret_steal<object>(raw);
    }

    static type private_array(object converted) {
        PyObject* raw = converted.ptr();
        if (!reachable_elsewhere(raw)) return reinterpret_steal<type>(converted.release());
        // A plain ndarray: making the view runs no Python code (no __array_finalize__).
        PyObject* view = npy_api::get().PyArray_View_(raw, nullptr, nullptr);
        if (view == nullptr) throw error_already_set();
        return reinterpret_steal<type>(view);
    }

    // A new array that no one else references, not even weakly, is private to this call.
    static bool reachable_elsewhere(PyObject* arr) {
        if (Py_REFCNT(arr) != 1) return true;
        const Py_ssize_t offset = Py_TYPE(arr)->tp_weaklistoffset;
        if (offset <= 0) return true;
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(arr) + offset) != nullptr;
    }

public:
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

// pybind11's sequence casters convert element by element with no way out: millions of points
// given or returned as Python lists take seconds. These replacements take and build exactly
// the same objects (same accepted inputs, same signatures) and answer Ctrl-C between
// elements. A poll that throws drops what was built so far; nothing reaches the callee.
template <typename Vector, typename Value>
struct paced_list_caster : list_caster<Vector, Value> {
    using value_conv = make_caster<Value>;

    bool load(handle src, bool convert) {
        if (!object_is_convertible_to_std_vector(src)) return false;
        if (isinstance<sequence>(src)) return load_elements(src, convert);
        if (!convert) return false;
        // A generator is exhausted first, as pybind11 does, so it is never left half-read.
        return load_elements(tuple(reinterpret_borrow<iterable>(src)), convert);
    }

    template <typename T>
    static handle cast(T&& src, return_value_policy policy, handle parent) {
        policy = return_value_policy_override<Value>::policy(policy);
        if (!std::is_lvalue_reference<T>::value) {
            // A result of the call, owned by this conversion alone.
            list l(src.size());
            return fill(l, std::forward<T>(src), policy, parent);
        }
        // src belongs to a live object (a field, or what a getter hands out by reference).
        // Building the list allocates Python objects, and an allocation the garbage collector
        // tracks may run a collection and with it finalizers and weakref callbacks: Python
        // code that could replace that field and free the storage being read.
        if (std::is_arithmetic<Value>::value) {
            // Numbers become floats and ints, which the collector does not track: only the
            // list itself can run it. The list is made first and the field read after, as it
            // is then; a field resized meanwhile is read again.
            for (;;) {
                const std::size_t n = src.size();
                list l(n);
                if (src.size() == n) return fill(l, src, policy, parent);
            }
        }
        // Other elements become lists or records of their own, so the list is built from a
        // private copy.
        Vector copy = private_copy(src);
        list l(copy.size());
        return fill(l, std::move(copy), policy, parent);
    }

private:
    // Plain values are copied block by block (a memcpy each), other elements one by one.
    static Vector private_copy(const Vector& src) {
        Vector copy;
        copy.reserve(src.size());
        if (std::is_trivially_copyable<Value>::value) {
            constexpr std::size_t kBlock = std::size_t{1} << 16;
            for (std::size_t i = 0; i < src.size(); i += kBlock) {
                const std::size_t end = std::min(src.size(), i + kBlock);
                copy.insert(copy.end(), src.begin() + static_cast<std::ptrdiff_t>(i),
                            src.begin() + static_cast<std::ptrdiff_t>(end));
                if (end < src.size()) orv::poll_interrupt();
            }
            return copy;
        }
        orv::InterruptPacer pacer(orv_py::kConvertTermsPerPoll);
        for (const auto& v : src) {
            copy.push_back(v);
            pacer.add(orv_py::conversion_units(v));
        }
        return copy;
    }

    // Fills l, made with src.size() slots; the polls run no Python code.
    template <typename V>
    static handle fill(list& l, V&& src, return_value_policy policy, handle parent) {
        orv::InterruptPacer pacer(orv_py::kConvertTermsPerPoll);
        ssize_t index = 0;
        for (auto&& v : src) {
            const std::size_t units = orv_py::conversion_units(v);
            auto item = reinterpret_steal<object>(
                value_conv::cast(detail::forward_like<V>(v), policy, parent));
            if (!item) return handle();
            PyList_SET_ITEM(l.ptr(), index++, item.release().ptr());
            pacer.add(units);
        }
        return l.release();
    }

    bool load_elements(handle seq, bool convert) {
        auto s = reinterpret_borrow<sequence>(seq);
        this->value.clear();
        this->value.reserve(s.size());
        orv::InterruptPacer pacer(orv_py::kConvertTermsPerPoll);
        for (const auto& it : seq) {
            value_conv conv;
            if (!conv.load(it, convert)) return false;
            this->value.push_back(cast_op<Value&&>(std::move(conv)));
            pacer.add(orv_py::conversion_units(this->value.back()));
        }
        return true;
    }
};

template <>
struct type_caster<std::vector<double>> : paced_list_caster<std::vector<double>, double> {};
template <>
struct type_caster<std::vector<int>> : paced_list_caster<std::vector<int>, int> {};
template <>
struct type_caster<std::vector<std::pair<int, int>>>
    : paced_list_caster<std::vector<std::pair<int, int>>, std::pair<int, int>> {};
template <>
struct type_caster<std::vector<orv::Vec3>> : paced_list_caster<std::vector<orv::Vec3>, orv::Vec3> {
};
template <>
struct type_caster<std::vector<std::array<float, 2>>>
    : paced_list_caster<std::vector<std::array<float, 2>>, std::array<float, 2>> {};
template <>
struct type_caster<std::vector<std::array<int, 4>>>
    : paced_list_caster<std::vector<std::array<int, 4>>, std::array<int, 4>> {};
template <>
struct type_caster<std::vector<std::array<double, 6>>>
    : paced_list_caster<std::vector<std::array<double, 6>>, std::array<double, 6>> {};
template <>
struct type_caster<std::vector<std::vector<double>>>
    : paced_list_caster<std::vector<std::vector<double>>, std::vector<double>> {};
template <>
struct type_caster<std::vector<std::vector<orv::Vec3>>>
    : paced_list_caster<std::vector<std::vector<orv::Vec3>>, std::vector<orv::Vec3>> {};

template <>
struct type_caster<orv_py::Text> {
    PYBIND11_TYPE_CASTER(orv_py::Text, make_caster<std::string>::name);

    bool load(handle src, bool convert) {
        PyObject* o = src.ptr();
        const char* data = nullptr;
        Py_ssize_t size = 0;
        if (o != nullptr && PyUnicode_Check(o)) {
            // The UTF-8 form is cached by the str, which the call keeps alive and nothing
            // can change: it stays valid across the polls below.
            data = PyUnicode_AsUTF8AndSize(o, &size);
            if (data == nullptr) {
                if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError) == 0) {
                    orv_py::clear_mismatch_or_throw();
                    return false;
                }
                // Surrogates, which strict UTF-8 has no form for.
                PyErr_Clear();
                return load_escaped(o);
            }
        } else if (o != nullptr && PyBytes_Check(o)) {
            data = PyBytes_AS_STRING(o);
            size = PyBytes_GET_SIZE(o);
        } else {
            // A bytearray may be resized by a signal handler run at a poll: it is copied by
            // pybind11 in one piece, as are all other accepted objects.
            make_caster<std::string> plain;
            if (!plain.load(src, convert)) return false;
            value.value = cast_op<std::string&&>(std::move(plain));
            return true;
        }
        constexpr std::size_t kPiece = std::size_t{1} << 22;  // about a millisecond of copying
        const auto n = static_cast<std::size_t>(size);
        value.value.clear();
        value.value.reserve(n);
        for (std::size_t i = 0; i < n; i += kPiece) {
            value.value.append(data + i, std::min(kPiece, n - i));
            if (n - i > kPiece) orv::poll_interrupt();
        }
        return true;
    }

private:
    // A str holding surrogates, encoded as os.fsencode encodes it. UTF-8 encodes each code
    // point on its own, so the str is encoded piece by piece and a long one answers Ctrl-C
    // too. A surrogate outside U+DC80..U+DCFF has no byte: it fails to encode, no match.
    bool load_escaped(PyObject* o) {
        constexpr Py_ssize_t kPiece = Py_ssize_t{1} << 20;  // code points
        const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
        value.value.clear();
        for (Py_ssize_t i = 0; i < n; i += kPiece) {
            const Py_ssize_t end = n - i > kPiece ? i + kPiece : n;
            const object piece = reinterpret_steal<object>(PyUnicode_Substring(o, i, end));
            const object raw = piece ? reinterpret_steal<object>(PyUnicode_AsEncodedString(
                                           piece.ptr(), "utf-8", "surrogateescape"))
                                     : object();
            if (!raw) {
                orv_py::clear_mismatch_or_throw();
                return false;
            }
            value.value.append(PyBytes_AS_STRING(raw.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(raw.ptr())));
            if (end < n) orv::poll_interrupt();
        }
        return true;
    }
};

template <>
struct type_caster<orv_py::Bool> {
    PYBIND11_TYPE_CASTER(orv_py::Bool, const_name("bool"));

    bool load(handle src, bool convert) {
        PyObject* o = src.ptr();
        if (o == nullptr) return false;
        if (o == Py_True || o == Py_False) {
            value.value = o == Py_True;
            return true;
        }
        if (!convert && !is_numpy_bool(o)) return false;
        if (o == Py_None) {
            value.value = false;
            return true;
        }
        PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) return false;
        // The truth slot is called once: on a mismatch it is not asked again, and an error
        // that is not one (Ctrl-C in __bool__, say) leaves with the call.
        const int truth = number->nb_bool(o);
        if (truth == 0 || truth == 1) {
            value.value = truth == 1;
            return true;
        }
        if (PyErr_Occurred() != nullptr) orv_py::clear_mismatch_or_throw();
        return false;
    }

    static handle cast(orv_py::Bool src, return_value_policy /*policy*/, handle /*parent*/) {
        return handle(src.value ? Py_True : Py_False).inc_ref();
    }

private:
    // NumPy's bool scalar, known by its type name as pybind11 knows it (numpy.bool_ before
    // NumPy 2), so that NumPy need not be imported.
    static bool is_numpy_bool(PyObject* o) {
        const char* name = Py_TYPE(o)->tp_name;
        return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
    }
};

}  // namespace detail
}  // namespace pybind11

namespace orv_py {

using orv::Polyline;
using orv::Vec3;

// A float64 array in C order, copied from the argument when needed.
using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
// A float64 array in whatever layout the argument has (read through its strides).
using AnyArray = py::array_t<double, py::array::forcecast>;

// Converts obj to a C-ordered float64 array. A failed allocation raises MemoryError; any
// other failure throws std::invalid_argument (ValueError) with the given message.
inline CArray ensure_c_float64(const py::handle& obj, const char* message) {
    CArray out = py::detail::pyobject_caster<CArray>::convert_or_null(obj);
    if (!out) throw std::invalid_argument(message);
    return out;
}

// Converts obj to a C-ordered float64 array as obj.cast<CArray>() would, raising the same
// errors, but through the conversion above. cast<CArray>() itself is array_t's constructor,
// which does not ask NumPy for an aligned array and hands back the caller's own array.
inline CArray as_c_float64(const py::handle& obj) {
    return py::detail::pyobject_caster<CArray>::convert_or_throw(obj);
}

// The conversions below copy in blocks of this many values and look for Ctrl-C between
// blocks, so converting an array of hundreds of millions of values can be interrupted. An
// interrupted conversion only discards its own new object.
constexpr std::size_t kConvertBlock = 8192;

// Rows of an (N, 3) array as points, read through the array's strides; any other shape
// throws std::invalid_argument (ValueError) with the caller's message.
template <int ExtraFlags>
inline Polyline to_vec3_list(const py::array_t<double, ExtraFlags>& a, const char* message) {
    if (a.ndim() != 2 || a.shape(1) != 3) throw std::invalid_argument(message);
    const auto v = a.template unchecked<2>();
    const auto n = static_cast<std::size_t>(v.shape(0));
    // Grown block by block rather than sized at once: zero-filling a large list first would
    // be one long step that no poll can break.
    Polyline out;
    out.reserve(n);
    orv::InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < n; i0 += kConvertBlock) {
        const std::size_t end = std::min(n, i0 + kConvertBlock);
        out.resize(end);
        for (std::size_t i = i0; i < end; ++i) {
            const auto r = static_cast<py::ssize_t>(i);
            out[i] = Vec3{v(r, 0), v(r, 1), v(r, 2)};
        }
        pacer.add(3 * (end - i0));
    }
    return out;
}

// Points as a new (N, 3) float64 array.
inline py::array_t<double> to_array_n3(const Polyline& pts) {
    py::array_t<double> out({static_cast<py::ssize_t>(pts.size()), py::ssize_t{3}});
    double* q = out.mutable_data();
    orv::InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < pts.size(); i0 += kConvertBlock) {
        const std::size_t end = std::min(pts.size(), i0 + kConvertBlock);
        for (std::size_t i = i0; i < end; ++i) {
            q[3 * i] = pts[i][0];
            q[3 * i + 1] = pts[i][1];
            q[3 * i + 2] = pts[i][2];
        }
        pacer.add(3 * (end - i0));
    }
    return out;
}

// Values as a new 1-D float64 array.
inline py::array_t<double> to_array_1d(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    double* q = out.mutable_data();
    orv::InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < v.size(); i0 += kConvertBlock) {
        const std::size_t end = std::min(v.size(), i0 + kConvertBlock);
        for (std::size_t i = i0; i < end; ++i) q[i] = v[i];
        pacer.add(end - i0);
    }
    return out;
}

// A read-write bool property of a record class, for its bool member `member`: the setter
// takes Bool. The getter and the setter are methods, as def_readwrite makes them, so the
// signatures read "(self: <Record>) -> bool" and "(self: <Record>, arg0: bool) -> None" as a
// plain field's do.
template <class Class, class Record>
void def_bool_property(Class& cls, const char* name, bool Record::* member) {
    const py::cpp_function fget([member](const Record& r) { return r.*member; },
                                py::is_method(cls));
    const py::cpp_function fset([member](Record& r, Bool value) { r.*member = value.value; },
                                py::is_method(cls));
    cls.def_property(name, fget, fset, py::return_value_policy::reference_internal);
}

// Record arguments are taken by pointer so that None reaches the call and fails as the
// binding layer's cast error (RuntimeError) rather than as a signature mismatch.
template <class T>
inline const T& require_record(const T* p) {
    if (p == nullptr) throw py::cast_error("Unable to cast None to a C++ record reference");
    return *p;
}

// Paths. A path is taken as Text: bytes as given, a str as os.fsencode encodes it, so a name
// that is not UTF-8 (from os.listdir on a str directory, or a result's .path) names its file.
// The system calls read a path only up to its first NUL, so "good\0junk" would name the
// file good; like Python's own open(), a path that holds a NUL is refused with ValueError
// once every argument has been converted and before anything is read. paths_checked(f)
// wraps a function or a member function whose path parameters are const std::string& (or a
// list of them): those are taken as Text and checked, every other argument passes unchanged,
// and the signature Python shows is f's.
inline void refuse_nul_path(const Text& path) {
    if (path.value.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte");
    }
}

inline void refuse_nul_path(const std::vector<Text>& paths) {
    for (const Text& p : paths) refuse_nul_path(p);
}

template <class T>
inline void refuse_nul_path(const T& /*not a path*/) {}

// How paths_checked takes each parameter A of f from Python, and hands it on to f.
template <class A>
struct path_param {
    static_assert(!std::is_same<std::decay_t<A>, std::string>::value &&
                      !std::is_same<std::decay_t<A>, std::vector<std::string>>::value,
                  "a path parameter is taken by const reference");
    using type = A;
    static A pass(type a) { return static_cast<A>(a); }
};

template <>
struct path_param<const std::string&> {
    using type = const Text&;
    static const std::string& pass(const Text& a) { return a.value; }
};

template <>
struct path_param<const std::vector<std::string>&> {
    using type = const std::vector<Text>&;
    static std::vector<std::string> pass(const std::vector<Text>& a) {
        std::vector<std::string> out;
        out.reserve(a.size());
        for (const Text& t : a) out.push_back(t.value);
        return out;
    }
};

template <class R, class... A>
auto paths_checked(R (*f)(A...)) {
    return [f](typename path_param<A>::type... args) -> R {
        (refuse_nul_path(args), ...);
        return f(path_param<A>::pass(args)...);
    };
}

template <class R, class C, class... A>
auto paths_checked(R (C::*f)(A...)) {
    return [f](C& self, typename path_param<A>::type... args) -> R {
        (refuse_nul_path(args), ...);
        return (self.*f)(path_param<A>::pass(args)...);
    };
}

}  // namespace orv_py
