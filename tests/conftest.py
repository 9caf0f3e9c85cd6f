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


@pytest.fixture
def interrupt_after():
    """Return a context manager that delivers a real SIGALRM after `delay` seconds whose
    handler raises KeyboardInterrupt, and records in `.elapsed` how long after the signal the
    interrupted call gave up; `.stops(call)` runs the whole check and answers yes or no.
    The module holds the interpreter lock for the whole call, so a Python thread could not
    raise the signal; an interval timer works from the kernel side."""
    import contextlib
    import signal
    import time

    class _Probe:
        elapsed = None

    @contextlib.contextmanager
    def arm(delay=0.2):
        probe = _Probe()

        def handler(signum, frame):
            raise KeyboardInterrupt

        old = signal.signal(signal.SIGALRM, handler)
        armed = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            yield probe
        except KeyboardInterrupt:
            # The Python handler runs only once the call looks for signals (or returns), so
            # the latency counts from when the timer fired, not from when the handler ran.
            probe.elapsed = time.perf_counter() - (armed + delay)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)

    def stops(call, delay=0.2, within=0.5):
        """True when `call` gives up within `within` seconds of a Ctrl-C due `delay` seconds
        after it starts."""
        with arm(delay) as probe:
            call()
        return probe.elapsed is not None and probe.elapsed < within

    arm.stops = stops
    return arm
