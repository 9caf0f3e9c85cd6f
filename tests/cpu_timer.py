"""A CPU-time timer that sends this process a real signal, for the Ctrl-C tests.

The module's calls hold the interpreter lock and, in the middle of their loops, take a
pending SIGINT only while Python's own handler is installed; no other Python handler runs
there. So the Ctrl-C of a test has to be a real SIGINT that arrives while the call runs, and
it has to arrive at a moment of CPU time, so that waiting for a core changes nothing. An
interval timer (setitimer) can send only SIGPROF, whose Python handler would run after the
call; a POSIX timer on the process CPU-time clock can send SIGINT itself. This binds the three
libc calls it needs.
"""
import ctypes
import ctypes.util
import signal

CLOCK_MONOTONIC = 1
CLOCK_PROCESS_CPUTIME_ID = 2
SIGEV_SIGNAL = 0


class _Sigevent(ctypes.Structure):
    # struct sigevent of Linux: the value, the signal, the notification, then padding to
    # 64 bytes.
    _fields_ = [("sigev_value", ctypes.c_void_p), ("sigev_signo", ctypes.c_int),
                ("sigev_notify", ctypes.c_int), ("_pad", ctypes.c_int * 12)]


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class _Itimerspec(ctypes.Structure):
    _fields_ = [("it_interval", _Timespec), ("it_value", _Timespec)]


def _libc():
    lib = ctypes.CDLL(None, use_errno=True)
    if not hasattr(lib, "timer_create"):  # glibc before 2.34 keeps the timers in librt
        lib = ctypes.CDLL(ctypes.util.find_library("rt"), use_errno=True)
    lib.timer_create.argtypes = [ctypes.c_int, ctypes.POINTER(_Sigevent),
                                 ctypes.POINTER(ctypes.c_void_p)]
    lib.timer_settime.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(_Itimerspec),
                                  ctypes.c_void_p]
    lib.timer_delete.argtypes = [ctypes.c_void_p]
    return lib


_LIB = _libc()


def _check(rc):
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, "POSIX timer call failed")


class CpuTimer:
    """Sends `signum` to this process once it has used `delay` more seconds of CPU time
    (all threads together, as SIGPROF's timer counts). With clock=CLOCK_MONOTONIC the delay is
    real time instead: such a timer fires within microseconds of it, where the kernel notices
    an expired CPU-time timer only at a scheduler tick (a millisecond or more later)."""

    def __init__(self, signum=signal.SIGINT, clock=CLOCK_PROCESS_CPUTIME_ID):
        event = _Sigevent()
        event.sigev_notify = SIGEV_SIGNAL
        event.sigev_signo = int(signum)
        self._id = ctypes.c_void_p()
        _check(_LIB.timer_create(clock, ctypes.byref(event),
                                 ctypes.byref(self._id)))

    def start(self, delay):
        spec = _Itimerspec()
        whole = int(delay)
        spec.it_value.tv_sec = whole
        # A zero value would disarm the timer: the shortest delay is a nanosecond.
        nanos = min(999_999_999, int(round((delay - whole) * 1e9)))
        spec.it_value.tv_nsec = max(nanos, 1 if whole == 0 else 0)
        _check(_LIB.timer_settime(self._id, 0, ctypes.byref(spec), None))

    def stop(self):
        _check(_LIB.timer_settime(self._id, 0, ctypes.byref(_Itimerspec()), None))

    def close(self):
        if self._id is not None:
            _LIB.timer_delete(self._id)
            self._id = None

    def __del__(self):
        self.close()
