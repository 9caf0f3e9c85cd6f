import os
import tempfile

import pytest

_ENV_VARS = ("ORV_IDEAL_DATABASE", "ORV_KNOT_DATA_DIR", "ORV_RESOURCE_DIR")


# The shipped database text. A build may leave it out of the embedded data (CI's sanitizer
# leg does, to exercise the disk search); the evaluator then reads this file instead.
_DISK_DATABASE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "resources", "knot_fseries", "ideal_database.txt")


def _database_embedded():
    import velmora_core

    return "ideal_database.txt" in velmora_core.get_embedded_ideal_files()


@pytest.fixture(scope="session", autouse=True)
def _disk_database_for_the_session():
    """The same default for the whole session, so child processes that module fixtures
    start before any test runs read the shipped database too."""
    with pytest.MonkeyPatch.context() as mp:
        for name in _ENV_VARS:
            mp.delenv(name, raising=False)
        if not _EMBEDDED_DATABASE and os.path.isfile(_DISK_DATABASE):
            mp.setenv("ORV_IDEAL_DATABASE", _DISK_DATABASE)
        yield


@pytest.fixture(autouse=True)
def _clean_orv_environment(monkeypatch):
    """The data search paths read these variables; a developer's shell must not leak in.
    Where the build embeds no database, the evaluator is pointed at the shipped file, so
    tests that only need some database behave alike in both builds; the tests of the disk
    search set or clear the variable themselves."""
    for name in _ENV_VARS:
        monkeypatch.delenv(name, raising=False)
    if not _EMBEDDED_DATABASE and os.path.isfile(_DISK_DATABASE):
        monkeypatch.setenv("ORV_IDEAL_DATABASE", _DISK_DATABASE)


_EMBEDDED_DATABASE = _database_embedded()


def _process_ignores_permission_bits():
    """True when this process may ignore permission bits (root with its usual capabilities):
    the tests that need a refusal cannot see one then."""
    with tempfile.TemporaryDirectory() as d:
        probe = os.path.join(d, "probe")
        with open(probe, "w"):
            pass
        os.chmod(probe, 0o444)
        try:
            with open(probe, "w"):
                return True
        except PermissionError:
            return False


def _under_address_sanitizer():
    """True when AddressSanitizer is preloaded (the sanitizer leg of .ci/run). A failed
    throwing new aborts the process there, whatever allocator_may_return_null says."""
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def pytest_collection_modifyitems(config, items):
    marked = [item for item in items if item.get_closest_marker("needs_permission_refusal")]
    if marked and _process_ignores_permission_bits():
        skip = pytest.mark.skip(
            reason="this process ignores permission bits (root with DAC override), so no refusal occurs")
        for item in marked:
            item.add_marker(skip)
    if _under_address_sanitizer():
        skip = pytest.mark.skip(
            reason="expects MemoryError from a huge allocation; under AddressSanitizer a failed "
                   "allocation aborts the process")
        for item in items:
            if item.get_closest_marker("huge_allocation"):
                item.add_marker(skip)


class _InterruptProbe:
    """What one armed Ctrl-C did: `elapsed` is the CPU time the call used after the signal
    was due before it gave up (None when it finished first)."""

    elapsed = None
    due = None  # process_time() at which the signal was due


def _checkpoint():
    """Entering a Python function runs the signal handlers that are pending, so a Ctrl-C
    that is still due is raised here rather than at some later line."""


@pytest.fixture
def interrupt_after(request):
    """Return a context manager that sends this process a real SIGINT once it has used
    `delay` more seconds of CPU time, handled by Python's own Ctrl-C handler as a terminal's
    Ctrl-C is, and records in `.elapsed` how much CPU time the interrupted call used after
    that before it gave up (None when it finished first); `.stops(call)` runs the whole check
    and answers yes or no.

    The signal comes from a timer on the process CPU-time clock and the latency is counted in
    CPU time, so waiting for a core changes neither: a call that waits uses no CPU meanwhile.
    What a busy machine still changes is the CPU time of the work itself, freeing memory most
    of all, so the bounds of these tests stay ten times above what the calls take on a quiet
    one. The module holds the interpreter lock for the whole call and takes only SIGINT in
    the middle of it, so neither a Python thread nor another signal's handler could deliver
    the interrupt; the timer sends SIGINT from the kernel side.

    A call that does not look for the signal and ends on an error of its own leaves the
    signal pending; it is then raised at the next line of Python. `pytest_runtest_call` below
    turns such a stray KeyboardInterrupt into a failure of that test instead of the end of
    the session."""
    import signal
    import time

    from cpu_timer import CpuTimer

    timer = CpuTimer(signal.SIGINT)
    request.addfinalizer(timer.close)

    class _Armed:
        # A class rather than a generator: a signal that comes only after the call has
        # ended is then raised in __exit__ (or on its first line) and escapes, where the
        # generator form would have caught it at its `yield`, taken it for the call's own
        # and silently dropped the error the call had ended with.
        def __init__(self, delay):
            self.delay, self.probe = delay, _InterruptProbe()

        def __enter__(self):
            # A process started in the background may inherit SIGINT as ignored, and a test
            # runner may install its own handler; the poll reacts to Python's own.
            self.old_int = signal.signal(signal.SIGINT, signal.default_int_handler)
            request.node._interrupt_armed = True
            self.probe.due = time.process_time() + self.delay
            timer.start(self.delay)
            return self.probe

        def __exit__(self, exc_type, exc, tb):
            # The handler runs only once the call looks for signals, so the latency counts
            # from when the timer fired, not from when the handler ran.
            ended = time.process_time()
            try:
                timer.stop()
                _checkpoint()  # a signal already pending is raised here and escapes
            finally:
                signal.signal(signal.SIGINT, self.old_int)
            if exc_type is not None and issubclass(exc_type, KeyboardInterrupt):
                self.probe.elapsed = ended - self.probe.due
                return True
            return False

    def arm(delay=0.2):
        return _Armed(delay)

    def stops(call, delay=0.2, within=0.5):
        """True when `call` gives up within `within` CPU seconds of a Ctrl-C due once it has
        used `delay` CPU seconds. A call that finishes before the signal, or ignores it and
        runs on, fails."""
        with arm(delay) as probe:
            call()
        return probe.elapsed is not None and probe.elapsed < within

    arm.stops = stops
    return arm


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    """A KeyboardInterrupt that escapes a test which armed `interrupt_after` is the test's
    own signal, raised after the call it was meant for had ended on an error of its own: that
    fails this test; it must not end the whole session."""
    try:
        return (yield)
    except KeyboardInterrupt as exc:
        if not getattr(item, "_interrupt_armed", False):
            raise
        raise pytest.fail.Exception(
            "the Ctrl-C of interrupt_after arrived only after the call had ended: the call "
            f"did not look for it ({exc.__context__!r})", pytrace=False) from exc


@pytest.fixture
def restore_all():
    """list_bindings writes the module's __all__; put the module back the way it was."""
    from velmora_core import _bindings

    had = "__all__" in _bindings.__dict__
    old = _bindings.__dict__.get("__all__")
    yield
    if had:
        _bindings.__all__ = old
    elif "__all__" in _bindings.__dict__:
        del _bindings.__all__
