"""Curve invariants, Fourier rows and the grid-helicity front ends.

Numbers are checked against short NumPy implementations of the same sums written here, and
against closed forms where a curve has one (linking numbers of linked rings, a twisted ribbon,
the unit circle).
"""

import math
from functools import partial

import numpy as np
import pytest

import velmora_core as vc

import curves

TWO_PI = 6.283185307179586
FOUR_PI = 12.566370614359172


# --- curves ---------------------------------------------------------------------------------


# The invariants treat a curve as open: these default to closed loops (first point repeated).
torus_knot = partial(curves.torus_knot, closed=True)
figure_eight = partial(curves.figure_eight, closed=True)


def circle(n, center=(0.0, 0.0, 0.0), radius=1.0, plane="xy", closed=True):
    return curves.ring(n, radius, center, plane, closed)


def random_walk(n, seed):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.normal(size=(n, 3)), axis=0)


# --- NumPy references -----------------------------------------------------------------------


def gauss_pair_terms(P, Q, a, b):
    """((a_i x b_j) . (P_i - Q_j)) / |P_i - Q_j|^3 for all i, j; pairs closer than 1e-6 give 0."""
    R = P[:, None, :] - Q[None, :, :]
    d = np.sqrt((R**2).sum(-1))
    c = np.cross(a[:, None, :], b[None, :, :])
    with np.errstate(divide="ignore", invalid="ignore"):
        term = (c * R).sum(-1) / d**3
    return np.where(d < 1e-6, 0.0, term)


def writhe_ref(X):
    X = np.asarray(X, float)
    if len(X) < 2:
        return 0.0
    t = np.diff(X, axis=0)
    P = X[:-1]
    terms = gauss_pair_terms(P, P, t, t)
    return np.triu(terms, 1).sum() / TWO_PI


def linking_ref(X, Y):
    X, Y = np.asarray(X, float), np.asarray(Y, float)
    terms = gauss_pair_terms(X[:-1], Y[:-1], np.diff(X, axis=0), np.diff(Y, axis=0))
    return terms.sum() / FOUR_PI


def twist_ref(T, U):
    T, U = np.asarray(T, float), np.asarray(U, float)
    if len(T) < 3:
        return 0.0
    dU = (U[2:] - U[:-2]) * 0.5
    return (np.cross(T[1:-1], dU) * U[1:-1]).sum() / TWO_PI


def writhe_gauss_ref(X, T):
    X, T = np.asarray(X, float), np.asarray(T, float)
    n = len(X)
    terms = gauss_pair_terms(X, X, T, T)
    np.fill_diagonal(terms, 0.0)
    ds = TWO_PI / n
    return ds * ds * terms.sum() / FOUR_PI


def fourier_rows_ref(rows, s):
    rows = np.asarray(rows, float).reshape(-1, 6)
    s = np.asarray(s, float)
    i = np.arange(len(rows))[:, None]
    c, sn = np.cos(i * s), np.sin(i * s)
    pos = np.stack([rows[:, 2 * k, None] * c + rows[:, 2 * k + 1, None] * sn for k in range(3)])
    tan = np.stack(
        [i * (rows[:, 2 * k + 1, None] * c - rows[:, 2 * k, None] * sn) for k in range(3)]
    )
    return pos.sum(1).T, tan.sum(1).T


def bs_velocity_ref(curve, points, circulation=1.0):
    curve, points = np.asarray(curve, float), np.asarray(points, float)
    nxt = np.roll(curve, -1, axis=0)
    mid, dl = 0.5 * (curve + nxt), nxt - curve
    R = points[:, None, :] - mid[None, :, :]
    den = ((R**2).sum(-1)) ** 1.5 + 1e-12
    return (np.cross(dl[None, :, :], R) / den[..., None]).sum(1) * (circulation / FOUR_PI)


def neg_curl_ref(field, dims, h):
    v = np.asarray(field, float).reshape(*dims, 3)

    def d(comp, axis):
        return (np.roll(v[..., comp], -1, axis) - np.roll(v[..., comp], 1, axis)) / (2 * h)

    w = np.stack([d(1, 2) - d(2, 1), d(2, 0) - d(0, 2), d(0, 1) - d(1, 0)], axis=-1)
    return w.reshape(-1, 3)


def invariants_ref(v, w, r_sq):
    hc = (v * w).sum()
    hm = ((w**2).sum(-1) * r_sq).sum()
    return hc, hm, (hc / hm - 1.0) * 0.5


# --- writhe ---------------------------------------------------------------------------------

