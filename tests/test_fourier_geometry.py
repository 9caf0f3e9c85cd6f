"""Sampling Fourier blocks and their exact geometry (derivatives, curvature, length, bending
energy, mode energies, self-distance), discrete curvature of point lists, and the native sums
against all-pairs and term-by-term references, for long series and under Ctrl-C too."""
import math

import numpy as np
import pytest

import velmora_core as vc
from fourier_blocks import (SQUARE, TWO_PI, brute_min_distance, make_block, np_derivs, np_eval,
                            random_block, trefoil_block, unit_circle)


# --- sampling and exact geometry ------------------------------------------------------------


@pytest.mark.parametrize("m", [1, 3, 12])
def test_evaluate_matches_numpy(m):
    rng = np.random.default_rng(10 + m)
    block = random_block(rng, m)
    s = list(rng.uniform(-7, 7, size=33))
    np.testing.assert_allclose(vc.evaluate_fourier_block(block, s), np_eval(block, s), rtol=1e-13, atol=1e-13)


def test_evaluate_edge_cases():
    assert vc.evaluate_fourier_block(unit_circle(), []) == []
    np.testing.assert_allclose(vc.evaluate_fourier_block(unit_circle(), [0.0, math.pi / 2]),
                               [[1, 0, 0], [0, 1, 0]], atol=1e-15)
    assert vc.evaluate_fourier_block(vc.FourierBlock(), [0.3, 1.0]) == [[0, 0, 0], [0, 0, 0]]


def test_evaluate_uneven_lists_uses_a_x_length():
    # a_x sets the harmonic count; shorter lists count as zero, longer ones are cut.
    block = make_block(a_x=[1.0, 0.5, 0.25], b_x=[0.3], b_y=[1.0, 2.0, 3.0, 4.0, 5.0], a_z=[])
    s = np.linspace(0, 6, 9)
    ref = np_derivs(block, s, m=3)[0]
    np.testing.assert_allclose(vc.evaluate_fourier_block(block, list(s)), ref, rtol=1e-13, atol=1e-13)
    k = vc.fourier_knot()
    k.activeBlock = block
    k.reconstruct(5)
    np.testing.assert_allclose(k.points, np_derivs(block, np.arange(5) * TWO_PI / 5, m=3)[0], atol=1e-13)


def test_evaluate_with_derivatives_unit_circle():
    r, d1, d2, d3 = vc.evaluate_with_derivatives(unit_circle(), 0.0)
    assert (r, d1, d2, d3) == ([1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0])
    assert vc.evaluate_with_derivatives(vc.FourierBlock(), 1.0) == ([0, 0, 0],) * 4


@pytest.mark.parametrize("uneven", [False, True])
def test_evaluate_with_derivatives_matches_numpy(uneven):
    rng = np.random.default_rng(3)
    block = random_block(rng, 7)
    if uneven:  # the longest list sets the count; here a_x is the shortest
        block.a_x = block.a_x[:2]
        block.b_z = list(block.b_z) + [0.7, -0.2]
    for s in (0.0, 0.4, 2.9, -5.5):
        got = vc.evaluate_with_derivatives(block, s)
        ref = np_derivs(block, s)
        for k in range(4):
            np.testing.assert_allclose(got[k], ref[k][0], rtol=1e-12, atol=1e-12)


def ellipse(a, b):
    return make_block(a_x=[a], b_y=[b])


@pytest.mark.parametrize("a, b", [(1.0, 1.0), (2.5, 2.5), (3.0, 1.0), (0.5, 2.0)])
def test_curvature_exact_ellipse_closed_form(a, b):
    s = np.linspace(0, TWO_PI, 13)
    ref = a * b / (a**2 * np.sin(s) ** 2 + b**2 * np.cos(s) ** 2) ** 1.5
    np.testing.assert_allclose(vc.curvature_exact(ellipse(a, b), list(s)), ref, rtol=1e-13)


def test_curvature_exact_eps_guards_a_standing_point():
    # r' = 0 at every parameter: sigma is replaced by eps and the value is 0 / eps^3.
    assert vc.curvature_exact(vc.FourierBlock(), [0.0, 1.0], 1e-3) == [0.0, 0.0]
    assert vc.curvature_exact(unit_circle(), []) == []


