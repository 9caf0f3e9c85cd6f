"""Crossing-number estimate and planar-diagram codes from random projections.

The reference below rebuilds both operations in Python from their description: raw MT19937
outputs come from NumPy's legacy generator (same standard seeding), and the uniform doubles
and the polar-method normal deviates are formed from them as the C++ standard library forms
them. Matching the native results exactly checks the random stream, the projection frames,
the crossing tests and the labelling all at once.
"""

import math
import time

import numpy as np
import pytest

import velmora_core as vc
from curves import figure_eight, torus_knot


# --- curves ---------------------------------------------------------------------------------


def wobbly_circle(n):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.c_[np.cos(t), np.sin(t), 0.3 * np.sin(2 * t)]


def random_polygon(n, seed):
    return np.random.default_rng(seed).normal(size=(n, 3))


SQUARE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]]


# --- reference random stream ----------------------------------------------------------------


class Uniform:
    """Doubles in [0, 1) from two 32-bit MT19937 outputs, low word first."""

    def __init__(self, seed):
        self._rs = np.random.RandomState(seed % 2**32)
        self._buf, self._pos = [], 0

    def raw(self):
        if self._pos == len(self._buf):
            self._buf = [int(x) for x in self._rs.randint(0, 2**32, size=4096, dtype=np.uint64)]
            self._pos = 0
        self._pos += 1
        return self._buf[self._pos - 1]

    def __call__(self):
        lo = float(self.raw())
        hi = float(self.raw()) * 4294967296.0
        r = (lo + hi) / 18446744073709551616.0
        return r if r < 1.0 else math.nextafter(1.0, 0.0)


class Normal:
    """Polar method; the first of each pair comes from the second uniform."""

    def __init__(self):
        self.saved = None

    def __call__(self, u):
        if self.saved is not None:
            r, self.saved = self.saved, None
            return r
        while True:
            x = 2.0 * u() - 1.0
            y = 2.0 * u() - 1.0
            r2 = x * x + y * y
            if not (r2 > 1.0 or r2 == 0.0):
                break
        mult = math.sqrt(-2 * math.log(r2) / r2)
        self.saved = x * mult
        return y * mult


def frame(u, normal, eps, pd_rule):
    g1, g2, g3 = normal(u), normal(u), normal(u)
    r = math.sqrt(g1 * g1 + g2 * g2 + g3 * g3) + eps
    d = (g1 / r, g2 / r, g3 / r)
    use_x = abs(d[0]) < 0.9 if pd_rule else not abs(d[0]) > 0.9
    da = (0.0, d[2], -d[1]) if use_x else (-d[2], 0.0, d[0])
    n = math.sqrt(da[0] ** 2 + da[1] ** 2 + da[2] ** 2) + eps
    uu = (da[0] / n, da[1] / n, da[2] / n)
    v = (d[1] * uu[2] - d[2] * uu[1], d[2] * uu[0] - d[0] * uu[2], d[0] * uu[1] - d[1] * uu[0])
    return d, uu, v


def project(P, a):
    return P[:, 0] * a[0] + P[:, 1] * a[1] + P[:, 2] * a[2]


def segment_pairs(M):
    i, j = np.triu_indices(M, 2)
    keep = ~((i == 0) & (j == M - 1))
    return i[keep], j[keep]


def crossing_number_ref(P, directions, seed):
    P = np.asarray(P, float)
    M = len(P)
    u, normal = Uniform(seed), Normal()
    best = M * M
    i, j = segment_pairs(M)
    for _ in range(directions):
        _, a, b = frame(u, normal, 1e-12, False)
        x, y = project(P, a), project(P, b)
        A = np.c_[x[i], y[i]]
        B = np.c_[x[(i + 1) % M], y[(i + 1) % M]]
        C = np.c_[x[j], y[j]]
        D = np.c_[x[(j + 1) % M], y[(j + 1) % M]]

        def orient(p, q, r):
            return (q[:, 0] - p[:, 0]) * (r[:, 1] - p[:, 1]) - (q[:, 1] - p[:, 1]) * (r[:, 0] - p[:, 0])

        hit = (orient(A, B, C) * orient(A, B, D) < 0) & (orient(C, D, B) * orient(C, D, A) < 0)
        best = min(best, int(hit.sum()))
    return best