CURVES = {
    "trefoil": torus_knot(2, 3, 300),
    "cinquefoil": torus_knot(2, 5, 400),
    "figure_eight": figure_eight(300),
    "random_walk": random_walk(200, 7),
    "open_helix": np.c_[np.cos(np.linspace(0, 12, 150)), np.sin(np.linspace(0, 12, 150)),
                        np.linspace(0, 3, 150)],
}


@pytest.mark.parametrize("name", sorted(CURVES))
def test_writhe_matches_gauss_sum(name):
    X = CURVES[name]
    assert vc.compute_writhe(X) == pytest.approx(writhe_ref(X), rel=1e-11, abs=1e-12)


def writhe_sequential(X):
    """The Gauss sum term by term in pair order (i outer, j inner), plain float arithmetic."""
    X = [tuple(map(float, p)) for p in X]
    total = 0.0
    for i in range(len(X) - 2):
        ti = [X[i + 1][k] - X[i][k] for k in range(3)]
        for j in range(i + 1, len(X) - 1):
            tj = [X[j + 1][k] - X[j][k] for k in range(3)]
            R = [X[i][k] - X[j][k] for k in range(3)]
            d = math.sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2])
            if d < 1e-6:
                continue
            c = (ti[1] * tj[2] - ti[2] * tj[1], ti[2] * tj[0] - ti[0] * tj[2],
                 ti[0] * tj[1] - ti[1] * tj[0])
            total += (c[0] * R[0] + c[1] * R[1] + c[2] * R[2]) / (d * d * d)
    return total / TWO_PI


@pytest.mark.parametrize(
    "X",
    [torus_knot(2, 3, 41), np.repeat(random_walk(30, 5), 2, axis=0), random_walk(300, 9)[:, :]],
    ids=["trefoil", "repeated_points", "long_walk"],
)
def test_writhe_keeps_the_order_of_summation(X):
    # Bit for bit: the pairs are summed one by one in order, whatever the kernel vectorises.
    assert vc.compute_writhe(X) == writhe_sequential(X)


@pytest.mark.parametrize("name", sorted(CURVES))
def test_writhe_changes_sign_under_reflection(name):
    X = CURVES[name]
    mirror = X * np.array([1.0, 1.0, -1.0])
    assert vc.compute_writhe(mirror) == pytest.approx(-vc.compute_writhe(X), rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("pts", [[], [[1.0, 2.0, 3.0]], [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]]])
def test_writhe_of_fewer_than_three_points_is_zero(pts):
    assert vc.compute_writhe(pts) == 0.0


@pytest.mark.parametrize("curve", [circle(64), circle(64, plane="xz"), random_walk(40, 1) * [1, 1, 0]])
def test_writhe_of_planar_polyline_vanishes(curve):
    assert abs(vc.compute_writhe(curve)) < 1e-12


def test_writhe_omits_the_closing_segment():
    open_pts = torus_knot(2, 3, 200, closed=False)
    closed_pts = torus_knot(2, 3, 200, closed=True)
    w_open = vc.compute_writhe(open_pts)
    assert w_open == pytest.approx(writhe_ref(open_pts), rel=1e-11)
    assert abs(w_open - vc.compute_writhe(closed_pts)) > 1e-3


def test_writhe_converges_under_refinement():
    # The Gauss integral of a smooth closed curve converges as the sampling refines; a sum
    # that dropped or doubled pairs would not.
    w = [vc.compute_writhe(torus_knot(2, 3, n)) for n in (400, 800, 1600)]
    assert abs(w[2] - w[1]) < abs(w[1] - w[0]) + 1e-9
    assert abs(w[2] - w[1]) < 5e-3


def test_writhe_skips_coincident_points():
    X = torus_knot(2, 3, 100)
    doubled = np.repeat(X, 2, axis=0)  # zero-length segments and coincident pairs
    assert vc.compute_writhe(doubled) == pytest.approx(writhe_ref(doubled), rel=1e-11)
    assert np.isfinite(vc.compute_writhe(doubled))


def test_centerline_helicity_is_the_writhe():
    X = CURVES["trefoil"]
    w = vc.compute_writhe(X)
    assert vc.compute_centerline_helicity(X, []) == w
    assert vc.compute_centerline_helicity(X, [[9.0, 9.0, 9.0]] * 3) == w


# --- linking number -------------------------------------------------------------------------


def ring_threaded(n_wind, n=600):
    """A curve on a thin torus around the unit circle, winding n_wind times around it."""
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    r = 1.0 + 0.3 * np.cos(n_wind * t)
    pts = np.c_[r * np.cos(t), r * np.sin(t), 0.3 * np.sin(n_wind * t)]
    return np.vstack([pts, pts[:1]])


