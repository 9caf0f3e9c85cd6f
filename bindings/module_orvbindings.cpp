// The module frame: entry point, registration order and list_bindings.
//
// The entry point is pybind11's multi-phase definition with one check in front of it (see
// PyInit__bindings). pybind11 provides the interpreter-version check and the per-interpreter
// module cache keyed by the module's import name (so a second import in the same
// interpreter registers nothing twice). A failure during registration becomes ImportError,
// except a KeyboardInterrupt (set_import_error).
#include <csignal>
#include <cctype>
#include <string>

#include <pybind11/pybind11.h>

#include "common/interrupt.hpp"
#include "orv_bindings.hpp"

namespace {

// The core polls this between blocks of long loops, in the middle of work that reads the
// call's arguments and objects. No Python code may run there: a signal handler (and, through
// a handler that releases the interpreter lock, any other thread) could free or change what
// the loop is reading. So the poll takes only a pending Ctrl-C, and only while Python's own
// SIGINT handler is installed, whose whole effect is to raise KeyboardInterrupt: that is
// raised here without running anything. Every other handler, a SIGINT handler of the
// program's own included, stays pending and runs when the call returns, as it would between
// any two bytecodes. Off the main thread no signal is ever taken, as in Python itself.
struct SigintProbe {
    PyObject* getsignal = nullptr;  // _signal.getsignal: a C function that runs no Python
    PyObject* default_handler = nullptr;
    PyObject* signum = nullptr;
};
SigintProbe g_sigint;  // strong references, kept for the life of the process

bool default_sigint_handler_installed() {
    if (g_sigint.getsignal == nullptr) return false;
    PyObject* handler = PyObject_CallOneArg(g_sigint.getsignal, g_sigint.signum);
    if (handler == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool is_default = handler == g_sigint.default_handler;
    Py_DECREF(handler);
    return is_default;
}

void raise_pending_interrupt() {
    // The handler is looked at first: PyOS_InterruptOccurred consumes the pending SIGINT,
    // which a handler of the program's own must still receive when the call returns.
    if (default_sigint_handler_installed() && PyOS_InterruptOccurred() != 0) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

void install_interrupt_hook() {
    py::module_ sig = py::module_::import("_signal");
    g_sigint.getsignal = py::object(sig.attr("getsignal")).release().ptr();
    g_sigint.default_handler = py::object(sig.attr("default_int_handler")).release().ptr();
    g_sigint.signum = py::int_(SIGINT).release().ptr();
    orv::set_interrupt_hook(&raise_pending_interrupt);
}

const char* const kListBindingsDoc =
    "\n"
    "        Return a dictionary of exported names in this module.\n"
    "\n"
    "        Args:\n"
    "          pattern (str|None): optional case-insensitive substring filter.\n"
    "          include_private (bool): include names beginning with '_' if True.\n"
    "\n"
    "        Returns:\n"
    "          dict with keys: 'functions', 'classes', 'attributes', and 'counts'.\n"
    "        Also sets module __all__ = functions + classes (public names).\n"
    "        ";

// Only ASCII letters are lowered: names are compared byte by byte as UTF-8.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

py::dict list_bindings_impl(const py::module_& mod, const py::object& pattern,
                            bool include_private) {
    // The module's own __dir__ keeps the namespace's insertion (registration) order;
    // the builtin dir() would sort it. Its result is always copied into a new list: str()
    // below runs the entries' own code, which could empty the list __dir__ returned and
    // free the entry being read.
    py::object raw = mod.attr("__dir__")();
    py::list names = py::reinterpret_steal<py::list>(PySequence_List(raw.ptr()));
    if (!names) throw py::error_already_set();
    py::list functions, classes, attributes;

    bool have_filter = !pattern.is_none();
    std::string filter;
    if (have_filter) {
        filter = ascii_lower(py::str(pattern).cast<std::string>());
    }

    for (py::handle entry : names) {
        std::string n = py::str(entry).cast<std::string>();
        if (!include_private && !n.empty() && n[0] == '_') {
            continue;
        }
        if (n == "list_bindings") {
            continue;
        }
        if (have_filter && !filter.empty()) {
            if (n.empty() || ascii_lower(n).find(filter) == std::string::npos) {
                continue;
            }
        }
        py::object obj = mod.attr(n.c_str());
        if (PyType_Check(obj.ptr())) {
            classes.append(py::str(n));
        } else if (PyCallable_Check(obj.ptr())) {
            functions.append(py::str(n));
        } else {
            attributes.append(py::str(n));
        }
    }

    py::list all;
    for (py::handle h : functions) all.append(h);
    for (py::handle h : classes) all.append(h);
    mod.attr("__all__") = all;

    py::dict counts;
    counts["functions"] = py::int_(py::len(functions));
    counts["classes"] = py::int_(py::len(classes));
    counts["attributes"] = py::int_(py::len(attributes));

    py::dict result;
    result["functions"] = functions;
    result["classes"] = classes;
    result["attributes"] = attributes;
    result["counts"] = counts;
    return result;
}

// pybind11 takes the interpreter lock through the GIL-state API, which knows only the main
// interpreter: imported in a sub-interpreter, the module's creation would wait forever for
// a lock it can never get. Such an import is refused before any of pybind11's code runs.
bool in_main_interpreter() { return PyInterpreterState_Get() == PyInterpreterState_Main(); }

const char* const kSubinterpreterRefusal =
    "velmora_core._bindings: sub-interpreters are not supported; import this module from "
    "the main interpreter only";

}  // namespace

namespace {

// A failure while the module is created or registered becomes ImportError, with the error
// as its cause, as pybind11 does it; except Ctrl-C. KeyboardInterrupt reaches the importer as
// itself, as it would from the middle of any Python module's import: the registration reads
// the representations of default values, and each such read looks for a pending SIGINT.
void set_import_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) {
            e.restore();
            return;
        }
        py::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception& e) {
        py::set_error(PyExc_ImportError, e.what());
    } catch (...) {
        py::set_error(PyExc_ImportError, "initialization failed");
    }
}

