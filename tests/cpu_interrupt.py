"""Ctrl-C in the middle of a native call, timed in CPU seconds of this process so that a busy
machine cannot decide the outcome."""
import signal
import time


def interrupt_after_cpu(call, delay):
    """Run `call`; once this process has used `delay` seconds of CPU a signal arrives whose
    handler raises KeyboardInterrupt. Return the CPU seconds from the signal until the call
    gave up, or None when the call finished first. Any other exception propagates."""

    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGPROF, handler)
    start = time.process_time()
    signal.setitimer(signal.ITIMER_PROF, delay)
    try:
        call()
    except KeyboardInterrupt:
        return time.process_time() - (start + delay)
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, old)
    return None
