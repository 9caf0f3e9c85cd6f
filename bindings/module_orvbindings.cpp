// The module frame: entry point, registration order and list_bindings.
//
// The entry point is pybind11's multi-phase definition with one check in front of it (see
// PyInit__bindings). pybind11 provides the interpreter-version check and the per-interpreter
// module cache keyed by the module's import name (so a second import in the same
// interpreter registers nothing twice). A failure during registration becomes ImportError,
// except a KeyboardInterrupt (set_import_error). The types are registered on a thread of their
// own, where no signal handler runs (register_types_apart), so a Ctrl-C never stops the
// registration halfway.
#include <cctype>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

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
    // Everything is looked up before anything is stored, so an import that fails here (the
    // lookups can run an __import__ hook) leaves nothing half-set for the next attempt.
    py::module_ sig = py::module_::import("_signal");
    py::object getsignal = sig.attr("getsignal");
    py::object default_handler = sig.attr("default_int_handler");
    py::object signum = py::int_(SIGINT);
    Py_XDECREF(g_sigint.getsignal);
    Py_XDECREF(g_sigint.default_handler);
    Py_XDECREF(g_sigint.signum);
    g_sigint.getsignal = getsignal.release().ptr();
    g_sigint.default_handler = default_handler.release().ptr();
    g_sigint.signum = signum.release().ptr();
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
// itself, as it would from the middle of any Python module's import.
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

void prepare_module(py::module_& m);
void register_types(py::module_& m);

// pybind11 keeps every registered type for the life of the process, so a registration that
// stopped partway can never be run again: a second attempt would fail on the first type it
// met again, with a message that names that type and not the reason. The flag is read and
// written with the interpreter lock held.
bool g_registration_broken = false;

const char* const kEarlierImportBroken =
    "velmora_core._bindings: an earlier import of this module in this process stopped while it "
    "registered the module's types (it was interrupted or failed), and they cannot be "
    "registered a second time; restart the interpreter to import it";

// What the registration thread hands back: whether it ran at all, and the Python error it
// ended on (already in the form the importer receives).
struct RegistrationOutcome {
    bool ran = false;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};

void register_types_here(py::module_& m, RegistrationOutcome& out) {
    out.ran = true;
    try {
        register_types(m);
    } catch (...) {
        set_import_error();
        PyErr_Fetch(&out.type, &out.value, &out.traceback);
    }
}

// Registration calls repr() on every default value, and CPython's repr() and str() run the
// pending signal handlers first: a Ctrl-C there would stop the registration between two types.
// CPython runs signal handlers on the main thread only, so the registration runs on a thread
// of its own while this one waits for it: a signal that arrives meanwhile stays pending and is
// raised by the importer as soon as the module is complete. No other Python handler (a SIGALRM
// or SIGTERM of the program's) runs in the middle of it either. The collector is off meanwhile
// so that no finalizer runs there: one that waited on a lock this thread holds (an import lock
// of a package being imported) would never return.
//
// Returns false with the Python error set when the registration failed.
bool register_types_apart(py::module_& m) {
    RegistrationOutcome out;
    const int collector_was_on = PyGC_Disable();
    PyThreadState* main_state = PyEval_SaveThread();
    try {
        std::thread worker([&m, &out] {
            // During interpreter shutdown a new thread never gets the lock: it ends inside
            // PyGILState_Ensure, and `out.ran` stays false.
            const PyGILState_STATE gil = PyGILState_Ensure();
            register_types_here(m, out);
            PyGILState_Release(gil);
        });
        worker.join();
    } catch (const std::system_error&) {
        // No thread could be started; registered below on this thread instead.
    }
    PyEval_RestoreThread(main_state);
    if (!out.ran) register_types_here(m, out);
    if (collector_was_on != 0) PyGC_Enable();
    if (out.type == nullptr) return true;
    PyErr_Restore(out.type, out.value, out.traceback);
    return false;
}

// The module's import name as an exact str: it is read once, before anything is registered,
// because reading it can run Python code (a ModuleSpec whose name is a property), and as an
// exact str it is hashed and compared in the module cache without running any.
py::object spec_name(const py::module_& m) {
    py::object name = m.attr("__spec__").attr("name");
    PyObject* exact = PyUnicode_FromObject(name.ptr());
    if (exact == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(exact);
}

// pybind11's cache_completed_module, under the name read above rather than a second read.
void cache_module(const py::object& name, const py::module_& m) {
    py::dict state = py::detail::get_python_state_dict();
    if (!state.contains("__pybind11_module_cache")) {
        state["__pybind11_module_cache"] = py::dict();
    }
    py::dict cache = state["__pybind11_module_cache"];
    cache[name] = m;
}

// The exec slot: what pybind11's module macro does, with the error handling above. Whatever
// runs Python code or looks for signals is done before the first type is registered, so an
// interrupt comes either before it (and the next import starts afresh) or once the module is
// complete and cached (and the next import returns it).
int exec_bindings_module(PyObject* pm) {
    auto m = py::reinterpret_borrow<py::module_>(pm);
    py::object name;  // null until read: nothing before the try may throw
    try {
        py::detail::ensure_internals();
        name = spec_name(m);
        if (py::detail::get_cached_module(py::reinterpret_borrow<py::str>(name)) != nullptr) {
            return 0;
        }
        if (g_registration_broken) {
            PyErr_SetString(PyExc_ImportError, kEarlierImportBroken);
            return -1;
        }
        prepare_module(m);
    } catch (...) {
        set_import_error();
        return -1;
    }
    if (!register_types_apart(m)) {
        g_registration_broken = true;
        return -1;
    }
    try {
        cache_module(name, m);
    } catch (...) {
        // The types are registered but the module can not be found again.
        g_registration_broken = true;
        set_import_error();
        return -1;
    }
    return 0;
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

// Runs Python code (the import of _signal goes through __import__), so it comes before any
// type is registered.
void prepare_module(py::module_& m) {
    m.doc() = "ORV Core Bindings (backwards compatibility alias)";
    install_interrupt_hook();
    // Process-wide: an earlier import that stopped after this point must not add it twice.
    static bool translation_registered = false;
    if (!translation_registered) {
        register_error_translation();
        translation_registered = true;
    }
}

// Runs no Python code of its own and must not look for signals (see register_types_apart).
void register_types(py::module_& m) {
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
