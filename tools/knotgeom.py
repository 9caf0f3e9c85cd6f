"""Geometry and identification helpers for the knot data generator.

Everything here works on closed polygons given as (N, 3) float arrays (the last point is
joined back to the first), or on Fourier series (a0, a, b) per component. The identification
against the knot tables lives here too, so that the generator and the tightening driver share
it. SnapPy, spherogram and SciPy are imported only where they are used, so that the
generator's bookkeeping (and its tests) load with NumPy alone. Nothing in this module is used
by the package at run time.
"""
from __future__ import annotations

import json
import math
from fractions import Fraction

import numpy as np

TWO_PI = 2.0 * math.pi


# ---------------------------------------------------------------------------
# Closed braids
# ---------------------------------------------------------------------------

def closed_braid(nstrands, word, samples=24, r0=3.0, sep=1.0, h=0.5):
    """Closed braid of `word` on `nstrands` strands, one sector per letter.

    Position p sits at radius r0 + p*sep. A letter +-i swaps positions i-1 and i; the strand
    moving outward rises to z = +sgn*h at mid-sector, the one moving inward sinks, so the
    xy-projection is the braid diagram and every crossing is separated by 2h in z.
    Returns the components as closed polygons, following the braid permutation.
    """
    m = len(word)
    if m == 0:
        raise ValueError("empty braid word")
    u = np.arange(samples) / samples
    S = 0.5 * (1.0 - np.cos(np.pi * u))
    bump = np.sin(np.pi * u)
    # piece[(k, p)] = points of the strand starting sector k at position p, and its exit position
    pieces = {}
    for k, g in enumerate(word):
        i = abs(g)
        sg = 1.0 if g > 0 else -1.0
        phi = TWO_PI * (k + u) / m
        for p in range(nstrands):
            r = np.full(samples, r0 + p * sep)
            z = np.zeros(samples)
            q = p
            if p == i - 1:
                r = r0 + p * sep + sep * S
                z = sg * h * bump
                q = i
            elif p == i:
                r = r0 + p * sep - sep * S
                z = -sg * h * bump
                q = i - 1
            pieces[(k, p)] = (np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1), q)
    used = set()
    comps = []
    for p0 in range(nstrands):
        if (0, p0) in used:
            continue
        pts = []
        k, p = 0, p0
        while (k, p) not in used:
            used.add((k, p))
            seg, q = pieces[(k, p)]
            pts.append(seg)
            k, p = (k + 1) % m, q
        comps.append(np.concatenate(pts, axis=0))
    return comps


def diagram_curve(link, grid=2.0, h=0.6, width=0.8, step=0.1):
    """Closed polygons drawn from an orthogonal planar layout of a spherogram link.

    Layout vertices sit on a grid of spacing `grid` (in D); along each straight run of the
    layout the curve lies in the plane z = 0 except at its crossings, where the over strand
    rises to +h and the under strand sinks to -h (cosine bumps of half-width `width`), so the
    projection along z is exactly the layout's diagram.
    """
    from spherogram.links.orthogonal import OrthogonalLinkDiagram
    verts, arrows, crossings = OrthogonalLinkDiagram(link).plink_data()[:3]
    V = np.array(verts, dtype=float) * (grid / 10.0)
    bumps = {k: [] for k in range(len(arrows))}
    for cr in crossings:
        over, under = cr[0], cr[1]
        p0, p1 = V[arrows[over][0]], V[arrows[over][1]]
        q0, q1 = V[arrows[under][0]], V[arrows[under][1]]
        r, sv = p1 - p0, q1 - q0
        den = r[0] * sv[1] - r[1] * sv[0]
        t = ((q0 - p0)[0] * sv[1] - (q0 - p0)[1] * sv[0]) / den
        u = ((q0 - p0)[0] * r[1] - (q0 - p0)[1] * r[0]) / den
        bumps[over].append((t * np.linalg.norm(r), +h))
        bumps[under].append((u * np.linalg.norm(sv), -h))
    # arrows chain into components: follow each arrow to the one leaving its end vertex
    nxt = {a[0]: k for k, a in enumerate(arrows)}
    used = set()
    comps = []
    for k0 in range(len(arrows)):
        if k0 in used:
            continue
        pts = []
        k = k0
        while k not in used:
            used.add(k)
            a, b = arrows[k]
            seg = V[b] - V[a]
            ln = float(np.linalg.norm(seg))
            m = max(2, int(math.ceil(ln / step)))
            s = np.arange(m) * (ln / m)
            z = np.zeros(m)
            for sc, hz in bumps[k]:
                x = np.clip((s - sc) / width, -1.0, 1.0)
                z += hz * 0.5 * (1.0 + np.cos(np.pi * x))
            xy = V[a][None, :] + (s / ln)[:, None] * seg[None, :]
            pts.append(np.column_stack([xy, z]))
            k = nxt[b]
        comps.append(np.concatenate(pts))
    return comps