@pytest.mark.parametrize("nsamples", [1, 16, 100, 4096])
def test_length_and_bending_of_unit_circle(nsamples):
    b = unit_circle()
    assert vc.length_exact(b, nsamples) == pytest.approx(TWO_PI, rel=1e-13)
    assert vc.bending_energy_exact(b, nsamples) == pytest.approx(TWO_PI, rel=1e-13)
    assert vc.mode_energies(b) == [2.0]


@pytest.mark.parametrize("radius", [0.5, 3.0])
def test_circle_of_radius_r(radius):
    b = make_block(a_x=[radius], b_y=[radius])
    assert vc.length_exact(b) == pytest.approx(TWO_PI * radius, rel=1e-13)
    assert vc.bending_energy_exact(b) == pytest.approx(TWO_PI / radius, rel=1e-13)


def rect_rule(block, n, eps=1e-12):
    t = np.arange(n) * (TWO_PI / n)
    _, d1, d2, _ = np_derivs(block, t)
    sig = np.maximum(np.linalg.norm(d1, axis=1), eps)
    kappa = np.linalg.norm(np.cross(d1, d2), axis=1) / sig**3
    h = TWO_PI / n
    return float(np.sum(np.linalg.norm(d1, axis=1) * h)), float(np.sum(kappa**2 * sig * h))


@pytest.mark.parametrize("nsamples, n_len, n_bend", [(1, 16, 32), (-5, 16, 32), (20, 20, 32), (40, 40, 40)])
def test_sample_count_minimums(nsamples, n_len, n_bend):
    # A harmonic of order 9 is not integrated exactly by 16 or 32 points, so the count shows.
    block = make_block(a_x=[1.0] + [0] * 7 + [0.3], b_y=[1.0], b_z=[0, 0, 0.4])
    assert vc.length_exact(block, nsamples) == pytest.approx(rect_rule(block, n_len)[0], rel=1e-12)
    assert vc.bending_energy_exact(block, nsamples, 1e-12) == pytest.approx(rect_rule(block, n_bend)[1], rel=1e-11)


def test_trefoil_block_sampled_and_measured():
    b = trefoil_block()
    t = np.arange(300) * (TWO_PI / 300)
    pts = np.array(vc.evaluate_fourier_block(b, list(t)))
    direct = np.stack([(2 + np.cos(3 * t)) * np.cos(2 * t), (2 + np.cos(3 * t)) * np.sin(2 * t), np.sin(3 * t)], axis=1)
    np.testing.assert_allclose(pts, direct, atol=1e-13)
    # length: |r'|^2 = (2 + cos 3t)^2 * 4 + 9 sin^2 3t + 9 cos^2 3t, integrated by a fine rule
    tt = np.arange(20000) * (TWO_PI / 20000)
    speed = np.sqrt(4 * (2 + np.cos(3 * tt)) ** 2 + 9)
    assert vc.length_exact(b) == pytest.approx(float(np.sum(speed) * TWO_PI / 20000), rel=1e-12)
    assert vc.mode_energies(b) == pytest.approx([0.5, 8.0, 1.0, 0.0, 0.5])
    # a knotted curve never comes close to itself; the brute-force minimum over the samples agrees
    sub = pts[::3]
    assert vc.min_self_distance_sampled(sub.tolist(), 4) == pytest.approx(brute_min_distance(sub, 4), rel=1e-15)
    assert vc.estimate_crossing_number(pts.tolist()) == 3


def test_mode_energies_uneven_lists():
    b = make_block(a_x=[1.0, 2.0], b_z=[0.5, 0.25, 3.0])
    assert vc.mode_energies(b) == [1.0 + 0.25, 4.0 + 0.0625, 9.0]
    assert vc.mode_energies(vc.FourierBlock()) == []