@pytest.mark.parametrize("wind", [1, 2, 3])
def test_linking_number_of_threaded_rings(wind):
    core = circle(400)
    lk = vc.compute_linking_number(core, ring_threaded(wind))
    assert abs(lk) == wind
    # Reversing one orientation flips the sign; swapping the rings keeps it.
    assert vc.compute_linking_number(core[::-1], ring_threaded(wind)) == -lk
    assert vc.compute_linking_number(ring_threaded(wind), core) == lk
    assert lk == round(linking_ref(core, ring_threaded(wind)))


def test_hopf_link_has_linking_number_one():
    a = circle(200)
    b = circle(200, center=(1.0, 0.0, 0.0), plane="xz")
    assert abs(vc.compute_linking_number(a, b)) == 1
    assert linking_ref(a, b) == pytest.approx(vc.compute_linking_number(a, b), abs=0.05)


@pytest.mark.parametrize(
    "b",
    [
        circle(100, center=(5.0, 0.0, 0.0)),  # far apart
        circle(100, center=(0.0, 0.0, 1.0)),  # stacked, parallel
        circle(100, center=(3.0, 0.0, 0.0), plane="xz"),  # side by side, perpendicular
    ],
)
def test_unlinked_rings_have_linking_number_zero(b):
    assert vc.compute_linking_number(circle(100), b) == 0


@pytest.mark.parametrize("short", [[], [[0.0, 0.0, 0.0]]])
def test_linking_number_with_too_few_points_is_zero(short):
    assert vc.compute_linking_number(short, circle(50)) == 0
    assert vc.compute_linking_number(circle(50), short) == 0


def test_linking_number_refuses_non_finite_sum():
    bad = circle(50)
    bad[3] = np.nan
    with pytest.raises(ValueError, match="compute_linking_number"):
        vc.compute_linking_number(bad, ring_threaded(1))


# --- twist ----------------------------------------------------------------------------------


def test_twist_of_ribbon_closed_form():
    # A straight ribbon along z whose normal turns by delta per step: every interior term is
    # -sin(delta), so the sum is -(N - 2) sin(delta) / 2pi.
    n, delta = 50, 0.1
    theta = delta * np.arange(n)
    T = np.tile([0.0, 0.0, 1.0], (n, 1))
    U = np.c_[np.cos(theta), np.sin(theta), np.zeros(n)]
    expected = -(n - 2) * math.sin(delta) / TWO_PI
    assert vc.compute_twist(T, U) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_twist_matches_reference(seed):
    rng = np.random.default_rng(seed)
    T, U = rng.normal(size=(40, 3)), rng.normal(size=(45, 3))
    # Only T's length sets the number of terms; extra entries of U are ignored.
    assert vc.compute_twist(T, U) == pytest.approx(twist_ref(T, U[:40]), rel=1e-12)


@pytest.mark.parametrize("n", [0, 1, 2])
def test_twist_with_fewer_than_three_tangents_is_zero(n):
    assert vc.compute_twist([[1.0, 2.0, 3.0]] * n, [[0.0, 1.0, 0.0]] * n) == 0.0


def test_twist_refuses_shorter_second_list():
    with pytest.raises(ValueError, match="compute_twist"):
        vc.compute_twist([[1.0, 0.0, 0.0]] * 5, [[0.0, 1.0, 0.0]] * 4)


# --- reconnection candidates ----------------------------------------------------------------


def candidates_ref(X, thr):
    X = np.asarray(X, float)
    out = []
    for i in range(len(X)):
        for j in range(i + 5, len(X)):
            if thr > np.sqrt(((X[i] - X[j]) ** 2).sum()):
                out.append((i, j))
    return out


@pytest.mark.parametrize("thr", [0.5, 1.5, 3.0])
def test_reconnection_candidates_match_reference(thr):
    X = figure_eight(60, closed=False)
    got = vc.detect_reconnection_candidates(X, thr)
    assert got == candidates_ref(X, thr)
    assert got == sorted(got)
    assert all(isinstance(p, tuple) and len(p) == 2 for p in got)


def test_reconnection_threshold_is_strict_and_gap_is_not_cyclic():
    X = [[float(k), 0.0, 0.0] for k in range(6)]
    # Only (0, 5) is 5 apart in index; its distance is exactly 5.
    assert vc.detect_reconnection_candidates(X, 5.0) == []
    assert vc.detect_reconnection_candidates(X, 5.0000001) == [(0, 5)]
    assert vc.detect_reconnection_candidates(X[:5], 100.0) == []


