"""Python code that a signal brings in the middle of a call cannot touch what the call reads.

Long calls look for Ctrl-C between blocks of their loops. If Python signal handlers ran
there, a handler (or, through a handler that releases the interpreter lock, another thread)
could replace or re-initialise the very object the loop is reading, and the loop would read
freed memory. The module takes only a pending Ctrl-C at those points; every other handler
runs when the call has returned.

One row per entry point that works on an object a handler can reach: properties and getters
that convert a member, methods whose loops read or write their object, and functions that
take a bound object by reference. The handler changes that object a quarter of the way
through the call. The call must give what it gives with no handler, and the object must end
as it would if the handler had run after the call.
"""
import gc
import signal
import threading
import time

import numpy as np
import pytest

import velmora_core as vc

from curves import trefoil, trefoil_fseries_text


def block(harmonics):
    return vc.parse_fseries_from_string(trefoil_fseries_text(harmonics))[0]


def ideal_ab(harmonics):
    comp = vc.IdealABComponent()
    comp.fourier = block(harmonics)
    ab = vc.IdealABBlock()
    ab.components = [comp]
    return ab


def knot_file(tmp_path, name, harmonics, blocks=1):
    path = tmp_path / name
    path.write_text(trefoil_fseries_text(harmonics, blocks))
    return str(path)


def loaded_knot(tmp_path, harmonics):
    k = vc.fourier_knot()
    k.loadBlocks(knot_file(tmp_path, "a.fseries", harmonics))
    k.selectMaxHarmonics()
    return k


def knot_system(resolution):
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(resolution)
    return s


def particle(n):
    return vc.ParticleEvaluator([trefoil(n).tolist()])


def tail_particle():
    p = particle(1000)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples = 12
    p.set_tail_approx_config(cfg)
    return p


def fewer_tail_samples(p):
    cfg = p.get_tail_approx_config()
    cfg.radial_samples = 2
    p.set_tail_approx_config(cfg)


def metrics(n):
    m = vc.RelativisticMetrics()
    m.time_dilation_map = [0.5] * n
    return m


def time_evolution(n):
    X = trefoil(n)
    return vc.TimeEvolution(X.tolist(), (np.roll(X, -1, axis=0) - X).tolist(), 0.5)


