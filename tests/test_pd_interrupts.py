"""Ctrl-C during the crossing search and the planar-diagram code (and a long vortex
evolution): the calls stop soon after the signal, wherever in a projection it lands."""

import time

import numpy as np
import pytest

import velmora_core as vc
from curves import torus_knot


# --- interrupts -----------------------------------------------------------------------------


def _long_pd():
    vc.pd_from_curve(torus_knot(2, 3, 200), 10**7)


def _long_crossing_estimate():
    vc.estimate_crossing_number(torus_knot(2, 3, 200), 10**7)


def _long_evolution():
    system = vc.VortexKnotSystem()
    system.initialize_trefoil_knot(60)
    system.evolve(1e-4, 10**8)


def _long_evolution_of_large_filament():
    # Steps of about a second each: polled within a step too.
    system = vc.VortexKnotSystem()
    system.initialize_trefoil_knot(40000)
    system.evolve(1e-4, 5)


@pytest.mark.parametrize("call", [_long_pd, _long_crossing_estimate, _long_evolution,
                                  _long_evolution_of_large_filament])
def test_long_calls_stop_on_interrupt(interrupt_after, call):
    with interrupt_after(0.2) as probe:
        call()
    assert probe.elapsed is not None and probe.elapsed < 0.5


# --- Ctrl-C during the search ---------------------------------------------------------------
#
# Coincident or non-finite points leave the search nothing to prune: every projection tests
# all pairs (about a second for 20,000 points in a release build), so an interrupt must end a
# projection early. pd_from_curve passes over failed projections, but not over an interrupt.


@pytest.mark.parametrize(
    "points",
    [np.zeros((20000, 3)), np.full((20000, 3), np.nan)],
    ids=["coincident", "non_finite"],
)
@pytest.mark.parametrize(
    "call",
    [lambda P: vc.pd_from_curve(P, 3), lambda P: vc.estimate_crossing_number(P, 3)],
    ids=["pd_from_curve", "estimate_crossing_number"],
)
def test_ctrl_c_ends_an_all_pairs_projection(interrupt_after, call, points):
    assert interrupt_after.stops(lambda: call(points), delay=0.1)


def _with_collinear_run(points, m):
    """points with its first segment replaced by m collinear points along it."""
    a, b = points[0], points[1]
    run = a + (b - a) * np.linspace(0.0, 1.0, m, endpoint=False)[:, None]
    return np.vstack([run, points[1:]])


def test_a_long_collinear_run_changes_no_crossing(interrupt_after):
    # Thousands of collinear segments are all nearly parallel to each other; the search must
    # give the same answers as for the plain curve (and not list millions of pairs).
    from curves import trefoil

    plain = trefoil(300)
    long_run = _with_collinear_run(plain, 3000)
    assert vc.estimate_crossing_number(long_run, 6, 11) == vc.estimate_crossing_number(plain, 6, 11)
    assert vc.pd_from_curve(long_run, 3, 11) == vc.pd_from_curve(plain, 3, 11)
    assert interrupt_after.stops(
        lambda: vc.estimate_crossing_number(_with_collinear_run(plain, 20_000), 50), delay=0.1)


@pytest.fixture(scope="module")
def three_million_points():
    t = np.linspace(0.0, 2.0 * np.pi, 3_000_000, endpoint=False)
    return np.column_stack([np.sin(t) + 2.0 * np.sin(2.0 * t),
                            np.cos(t) - 2.0 * np.cos(2.0 * t), -np.sin(3.0 * t)])


@pytest.mark.slow
@pytest.mark.parametrize("call", [lambda P: vc.estimate_crossing_number(P, 1),
                                  lambda P: vc.pd_from_curve(P, 1)],
                         ids=["estimate_crossing_number", "pd_from_curve"])
def test_ctrl_c_anywhere_in_a_projection_of_millions_of_points(interrupt_after, call,
                                                               three_million_points):
    # Every stage of one projection (extent, grid, cells, direction bins, sorts, rows) runs
    # over all 3,000,000 segments; the signal lands in each of them in turn. The passes
    # that did not poll held it for about half a second each, and all of them together for
    # several seconds. A quiet machine gives up within 0.15 s, most of it freeing the search
    # buffers; the bound stands ten times above that, since a busy machine makes the freeing
    # itself slower.
    start = time.process_time()
    call(three_million_points)
    run = time.process_time() - start
    for fraction in (0.03, 0.1, 0.2, 0.35, 0.5, 0.7):
        with interrupt_after(fraction * run) as probe:
            call(three_million_points)
        assert probe.elapsed is not None and probe.elapsed < 1.5, (fraction, probe.elapsed)