void register_module(py::module_& m);

// The exec slot: what pybind11's module macro does, with the error handling above.
int exec_bindings_module(PyObject* pm) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(pm);
        if (!py::detail::get_cached_module(m.attr("__spec__").attr("name"))) {
            register_module(m);
            py::detail::cache_completed_module(m);
        }
        return 0;
    } catch (...) {
        set_import_error();
    }
    return -1;
}

}  // namespace

PYBIND11_PLUGIN_IMPL(_bindings) {
    PYBIND11_CHECK_PYTHON_VERSION
    if (!in_main_interpreter()) {
        PyErr_SetString(PyExc_ImportError, kSubinterpreterRefusal);
        return nullptr;
    }
    try {
        py::detail::ensure_internals();
        static py::detail::slots_array mod_def_slots =
            py::detail::init_slots(&exec_bindings_module);
        static PyModuleDef def{PyModuleDef_HEAD_INIT,    "_bindings",
                               /* m_doc */ nullptr,
                               /* m_size */ 0,
                               /* m_methods */ nullptr,  mod_def_slots.data(),
                               /* m_traverse */ nullptr,
                               /* m_clear */ nullptr,
                               /* m_free */ nullptr};
        return PyModuleDef_Init(&def);
    } catch (...) {
        set_import_error();
    }
    return nullptr;
}

namespace {

void register_module(py::module_& m) {
    m.doc() = "ORV Core Bindings (backwards compatibility alias)";
    install_interrupt_hook();
    register_error_translation();

    // Fixed order: it decides the namespace order and which variant of an overloaded
    // name (compute_vorticity, compute_helicity) is tried first.
    bind_ab_initio(m);
    bind_biot_savart(m);
    bind_fluid_dynamics(m);
    bind_field_kernels(m);
    bind_field_ops(m);
    bind_knot(m);
    bind_frenet_helicity(m);
    bind_magnus_integrator(m);
    bind_timefield(m);
    bind_hyperbolic_volume(m);
    bind_radiation_flow(m);
    bind_swirl_field(m);
    bind_thermo_dynamics(m);
    bind_time_evolution(m);
    bind_vortex_ring(m);
    bind_vorticity_dynamics(m);
    bind_orv_gravity(m);
    bind_orv_integrator(m);
    bind_extensions(m);

    // Stored directly rather than through m.def: it replaces any earlier value instead of
    // joining an overload chain.
    py::module_ self = m;
    m.attr("list_bindings") = py::cpp_function(
        [self](const py::object& pattern, orv_py::Bool include_private) {
            return list_bindings_impl(self, pattern, include_private.value);
        },
        py::name("list_bindings"), py::scope(m), py::arg("pattern") = py::none(),
        py::arg("include_private") = false, kListBindingsDoc);
}

}  // namespace
