"""The pruned segment-pair search behind the crossing-number estimate and the planar-diagram
codes, against an all-pairs search of the same projections: curves on a line, zigzags,
lattices, ladders, extreme scales, non-finite points and stick polygons of long straight runs."""

import math

import numpy as np
import pytest

import velmora_core as vc
from curves import torus_knot
from pd_reference import (Normal, Uniform, check_projection_against_all_pairs,
                          code_from_crossings_ref, count_all_pairs, crossing_number_ref,
                          crossings_all_pairs, embedded_curve, frame, orient_np, pair_ends,
                          project, random_polygon)


# --- the pruned segment-pair search against all pairs ---------------------------------------
#
# The native search only tests pairs of segments that can pass; the references below test
# every pair with the same IEEE operations in the same order (NumPy elementwise arithmetic
# rounds exactly as the scalar C++ does), so the crossings, their order and hence the codes and
# counts must agree exactly, degenerate configurations included. One try or one direction per
# call makes every single projection visible.


def points_on_a_line(n, seed, scale):
    t = np.random.default_rng(seed).uniform(-1.0, 1.0, n) * scale
    return np.outer(t, [0.3, -0.7, 0.2]) + np.array([0.1, 0.2, 0.3])


def zigzag_on_axis(n):
    # Back and forth along one line: collinear segments overlapping in every projection.
    x = np.where(np.arange(n) % 2 == 0, np.arange(n) * 0.5, np.arange(n) * 0.5 + 7.0)
    return np.c_[x, np.zeros(n), np.zeros(n)]


def lattice_walk(n, seed):
    steps = np.eye(3)[np.random.default_rng(seed).integers(0, 3, n)]
    signs = np.random.default_rng(seed + 1).choice([-1.0, 1.0], size=(n, 1))
    return np.cumsum(steps * signs, axis=0)