def plain(value):
    """A value made comparable with ==: records become tuples of their fields."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, vc.FourierBlock):
        return (value.header, value.a_x, value.b_x, value.a_y, value.b_y, value.a_z, value.b_z)
    if isinstance(value, vc.IdealABComponent):
        return (value.component_index, value.A0, value.B0, plain(value.fourier))
    if isinstance(value, vc.RelativisticMetrics):
        return (value.helicity, value.time_dilation_map, value.core_time_dilation)
    if isinstance(value, vc.GeometricDescriptors):
        return (value.L, value.bending_energy, value.min_self_distance, value.writhe,
                value.mode_energy)
    if isinstance(value, vc.FilamentEnergyResult):
        return (value.E_total, value.L, value.nsamples)
    return value


S = np.linspace(0.0, 2 * np.pi, 3000, endpoint=False)


class Row:
    """`make(tmp_path)` builds the object; `call(obj)` is the entry point; `change(obj)` is
    what the handler does; `state(obj)` reads the object afterwards."""

    def __init__(self, name, make, call, change, state=None):
        self.name, self.make, self.call, self.change = name, make, call, change
        self.state = state


GETTERS = [
    # ---- properties and getters that convert a member
    Row("FourierBlock.a_x", lambda t: block_of(1_000_000), lambda b: b.a_x,
        lambda b: setattr(b, "a_x", [0.0] * 3_000_000), lambda b: len(b.a_x)),
    Row("fourier_knot.points", lambda t: reconstructed(t, 200_000), lambda k: k.points,
        lambda k: setattr(k, "points", [[1.0, 2.0, 3.0]] * 300_000), lambda k: len(k.points)),
    Row("fourier_knot.blocks", lambda t: many_blocks(t), lambda k: k.blocks,
        lambda k: setattr(k, "blocks", []), lambda k: len(k.blocks)),
    Row("RelativisticMetrics.time_dilation_map", lambda t: metrics(2_000_000),
        lambda m: m.time_dilation_map, lambda m: setattr(m, "time_dilation_map", [1.0]),
        lambda m: m.time_dilation_map),
    Row("IdealABBlock.components", lambda t: many_components(100_000),
        lambda ab: ab.components, lambda ab: setattr(ab, "components", []),
        lambda ab: len(ab.components)),
    Row("VortexKnotSystem.get_positions", lambda t: knot_system(400_000),
        lambda s: s.get_positions(), lambda s: s.initialize_trefoil_knot(1000),
        lambda s: len(s.get_positions())),
    Row("VortexKnotSystem.get_tangents", lambda t: knot_system(400_000),
        lambda s: s.get_tangents(), lambda s: s.initialize_figure8_knot(1000),
        lambda s: len(s.get_tangents())),
    Row("ParticleEvaluator.get_filaments", lambda t: particle(200_000),
        lambda p: p.get_filaments(), lambda p: p.relax(0), lambda p: p.get_filaments()[0][:3]),
]

ROWS = GETTERS + [
    # ---- methods whose loops read or write their own object
    Row("VortexKnotSystem.evolve", lambda t: knot_system(4000), lambda s: s.evolve(1e-5, 4),
        lambda s: s.initialize_trefoil_knot(500), lambda s: s.get_positions()),
    Row("TimeEvolution.evolve", lambda t: time_evolution(1500), lambda te: te.evolve(1e-5, 30),
        lambda te: te.evolve(1e-3, 1), lambda te: te.get_positions()),
    Row("fourier_knot.reconstruct", lambda t: (loaded_knot(t, 2000), knot_file(t, "b.fseries", 3)),
        lambda c: c[0].reconstruct(6000), lambda c: c[0].loadBlocks(c[1]),
        lambda c: (c[0].points, plain(c[0].activeBlock))),
    Row("ParticleEvaluator.relax", lambda t: particle(2000), lambda p: p.relax(250, 0.01),
        lambda p: p.relax(0), lambda p: p.get_filaments()),
    Row("ParticleEvaluator.compute_relativistic_metrics", lambda t: particle(6000),
        lambda p: p.compute_relativistic_metrics(), lambda p: p.relax(0),
        lambda p: p.get_filaments()[0][:3]),
    Row("ParticleEvaluator.compute_tail_energy_surrogate_J", lambda t: tail_particle(),
        lambda p: p.compute_tail_energy_surrogate_J(), fewer_tail_samples,
        lambda p: p.get_tail_approx_config().radial_samples),
    # ---- functions that take a bound object by reference
    Row("evaluate_ideal_ab_components", lambda t: ideal_ab(2000),
        lambda ab: vc.evaluate_ideal_ab_components(ab, S),
        lambda ab: setattr(ab, "components", []), lambda ab: len(ab.components)),
    Row("evaluate_ideal_component", lambda t: ideal_ab(2000).components[0],
        lambda c: vc.evaluate_ideal_component(c, S),
        lambda c: setattr(c, "fourier", vc.FourierBlock()), lambda c: plain(c.fourier)),
    Row("evaluate_fourier_block", lambda t: block(2000),
        lambda b: vc.evaluate_fourier_block(b, S.tolist()),
        lambda b: setattr(b, "a_x", []), lambda b: b.a_x),
    Row("describe_fourier_block", lambda t: block(20),
        lambda b: vc.describe_fourier_block(b, 6000),
        lambda b: setattr(b, "b_y", [0.0]), lambda b: b.b_y),
    Row("length_exact", lambda t: block(400), lambda b: vc.length_exact(b, 20_000),
        lambda b: setattr(b, "a_z", []), lambda b: b.a_z),
    Row("mode_energies", lambda t: block_of(2_000_000), lambda b: vc.mode_energies(b),
        lambda b: setattr(b, "b_x", [1.0]), lambda b: b.b_x),
    Row("compute_filament_energy_from_fseries", lambda t: energy_case(t),
        lambda c: vc.compute_filament_energy_from_fseries(*c),
        lambda c: setattr(c[1], "nsamples", 10), lambda c: c[1].nsamples),
]

def block_of(n):
    b = vc.FourierBlock()
    b.a_x = b.b_x = b.a_y = b.b_y = b.a_z = b.b_z = [0.25] * n
    return b


def reconstructed(tmp_path, n):
    k = loaded_knot(tmp_path, 50)
    k.reconstruct(n)
    return k


def many_blocks(tmp_path):
    k = vc.fourier_knot()
    k.loadBlocks(knot_file(tmp_path, "many.fseries", 3, blocks=60_000))
    return k


def many_components(n):
    ab = vc.IdealABBlock()
    ab.components = [vc.IdealABComponent()] * n
    return ab


def energy_case(tmp_path):
    p = vc.FilamentEnergyParams()
    p.nsamples = 6000
    return (knot_file(tmp_path, "e.fseries", 20), p)


def run_with_handler(make, call, change, delay):
    """call(obj) on a fresh obj = make(), with change(obj) run by a SIGPROF handler once
    `delay` CPU seconds have passed. A run that ends before the timer is due proves nothing
    (CPU time varies from run to run), so it is repeated with a shorter delay. Returns the
    object, the result and how many times the handler ran."""
    for _ in range(8):
        obj = make()
        ran = []

        def handler(signum, frame, obj=obj, ran=ran):
            ran.append(True)
            change(obj)

        old = signal.signal(signal.SIGPROF, handler)
        try:
            signal.setitimer(signal.ITIMER_PROF, delay)
            result = call(obj)
            due_in = signal.getitimer(signal.ITIMER_PROF)[0]
        finally:
            signal.setitimer(signal.ITIMER_PROF, 0)
            signal.signal(signal.SIGPROF, old)
        if due_in == 0.0:
            return obj, result, len(ran)
        delay /= 4
    raise AssertionError("the call always ended before the handler was due")


def cpu_time(call):
    start = time.process_time()
    result = call()
    return time.process_time() - start, result


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_a_handler_that_changes_the_object_waits_for_the_call(row, tmp_path):
    # What the call gives with no handler, and its CPU time (the second of two runs: the
    # first may pay for fresh memory).
    obj = row.make(tmp_path)
    cpu_time(lambda: row.call(obj))
    obj = row.make(tmp_path)
    run, result = cpu_time(lambda: row.call(obj))
    expected = plain(result)
    # The handler run after the call: the state the object must end in.
    row.change(obj)
    expected_state = plain(row.state(obj))

    obj, result, ran = run_with_handler(lambda: row.make(tmp_path), row.call, row.change,
                                        run / 4)
    assert ran == 1
    assert plain(result) == expected
    assert plain(row.state(obj)) == expected_state


def test_a_thread_let_in_by_a_handler_cannot_reach_the_call():
    """A handler that sleeps releases the interpreter lock; if it ran in the middle of the
    call, this thread would re-initialise the system the call is reading."""
    expected = knot_system(400_000).get_positions()
    run, _ = cpu_time(knot_system(400_000).get_positions)
    workers = []

    def handler(s):
        worker = threading.Thread(target=s.initialize_trefoil_knot, args=(600_000,))
        workers.append(worker)
        worker.start()
        time.sleep(0.05)

    s, result, ran = run_with_handler(lambda: knot_system(400_000), lambda s: s.get_positions(),
                                      handler, run / 4)
    for worker in workers:
        worker.join()
    assert ran == 1
    assert result == expected
    assert len(s.get_positions()) == 600_000


class _Finalizer:
    """Garbage whose finalizer runs `change`: a reference cycle, so only the collector frees
    it, at whatever allocation next trips its threshold."""

    def __init__(self, change):
        self.change, self.cycle = change, self

    def __del__(self):
        self.change()


@pytest.mark.parametrize("threshold", [None, 1], ids=["usual-collections", "every-allocation"])
@pytest.mark.parametrize("row", GETTERS, ids=[r.name for r in GETTERS])
def test_a_finalizer_run_by_the_collector_cannot_reach_the_field_being_read(row, threshold,
                                                                           tmp_path):
    """Building a list allocates objects the collector tracks (the list itself, and the
    lists or records inside it), so a collection, and with it any finalizer of the program's
    garbage, can run in the middle of a getter. A finalizer that replaces the field (and
    frees its storage) must change nothing in the list being built. With a threshold of 1
    the collector runs at the very first allocation, the list's own."""
    obj = row.make(tmp_path)
    before = plain(row.call(obj))
    row.change(obj)
    after = plain(row.call(obj))
    expected_state = plain(row.state(obj))

    obj = row.make(tmp_path)
    ran = []

    def change():
        ran.append(True)
        row.change(obj)

    gc.collect()
    saved = gc.get_threshold()
    _Finalizer(change)
    try:
        if threshold is not None:
            gc.set_threshold(threshold)
        result = row.call(obj)
    finally:
        gc.set_threshold(*saved)
    gc.collect()
    assert ran == [True]
    # The finalizer may run before the getter reads the field or while it builds the list:
    # the list is the field as it was, or as the finalizer left it, never a mixture.
    assert plain(result) in (before, after)
    assert plain(row.state(obj)) == expected_state
