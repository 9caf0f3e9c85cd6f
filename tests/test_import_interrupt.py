"""Ctrl-C while `import velmora_core` runs comes out as KeyboardInterrupt, as it does from the
middle of any Python module's import, and not as ImportError("initialization failed") with
the KeyboardInterrupt only as its cause. Every other failure of the module's initialisation
is still an ImportError.

The module's initialisation runs Python code at two known points, both before the first type
is registered: pybind11 reads the name of the module's ModuleSpec, and the interrupt poll's
setup imports `_signal`. Each test runs in a fresh interpreter, where a hook at one of those
points raises the error. A Ctrl-C that arrives while the types are registered waits until the
module is complete, so a second import in the same process returns the whole module; that is
checked with hooks before, inside and after the registration, and with real SIGINTs sent at
moments spread over the registration."""
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

TESTS = os.path.dirname(os.path.abspath(__file__))

# Prints what `import velmora_core` ended in: the error's type, message and cause.
REPORT = textwrap.dedent("""
    try:
        import velmora_core
        print("imported")
    except BaseException as e:
        print(type(e).__name__, repr(str(e)), type(e.__cause__).__name__)
""")

# The interrupt poll's setup imports `_signal` through __import__. Each hook acts once, the
# first time its point is reached, as one Ctrl-C would.
HOOK_SIGNAL_IMPORT = textwrap.dedent("""
    import builtins
    real_import = builtins.__import__
    fired = []

    def hook(name, *args, **kwargs):
        if name == "_signal" and not fired:
            fired.append(name)
            raise ERROR
        return real_import(name, *args, **kwargs)

    builtins.__import__ = hook
""")

# pybind11 reads the ModuleSpec's name before it registers anything: one whose name is a
# property runs Python code there, and raises once the loader has begun executing the module
# (importlib reads the name itself before and after).
HOOK_MODULE_NAME = textwrap.dedent("""
    import importlib.machinery
    import sys

    class NamedRecord(importlib.machinery.ModuleSpec):
        executing = False
        fired = False

        @property
        def name(self):
            if NamedRecord.executing and not NamedRecord.fired:
                NamedRecord.fired = True
                raise ERROR
            return self._name

        @name.setter
        def name(self, value):
            self._name = value

    class Loader:
        def __init__(self, real):
            self.real = real

        def create_module(self, record):
            return self.real.create_module(record)

        def exec_module(self, module):
            NamedRecord.executing = True
            try:
                self.real.exec_module(module)
            finally:
                NamedRecord.executing = False

    class Finder:
        def find_spec(self, name, path, target=None):
            if name != "velmora_core._bindings":
                return None
            real = importlib.machinery.PathFinder.find_spec(name, path)
            record = NamedRecord(name, Loader(real.loader), origin=real.origin)
            record.has_location = True
            return record

    sys.meta_path.insert(0, Finder())
""")

HOOKS = {"registration imports _signal": HOOK_SIGNAL_IMPORT,
         "pybind11 reads the module name": HOOK_MODULE_NAME}


# A child inherits an ignored SIGINT (from a shell that started the tests in the background,
# say), and Python then leaves it ignored; its Ctrl-C handler is put back first, as an
# interactive session has it.
CHILD_PRELUDE = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"