@pytest.mark.parametrize(
    "points, w, expected",
    [
        ([[0, 0, 0], [1, 0, 0], [5, 5, 5]], 0, 0.0),  # three points
        (SQUARE, 1, math.sqrt(2.0)),  # only the diagonals
        (SQUARE, 2, 0.0),  # no pair qualifies
        (SQUARE, 0, 1.0),
        (SQUARE, -3, 1.0),
    ],
)
def test_min_self_distance_sampled_cases(points, w, expected):
    assert vc.min_self_distance_sampled(points, w) == expected


@pytest.mark.parametrize("n, w", [(5, 1), (17, 0), (17, 4), (30, 7), (31, 15), (12, 6)])
def test_min_self_distance_sampled_matches_brute_force(n, w):
    p = np.random.default_rng(n * 100 + w).normal(size=(n, 3))
    assert vc.min_self_distance_sampled(p.tolist(), w) == brute_min_distance(p, w)


@pytest.mark.parametrize("nsamples, n", [(1, 64), (64, 64), (100, 100)])
def test_min_self_distance_exactish_sample_count(nsamples, n):
    b = trefoil_block()
    t = (np.arange(n) * TWO_PI) / n
    assert vc.min_self_distance_exactish(b, nsamples, 2) == pytest.approx(
        brute_min_distance(np_eval(b, t), 2), rel=1e-14)


# --- discrete curvature -----------------------------------------------------------------------


@pytest.mark.parametrize("radius, n", [(1.0, 100), (2.5, 37), (0.1, 1000)])
def test_compute_curvature_of_circle(radius, n):
    theta = TWO_PI / n
    t = np.arange(n) * theta
    p = np.stack([radius * np.cos(t), radius * np.sin(t), np.zeros(n)], axis=1)
    k = vc.compute_curvature(p, 0.0)
    assert isinstance(k, np.ndarray) and k.shape == (n,)
    np.testing.assert_allclose(k, 2.0 / (radius * (1 + math.cos(theta))), rtol=1e-9)
    # the default eps of 1e-8 is added to |d1|^3
    d1 = radius * math.sin(theta)
    np.testing.assert_allclose(vc.compute_curvature(p), k * d1**3 / (d1**3 + 1e-8), rtol=1e-9)


def test_compute_curvature_matches_numpy_formula():
    p = np.random.default_rng(5).normal(size=(23, 3))
    q, r = np.roll(p, 1, axis=0), np.roll(p, -1, axis=0)
    d1, d2 = 0.5 * (r - q), r - 2 * p + q
    ref = np.linalg.norm(np.cross(d1, d2), axis=1) / (np.linalg.norm(d1, axis=1) ** 3 + 1e-3)
    np.testing.assert_allclose(vc.compute_curvature(p, eps=1e-3), ref, rtol=1e-13)


@pytest.mark.parametrize("pts", [np.zeros((2, 3)), np.ones((1, 3)), np.zeros((0, 3))])
def test_compute_curvature_few_points_is_zero(pts):
    assert vc.compute_curvature(pts).tolist() == [0.0] * len(pts)


@pytest.mark.parametrize("bad", [np.zeros((5, 2)), np.zeros(6), np.zeros((2, 3, 1))])
def test_compute_curvature_shape_error(bad):
    with pytest.raises(ValueError, match=r"^pd_from_curve: expected array with shape \(N,3\)$"):
        vc.compute_curvature(bad)


# --- sampled self-distance against all pairs ----------------------------------------------
#
# The native search visits only pairs that can beat the best distance found so far; the
# reference compares every admissible pair with the same arithmetic, so the minimum must agree
# bit for bit. Pairs whose squared distance is not a number or infinite never count.


def min_distance_all_pairs(p, w):
    p = np.asarray(p, float)
    n = len(p)
    if n <= 3:
        return 0.0
    i, j = np.triu_indices(n, 1)
    gap = j - i
    keep = np.minimum(gap, n - gap) > w
    with np.errstate(all="ignore"):
        d = p[i[keep]] - p[j[keep]]
        d2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]
    d2 = d2[d2 < math.inf]
    return 0.0 if d2.size == 0 else float(np.sqrt(d2.min()))


