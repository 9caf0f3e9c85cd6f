"""Core-plus-fluid mass of a closed polyline."""
import math

import numpy as np
import pytest

import velmora_core as vc
from curves import ring

EPS2 = 1.985196939949829e-30
FLUID = 2.5520118267065337e-24
C_SQ = 8.987551787368176e16
LINE_DENSITY = 2.4282113828462443e-11
R_C = 1.40897017e-15


def exact_masses(points, chi):
    """Same operations, same order: each row summed in j order, rows added in i order."""
    P = np.asarray(points, float)
    T = np.roll(P, -1, axis=0) - P
    length = float(np.cumsum(np.sqrt(T[:, 0] * T[:, 0] + T[:, 1] * T[:, 1] + T[:, 2] * T[:, 2]))[-1])
    core = float(np.longdouble("2.4282113828462443041e-11") * np.longdouble(length))
    D = P[:, None, :] - P[None, :, :]
    dot = T[:, None, 0] * T[None, :, 0] + T[:, None, 1] * T[None, :, 1] + T[:, None, 2] * T[None, :, 2]
    terms = dot / np.sqrt(D[..., 0] * D[..., 0] + D[..., 1] * D[..., 1] + D[..., 2] * D[..., 2] + EPS2)
    rows = np.cumsum(terms, axis=1)[:, -1]
    S = float(np.cumsum(rows)[-1])
    return core, (((chi * chi) * FLUID) * S) / C_SQ


@pytest.mark.parametrize("n", [3, 4, 7, 50, 101])
def test_matches_ordered_reference_bit_for_bit(n):
    rng = np.random.default_rng(n)
    P = rng.normal(scale=3e-15, size=(n, 3))
    got = vc.compute_orv_mass(P.tolist(), 2.0)
    assert isinstance(got, tuple) and len(got) == 2
    assert got == exact_masses(P, 2.0)


@pytest.mark.parametrize("points", [[], [[1e-15, 2e-15, 3e-15]]])
def test_empty_and_single_point(points):
    assert vc.compute_orv_mass(points, 2.0) == (0.0, 0.0)


@pytest.mark.parametrize("d", [1e-15, 5e-14, 0.0])
def test_two_points_closed_form(d):
    core, fluid = vc.compute_orv_mass([[0.0, 0.0, 0.0], [0.0, d, 0.0]], 1.0)
    assert core == pytest.approx(LINE_DENSITY * 2 * d, rel=1e-15)
    S = 2 * d * d / math.sqrt(EPS2) - 2 * d * d / math.sqrt(d * d + EPS2)
    assert fluid == pytest.approx(FLUID * S / C_SQ, rel=1e-12, abs=0.0)


def test_thin_ring_matches_regularised_self_inductance():
    # For a circle of radius R with segments much shorter than the softening eps, the
    # regularised Neumann double sum tends to 4 pi R (ln(8R/eps) - 2) + O((eps/R)^2).
    R = 15 * R_C
    core, fluid = vc.compute_orv_mass(ring(2000, R).tolist(), 1.0)
    S = fluid * C_SQ / FLUID
    assert S == pytest.approx(4 * math.pi * R * (math.log(8 * R / math.sqrt(EPS2)) - 2), rel=3e-3)
    assert core == pytest.approx(LINE_DENSITY * 2 * math.pi * R, rel=1e-6)


def test_spin_scaling_and_cyclic_shift():
    rng = np.random.default_rng(3)
    P = rng.normal(scale=2e-15, size=(30, 3))
    c1, f1 = vc.compute_orv_mass(P.tolist(), 1.0)
    c2, f2 = vc.compute_orv_mass(P.tolist(), 2.0)
    c3, f3 = vc.compute_orv_mass(P.tolist(), -2.0)
    assert c1 == c2 == c3
    assert f2 == 4 * f1 and f3 == f2
    c4, f4 = vc.compute_orv_mass(np.roll(P, 7, axis=0).tolist(), 1.0)
    assert c4 == pytest.approx(c1, rel=1e-14)
    assert f4 == pytest.approx(f1, rel=1e-12)
    assert vc.compute_orv_mass(P.tolist(), 0.0)[1] == 0.0


def test_accepts_arrays_and_keywords():
    P = ring(12, 3e-15)
    assert vc.compute_orv_mass(points=P, chi_spin=2) == vc.compute_orv_mass(P.tolist(), 2.0)


@pytest.mark.parametrize(
    "args",
    [([[0.0, 0.0]], 1.0), ([[0.0, 0.0, 0.0]], "2"), ("abc", 1.0), ([[0.0, 0.0, 0.0, 0.0]], 1.0)],
)
def test_bad_arguments_raise_type_error(args):
    with pytest.raises(TypeError):
        vc.compute_orv_mass(*args)


def test_docstring():
    doc = (
        "\nCompute ORV mass (core + fluid) for a closed polyline.\n\n"
        "Uses Rosenhead\u2013Moore regularized Neumann mutual inductance integral.\n"
        "points: list of [x,y,z] (closed curve by convention).\n"
        "chi_spin: spin factor (e.g. 2 for fermion).\n"
        "Returns: (m_core_kg, m_fluid_kg).\n"
    )
    # the binding layer puts the signature and a blank line first, a line feed after the text
    signature, text = vc.compute_orv_mass.__doc__.split(" -> tuple[float, float]\n\n", 1)
    assert signature.startswith("compute_orv_mass(points")
    assert text == doc + "\n"


def test_long_curve_stops_on_ctrl_c(interrupt_after):
    # 60000 points: 3.6 * 10^9 pair terms, seconds of work uninterrupted.
    P = ring(60000, 1e-15)
    assert interrupt_after.stops(lambda: vc.compute_orv_mass(P, 2.0))


def test_rows_past_the_poll_budget_match_the_reference():
    # Long enough that the loop polls for interrupts several times along the way.
    P = np.random.default_rng(11).normal(scale=3e-15, size=(1100, 3))
    assert vc.compute_orv_mass(P.tolist(), 2.0) == exact_masses(P, 2.0)