def test_reconnection_ignores_nan_distances():
    X = [[float(k), 0.0, 0.0] for k in range(7)]
    X[0] = [math.nan, 0.0, 0.0]
    assert vc.detect_reconnection_candidates(X, 100.0) == [(1, 6)]


# --- Fourier rows ---------------------------------------------------------------------------


def test_fourier_series_unit_circle():
    s = np.linspace(0.0, 2 * np.pi, 17)
    res = vc.evaluate_fourier_series([[0] * 6, [1, 0, 0, 1, 0, 0]], s)
    np.testing.assert_allclose(res.positions, np.c_[np.cos(s), np.sin(s), 0 * s], atol=1e-15)
    np.testing.assert_allclose(res.tangents, np.c_[-np.sin(s), np.cos(s), 0 * s], atol=1e-15)


def test_fourier_series_constant_row_ignores_sine_coefficient():
    res = vc.evaluate_fourier_series([[0, 1, 0, 0, 0, 0]], [0.0, 0.7, 2.0])
    assert res.positions == [[0.0, 0.0, 0.0]] * 3
    assert res.tangents == [[0.0, 0.0, 0.0]] * 3


@pytest.mark.parametrize("k", [1, 3, 8])
def test_fourier_series_matches_reference(k):
    rng = np.random.default_rng(k)
    rows = rng.normal(size=(k, 6))
    s = rng.uniform(-4, 9, size=23)
    res = vc.evaluate_fourier_series(rows.tolist(), s.tolist())
    pos, tan = fourier_rows_ref(rows, s)
    np.testing.assert_allclose(res.positions, pos, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(res.tangents, tan, rtol=1e-12, atol=1e-12)


def test_fourier_series_tangent_is_derivative():
    rng = np.random.default_rng(3)
    rows = rng.normal(size=(5, 6)).tolist()
    t, h = 0.83, 1e-6
    res = vc.evaluate_fourier_series(rows, [t - h, t, t + h])
    fd = (np.array(res.positions[2]) - np.array(res.positions[0])) / (2 * h)
    np.testing.assert_allclose(res.tangents[1], fd, rtol=1e-7, atol=1e-7)


def test_fourier_series_empty_inputs():
    res = vc.evaluate_fourier_series([], [0.0, 1.0])
    assert res.positions == [[0.0, 0.0, 0.0]] * 2 and res.tangents == [[0.0, 0.0, 0.0]] * 2
    res = vc.evaluate_fourier_series([[1, 2, 3, 4, 5, 6]], [])
    assert res.positions == [] and res.tangents == []


def test_fourier_result_is_a_read_only_record():
    res = vc.evaluate_fourier_series([[1, 0, 0, 0, 0, 0]], [0.0])
    assert res.positions == [[1.0, 0.0, 0.0]]
    with pytest.raises(AttributeError):
        res.positions = []
    res.positions.append([9.0, 9.0, 9.0])  # a copy: the record is unchanged
    assert res.positions == [[1.0, 0.0, 0.0]]
    with pytest.raises(TypeError):
        vc.FourierResult()


@pytest.mark.parametrize("rows", [[[1, 2, 3, 4, 5]], [[1, 2, 3, 4, 5, 6, 7]], "abcdef"])
def test_fourier_series_refuses_rows_not_of_six(rows):
    with pytest.raises(TypeError):
        vc.evaluate_fourier_series(rows, [0.0])


# --- Gauss integral with tangents -----------------------------------------------------------


@pytest.mark.parametrize("n", [50, 120])
def test_writhe_gauss_curve_matches_reference(n):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    X = torus_knot(2, 3, n, closed=False)
    r = 2.0 + np.cos(3 * t)
    dr = -3 * np.sin(3 * t)
    T = np.c_[dr * np.cos(2 * t) - 2 * r * np.sin(2 * t), dr * np.sin(2 * t) + 2 * r * np.cos(2 * t),
              3 * np.cos(3 * t)]
    got = vc.writhe_gauss_curve(X, T)
    assert got == pytest.approx(writhe_gauss_ref(X, T), rel=1e-11)
    # The quadrature of the same integral as the segment sum.
    assert got == pytest.approx(vc.compute_writhe(torus_knot(2, 3, n)), rel=0.1)


def test_writhe_gauss_curve_of_planar_circle_is_zero():
    X = circle(64, closed=False)
    T = np.c_[-X[:, 1], X[:, 0], np.zeros(64)]
    assert abs(vc.writhe_gauss_curve(X, T)) < 1e-13


def test_writhe_gauss_curve_edge_cases():
    assert math.isnan(vc.writhe_gauss_curve([], []))
    with pytest.raises(ValueError, match="writhe_gauss_curve"):
        vc.writhe_gauss_curve([[0.0, 0.0, 0.0]] * 3, [[1.0, 0.0, 0.0]] * 2)


# --- calling conventions --------------------------------------------------------------------

POSITIONAL_ONLY = [
    ("compute_writhe", lambda: ([[0, 0, 0]],)),
    ("compute_linking_number", lambda: ([[0, 0, 0]], [[0, 0, 0]])),
    ("compute_twist", lambda: ([[0, 0, 0]], [[0, 0, 0]])),
    ("compute_centerline_helicity", lambda: ([[0, 0, 0]], [[0, 0, 0]])),
    ("detect_reconnection_candidates", lambda: ([[0, 0, 0]], 1.0)),
    ("evaluate_fourier_series", lambda: ([[0] * 6], [0.0])),
    ("writhe_gauss_curve", lambda: ([[0, 0, 0]], [[0, 0, 0]])),
]


@pytest.mark.parametrize("name,args", POSITIONAL_ONLY)
def test_first_functions_are_positional_only(name, args):
    fn = getattr(vc, name)
    fn(*args())  # accepted positionally
    with pytest.raises(TypeError):
        fn(**{f"arg{k}": a for k, a in enumerate(args())})


@pytest.mark.parametrize(
    "name,sentence",
    [
        ("compute_writhe", "Compute the writhe of a closed filament (topological self-linking)."),
        ("compute_linking_number", "Compute the Gauss linking number between two closed loops."),
        ("compute_twist", "Compute twist from Frenet frames along a filament."),
        ("compute_centerline_helicity",
         "Compute the centerline helicity as the sum of writhe and twist."),
        ("detect_reconnection_candidates",
         "Detect pairs of points on the filament that approach closely enough to be candidates "
         "for reconnection."),
    ],
)
def test_framed_docstrings(name, sentence):
    assert ("\n        " + sentence + "\n    ") in getattr(vc, name).__doc__


def test_registration_order():
    names = vc.list_bindings()["functions"]
    ours = ["compute_writhe", "compute_linking_number", "compute_twist",
            "compute_centerline_helicity", "detect_reconnection_candidates",
            "evaluate_fourier_series", "writhe_gauss_curve", "estimate_crossing_number",
            "pd_from_curve", "compute_biot_savart_velocity_grid", "compute_vorticity_grid",
            "extract_interior_field", "compute_helicity_invariants",
            "compute_helicity_from_fourier_block"]
    pos = [names.index(n) for n in ours]
    assert pos == list(range(pos[0], pos[0] + len(ours)))
    assert "FourierResult" in vc.list_bindings()["classes"]


# --- grid front ends ------------------------------------------------------------------------


def small_grid(n, h):
    g = n // 2
    idx = np.arange(-g, n - g) * h
    return np.stack(np.meshgrid(idx, idx, idx, indexing="ij"), -1).reshape(-1, 3)


def test_velocity_grid_matches_midpoint_rule():
    curve = torus_knot(2, 3, 60, closed=False)
    pts = small_grid(5, 0.7)
    got = vc.compute_biot_savart_velocity_grid(curve.tolist(), pts)  # list and array mixed
    assert got.shape == (125, 3) and got.dtype == np.float64
    np.testing.assert_allclose(got, bs_velocity_ref(curve, pts), rtol=1e-11, atol=1e-14)


def test_velocity_grid_of_ring_centre_closed_form():
    # A fine unit ring induces 1/(2R) = 0.5 along its axis at the centre.
    v = vc.compute_biot_savart_velocity_grid(circle(2000, closed=False), [[0.0, 0.0, 0.0]])
    np.testing.assert_allclose(v, [[0.0, 0.0, 0.5]], atol=1e-6)


def test_velocity_grid_empty_grid():
    out = vc.compute_biot_savart_velocity_grid(circle(10), np.zeros((0, 3)))
    assert out.shape == (0, 3)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.pd_from_curve(np.zeros((6, 2))),
        lambda: vc.compute_biot_savart_velocity_grid(np.zeros((4, 2)), [[0, 0, 0]]),
        lambda: vc.compute_biot_savart_velocity_grid([[0, 0, 0]], np.zeros(3)),
        lambda: vc.compute_vorticity_grid(np.zeros((8, 4)), (2, 2, 2), 1.0),
        lambda: vc.extract_interior_field(np.zeros(24), (2, 2, 2), 0),
        lambda: vc.compute_helicity_invariants(np.zeros((4, 2)), np.zeros((4, 3)), np.zeros(4)),
        lambda: vc.compute_helicity_invariants(np.zeros((4, 3)), np.zeros((4, 3, 1)), np.zeros(4)),
    ],
)
def test_shape_errors_name_the_shared_helper(call):
    with pytest.raises(ValueError, match=r"^pd_from_curve: expected array with shape \(N,3\)$"):
        call()