# ---------------------------------------------------------------------------
# Polygon utilities
# ---------------------------------------------------------------------------

def polygon_length(P):
    return float(np.linalg.norm(np.roll(P, -1, axis=0) - P, axis=1).sum())


def resample(P, n):
    """n points equally spaced in arc length along the closed polygon P (starting at P[0])."""
    Q = np.vstack([P, P[:1]])
    seg = np.linalg.norm(np.diff(Q, axis=0), axis=1)
    s = np.concatenate([[0.0], np.cumsum(seg)])
    L = s[-1]
    t = np.arange(n) * (L / n)
    out = np.empty((n, 3))
    for d in range(3):
        out[:, d] = np.interp(t, s, Q[:, d])
    return out


class Beads:
    """All components concatenated, with the bookkeeping needed for arc separations."""

    def __init__(self, comps):
        self.sizes = [len(c) for c in comps]
        self.x = np.concatenate(comps, axis=0).astype(float)
        self.comp = np.concatenate([np.full(n, i) for i, n in enumerate(self.sizes)])
        self.idx = np.concatenate([np.arange(n) for n in self.sizes])
        offs = np.concatenate([[0], np.cumsum(self.sizes)[:-1]])
        self.offs = offs
        nxt = np.arange(len(self.x)) + 1
        prv = np.arange(len(self.x)) - 1
        for o, n in zip(offs, self.sizes):
            nxt[o + n - 1] = o
            prv[o] = o + n - 1
        self.nxt, self.prv = nxt, prv

    def comps(self):
        return [self.x[o:o + n].copy() for o, n in zip(self.offs, self.sizes)]

    def index_sep(self, i, j):
        """Index separation along the same component (large for different components)."""
        same = self.comp[i] == self.comp[j]
        n = np.asarray(self.sizes)[self.comp[i]]
        d = np.abs(self.idx[i] - self.idx[j])
        d = np.minimum(d, n - d)
        return np.where(same, d, 10 ** 9)