def run_child(source, tmp_path):
    done = subprocess.run([sys.executable, "-c", CHILD_PRELUDE + source], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("hook", HOOKS)
def test_keyboard_interrupt_during_initialisation_is_itself(hook, tmp_path):
    source = HOOKS[hook].replace("ERROR", 'KeyboardInterrupt("ctrl-c")') + REPORT
    assert run_child(source, tmp_path).split() == ["KeyboardInterrupt", "'ctrl-c'", "NoneType"]


@pytest.mark.parametrize("hook", HOOKS)
def test_other_errors_during_initialisation_stay_import_errors(hook, tmp_path):
    source = HOOKS[hook].replace("ERROR", 'ZeroDivisionError("fault")') + REPORT
    assert run_child(source, tmp_path).split() == ["ImportError", "'initialization", "failed'",
                                                   "ZeroDivisionError"]


# The extension's loader wrapped, for hooks around and inside its exec step (the registration):
# before_exec(module), after_exec(module) and exec_failed(error) are called around it.
WRAPPED_LOADER = textwrap.dedent("""
    import importlib.machinery
    import sys

    def before_exec(module):
        pass

    def after_exec(module):
        pass

    def exec_failed(error):
        pass

    class Loader:
        def __init__(self, real):
            self.real = real

        def create_module(self, spec):
            return self.real.create_module(spec)

        def exec_module(self, module):
            before_exec(module)
            try:
                self.real.exec_module(module)
            except BaseException as error:
                exec_failed(error)
                raise
            after_exec(module)

    class Finder:
        def find_spec(self, name, path, target=None):
            if name != "velmora_core._bindings":
                return None
            spec = importlib.machinery.PathFinder.find_spec(name, path)
            spec.loader = Loader(spec.loader)
            return spec

    sys.meta_path.insert(0, Finder())
""")

# Inside the registration: each function is registered after pybind11 looks up any earlier
# object of that name on the module, and a module's __getattr__ answers a lookup that finds
# nothing. The hook acts at the first lookup of NAME, in the middle of the registration.
HOOK_REGISTRATION_LOOKUP = WRAPPED_LOADER + textwrap.dedent("""
    import os
    import signal

    def before_exec(module):
        fired = []

        def lookup(name):
            if name == NAME and not fired:
                fired.append(name)
                ACTION
            raise AttributeError(name)

        module.__getattr__ = lookup
""")

# After the registration: importlib runs on once the exec step has returned, and takes the
# module out of sys.modules if anything fails before it is done.
HOOK_AFTER_EXEC = WRAPPED_LOADER + textwrap.dedent("""
    fired = []

    def after_exec(module):
        if not fired:
            fired.append(module)
            raise ERROR
""")

# The package's own code, once `_bindings` is complete: it imports `_version` last.
HOOK_PACKAGE_CODE = textwrap.dedent("""
    import sys

    class Finder:
        fired = False

        def find_spec(self, name, path, target=None):
            if name == "velmora_core._version" and not Finder.fired:
                Finder.fired = True
                raise ERROR
            return None

    sys.meta_path.insert(0, Finder())
""")

CTRL_C = 'KeyboardInterrupt("ctrl-c")'
SIGINT = "os.kill(os.getpid(), signal.SIGINT)"

# Two imports in one process; each prints what it ended in. A complete module answers with the
# length of a closed 3-4-5 triangle's two legs there and back (10), a Frenet frame's unit
# tangent along the x axis, and its whole public namespace.
ATTEMPT = textwrap.dedent("""
    import json

    def import_once():
        try:
            import velmora_core
        except BaseException as e:
            return [type(e).__name__, str(e), type(e.__cause__).__name__]
        return ["imported"]

    def attempt():
        outcome = import_once()
        if outcome != ["imported"]:
            return outcome
        import velmora_core
        tangents = velmora_core.compute_frenet_frames([[0, 0, 0], [1, 0, 0], [2, 0, 0]])[0]
        names = sorted(n for n in dir(velmora_core._bindings) if not n.startswith("_"))
        return ["imported", velmora_core.calculate_length([[0, 0, 0], [3, 4, 0]]),
                [list(t) for t in tangents], names]
""")
TWO_IMPORTS = ATTEMPT + "print(json.dumps([attempt(), attempt()]))\n"

EARLIER_IMPORT_STOPPED = (
    "velmora_core._bindings: an earlier import of this module in this process stopped while "
    "it registered the module's types (it was interrupted or failed), and they cannot be "
    "registered a second time; restart the interpreter to import it")


def whole_module():
    import velmora_core

    names = sorted(n for n in dir(velmora_core._bindings) if not n.startswith("_"))
    return ["imported", 10.0, [[1.0, 0.0, 0.0]] * 3, names]


def lookup_hook(name, action):
    return HOOK_REGISTRATION_LOOKUP.replace("NAME", repr(name)).replace("ACTION", action)


# Where the first import is stopped -> the hook that stops it there with a Ctrl-C. The first
# import ends in KeyboardInterrupt, and the second returns the whole module.
INTERRUPTED_IMPORTS = {
    "registration imports _signal": HOOK_SIGNAL_IMPORT.replace("ERROR", CTRL_C),
    "pybind11 reads the module name": HOOK_MODULE_NAME.replace("ERROR", CTRL_C),
    # SIGINT sent from inside the registration: in its second, seventh and last step.
    "SIGINT at the registration of biot_savart_velocity": lookup_hook("biot_savart_velocity",
                                                                      SIGINT),
    "SIGINT at the registration of compute_frenet_frames": lookup_hook("compute_frenet_frames",
                                                                       SIGINT),
    "SIGINT at the registration of compare_fseries_files": lookup_hook("compare_fseries_files",
                                                                       SIGINT),
    "importlib after the exec step": HOOK_AFTER_EXEC.replace("ERROR", CTRL_C),
    "the package's code after _bindings": HOOK_PACKAGE_CODE.replace("ERROR", CTRL_C),
}


@pytest.mark.parametrize("point", INTERRUPTED_IMPORTS)
def test_import_after_an_interrupted_import_returns_the_whole_module(point, tmp_path):
    first, second = json.loads(run_child(INTERRUPTED_IMPORTS[point] + TWO_IMPORTS, tmp_path))
    assert first[0] == "KeyboardInterrupt" and first[2] == "NoneType", first
    assert second == whole_module()


def test_import_after_a_registration_that_failed_partway_says_so(tmp_path):
    # An object in the way of a function's name stops the registration in its seventh step,
    # with the types of the first six registered for good: the next import cannot succeed,
    # and says why instead of naming the first type it would meet again.
    source = lookup_hook("compute_frenet_frames", "return 1") + TWO_IMPORTS
    first, second = json.loads(run_child(source, tmp_path))
    assert first[0] == "ImportError" and "compute_frenet_frames" in first[1], first
    assert second == ["ImportError", EARLIER_IMPORT_STOPPED, "NoneType"]


def test_import_while_the_interpreter_shuts_down_registers_the_module(tmp_path):
    # The collector's last run at exit calls this finalizer when no new thread can take the
    # interpreter lock any more; the registration then runs on the importing thread.
    source = textwrap.dedent("""
        import gc
        import sys

        class ImportsAtExit:
            def __del__(self):
                finalizing = sys.is_finalizing()
                import velmora_core
                print(finalizing, velmora_core.calculate_length([[0, 0, 0], [3, 4, 0]]))
                sys.stdout.flush()

        cycle = ImportsAtExit()
        cycle.self = cycle
        del cycle
        gc.set_threshold(0)  # collected at exit, not before
    """)
    assert run_child(source, tmp_path).split() == ["True", "10.0"]


# A real SIGINT from a timer, `delay` seconds after the extension's exec step (the
# registration) began. The timer runs on real time: a CPU-time timer's signal comes only at the
# scheduler tick after it expired, which is mostly after the registration's few milliseconds
# (on a busy machine nearly always). Printed: where the first import ended, whether the signal
# came during the exec step, and what a second import in the same process gives.
REAL_SIGNAL = WRAPPED_LOADER + ATTEMPT + textwrap.dedent("""
    import signal
    sys.path.insert(0, TESTS)
    from cpu_timer import CLOCK_MONOTONIC, CpuTimer

    during_exec = []
    armed = []

    def before_exec(module):
        if not armed:  # the first import only
            armed.append(module)
            timer.start(DELAY)

    def exec_failed(error):
        during_exec.append(type(error).__name__)

    signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = CpuTimer(signal.SIGINT, clock=CLOCK_MONOTONIC)
    try:
        first = import_once()
        timer.stop()
        second = attempt() if first[0] == "KeyboardInterrupt" else None
    except KeyboardInterrupt:  # came after the import, before the timer was stopped
        first, second = ["late"], None
    print(json.dumps([first, during_exec, second]))
""").replace("TESTS", repr(TESTS))

# Real time taken by the extension's exec step.
EXEC_TIME = WRAPPED_LOADER + textwrap.dedent("""
    import time

    def before_exec(module):
        module.t0 = time.perf_counter()

    def after_exec(module):
        print(time.perf_counter() - module.t0)

    import velmora_core
""")


def test_real_ctrl_c_during_the_import_leaves_a_working_second_import(tmp_path):
    # A child's registration may take longer or shorter than the measured one, so moments are
    # drawn from well beyond it until a few signals have come during the registration. Each
    # child costs a few tens of milliseconds of CPU time.
    span = 1.5 * float(run_child(EXEC_TIME, tmp_path))
    rng = random.Random(27)
    whole = whole_module()
    runs = []
    while sum(1 for r in runs if r[1]) < 3 and len(runs) < 48:
        delay = rng.uniform(0.0, span)
        runs.append(json.loads(run_child(REAL_SIGNAL.replace("DELAY", repr(delay)), tmp_path)))
    for first, during_exec, second in runs:
        assert first[0] in ("imported", "late", "KeyboardInterrupt"), first
        assert during_exec in ([], ["KeyboardInterrupt"]), during_exec
        if first[0] == "KeyboardInterrupt":
            assert second == whole, (first, during_exec)
    # Otherwise the checks above saw nothing of what they are about.
    assert any(during_exec for _, during_exec, _ in runs), runs