def test_point_list_cast_failure_is_runtime_error():
    with pytest.raises(RuntimeError):
        vc.compute_biot_savart_velocity_grid("not points", [[0.0, 0.0, 0.0]])


@pytest.mark.parametrize("dims,h", [((4, 5, 6), 0.3), ((1, 3, 4), 1.0), ((3, 3, 3), 0.05)])
def test_vorticity_grid_is_negative_central_curl(dims, h):
    rng = np.random.default_rng(sum(dims))
    field = rng.normal(size=(int(np.prod(dims)), 3))
    got = vc.compute_vorticity_grid(field, dims, h)
    np.testing.assert_allclose(got, neg_curl_ref(field, dims, h), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("margin", [0, 1, 2, 3])
def test_extract_interior_matches_slicing(margin):
    dims = (6, 7, 8)
    field = np.arange(np.prod(dims) * 3, dtype=float).reshape(-1, 3)
    got = vc.extract_interior_field(field, dims, margin)
    cube = field.reshape(*dims, 3)
    sl = tuple(slice(margin, n - margin) for n in dims)
    np.testing.assert_array_equal(got, cube[sl].reshape(-1, 3))


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.extract_interior_field(np.zeros((27, 3)), (3, 3, 3), -1),
        lambda: vc.extract_interior_field(np.zeros((26, 3)), (3, 3, 3), 0),
        lambda: vc.compute_vorticity_grid(np.zeros((26, 3)), (3, 3, 3), 1.0),
    ],
)
def test_grid_front_ends_refuse_what_would_read_past_the_field(call):
    with pytest.raises(ValueError):
        call()