def crossing_events(crossings, M):
    """Both passages of every crossing as (position along the curve, crossing, deeper)."""
    events = []
    for k, (i, j, t, w, flag) in enumerate(crossings):
        events.append(((i + t) / M, k, flag))
        events.append(((j + w) / M, k, not flag))
    return events


def label_events(events, n_crossings):
    """Arc labels along the curve (stable order of positions) and the code in the module's
    convention [under-in, over-in, under-out, over-out]."""
    events = sorted(events, key=lambda e: e[0])
    n2 = len(events)
    labels = {}
    for e, (_, k, deep) in enumerate(events):
        labels[(k, deep)] = (n2 if e == 0 else e, e + 1)
    code = []
    for k in range(n_crossings):
        (a, c), (b, d) = labels[(k, False)], labels[(k, True)]
        code.append([a, b, c, d])
    return code


def pd_from_projection_ref(x, y, z, min_angle, depth_tol, generic_only=False):
    """With generic_only, a projection in which a crossing is left out by the angle or depth
    tolerance gives no code (its strands still cross there)."""
    M = len(x)
    crossings = []
    skipped = 0
    for i in range(M):
        i1 = (i + 1) % M
        for j in range(i + 2, M):
            if i == 0 and j == M - 1:
                continue
            j1 = (j + 1) % M
            Ax, Ay, Bx, By = x[i], y[i], x[i1], y[i1]
            Cx, Cy, Dx, Dy = x[j], y[j], x[j1], y[j1]
            den = (Ax - Bx) * (Cy - Dy) - (Ay - By) * (Cx - Dx)
            if abs(den) < 1e-12:
                continue
            t = ((Cy - Dy) * (Ax - Cx) - (Cx - Dx) * (Ay - Cy)) / den
            if t <= 1e-12 or t >= 0.999999999999:
                continue
            w = ((Ay - By) * (Ax - Cx) - (Ax - Bx) * (Ay - Cy)) / den
            if w <= 1e-12 or w >= 0.999999999999:
                continue
            zi = z[i] + (z[i1] - z[i]) * t
            zj = z[j] + (z[j1] - z[j]) * w
            if depth_tol > abs(zi - zj):
                skipped += 1
                continue
            c = ((Dx - Cx) * (Bx - Ax) + (Dy - Cy) * (By - Ay)) / (
                (math.hypot(Bx - Ax, By - Ay) + 1e-18) * (math.hypot(Dx - Cx, Dy - Cy) + 1e-18)
            )
            c = abs(c) if -1.0 < c < 1.0 else 1.0
            if min_angle > math.acos(c) * 180.0 / 3.141592653589793:
                skipped += 1
                continue
            crossings.append((i, j, t, w, zi > zj))
    if not crossings or (generic_only and skipped):
        return None
    return label_events(crossing_events(crossings, M), len(crossings))


def pd_ref(P, tries=40, seed=12345, min_angle=1.0, depth_tol=1e-6):
    P = np.asarray(P, float)
    u = Uniform(seed)
    best = None
    for _ in range(tries):
        d, a, b = frame(u, Normal(), 1e-18, True)
        code = pd_from_projection_ref(project(P, a), project(P, b), project(P, d), min_angle,
                                      depth_tol, generic_only=True)
        if code is not None and (best is None or len(code) > len(best)):
            best = code
    return best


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


# --- the pruned segment-pair search against all pairs ---------------------------------------
#
# The native search only tests pairs of segments that can pass; the references below test
# every pair with the same IEEE operations in the same order (NumPy elementwise arithmetic
# rounds exactly as the scalar C++ does), so the crossings, their order and hence the codes and
# counts must agree exactly, degenerate configurations included. One try or one direction per
# call makes every single projection visible.


def embedded_curve(knot_id, n):
    block = vc.load_embedded_knot_block(knot_id)
    s = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.asarray(vc.evaluate_fourier_block(block, s))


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


def orient_np(px, py, qx, qy, rx, ry):
    return (qx - px) * (ry - py) - (qy - py) * (rx - px)


def pair_ends(x, y, M):
    i, j = segment_pairs(M)
    i1, j1 = (i + 1) % M, (j + 1) % M
    return i, j, i1, j1, x[i], y[i], x[i1], y[i1], x[j], y[j], x[j1], y[j1]


