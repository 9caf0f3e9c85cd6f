"""Ctrl-C while `import velmora_core` runs comes out as KeyboardInterrupt, as it does from the
middle of any Python module's import, and not as ImportError("initialization failed") with
the KeyboardInterrupt only as its cause. Every other failure of the module's initialisation
is still an ImportError.

The module's initialisation runs Python code at two known points: pybind11 reads the name of
the module's ModuleSpec, and the registration imports `_signal`. Each test runs in a fresh
interpreter, where a hook at one of those points raises the error; a last check sends real
SIGINTs at moments of CPU time spread over the registration."""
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

# The registration's first step imports `_signal` through __import__.
HOOK_SIGNAL_IMPORT = textwrap.dedent("""
    import builtins
    real_import = builtins.__import__

    def hook(name, *args, **kwargs):
        if name == "_signal":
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

        @property
        def name(self):
            if NamedRecord.executing:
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


def run_child(source, tmp_path):
    done = subprocess.run([sys.executable, "-c", source], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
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


def test_import_after_an_interrupt_before_registration_succeeds(tmp_path):
    # Nothing had been registered yet, so the import can simply be tried again.
    source = (HOOK_SIGNAL_IMPORT.replace("ERROR", "KeyboardInterrupt")
              + "try:\n    import velmora_core\nexcept KeyboardInterrupt:\n    pass\n"
              + "builtins.__import__ = real_import\n"
              + "import velmora_core\nprint(velmora_core.calculate_length([[0, 0, 0], [3, 4, 0]]))\n")
    assert run_child(source, tmp_path).split() == ["10.0"]  # there and back: a closed curve


# A real SIGINT from a timer on the process CPU-time clock, at `delay` seconds of CPU time
# after the import began. What the import ended in is printed, and after a KeyboardInterrupt
# whether a second import fails because the first had registered part of the module (which
# tells that the signal came during the registration).
REAL_SIGNAL = textwrap.dedent("""
    import signal, sys
    sys.path.insert(0, TESTS)
    from cpu_timer import CpuTimer

    signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = CpuTimer(signal.SIGINT)
    outcome = "late"  # the signal came after the import, before the timer was stopped
    try:
        try:
            timer.start(DELAY)
            import velmora_core
            timer.stop()
            outcome = "imported"
        except KeyboardInterrupt:
            timer.stop()
            outcome = "KeyboardInterrupt"
            try:
                import velmora_core
            except ImportError:
                outcome = "KeyboardInterrupt during registration"
        except ImportError as e:
            timer.stop()
            outcome = f"ImportError {e} (cause {type(e.__cause__).__name__})"
    except KeyboardInterrupt:
        pass
    print(outcome)
""").replace("TESTS", repr(TESTS))

# CPU time from the start of the import to its end.
IMPORT_TIME = textwrap.dedent("""
    import time
    t0 = time.process_time()
    import velmora_core
    print(time.process_time() - t0)
""")


def test_real_ctrl_c_during_registration_is_a_keyboard_interrupt(tmp_path):
    # The registration is most of the import's CPU time; a child's import may take longer or
    # shorter than the measured one, so moments are drawn from well beyond it until a few
    # signals have come during the registration.
    span = 1.5 * float(run_child(IMPORT_TIME, tmp_path))
    rng = random.Random(27)
    outcomes = []
    while outcomes.count("KeyboardInterrupt during registration") < 4 and len(outcomes) < 48:
        delay = rng.uniform(0.0, span)
        outcomes.append(run_child(REAL_SIGNAL.replace("DELAY", repr(delay)), tmp_path).strip())
    assert not [o for o in outcomes if o.startswith("ImportError")], outcomes
    # Otherwise the check above saw nothing of what it is about.
    assert "KeyboardInterrupt during registration" in outcomes, outcomes