def test_helicity_invariants_match_reference():
    rng = np.random.default_rng(11)
    v, w, r = rng.normal(size=(30, 3)), rng.normal(size=(30, 3)), rng.uniform(0, 2, 30)
    got = vc.compute_helicity_invariants(v, w, r)
    assert isinstance(got, tuple) and len(got) == 3
    np.testing.assert_allclose(got, invariants_ref(v, w, r), rtol=1e-12)


@pytest.mark.parametrize(
    "nv,nw,r_shape", [(8, 8, (7,)), (8, 7, (8,)), (8, 8, (8, 1)), (8, 8, (9,))]
)
def test_helicity_invariants_r_sq_check(nv, nw, r_shape):
    with pytest.raises(ValueError, match=r"^r_sq must be 1D with same length as v_sub/w_sub$"):
        vc.compute_helicity_invariants(np.ones((nv, 3)), np.ones((nw, 3)), np.ones(r_shape))


def test_helicity_invariants_of_empty_input():
    hc, hm, a = vc.compute_helicity_invariants(np.zeros((0, 3)), np.zeros((0, 3)), np.zeros(0))
    assert (hc, hm) == (0.0, 0.0) and math.isnan(a)


# --- Fourier blocks: grid helicity and descriptors ------------------------------------------


def make_block(rows):
    """FourierBlock from a mapping harmonic -> (a_x, b_x, a_y, b_y, a_z, b_z)."""
    m = max(rows)
    cols = np.zeros((6, m))
    for j, r in rows.items():
        cols[:, j - 1] = r
    b = vc.FourierBlock()
    b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z = (c.tolist() for c in cols)
    return b


# (2 + cos 3t)(cos 2t, sin 2t) + (0, 0, sin 3t), written as harmonics 1, 2, 3 and 5.
TREFOIL_ROWS = {1: (0.5, 0, 0, -0.5, 0, 0), 2: (2, 0, 0, 2, 0, 0), 3: (0, 0, 0, 0, 0, 1),
                5: (0.5, 0, 0, 0.5, 0, 0)}
CIRCLE_ROWS = {1: (1, 0, 0, 1, 0, 0)}


def eval_block_ref(rows, s):
    s = np.asarray(s, float)
    out = np.zeros((len(s), 3))
    for j, (ax, bx, ay, by, az, bz) in rows.items():
        c, sn = np.cos(j * s), np.sin(j * s)
        out += np.c_[ax * c + bx * sn, ay * c + by * sn, az * c + bz * sn]
    return out


