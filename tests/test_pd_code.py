"""Crossing-number estimate and planar-diagram codes from random projections, matched exactly
against the Python reference of pd_reference.py, and checked on known knots."""

import numpy as np
import pytest

import velmora_core as vc
from curves import figure_eight, torus_knot
from pd_reference import crossing_number_ref, embedded_curve, pd_ref, random_polygon


# --- curves ---------------------------------------------------------------------------------


def wobbly_circle(n):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.c_[np.cos(t), np.sin(t), 0.3 * np.sin(2 * t)]


SQUARE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]]


# --- crossing number ------------------------------------------------------------------------

CURVES = {
    "trefoil": torus_knot(2, 3, 120),
    "cinquefoil": torus_knot(2, 5, 150),
    "figure_eight": figure_eight(120),
    "random": random_polygon(40, 3),
}


@pytest.mark.parametrize("name", sorted(CURVES))
@pytest.mark.parametrize("directions,seed", [(24, 12345), (7, 0), (5, -3), (3, 2**31 - 1)])
def test_crossing_number_matches_reference(name, directions, seed):
    P = CURVES[name]
    assert vc.estimate_crossing_number(P, directions, seed) == crossing_number_ref(P, directions,
                                                                                   seed)


@pytest.mark.parametrize(
    "curve,expected",
    [
        (torus_knot(2, 3, 400), 3),
        (figure_eight(400), 4),
        (torus_knot(2, 5, 400), 5),
        (wobbly_circle(100), 0),
    ],
)
def test_crossing_number_of_known_knots(curve, expected):
    assert vc.estimate_crossing_number(curve) == expected


def test_crossing_number_defaults_and_keywords():
    P = figure_eight(200)
    assert vc.estimate_crossing_number(P) == vc.estimate_crossing_number(r=P, directions=24,
                                                                         seed=12345)


@pytest.mark.parametrize(
    "pts,directions,expected",
    [
        (SQUARE, 0, 16),
        (SQUARE, -5, 16),
        (SQUARE, 10, 0),
        ([], 10, 0),
        (SQUARE[:3], 10, 0),
    ],
)
def test_crossing_number_degenerate_inputs(pts, directions, expected):
    assert vc.estimate_crossing_number(pts, directions) == expected


def test_crossing_number_refuses_float_counts():
    with pytest.raises(TypeError):
        vc.estimate_crossing_number(SQUARE, 2.0)


# --- PD code --------------------------------------------------------------------------------


def check_pd_structure(code):
    n = len(code)
    labels = [x for e in code for x in e]
    assert sorted(labels) == sorted(list(range(1, 2 * n + 1)) * 2)
    for a, b, c, d in code:
        assert c == a % (2 * n) + 1  # the shallower strand runs on to the next arc
        assert d == b % (2 * n) + 1


@pytest.mark.parametrize("name", ["trefoil", "figure_eight", "cinquefoil"])
@pytest.mark.parametrize("tries,seed", [(10, 12345), (6, 99)])
def test_pd_matches_reference(name, tries, seed):
    P = CURVES[name]
    code = vc.pd_from_curve(P, tries, seed)
    assert code == pd_ref(P, tries, seed)
    check_pd_structure(code)


def test_pd_of_trefoil():
    P = torus_knot(2, 3, 400)
    code = vc.pd_from_curve(P)
    assert len(code) >= 3
    assert all(isinstance(e, list) and len(e) == 4 for e in code)
    assert all(isinstance(x, int) for e in code for x in e)
    check_pd_structure(code)
    # Deterministic for a fixed seed, and the same from a list of points.
    assert vc.pd_from_curve(P) == code
    assert vc.pd_from_curve(P.tolist(), 40, 12345, 1.0, 1e-6) == code


def test_pd_seed_changes_the_projection():
    P = figure_eight(200)
    codes = {str(vc.pd_from_curve(P, 3, s)) for s in range(6)}
    assert len(codes) > 1


def test_pd_keeps_the_first_of_equal_counts():
    # An unknotted, wavy loop: projections show none, one or two crossings, and with seed 2 two
    # tries reach the same count with different codes; the earlier one must win.
    t = np.linspace(0, 2 * np.pi, 60, endpoint=False)
    P = wobbly_circle(60) + np.c_[0 * t, 0 * t, 0.2 * np.cos(3 * t)]
    for seed in range(5):
        ref = pd_ref(P, 8, seed)
        if ref is None:
            with pytest.raises(RuntimeError):
                vc.pd_from_curve(P, 8, seed)
        else:
            assert vc.pd_from_curve(P, 8, seed) == ref


@pytest.mark.parametrize("min_angle,depth_tol", [(89.0, 1e-6), (1.0, 0.5), (30.0, 0.1)])
def test_pd_filters_shallow_angles_and_close_depths(min_angle, depth_tol):
    P = CURVES["cinquefoil"]
    ref = pd_ref(P, 10, 5, min_angle, depth_tol)
    if ref is None:
        with pytest.raises(RuntimeError, match=r"^Failed to extract PD from any projection\.$"):
            vc.pd_from_curve(P, 10, 5, min_angle, depth_tol)
    else:
        got = vc.pd_from_curve(P, 10, 5, min_angle_deg=min_angle, depth_tol=depth_tol)
        assert got == ref
        assert len(got) <= len(vc.pd_from_curve(P, 10, 5))