def relax(comps, steps, D=1.0, spacing=None, shrink=2e-3, sweeps=3, smooth=0.1,
          resample_every=200):
    """Tightening in the manner of shrink-on-no-overlaps, with passage-free step limits.

    Every step shrinks the configuration about its centroid, pushes apart every pair of beads
    closer than D whose arc separation exceeds pi*D/2, and smooths. A bead never moves more
    than 0.3*(d_min - l_max) in one step, where d_min is the least distance of beads on
    non-adjacent segments and l_max the longest segment: two segments can then never pass
    through each other.
    """
    from scipy.spatial import cKDTree
    if spacing is None:
        spacing = D / 6.0
    comps = [resample(c, max(8, int(math.ceil(polygon_length(c) / spacing)))) for c in comps]
    B = Beads(comps)
    min_sep_push = int(math.ceil((math.pi * D / 2.0) / spacing))
    for step in range(steps):
        x = B.x
        seglen = np.linalg.norm(x[B.nxt] - x, axis=1)
        lmax = float(seglen.max())
        # one neighbour search per step: no bead moves far enough in a step for a pair
        # beyond 1.5 D to come closer than D
        pr = cKDTree(x).query_pairs(r=1.5 * D, output_type="ndarray")
        if len(pr):
            sepi = B.index_sep(pr[:, 0], pr[:, 1])
            # pairs within a quarter turn of arc are handled by smoothing, not by this limit
            far = pr[sepi > min_sep_push]
            dmin = float(np.linalg.norm(x[far[:, 0]] - x[far[:, 1]], axis=1).min()) if len(far) else 1.5 * D
            push = pr[sepi > min_sep_push]
        else:
            dmin = 1.5 * D
            push = pr
        limit = 0.3 * (dmin - lmax)
        x0 = x.copy()
        c = x.mean(axis=0)
        x = c + (1.0 - shrink) * (x - c)
        for _ in range(sweeps):
            if len(push) == 0:
                break
            dv = x[push[:, 1]] - x[push[:, 0]]
            d = np.linalg.norm(dv, axis=1)
            close = d < D
            if not close.any():
                break
            pp, dv, d = push[close], dv[close], np.maximum(d[close], 1e-12)
            corr = ((D - d) / 2.0 / d)[:, None] * dv
            mv = np.zeros_like(x)
            cnt = np.zeros(len(x))
            np.add.at(mv, pp[:, 0], -corr)
            np.add.at(mv, pp[:, 1], corr)
            np.add.at(cnt, pp[:, 0], 1.0)
            np.add.at(cnt, pp[:, 1], 1.0)
            nz = cnt > 0
            x[nz] += mv[nz] / cnt[nz, None]
        x = x + smooth * (x[B.prv] + x[B.nxt] - 2.0 * x)
        dx = x - x0
        if limit <= 0:
            x = x0
        else:
            nd = np.linalg.norm(dx, axis=1)
            big = nd > limit
            if big.any():
                dx[big] *= (limit / nd[big])[:, None]
            x = x0 + dx
        B.x = x
        if resample_every and (step + 1) % resample_every == 0 and dmin - lmax > 4.0 * lmax:
            cs = B.comps()
            cs = [resample(cc, max(8, int(math.ceil(polygon_length(cc) / spacing)))) for cc in cs]
            B = Beads(cs)
    return B.comps()


# ---------------------------------------------------------------------------
# Fourier series
# ---------------------------------------------------------------------------

FIT_SAMPLES = 2048


def fourier_fit(P, nsamp=FIT_SAMPLES):
    """Offset and coefficient arrays (a[k], b[k], k = 1..nsamp/2-1) of the arc-uniform resampling."""
    Q = resample(P, nsamp)
    X = np.fft.rfft(Q, axis=0) / nsamp
    a0 = X[0].real
    a = 2.0 * X[1:].real
    b = -2.0 * X[1:].imag
    return a0, a, b


def eval_series(a0, a, b, t, deriv=0):
    """Curve (or its derivative of order deriv) at parameters t; a, b of shape (M, 3)."""
    M = a.shape[0]
    k = np.arange(1, M + 1)[:, None]
    kt = k * t[None, :]
    c, s = np.cos(kt), np.sin(kt)
    if deriv == 0:
        out = c.T @ a + s.T @ b + a0
    elif deriv == 1:
        out = (-s * k).T @ a + (c * k).T @ b
    elif deriv == 2:
        out = (-c * k * k).T @ a + (-s * k * k).T @ b
    else:
        raise ValueError(deriv)
    return out


def series_length(a, b, n=4096):
    t = np.arange(n) * (TWO_PI / n)
    d1 = eval_series(np.zeros(3), a, b, t, 1)
    return float(np.linalg.norm(d1, axis=1).mean() * TWO_PI)