def grid_helicity_ref(rows, N, h, m, n):
    s = np.arange(n) * TWO_PI / (n - 1)
    pts = eval_block_ref(rows, s)
    pts -= pts.mean(0)
    grid = small_grid(N, h)
    v = bs_velocity_ref(pts, grid)
    w = neg_curl_ref(v, (N, N, N), h)
    sl = (slice(m, N - m),) * 3
    v_sub = v.reshape(N, N, N, 3)[sl].reshape(-1, 3)
    w_sub = w.reshape(N, N, N, 3)[sl].reshape(-1, 3)
    r_sq = (grid**2).sum(-1).reshape(N, N, N)[sl].reshape(-1)
    return invariants_ref(v_sub, w_sub, r_sq)


@pytest.mark.parametrize("N,h,m,n", [(8, 0.6, 2, 60), (5, 0.9, 1, 41), (4, 1.3, 0, 30)])
def test_helicity_from_block_matches_pipeline(N, h, m, n):
    block = make_block(TREFOIL_ROWS)
    got = vc.compute_helicity_from_fourier_block(block, N, h, m, n)
    ref = grid_helicity_ref(TREFOIL_ROWS, N, h, m, n)
    assert isinstance(got, tuple)
    np.testing.assert_allclose(got[:2], ref[:2], rtol=1e-9)
    assert got[2] == pytest.approx(ref[2], rel=1e-8, abs=1e-12)


def test_helicity_from_block_keywords_and_empty_interior():
    block = make_block(TREFOIL_ROWS)
    hc, hm, a = vc.compute_helicity_from_fourier_block(
        block=block, grid_size=6, spacing=0.5, interior_margin=3, nsamples=20
    )
    assert (hc, hm) == (0.0, 0.0) and math.isnan(a)


@pytest.mark.parametrize("N", [6, 7])
@pytest.mark.parametrize("m", [0, 2, 3, 4, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1])
def test_helicity_from_block_interior_for_any_margin(N, m):
    # 2m is past the int range from 2^30 on; the interior is N - 2m points wide per axis.
    block = make_block(TREFOIL_ROWS)
    got = vc.compute_helicity_from_fourier_block(block, N, 0.7, m, 30)
    if N - 2 * m > 0:
        with np.errstate(divide="ignore", invalid="ignore"):
            ref = grid_helicity_ref(TREFOIL_ROWS, N, 0.7, m, 30)
        np.testing.assert_allclose(got[:2], ref[:2], rtol=1e-9)
        # One interior point sits at the origin (r = 0): no mass term there.
        assert (got[1] > 0.0) == (N - 2 * m > 1)
    else:
        assert got[:2] == (0.0, 0.0) and math.isnan(got[2])


@pytest.mark.parametrize("m", [8, 2**30, 2**31 - 1])
def test_helicity_from_fseries_with_huge_margins(tmp_path, m):
    path = tmp_path / "trefoil.fseries"
    rows = [TREFOIL_ROWS.get(j, (0,) * 6) for j in range(1, 6)]
    path.write_text("% trefoil\n" + "".join(" ".join(map(str, r)) + "\n" for r in rows))
    got = vc.compute_helicity_from_fseries(str(path), 6, 0.7, m, 30)
    direct = vc.compute_helicity_from_fourier_block(make_block(TREFOIL_ROWS), 6, 0.7, m, 30)
    assert (got.Hc, got.Hm) == direct[:2]
    assert math.isnan(got.a_mu) == math.isnan(direct[2])
    if 6 - 2 * m <= 0:
        assert (got.Hc, got.Hm) == (0.0, 0.0) and math.isnan(got.a_mu)


def test_helicity_from_block_refuses_negative_margin_and_count():
    block = make_block(TREFOIL_ROWS)
    with pytest.raises(ValueError, match="interior_margin"):
        vc.compute_helicity_from_fourier_block(block, 6, 0.5, -1, 20)
    with pytest.raises(ValueError, match=r"^cannot create std::vector larger than max_size\(\)$"):
        vc.compute_helicity_from_fourier_block(block, 6, 0.5, 1, -1)
    with pytest.raises(RuntimeError):
        vc.compute_helicity_from_fourier_block(None)


def test_helicity_from_block_defaults():
    block = make_block(TREFOIL_ROWS)
    assert vc.compute_helicity_from_fourier_block(block) == vc.compute_helicity_from_fourier_block(
        block, 32, 0.1, 8, 1000
    )


def test_describe_unit_circle_closed_forms():
    d = vc.describe_fourier_block(make_block(CIRCLE_ROWS), 64, 4)
    assert d.L == pytest.approx(TWO_PI, rel=1e-13)
    assert d.bending_energy == pytest.approx(TWO_PI, rel=1e-12)
    # Nearest non-neighbours on 64 samples are 5 steps apart: chord 2 sin(5 pi / 64).
    assert d.min_self_distance == pytest.approx(2 * math.sin(5 * math.pi / 64), rel=1e-13)
    assert abs(d.writhe) < 1e-14
    assert d.mode_energy == [2.0]