def ladder(n):
    # Rungs between two parallel rails: many exactly parallel pairs.
    k = np.arange(n)
    return np.c_[k // 2, k % 2 * 3.0, (k // 2) % 3 * 0.25]


def doubled_points(P):
    return np.repeat(P, 2, axis=0)  # zero-length segments everywhere


def with_outliers(P):
    P = P.copy()
    P[[7, 50, 51]] = [[40.0, -35.0, 3.0], [-60.0, 20.0, -9.0], [5.0, 80.0, 1.0]]
    return P


def with_non_finite(P):
    P = P.copy()
    P[5] = np.nan
    P[40] = np.inf
    P[41, 1] = -np.inf
    return P


SEARCH_CURVES = {
    "3_1": embedded_curve("3_1", 300),
    "7_2d": embedded_curve("7_2d", 400),
    "8_1d": embedded_curve("8_1d", 250),
    "trefoil_coarse": torus_knot(2, 3, 40),
    "random_60": random_polygon(60, 7),
    "random_200": random_polygon(200, 11),
    "line_unit": points_on_a_line(80, 1, 1.0),
    "line_1e4": points_on_a_line(80, 2, 1e4),
    "zigzag": zigzag_on_axis(64),
    "zigzag_1e5": zigzag_on_axis(64) * 1e5,
    "lattice": lattice_walk(150, 3),
    "ladder": ladder(80),
    "doubled": doubled_points(torus_knot(2, 3, 60)),
    "all_equal": np.tile([1.0, 2.0, 3.0], (50, 1)),
    "offset_1e6": torus_knot(2, 3, 120) + 1e6,
    "scaled_1e4": torus_knot(2, 5, 150) * 1e4,
    "tiny_1e-200": torus_knot(2, 3, 80) * 1e-200,
    "huge_1e200": torus_knot(2, 3, 80) * 1e200,
    "nearly_planar": torus_knot(2, 3, 200) * [1.0, 1.0, 1e-13],
    "outliers": with_outliers(torus_knot(2, 3, 120)),
    "non_finite": with_non_finite(torus_knot(2, 3, 90)),
}


@pytest.mark.parametrize("seed", [0, 1, 12345, -1])
@pytest.mark.parametrize("name", sorted(SEARCH_CURVES))
def test_crossing_count_of_each_projection_matches_all_pairs(name, seed):
    P = SEARCH_CURVES[name]
    _, a, b = frame(Uniform(seed), Normal(), 1e-12, False)
    with np.errstate(all="ignore"):
        expected = count_all_pairs(project(P, a), project(P, b))
    assert vc.estimate_crossing_number(P, 1, seed) == min(expected, len(P) ** 2)


@pytest.mark.parametrize("seed", [0, 1, 12345, 2**32 - 1])
@pytest.mark.parametrize("name", sorted(SEARCH_CURVES))
def test_pd_of_each_projection_matches_all_pairs(name, seed):
    # Tolerances that never leave a crossing out: the crossing search alone decides the code.
    check_projection_against_all_pairs(SEARCH_CURVES[name], seed)


def best_projection_all_pairs(P, tries):
    """The crossings, by an all-pairs search with the default tolerances, of the projection
    with the most crossings among the first `tries` that pd_from_curve's seed 12345 picks
    and that leave none out; None when every projection leaves one out or has none."""
    u = Uniform(12345)
    best = None
    for _ in range(tries):
        d, a, b = frame(u, Normal(), 1e-18, True)
        with np.errstate(all="ignore"):
            x, y, z = project(P, a), project(P, b), project(P, d)
        crossings, skipped = crossings_all_pairs(x, y, z, 1.0, 1e-6)
        if crossings and not skipped and (best is None or len(crossings) > len(best)):
            best = crossings
    return best


@pytest.mark.parametrize("name", ["3_1", "7_2d", "random_200", "line_1e4", "zigzag_1e5",
                                  "scaled_1e4", "outliers", "lattice"])
def test_default_tolerances_match_all_pairs(name):
    # With the default tolerances a projection counts only when no crossing is left out.
    P = SEARCH_CURVES[name]
    best = best_projection_all_pairs(P, 6)
    if best is None:
        with pytest.raises(RuntimeError, match=r"^Failed to extract PD from any projection\.$"):
            vc.pd_from_curve(P, 6, 12345)
    else:
        got = vc.pd_from_curve(P, 6, 12345)
        expected = code_from_crossings_ref(best, len(P))
        assert len(got) == len(best)
        if expected is not None:
            assert got == expected


def collinear_run(n, seed):
    """Short segments along one straight line, closed by one point off it."""
    t = np.cumsum(np.random.default_rng(seed).uniform(0.5, 1.5, n))
    P = np.outer(t, [0.48, -0.6, 0.64])
    return np.vstack([P, [[t[-1] * 0.3, t[-1] * 0.1, -t[-1] * 0.2]]])


@pytest.mark.parametrize("curve_seed,seed", [(0, 122), (2, 3), (4, 7)])
def test_rounding_crossing_of_distant_collinear_segments_is_counted(curve_seed, seed):
    # In these projections the rounded orientation tests pass for two collinear segments more
    # than 40 segments apart (found by scanning seeds); they are counted like any crossing.
    P = collinear_run(400, curve_seed)
    M = len(P)
    _, a, b = frame(Uniform(seed), Normal(), 1e-12, False)
    x, y = project(P, a), project(P, b)
    i, j, _, _, Ax, Ay, Bx, By, Cx, Cy, Dx, Dy = pair_ends(x, y, M)
    hit = (orient_np(Ax, Ay, Bx, By, Cx, Cy) * orient_np(Ax, Ay, Bx, By, Dx, Dy) < 0) & (
        orient_np(Cx, Cy, Dx, Dy, Bx, By) * orient_np(Cx, Cy, Dx, Dy, Ax, Ay) < 0)
    assert np.any(hit & (j - i > 40) & (j < M - 2))
    assert vc.estimate_crossing_number(P, 1, seed) == count_all_pairs(x, y)


@pytest.mark.parametrize("name", ["3_1", "random_200", "zigzag_1e5", "non_finite"])
def test_crossing_count_minimum_over_directions_matches_all_pairs(name):
    P = SEARCH_CURVES[name]
    with np.errstate(all="ignore"):
        assert vc.estimate_crossing_number(P, 9, 77) == crossing_number_ref(P, 9, 77)


# --- straight runs -------------------------------------------------------------------------
#
# Stick polygons with every edge cut into many short segments put long runs of parallel
# segments into every projection. The PD search leaves out the pairs whose determinant it
# proves below the parallel cut-off; the codes must stay those of all pairs, with tiny noise
# (the proof still holds), with larger noise (it no longer does) and without noise.


def subdivided(V, per_edge, noise=0.0, seed=0):
    """The closed polygon V with every edge cut into per_edge equal parts (len(V) * per_edge
    points), optionally moved by normal noise of the given scale."""
    V = np.asarray(V, float)
    s = np.arange(per_edge) / per_edge
    P = np.vstack([V[e] + np.outer(s, V[(e + 1) % len(V)] - V[e]) for e in range(len(V))])
    if noise:
        P = P + np.random.default_rng(seed).normal(scale=noise, size=P.shape)
    return P


def lattice_polygon(seed, moves=14):
    """Vertices of a closed polygon on the integer lattice with axis-parallel edges."""
    rng = np.random.default_rng(seed)
    pos, verts, axis = np.zeros(3), [np.zeros(3)], -1
    for _ in range(moves):
        axis = (axis + 1 + int(rng.integers(0, 2))) % 3
        step = np.zeros(3)
        step[axis] = float(rng.choice([-1, 1]) * rng.integers(1, 5))
        pos = pos + step
        verts.append(pos.copy())
    for axis in range(3):  # back to the start, one axis at a time
        if pos[axis] != 0.0:
            pos = pos.copy()
            pos[axis] = 0.0
            verts.append(pos.copy())
    return np.array(verts[:-1] if not verts[-1].any() else verts)


STICK_CURVES = {
    "trefoil_12_sticks": subdivided(torus_knot(2, 3, 12), 40),
    "trefoil_6_sticks": subdivided(torus_knot(2, 3, 6), 90),
    "trefoil_12_sticks_noise_1e-14": subdivided(torus_knot(2, 3, 12), 40, 1e-14, 1),
    "trefoil_6_sticks_noise_1e-9": subdivided(torus_knot(2, 3, 6), 90, 1e-9, 2),
    "lattice_3": subdivided(lattice_polygon(3), 12),
    "lattice_8": subdivided(lattice_polygon(8), 9),
    "lattice_8_noise_1e-15": subdivided(lattice_polygon(8), 9, 1e-15, 3),
    "lattice_8_scaled_1e3": subdivided(lattice_polygon(8), 9) * 1e3,
}


@pytest.mark.parametrize("seed", [0, 5, 12345])
@pytest.mark.parametrize("name", sorted(STICK_CURVES))
def test_pd_of_stick_polygon_projection_matches_all_pairs(name, seed):
    check_projection_against_all_pairs(STICK_CURVES[name], seed)


@pytest.mark.parametrize("name", ["trefoil_12_sticks", "trefoil_12_sticks_noise_1e-14",
                                  "lattice_3"])
def test_pd_of_stick_polygon_with_default_tolerances_matches_all_pairs(name):
    P = STICK_CURVES[name]
    best = best_projection_all_pairs(P, 5)
    assert best is not None
    got = vc.pd_from_curve(P, 5, 12345)
    assert len(got) == len(best)
    expected = code_from_crossings_ref(best, len(P))
    if expected is not None:
        assert got == expected


@pytest.mark.parametrize("name", ["trefoil_6_sticks", "lattice_8"])
def test_crossing_count_of_stick_polygon_matches_all_pairs(name):
    P = STICK_CURVES[name]
    assert vc.estimate_crossing_number(P, 3, 9) == crossing_number_ref(P, 3, 9)


def test_pd_of_stick_polygon_costs_about_as_much_as_a_smooth_curve():
    # 12 straight runs of 500 segments: without leaving out the pairs inside the runs the search
    # lists or visits millions of pairs per projection (about 200x the smooth curve). Timed as
    # CPU time, alternating, best of three each, so a busy machine cannot decide it.
    import time

    n = 6000
    stick = subdivided(torus_knot(2, 3, 12), n // 12)
    smooth = torus_knot(2, 3, n)

    def cpu(P):
        t0 = time.process_time()
        code = vc.pd_from_curve(P, 8)
        return time.process_time() - t0, code

    best = {"stick": math.inf, "smooth": math.inf}
    for _ in range(3):
        for key, P in (("stick", stick), ("smooth", smooth)):
            t, code = cpu(P)
            assert len(code) >= 3
            best[key] = min(best[key], t)
    assert best["stick"] < 10 * best["smooth"], best