@pytest.mark.parametrize(
    "args,exc,msg",
    [
        ((SQUARE[:3],), ValueError, r"^pd_from_curve: need at least 4 points$"),
        ((SQUARE,), RuntimeError, r"^Failed to extract PD from any projection\.$"),
        ((torus_knot(2, 3, 100), 0), RuntimeError, r"^Failed to extract PD from any projection\.$"),
        ((torus_knot(2, 3, 100), 3, 1, 1.0, 100.0), RuntimeError, r"^Failed to extract PD"),
        ((np.zeros((6, 2)),), ValueError, r"^pd_from_curve: expected array with shape \(N,3\)$"),
        (("abcd",), RuntimeError, None),
    ],
)
def test_pd_errors(args, exc, msg):
    with pytest.raises(exc, match=msg):
        vc.pd_from_curve(*args)


def test_pd_refuses_negative_seed():
    with pytest.raises(TypeError):
        vc.pd_from_curve(torus_knot(2, 3, 50), 4, -1)


def test_pd_survives_non_finite_points():
    P = torus_knot(2, 3, 80)
    P[5] = np.nan
    P[40] = np.inf
    # Whatever the projections give, the call returns a valid code or the stated error.
    try:
        code = vc.pd_from_curve(P, 10, 1, 0.0, 0.0)
    except RuntimeError as e:
        assert str(e) == "Failed to extract PD from any projection."
    else:
        check_pd_structure(code)


def test_pd_docstring():
    assert "\nCompute a PD code from a closed 3D polygonal curve.\n" in vc.pd_from_curve.__doc__


@pytest.mark.parametrize("init,expected", [("initialize_trefoil_knot", 3),
                                           ("initialize_figure8_knot", 4)])
def test_crossing_number_of_vortex_knot_system_curves(init, expected):
    system = vc.VortexKnotSystem()
    getattr(system, init)(400)
    pts = system.get_positions()
    assert vc.estimate_crossing_number(pts) == expected
    code = vc.pd_from_curve(pts)
    assert len(code) >= expected
    check_pd_structure(code)


# --- planar diagrams of knotted curves ------------------------------------------------------


def determinant_from_pd(code):
    """|det| of the colouring matrix with one row and one column struck out. Arcs of the
    diagram run from one under-passage to the next, so the two labels of the strand taken as
    over-passing are joined; each crossing gives 2 over - under_in - under_out. Taking either
    strand as over-passing gives the mirror image, whose determinant is the same."""
    n = len(code)
    parent = list(range(2 * n + 1))

    def find(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    for _, b, _, d in code:
        parent[find(b)] = find(d)
    arcs = sorted({find(a) for a in range(1, 2 * n + 1)})
    col = {r: k for k, r in enumerate(arcs)}
    rows = []
    for a, b, c, _ in code:
        row = [0] * len(arcs)
        row[col[find(b)]] += 2
        row[col[find(a)]] -= 1
        row[col[find(c)]] -= 1
        rows.append(row)
    m = [r[:-1] for r in rows[:-1]]
    # Bareiss elimination: exact integer determinant.
    size, sign, prev = len(m), 1, 1
    for k in range(size - 1):
        if m[k][k] == 0:
            swap = next((r for r in range(k + 1, size) if m[r][k] != 0), None)
            if swap is None:
                return 0
            m[k], m[swap] = m[swap], m[k]
            sign = -sign
        for r in range(k + 1, size):
            for c in range(k + 1, size):
                m[r][c] = (m[r][c] * m[k][k] - m[r][k] * m[k][c]) // prev
        prev = m[k][k]
    return abs(sign * m[-1][-1]) if size else 1


@pytest.mark.parametrize(
    "code,det",
    [
        ([[1, 5, 2, 4], [3, 1, 4, 6], [5, 3, 6, 2]], 3),  # trefoil
        ([[4, 2, 5, 1], [8, 6, 1, 5], [6, 3, 7, 4], [2, 7, 3, 8]], 5),  # figure-eight
        ([[1, 6, 2, 7], [3, 8, 4, 9], [5, 10, 6, 1], [7, 2, 8, 3], [9, 4, 10, 5]], 5),  # 5_1
    ],
)
def test_determinant_reference_on_textbook_codes(code, det):
    assert determinant_from_pd(code) == det


KNOT_DETERMINANTS = [("3_1", 3), ("4_1", 5), ("5_1", 5), ("5_2", 7), ("6_1", 9), ("6_2", 11),
                     ("7_2d", 11), ("7_4", 15), ("8_1d", 13), ("8_3d", 17), ("8_12d", 29),
                     ("8_14d", 31)]


@pytest.mark.parametrize("knot_id,det", KNOT_DETERMINANTS)
def test_pd_of_embedded_knots_is_a_planar_diagram(knot_id, det):
    code = vc.pd_from_curve(embedded_curve(knot_id, 400))
    n = len(code)
    labels = [x for e in code for x in e]
    assert sorted(labels) == sorted(list(range(1, 2 * n + 1)) * 2)
    for a, b, c, d in code:
        # The two passages through a crossing are an odd number of arcs apart along the curve.
        assert a % 2 != b % 2
        assert c == a % (2 * n) + 1 and d == b % (2 * n) + 1
    assert determinant_from_pd(code) == det