def thickness_diameter(series, n=4096):
    """D = min(2 * least radius of curvature, least doubly-critical self-distance,
    least distance between components), on n samples per component.

    series: list of (a0, a, b). The curvature comes from the exact derivatives of the series;
    a pair of samples counts as doubly critical when its distance is a local minimum over the
    eight neighbouring pairs of parameters. Both are taken at the samples only, so the curve
    can be thinner between them (by up to 3.6e-4 D on the shipped curves at n = 4096; see
    tools/README.md, Labels).
    """
    from scipy.spatial import cKDTree
    t = np.arange(n) * (TWO_PI / n)
    rmin = np.inf
    pts = []
    comp_lengths = []
    for a0, a, b in series:
        d1 = eval_series(a0, a, b, t, 1)
        d2 = eval_series(a0, a, b, t, 2)
        sp = np.linalg.norm(d1, axis=1)
        kap = np.linalg.norm(np.cross(d1, d2), axis=1) / sp ** 3
        rmin = min(rmin, 1.0 / kap.max())
        pts.append(eval_series(a0, a, b, t, 0))
        comp_lengths.append(float(sp.mean() * TWO_PI))
    bound = 2.0 * rmin
    X = np.concatenate(pts)
    comp = np.repeat(np.arange(len(pts)), n)
    idx = np.tile(np.arange(n), len(pts))
    tree = cKDTree(X)
    pr = tree.query_pairs(r=bound, output_type="ndarray")
    best = bound
    if len(pr):
        i, j = pr[:, 0], pr[:, 1]
        same = comp[i] == comp[j]
        dd = np.abs(idx[i] - idx[j])
        dd = np.minimum(dd, n - dd)
        # a sub-arc shorter than pi * r_min cannot hold a doubly critical pair
        arc = np.zeros(len(i))
        if same.any():
            seglen = np.array(comp_lengths) / n
            arc = dd * seglen[comp[i]]
        keep = ~same | ((dd > 1) & (arc >= math.pi * rmin))
        i, j = i[keep], j[keep]
        dv = X[i] - X[j]
        dij = np.einsum("ij,ij->i", dv, dv)

        def at(ci, ii, cj, jj):
            w = X[ci * n + ii % n] - X[cj * n + jj % n]
            return np.einsum("ij,ij->i", w, w)

        ci, ii, cj, jj = comp[i], idx[i], comp[j], idx[j]
        ok = np.ones(len(i), dtype=bool)
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                if di == 0 and dj == 0:
                    continue
                ok &= dij <= at(ci, ii + di, cj, jj + dj)
        if ok.any():
            best = min(best, float(np.sqrt(dij[ok].min())))
    return float(min(bound, best)), float(rmin)


# ---------------------------------------------------------------------------
# Planar diagram of a projection
# ---------------------------------------------------------------------------