def count_all_pairs(x, y):
    _, _, _, _, Ax, Ay, Bx, By, Cx, Cy, Dx, Dy = pair_ends(x, y, len(x))
    with np.errstate(all="ignore"):
        hit = (orient_np(Ax, Ay, Bx, By, Cx, Cy) * orient_np(Ax, Ay, Bx, By, Dx, Dy) < 0) & (
            orient_np(Cx, Cy, Dx, Dy, Bx, By) * orient_np(Cx, Cy, Dx, Dy, Ax, Ay) < 0)
    return int(hit.sum())


def crossings_all_pairs(x, y, z, min_angle, depth_tol):
    """Crossings in detection order and the number left out by the two tolerances."""
    M = len(x)
    i, j, i1, j1, Ax, Ay, Bx, By, Cx, Cy, Dx, Dy = pair_ends(x, y, M)
    with np.errstate(all="ignore"):
        den = (Ax - Bx) * (Cy - Dy) - (Ay - By) * (Cx - Dx)
        t = ((Cy - Dy) * (Ax - Cx) - (Cx - Dx) * (Ay - Cy)) / den
        w = ((Ay - By) * (Ax - Cx) - (Ax - Bx) * (Ay - Cy)) / den
        keep = ~(np.abs(den) < 1e-12) & ~((t <= 1e-12) | (t >= 0.999999999999))
        keep &= ~((w <= 1e-12) | (w >= 0.999999999999))
    crossings, skipped = [], 0
    for k in np.flatnonzero(keep):
        a, b, a1, b1 = int(i[k]), int(j[k]), int(i1[k]), int(j1[k])
        tk, wk = float(t[k]), float(w[k])
        zi = float(z[a]) + (float(z[a1]) - float(z[a])) * tk
        zj = float(z[b]) + (float(z[b1]) - float(z[b])) * wk
        if depth_tol > abs(zi - zj):
            skipped += 1
            continue
        ax, ay, bx, by = float(Ax[k]), float(Ay[k]), float(Bx[k]), float(By[k])
        cx, cy, dx, dy = float(Cx[k]), float(Cy[k]), float(Dx[k]), float(Dy[k])
        c = ((dx - cx) * (bx - ax) + (dy - cy) * (by - ay)) / (
            (math.hypot(bx - ax, by - ay) + 1e-18) * (math.hypot(dx - cx, dy - cy) + 1e-18))
        c = abs(c) if -1.0 < c < 1.0 else 1.0
        if min_angle > math.acos(c) * 180.0 / 3.141592653589793:
            skipped += 1
            continue
        crossings.append((a, b, tk, wk, bool(zi > zj)))
    return crossings, skipped


def code_from_crossings_ref(crossings, M):
    """The code, or None when two events share a position (their order is not fixed)."""
    events = crossing_events(crossings, M)
    positions = [e[0] for e in events]
    if len(set(positions)) != len(positions) or any(math.isnan(s) for s in positions):
        return None
    return label_events(events, len(crossings))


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


def check_projection_against_all_pairs(P, seed):
    """The code of the one projection `seed` picks equals the one built from an all-pairs
    search of that projection."""
    d, a, b = frame(Uniform(seed), Normal(), 1e-18, True)
    with np.errstate(all="ignore"):
        x, y, z = project(P, a), project(P, b), project(P, d)
    crossings, skipped = crossings_all_pairs(x, y, z, -1.0, -1.0)
    assert skipped == 0
    if not crossings:
        with pytest.raises(RuntimeError, match=r"^Failed to extract PD from any projection\.$"):
            vc.pd_from_curve(P, 1, seed, -1.0, -1.0)
        return
    got = vc.pd_from_curve(P, 1, seed, -1.0, -1.0)
    assert len(got) == len(crossings)
    expected = code_from_crossings_ref(crossings, len(P))
    if expected is not None:
        assert got == expected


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
    # that did not poll held it for about half a second.
    start = time.process_time()
    call(three_million_points)
    run = time.process_time() - start
    for fraction in (0.03, 0.1, 0.2, 0.35, 0.5, 0.7):
        with interrupt_after(fraction * run) as probe:
            call(three_million_points)
        assert probe.elapsed is not None and probe.elapsed < 0.3, (fraction, probe.elapsed)