@pytest.mark.parametrize("nsamples,expected_n", [(1, 64), (64, 64), (200, 200)])
def test_describe_trefoil_matches_reference(nsamples, expected_n):
    d = vc.describe_fourier_block(make_block(TREFOIL_ROWS), nsamples, 4)
    s = np.arange(expected_n) * TWO_PI / expected_n
    P = eval_block_ref(TREFOIL_ROWS, s)
    # Writhe of the samples taken as an open polyline.
    assert d.writhe == pytest.approx(writhe_ref(P), rel=1e-10)
    idx = np.arange(expected_n)
    gap = np.abs(idx[:, None] - idx[None, :])
    gap = np.minimum(gap, expected_n - gap)
    dist = np.sqrt(((P[:, None] - P[None]) ** 2).sum(-1))
    assert d.min_self_distance == pytest.approx(dist[gap > 4].min(), rel=1e-12)
    # Length: the integral of |r'| converges spectrally; compare with a fine reference.
    t = np.arange(20000) * TWO_PI / 20000
    dr = np.zeros((len(t), 3))
    for j, (ax, bx, ay, by, az, bz) in TREFOIL_ROWS.items():
        c, sn = np.cos(j * t), np.sin(j * t)
        dr += j * np.c_[bx * c - ax * sn, by * c - ay * sn, bz * c - az * sn]
    assert d.L == pytest.approx(np.linalg.norm(dr, axis=1).mean() * TWO_PI, rel=1e-10)
    assert d.mode_energy == pytest.approx([0.5, 8.0, 1.0, 0.0, 0.5])
    assert d.bending_energy > TWO_PI**2 / d.L  # Fenchel-type bound: E >= (total curvature)^2 / L


def test_describe_fourier_block_defaults():
    block = make_block(TREFOIL_ROWS)
    d = vc.describe_fourier_block(block)
    e = vc.describe_fourier_block(block, 2048, 4)
    assert (d.L, d.bending_energy, d.min_self_distance, d.writhe, d.mode_energy) == (
        e.L, e.bending_energy, e.min_self_distance, e.writhe, e.mode_energy)
    # At 2048 samples the open-polygon writhe is close to the closed curve's.
    assert d.writhe == pytest.approx(vc.compute_writhe(torus_knot(2, 3, 2048)), abs=5e-3)


@pytest.mark.parametrize("nsamples,n,m", [(1, 64, 512), (64, 64, 512), (130, 130, 520),
                                          (2048, 2048, 8192)])
def test_describe_is_built_from_the_geometry_operations(nsamples, n, m):
    # A high harmonic makes the quadratures sensitive to the parameter count, so only the
    # stated counts (n samples, m = max(4n, 512) parameters) reproduce the values exactly.
    rows = dict(TREFOIL_ROWS)
    rows[90] = (0.01, 0.0, 0.0, 0.02, 0.0, 0.0)
    block = make_block(rows)
    d = vc.describe_fourier_block(block, nsamples, 3)
    P = vc.evaluate_fourier_block(block, [(i * TWO_PI) / n for i in range(n)])
    assert d.L == vc.length_exact(block, m)
    assert d.L != vc.length_exact(block, m + 8)
    assert d.bending_energy == vc.bending_energy_exact(block, m, 1e-12)
    assert d.min_self_distance == vc.min_self_distance_sampled(P, 3)
    assert d.writhe == vc.compute_writhe(P)
    assert d.mode_energy == vc.mode_energies(block)


@pytest.mark.parametrize(
    "name,doc",
    [
        ("evaluate_fourier_series", "Evaluate a Fourier series for positions and tangents"),
        ("writhe_gauss_curve", "Compute writhe via Gauss integral"),
        ("estimate_crossing_number", "Estimate crossing number from projections"),
        ("compute_biot_savart_velocity_grid",
         "Compute Biot-Savart velocity field from a closed curve at grid points."),
        ("compute_vorticity_grid", "Compute vorticity from velocity field on a regular grid."),
        ("extract_interior_field", "Extract cubic interior field subset."),
        ("compute_helicity_invariants", "Compute helicity invariants (H_charge, H_mass, a_mu)."),
        ("compute_helicity_from_fourier_block", "Compute helicity invariants from a Fourier block."),
    ],
)
def test_plain_docstrings(name, doc):
    assert getattr(vc, name).__doc__.endswith("\n" + doc + "\n")