def random_rotation(rng):
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    w, x, y, z = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def pd_code(comps, R):
    """PD code of the polygons seen along +z after rotation R (KnotTheory convention).

    Returns (pd, info) with pd None when the projection is unusable (a component without
    crossings, or a near-degenerate crossing).
    """
    from scipy.spatial import cKDTree
    segs_p, segs_q, cid, sid, sizes = [], [], [], [], []
    for c, P in enumerate(comps):
        Q = P @ R.T
        segs_p.append(Q)
        segs_q.append(np.roll(Q, -1, axis=0))
        cid.append(np.full(len(Q), c))
        sid.append(np.arange(len(Q)))
        sizes.append(len(Q))
    A = np.concatenate(segs_p)
    Bq = np.concatenate(segs_q)
    cid = np.concatenate(cid)
    sid = np.concatenate(sid)
    sizes = np.asarray(sizes)
    mid = 0.5 * (A[:, :2] + Bq[:, :2])
    seg2 = Bq[:, :2] - A[:, :2]
    lmax = float(np.linalg.norm(seg2, axis=1).max())
    pr = cKDTree(mid).query_pairs(r=lmax, output_type="ndarray")
    if len(pr) == 0:
        return None, "no crossings"
    i, j = pr[:, 0], pr[:, 1]
    same = cid[i] == cid[j]
    n = sizes[cid[i]]
    dd = np.abs(sid[i] - sid[j])
    dd = np.minimum(dd, n - dd)
    keep = ~same | (dd > 1)
    i, j = i[keep], j[keep]
    p, r = A[i, :2], seg2[i]
    q, s = A[j, :2], seg2[j]
    rxs = r[:, 0] * s[:, 1] - r[:, 1] * s[:, 0]
    qp = q - p
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (qp[:, 0] * s[:, 1] - qp[:, 1] * s[:, 0]) / rxs
        u = (qp[:, 0] * r[:, 1] - qp[:, 1] * r[:, 0]) / rxs
    hit = (np.abs(rxs) > 1e-14) & (t >= 0) & (t < 1) & (u >= 0) & (u < 1)
    i, j, t, u, rxs = i[hit], j[hit], t[hit], u[hit], rxs[hit]
    if len(i) == 0:
        return None, "no crossings"
    zi = A[i, 2] + t * (Bq[i, 2] - A[i, 2])
    zj = A[j, 2] + u * (Bq[j, 2] - A[j, 2])
    if np.min(np.abs(zi - zj)) < 1e-9 or np.min(np.minimum.reduce([t, 1 - t, u, 1 - u])) < 1e-12:
        return None, "degenerate crossing"
    # passages: (component, position along it, crossing number, is_over)
    passes = [[] for _ in comps]
    for k in range(len(i)):
        over_i = zi[k] > zj[k]
        passes[cid[i[k]]].append((sid[i[k]] + t[k], k, over_i))
        passes[cid[j[k]]].append((sid[j[k]] + u[k], k, not over_i))
    enter = {}
    leave = {}
    label = 0
    for c in range(len(comps)):
        lst = sorted(passes[c])
        if not lst:
            return None, "component without crossings"
        m = len(lst)
        for kk, (_, cr, ov) in enumerate(lst):
            enter[(cr, ov)] = label + kk
            leave[(cr, ov)] = label + (kk + 1) % m
        label += m
    pd = []
    for k in range(len(i)):
        over_i = zi[k] > zj[k]
        if over_i:
            tu, to = seg2[j[k]], seg2[i[k]]
        else:
            tu, to = seg2[i[k]], seg2[j[k]]
        a, a1 = enter[(k, False)], leave[(k, False)]
        b, b1 = enter[(k, True)], leave[(k, True)]
        cr = tu[0] * to[1] - tu[1] * to[0]
        pd.append((a, b, a1, b1) if cr > 0 else (a, b1, a1, b))
    return pd, "%d crossings" % len(pd)


# ---------------------------------------------------------------------------
# Alexander polynomial values (exact), for the non-hyperbolic cases
# ---------------------------------------------------------------------------

def _det(M):
    """Exact determinant of an integer matrix (Bareiss)."""
    M = [list(r) for r in M]
    n = len(M)
    if n == 0:
        return 1
    sign = 1
    prev = 1
    for k in range(n - 1):
        if M[k][k] == 0:
            sw = next((r for r in range(k + 1, n) if M[r][k] != 0), None)
            if sw is None:
                return 0
            M[k], M[sw] = M[sw], M[k]
            sign = -sign
        for r in range(k + 1, n):
            for c in range(k + 1, n):
                M[r][c] = (M[r][c] * M[k][k] - M[r][k] * M[k][c]) // prev
        prev = M[k][k]
    return sign * M[n - 1][n - 1]


def _disjoint_sets():
    """Union-find over hashable labels: (parent map, find with path halving)."""
    parent = {}

    def find(e):
        parent.setdefault(e, e)
        while parent[e] != e:
            parent[e] = parent[parent[e]]
            e = parent[e]
        return e

    return parent, find