def embedded_samples(knot_id, n):
    s = np.linspace(0.0, TWO_PI, n, endpoint=False)
    return np.asarray(vc.evaluate_fourier_block(vc.load_embedded_knot_block(knot_id), s))


def spiked(p):
    p = p.copy()
    p[3] = np.nan
    p[10, 2] = np.inf
    p[11, 0] = -np.inf
    return p


def two_clusters(n, seed):
    rng = np.random.default_rng(seed)
    return np.vstack([rng.normal(size=(n // 2, 3)) * 1e-3, rng.normal(size=(n - n // 2, 3)) * 1e-3 + 50.0])


SELF_DISTANCE_CURVES = {
    "3_1_300": embedded_samples("3_1", 300),
    "3_1_1200": embedded_samples("3_1", 1200),
    "8_1d_900": embedded_samples("8_1d", 900),
    "random_500": np.random.default_rng(5).normal(size=(500, 3)),
    "two_clusters": two_clusters(300, 2),
    "all_equal": np.tile([0.5, -1.0, 2.0], (120, 1)),
    "doubled": np.repeat(embedded_samples("4_1", 150), 2, axis=0),
    "on_a_line": np.outer(np.random.default_rng(3).uniform(-1, 1, 200), [1.0, 2.0, -0.5]),
    "lattice": np.cumsum(np.eye(3)[np.random.default_rng(4).integers(0, 3, 300)], axis=0),
    "offset_1e8": embedded_samples("3_1", 400) + 1e8,
    "huge_1e200": embedded_samples("3_1", 200) * 1e200,
    "tiny_1e-200": embedded_samples("3_1", 200) * 1e-200,
    "non_finite": spiked(embedded_samples("5_2", 300)),
    # Only every third point is finite: no pair at an index gap of 1 or 2 counts.
    "mostly_nan": np.where((np.arange(200) % 3 == 0)[:, None], np.arange(200)[:, None] * [1.0, 0.5, 0.25], np.nan),
}


@pytest.mark.parametrize("w", [-5, 0, 1, 4, 37, "half-1", "half", "n"])
@pytest.mark.parametrize("name", sorted(SELF_DISTANCE_CURVES))
def test_min_self_distance_matches_all_pairs_bit_for_bit(name, w):
    p = SELF_DISTANCE_CURVES[name]
    n = len(p)
    w = {"half-1": n // 2 - 1, "half": n // 2, "n": n}.get(w, w)
    got = vc.min_self_distance_sampled(p, w)
    expected = min_distance_all_pairs(p, w)
    assert got == expected
    assert math.copysign(1.0, got) == math.copysign(1.0, expected)


@pytest.mark.parametrize("n", [64, 300, 1000])
def test_describe_self_distance_of_embedded_knot_matches_all_pairs(n):
    block = vc.load_embedded_knot_block("7_2d")
    P = vc.evaluate_fourier_block(block, [(i * TWO_PI) / n for i in range(n)])
    assert vc.describe_fourier_block(block, n, 4).min_self_distance == min_distance_all_pairs(P, 4)


# --- the two integrals, term by term ---------------------------------------------------------


def first_two_derivatives_ref(block, s):
    A = [block.a_x, block.a_y, block.a_z]
    B = [block.b_x, block.b_y, block.b_z]
    M = max(len(c) for c in A + B)
    r1, r2 = [0.0] * 3, [0.0] * 3
    for k in range(M):
        j = float(k + 1)
        c, n = math.cos(j * s), math.sin(j * s)
        j2 = j * j
        for d in range(3):
            a = A[d][k] if k < len(A[d]) else 0.0
            bb = B[d][k] if k < len(B[d]) else 0.0
            r1[d] += j * bb * c - j * a * n
            r2[d] += -j2 * a * c - j2 * bb * n
    return r1, r2


def integrals_ref(block, n_len, n_bend, eps):
    """Python floats in the stated order of operations: the same bits as the native sums."""
    norm = lambda v: math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    h = TWO_PI / n_len
    L = 0.0
    for i in range(n_len):
        L += norm(first_two_derivatives_ref(block, i * h)[0]) * h
    h = TWO_PI / n_bend
    E = 0.0
    for i in range(n_bend):
        r1, r2 = first_two_derivatives_ref(block, i * h)
        sigma = norm(r1)
        if eps > sigma:
            sigma = eps
        cr = (r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0])
        kappa = norm(cr) / (sigma * sigma * sigma)
        E += kappa * kappa * sigma * h
    return L, E


@pytest.mark.parametrize(
    "block",
    [
        trefoil_block(),
        make_block(a_x=[1.0, 2.0], b_z=[0.5, 0.25, 3.0]),  # uneven lists
        make_block(a_x=[1.0], b_y=[1.0]),
        make_block(),  # no rows: zero speed, the eps guard decides
    ],
)
@pytest.mark.parametrize("nsamples,n_len,n_bend", [(5, 16, 32), (40, 40, 40), (77, 77, 77)])
def test_integrals_match_term_by_term_reference(block, nsamples, n_len, n_bend):
    L, E = integrals_ref(block, n_len, n_bend, 1e-12)
    assert vc.length_exact(block, nsamples) == L
    got_E = vc.bending_energy_exact(block, nsamples, 1e-12)
    assert got_E == E or (math.isnan(got_E) and math.isnan(E))


@pytest.mark.parametrize("seed", range(12))
def test_min_self_distance_of_point_clouds_matches_all_pairs(seed):
    # Indices unrelated to positions: the closest pair is anywhere, often across cell borders.
    rng = np.random.default_rng(100 + seed)
    p = rng.normal(size=(int(rng.integers(64, 600)), 3)) * rng.choice([1e-3, 1.0, 1e4])
    for w in (0, 3, len(p) // 3):
        assert vc.min_self_distance_sampled(p, w) == min_distance_all_pairs(p, w)


# --- long series and Ctrl-C ---------------------------------------------------------------------


def point_ref(block, t):
    """evalPoint in Python floats, harmonic by harmonic in the native order of operations."""
    a_x, b_x, a_y, b_y, a_z, b_z = coeffs_as_lists(block)
    at = lambda v, k: v[k] if k < len(v) else 0.0
    x = y = z = 0.0
    for k in range(len(a_x)):
        arg = float(k + 1) * t
        c, s = math.cos(arg), math.sin(arg)
        x += a_x[k] * c + at(b_x, k) * s
        y += at(a_y, k) * c + at(b_y, k) * s
        z += at(a_z, k) * c + at(b_z, k) * s
    return [x, y, z]


def coeffs_as_lists(block):
    # Each read of a field copies the whole list: read every field once.
    return block.a_x, block.b_x, block.a_y, block.b_y, block.a_z, block.b_z


@pytest.mark.parametrize("uneven", [False, True])
def test_series_longer_than_a_pacing_run_sum_in_harmonic_order(uneven):
    # More harmonics than the native code sums between two looks for Ctrl-C: the sums must
    # still run through the harmonics one by one, giving the bits of the plain loop.
    rng = np.random.default_rng(4097)
    m = 9000
    block = random_block(rng, m)
    if uneven:
        block.b_y = list(block.b_y[:5000])
        block.a_z = list(block.a_z[:4096])
    s = [0.0, 0.7, -2.9]
    assert vc.evaluate_fourier_block(block, s) == [point_ref(block, t) for t in s]
    for t in s:
        _, r1, r2, _ = vc.evaluate_with_derivatives(block, t)
        assert (list(r1), list(r2)) == first_two_derivatives_ref(block, t)
    L, E = integrals_ref(block, 16, 32, 1e-12)
    assert vc.length_exact(block, 16) == L
    assert vc.bending_energy_exact(block, 32, 1e-12) == E


def test_interrupted_reconstruct_leaves_no_partial_curve(interrupt_after):
    rng = np.random.default_rng(7)
    k = vc.fourier_knot()
    k.activeBlock = random_block(rng, 400)
    k.reconstruct(64)
    before = k.points
    # About a second of work, interrupted after a twentieth of that.
    with interrupt_after(0.05) as probe:
        k.reconstruct(200_000)
    assert probe.elapsed is not None
    assert k.points == []
    k.reconstruct(64)
    assert k.points == before
