"""Python reference of the crossing-number estimate and the planar-diagram codes, and the
curves their tests share.

The reference rebuilds both operations from their description: raw MT19937 outputs come from
NumPy's legacy generator (same standard seeding), and the uniform doubles and the polar-method
normal deviates are formed from them as the C++ standard library forms them. Matching the
native results exactly checks the random stream, the projection frames, the crossing tests and
the labelling all at once.
"""

import math

import numpy as np
import pytest

import velmora_core as vc


# --- curves ---------------------------------------------------------------------------------


def random_polygon(n, seed):
    return np.random.default_rng(seed).normal(size=(n, 3))


def embedded_curve(knot_id, n):
    block = vc.load_embedded_knot_block(knot_id)
    s = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.asarray(vc.evaluate_fourier_block(block, s))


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