def over_directions(pd):
    """For each crossing, True when its over strand runs from edge b to edge d.

    Edge labels run consecutively along each component (as spherogram writes them), so d
    follows b unless the pair wraps round the end of the component. A component of two edges
    is ambiguous by labels alone; there the edge leaving the component's under-crossing is the
    one entering its over-crossing.
    """
    parent, find = _disjoint_sets()
    for a, b, c, d in pd:
        parent[find(a)] = find(c)
        parent[find(b)] = find(d)
    members = {}
    for e in list(parent):
        members.setdefault(find(e), []).append(e)
    lo = {r: min(m) for r, m in members.items()}
    hi = {r: max(m) for r, m in members.items()}
    size = {r: len(m) for r, m in members.items()}
    under_out = {}
    for k, (a, _b, c, _d) in enumerate(pd):
        under_out.setdefault(find(a), []).append((k, c))
    out = []
    for k, (_a, b, _c, d) in enumerate(pd):
        r = find(b)
        if size[r] == 2:
            cands = [e for (kk, e) in under_out.get(r, []) if kk != k]
            if cands:
                out.append(cands[0] == b)
                continue
        succ_b = lo[r] if b == hi[r] else b + 1
        out.append(succ_b == d)
    return out


def alexander_value(pd, tval):
    """Determinant of a first minor of the Alexander matrix of a PD code, at integer t.

    Over-arcs are the classes of edges joined through over-crossings; each crossing gives
    the Fox-calculus row of its Wirtinger relation x_j = x_k^e x_i x_k^-e. Equal up to a factor
    +-t^k for isotopic (or mirror) diagrams.
    """
    pd = [tuple(c) for c in pd]
    if not pd:
        return 1
    parent, find = _disjoint_sets()
    for a, b, c, d in pd:
        parent[find(b)] = find(d)
        find(a)
        find(c)
    arcs = sorted({find(e) for e in list(parent)})
    col = {a: k for k, a in enumerate(arcs)}
    dirs = over_directions(pd)
    rows = []
    for (a, b, c, _d), fwd in zip(pd, dirs):
        row = [0] * len(arcs)
        k, i, j = col[find(b)], col[find(a)], col[find(c)]
        if fwd:
            row[i] += tval
            row[k] += 1 - tval
            row[j] += -1
        else:
            row[i] += 1
            row[k] += tval - 1
            row[j] += -tval
        rows.append(row)
    if len(arcs) != len(rows):
        raise ValueError("Alexander matrix is not square")
    minor = [r[1:] for r in rows[1:]]
    return _det(minor)


def same_up_to_unit(v1, v2, tval):
    if v1 == 0 or v2 == 0:
        return v1 == v2
    r = Fraction(abs(v1), abs(v2))
    if r == 1:
        return True
    T = abs(tval)
    if T <= 1:
        return False
    while r.numerator % T == 0 and r > 1:
        r /= T
    while r.denominator % T == 0 and r < 1:
        r *= T
    return r == 1


# ---------------------------------------------------------------------------
# Identification against the table (SnapPy, spherogram)
# ---------------------------------------------------------------------------

_REF = {}


def reference(ref):
    import snappy  # noqa: F401  (makes spherogram's exterior() available)
    import spherogram
    key = json.dumps(ref)
    if key in _REF:
        return _REF[key]
    L = spherogram.Link(ref[1]) if ref[0] == "name" else spherogram.Link([list(c) for c in ref[1]])
    L.simplify("global")
    E = L.exterior()
    hyp = False
    for _ in range(6):
        st = E.solution_type()
        if st == "all tetrahedra positively oriented" and E.volume() > 0.5:
            hyp = True
            break
        E.randomize()
    pdn = [tuple(c) for c in L.PD_code()]
    alex = [alexander_value(pdn, t) for t in (-1, 2, 3)]
    lk = sorted(abs(L.linking_matrix()[i][j]) for i in range(len(L.link_components))
                for j in range(i + 1, len(L.link_components)))
    _REF[key] = (L, E, hyp, alex, lk, len(L.link_components))
    return _REF[key]


def identify_curve(comps, ref, rng, projections=3):
    """Check that the closed polygons comps are the link of the reference PD code."""
    import snappy  # noqa: F401
    import spherogram
    L_ref, E_ref, hyp, alex_ref, lk_ref, ncomp = reference(ref)
    if len(comps) != ncomp:
        return False, "component count %d != %d" % (len(comps), ncomp), ""
    names = ""
    good = 0
    tries = 0
    while good < projections and tries < projections + 6:
        tries += 1
        R = random_rotation(rng)
        pd, info = pd_code(comps, R)
        if pd is None:
            continue
        L = spherogram.Link([list(c) for c in pd])
        L.simplify("basic")
        if len(L.link_components) != ncomp:
            return False, "projection gave %d components" % len(L.link_components), names
        lk = sorted(abs(L.linking_matrix()[i][j]) for i in range(ncomp) for j in range(i + 1, ncomp))
        if lk != lk_ref:
            return False, "linking numbers %s != %s" % (lk, lk_ref), names
        if hyp:
            E = L.exterior()
            ok = False
            for _ in range(8):
                try:
                    if E.is_isometric_to(E_ref):
                        ok = True
                        break
                    else:
                        break
                except Exception:
                    E.randomize()
            if not ok:
                try:
                    nm = [str(x) for x in E.identify()]
                except Exception:
                    nm = []
                return False, "complement not isometric (%s)" % "/".join(nm), names
            if not names:
                try:
                    names = "/".join(x.name() for x in E.identify())
                except Exception:
                    names = ""
        else:
            if len(L.crossings) == 0:
                return False, "projection simplifies to a trivial diagram", names
            pdn = [tuple(c) for c in L.PD_code()]
            alex = [alexander_value(pdn, t) for t in (-1, 2, 3)]
            if not all(same_up_to_unit(a, b, t) for a, b, t in zip(alex, alex_ref, (-1, 2, 3))):
                return False, "Alexander values %s != %s" % (alex, alex_ref), names
        good += 1
    if good < projections:
        return False, "only %d usable projections" % good, names
    if hyp:
        how = "SnapPy: complement isometric to that of the table PD code, %d projections" % projections
    else:
        how = ("not hyperbolic: Alexander polynomial at t=-1,2,3 and linking numbers equal to the "
               "table PD code's, %d projections" % projections)
    return True, how, names


def verify_series(task, ser, D, rng):
    Ltot = sum(series_length(a, b) for _, a, b in ser)
    pts = []
    for a0, a, b in ser:
        Lc = series_length(a, b)
        n = max(1500, int(math.ceil(10.0 * Lc / D)))
        t = np.arange(n) * (2 * math.pi / n)
        pts.append(eval_series(a0, a, b, t))
    ok, how, names = identify_curve(pts, task["ref"], rng)
    return ok, how, names, Ltot


def knot_tau(L):
    """Ozsvath-Szabo tau of a spherogram knot (changes sign under mirroring), or None."""
    try:
        L = L.copy()
        L.simplify("global")
        if len(L.crossings) == 0:
            return 0
        return int(L.knot_floer_homology()["tau"])
    except Exception:
        return None


def chirality(comps, ref, rng, projections=2):
    """(tau of the curve, tau of the table's diagram) for a knot, or None when undecided.

    Neither the complement nor the Alexander polynomial sees a mirror image; tau does
    (tau of the mirror = -tau), so a nonzero tau tells which of the two the curve is."""
    import snappy  # noqa: F401
    import spherogram
    L_ref = reference(ref)[0]
    if len(L_ref.link_components) != 1:
        return None
    t_ref = knot_tau(L_ref)
    vals = set()
    tries = 0
    while len(vals) < projections and tries < projections + 4:
        tries += 1
        pd, _ = pd_code(comps, random_rotation(rng))
        if pd is None:
            continue
        t = knot_tau(spherogram.Link([list(c) for c in pd]))
        if t is None:
            return None
        vals.add(t)
    if len(vals) != 1 or t_ref is None:
        return None
    return vals.pop(), t_ref
