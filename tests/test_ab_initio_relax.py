"""Particle evaluator: the relaxation against an all-pairs loop written out term by term, the
closing rescale to the radius r_e wherever the set sits, and Ctrl-C during a relaxation."""
import math
import sys
import time

import numpy as np
import pytest

import velmora_core as vc
from particle_shapes import R_E, circle, trefoil


# ---------------------------------------------------------------------------------------
# Relaxation
# ---------------------------------------------------------------------------------------


def relax_reference(fils, iterations, dt):
    """The all-pairs relaxation, term by term in the stated order."""
    X, prev, nxt = [], [], []
    for f in fils:
        base, n = len(X), len(f)
        for j, p in enumerate(f):
            X.append([float(v) for v in p])
            prev.append(base + (j + n - 1) % n)
            nxt.append(base + (j + 1) % n)
    P = len(X)

    def centroid():
        s = [0.0, 0.0, 0.0]
        for p in X:
            for d in range(3):
                s[d] += p[d]
        return [s[d] / float(P) for d in range(3)]

    V = [[0.0] * 3 for _ in range(P)]
    for _ in range(max(0, iterations)):
        c = centroid()
        G = []
        for g in range(P):
            p, a, b = X[g], X[prev[g]], X[nxt[g]]
            f = [((a[d] - p[d]) + (b[d] - p[d])) * 25.0 + 0.0 for d in range(3)]
            f = [f[d] + (c[d] - p[d]) * 15.0 for d in range(3)]
            for m in range(P):
                if m == g or m == prev[g] or m == nxt[g]:
                    continue
                dx, dy, dz = p[0] - X[m][0], p[1] - X[m][1], p[2] - X[m][2]
                s = dx * dx + dy * dy + dz * dz
                if s < 0.04000000000000001 and s > 1e-08:
                    r = math.sqrt(s)
                    f[0] += (dx / r) * 200.0
                    f[1] += (dy / r) * 200.0
                    f[2] += (dz / r) * 200.0
            G.append(f)
        for g in range(P):
            for d in range(3):
                V[g][d] = (G[g][d] * dt + V[g][d]) * 0.7
                X[g][d] = V[g][d] * dt + X[g][d]
    c = centroid()
    r2 = 0.0
    for p in X:
        q = ((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1])) + (p[2] - c[2]) * (p[2] - c[2])
        r2 = max(r2, q)
    R = math.sqrt(r2)
    assert R > 1e-9, "reference covers sets with extent only"
    s = R_E / R
    X = [[(p[d] - c[d]) * s + c[d] for d in range(3)] for p in X]
    out, k = [], 0
    for f in fils:
        out.append(X[k:k + len(f)])
        k += len(f)
    return out


def _cluster(seed):
    rng = np.random.default_rng(seed)
    pts = rng.uniform(-0.3, 0.3, size=(30, 3))
    pts[7] = pts[3]                       # coincident pair: no repulsion
    pts[8] = pts[4] + [5e-5, 0.0, 0.0]    # below the near cut-off
    pts[9] = pts[5] + [0.2, 0.0, 0.0]     # exactly at the far cut-off (0.2**2 == cut)
    return [[[0.05, 0.0, 0.0]], [[0.0, 0.1, 0.0], [0.1, 0.1, 0.0]], pts.tolist()]


RELAX_CASES = {
    "cluster": (_cluster(1), 5, 0.01),
    "cluster-long-step": (_cluster(2), 3, 0.05),
    "two-curves": ([trefoil(120, 0.45), circle(40, 0.5, (0.3, 0.2, 0.1))], 4, 0.01),
    "far-outlier": ([_cluster(3)[2], [[3.0e6, -2.0e6, 1.0e6]]], 3, 0.01),
    "line-of-cells": ([[[0.03 * i, 0.01 * (i % 3), 0.0] for i in range(90)]], 4, 0.02),
}


@pytest.mark.parametrize("case", sorted(RELAX_CASES))
def test_relax_matches_all_pairs_loop_bit_for_bit(case):
    fils, iterations, dt = RELAX_CASES[case]
    p = vc.ParticleEvaluator(fils)
    p.relax(iterations, dt)
    assert p.get_filaments() == relax_reference(fils, iterations, dt)


@pytest.mark.parametrize("n", [3, 16, 500])
def test_relax_zero_iterations_only_rescales(n):
    fil = circle(n, 1.7, (0.3, -0.2, 0.5))
    p = vc.ParticleEvaluator([fil])
    p.relax(0)
    pts = np.array(p.get_filaments()[0])
    c = np.array(fil).mean(axis=0)
    assert pts.mean(axis=0) == pytest.approx(c, abs=1e-14)
    assert np.linalg.norm(pts - c, axis=1).max() == pytest.approx(R_E, rel=1e-12)
    # The perimeter of the inscribed regular n-gon of radius r_e.
    assert p.get_physical_length_m() == pytest.approx(2 * n * R_E * math.sin(math.pi / n), rel=1e-12)


@pytest.mark.parametrize("iterations", [0, -5])
def test_relax_without_iterations_matches_reference(iterations):
    fils = [trefoil(33), circle(4)]
    p = vc.ParticleEvaluator(fils)
    p.relax(iterations, 0.01)
    assert p.get_filaments() == relax_reference(fils, iterations, 0.01)


def test_relax_always_ends_at_radius_re():
    p = vc.ParticleEvaluator([trefoil(80, 0.3)])
    for _ in range(3):
        p.relax(20, 0.01)
        pts = np.array(p.get_filaments()[0])
        assert np.linalg.norm(pts - pts.mean(axis=0), axis=1).max() == pytest.approx(R_E, rel=1e-9)


def rescale_reference(fils):
    """The closing rescale alone, written out: every point to ((P - c) * pre) * s + c about
    the centroid c, with s = r_e / R. The fallback factor only when every point coincides;
    offsets whose squares underflow are measured (and scaled) blown up by pre = 2**600."""
    X = [[float(v) for v in p] for f in fils for p in f]
    c = [0.0, 0.0, 0.0]
    for p in X:
        for d in range(3):
            c[d] += p[d]
    c = [c[d] / float(len(X)) for d in range(3)]

    def radius_squared(pre):
        r2 = 0.0
        for p in X:
            dx, dy, dz = ((p[d] - c[d]) * pre for d in range(3))
            r2 = max(r2, (dx * dx + dy * dy) + dz * dz)
        return r2

    pre, s = 1.0, 2.81794034e-09
    if any(p != X[0] for p in X):
        r2 = radius_squared(1.0)
        if r2 >= sys.float_info.min:
            s = R_E / math.sqrt(r2)
        else:
            pre = 2.0**600
            s = R_E / math.sqrt(radius_squared(pre))
    Y = [[((p[d] - c[d]) * pre) * s + c[d] for d in range(3)] for p in X]
    out, k = [], 0
    for f in fils:
        out.append(Y[k:k + len(f)])
        k += len(f)
    return out


def _largest_offset(points):
    """Largest distance from the centroid, the centroid taken as exactly as doubles allow
    (an axis on which all points agree contributes nothing)."""
    P = np.asarray(points, float)
    c = [P[0, d] if np.ptp(P[:, d]) == 0 else math.fsum(P[:, d]) / len(P) for d in range(3)]
    D = P - c
    m = np.abs(D).max()  # divided out first, so that offsets near 1e-170 do not underflow
    return 0.0 if m == 0 else float(m * np.sqrt(((D / m) ** 2).sum(axis=1)).max())


def _rescale_tolerance(before, after):
    """What rounding may leave between that distance and r_e: a few ulps of r_e, a few ulps
    of the output coordinates along the axes where they differ, and the input's coordinate
    ulps relative to its extent (its centroid and points are known only to those)."""
    B, A = np.asarray(before, float), np.asarray(after, float)

    def ulps(P):
        return [np.spacing(np.abs(P[:, d]).max()) for d in range(3) if np.ptp(P[:, d]) > 0]
    tol = 4 * np.spacing(R_E) + 4 * math.sqrt(sum(u * u for u in ulps(A)))
    return tol + 4 * R_E * max(ulps(B), default=0.0) / _largest_offset(B)


RESCALE_CENTRES = [(0.0, 0.0, 0.0), (0.5, 0.0, 0.0), (1e3, 0.0, 0.0), (0.0, 0.0, 1e3),
                   (-0.3, 7.0, 0.25)]
# A ring of radius 1e-170 has distinct points only along an axis where its centre is 0.
RESCALE_CASES = [(c, r) for c in RESCALE_CENTRES for r in (0.5, 1e-13, 1e-170)
                 if r > 1e-100 or 0.0 in c[:2]]


@pytest.mark.parametrize("centre,radius", RESCALE_CASES, ids=str)
def test_repeated_relax_keeps_radius_re_wherever_the_set_sits(centre, radius):
    # A set already in metres is small but has extent: every further relaxation scales it to
    # r_e again instead of shrinking it by the fallback factor.
    p = vc.ParticleEvaluator([circle(12, radius, centre)])
    for _ in range(3):
        before = p.get_filaments()
        p.relax(0, 0.01)
        after = p.get_filaments()
        assert after == rescale_reference(before)
        pts = after[0]
        assert abs(_largest_offset(pts) - R_E) <= _rescale_tolerance(before[0], pts)


# Centres near 1: a set of radius r_e far out would not be representable in doubles at all.
@pytest.mark.parametrize("centre", [(0.5, 0.0, 0.0), (0.0, -0.125, 0.03)], ids=str)
def test_relax_with_iterations_in_metres_keeps_radius_re(centre):
    p = vc.ParticleEvaluator([[[c + q for c, q in zip(centre, pt)] for pt in trefoil(60, 0.3)]])
    for _ in range(3):
        before = p.get_filaments()[0]
        p.relax(5, 0.01)
        pts = p.get_filaments()[0]
        assert abs(_largest_offset(pts) - R_E) <= _rescale_tolerance(before, pts)


@pytest.mark.parametrize(
    "where,n",
    [((0.0, 0.0, 0.0), 4), ((0.1, 0.1, 0.1), 3), ((1e3, -2.5, 1e-300), 7), ((5e-324, 0.0, 0.0), 2)],
    ids=["origin", "centroid-rounds", "far", "subnormal"],
)
def test_relax_coincident_points_take_the_fallback(where, n):
    # The centroid of equal points may round away from them; that is no extent to scale.
    p = vc.ParticleEvaluator([[list(where)] * n])
    for _ in range(2):
        before = p.get_filaments()
        p.relax(0)
        after = p.get_filaments()
        assert after == rescale_reference(before)
        assert all(q == after[0][0] for q in after[0])
        assert np.allclose(after[0][0], where, rtol=4e-16, atol=0)


def test_relax_distinct_points_closer_than_the_centroid_rounding():
    # Two points one ulp apart at 0.5: distinct, so they are scaled, not left in place.
    a = [0.5, 0.0, 0.0]
    b = [math.nextafter(0.5, 1.0), 0.0, 0.0]
    p = vc.ParticleEvaluator([[a], [b]])
    p.relax(0)
    assert p.get_filaments() == rescale_reference([[a], [b]])
    assert p.get_filaments()[1][0][0] - p.get_filaments()[0][0][0] > 1e-15


@pytest.mark.parametrize("where", [(0.0, 0.0, 0.0), (0.25, -1.0, 3.0)])
def test_relax_coincident_points_stay(where):
    fils = [[list(where)] * 5, [list(where)] * 2]
    p = vc.ParticleEvaluator(fils)
    p.relax(10, 0.01)
    assert np.allclose(p.get_filaments()[0], [where] * 5, atol=1e-15, rtol=0)
    assert np.allclose(p.get_filaments()[1], [where] * 2, atol=1e-15, rtol=0)


@pytest.mark.parametrize(
    "d,repels", [(0.1, True), (0.05, True), (0.2, False), (0.3, False), (1e-4, False), (5e-5, False)]
)
def test_repulsion_of_two_points(d, repels):
    # Two one-point filaments (no springs) and two far ones that fix the rescale; the
    # centroid is the origin, so the rescaled coordinates keep their relative precision.
    dt = 0.01
    X = np.array([[-d / 2, 0.0, 0.0], [d / 2, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, -2.0, 0.0]])
    G = (X.mean(axis=0) - X) * 15.0
    if repels:
        G[0] += [-200.0, 0.0, 0.0]
        G[1] += [200.0, 0.0, 0.0]
    Y = X + (G * dt * 0.7) * dt
    p = vc.ParticleEvaluator([[x.tolist()] for x in X])
    p.relax(1, dt)
    got = np.array([f[0] for f in p.get_filaments()])
    # The rescale is a similarity about the centroid: compare scale-free ratios.
    ratio = np.linalg.norm(got[1] - got[0]) / np.linalg.norm(got[2] - got[3])
    expected = np.linalg.norm(Y[1] - Y[0]) / np.linalg.norm(Y[2] - Y[3])
    assert ratio == pytest.approx(expected, rel=1e-9)
    assert np.linalg.norm(got[2]) == pytest.approx(R_E, rel=1e-12)


def test_relax_empty_and_degenerate_sets():
    p = vc.ParticleEvaluator([])
    p.relax(5)
    assert p.get_filaments() == []
    p = vc.ParticleEvaluator([[], []])
    p.relax(5)
    assert p.get_filaments() == [[], []]


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_relax_non_finite_input_does_not_crash(bad):
    fils = [circle(12), [[bad, 0.0, 0.0]]]
    p = vc.ParticleEvaluator(fils)
    p.relax(3, 0.01)
    out = np.array(p.get_filaments()[0])
    assert np.isnan(out[:, 0]).all()  # the x centroid is NaN and spreads to every x
    assert math.isnan(p.get_physical_length_m())


def test_relax_argument_defaults_and_types():
    p = vc.ParticleEvaluator([circle(6)])
    p.relax(iterations=2, timestep=0.02)
    with pytest.raises(TypeError):
        p.relax(2.5)
    with pytest.raises(TypeError):
        p.relax(2**31)


def test_relax_is_interrupted_by_sigint(interrupt_after):
    p = vc.ParticleEvaluator([trefoil(40, 0.3)])
    t0 = time.process_time()
    p.relax(3000, 0.01)
    rate = 3000 / max(time.process_time() - t0, 1e-3)
    # Long enough that an uninterrupted run is unmistakable (about 30 s of CPU time).
    iterations = int(min(2**31 - 1, rate * 30))
    p = vc.ParticleEvaluator([trefoil(40, 0.3)])
    # A real SIGINT, handled by the interpreter's own Ctrl-C handler, sent once the call has
    # used 0.3 s of CPU time: the relaxation holds the interpreter lock, so no Python thread
    # could deliver it while it runs.
    with interrupt_after(0.3) as probe:
        p.relax(iterations, 0.01)
    assert probe.elapsed is not None and probe.elapsed < 0.5
    # Interrupted before the rescale: the points are still in their own units.
    pts = np.array(p.get_filaments()[0])
    assert np.linalg.norm(pts - pts.mean(axis=0), axis=1).max() > 1e-3


def test_relax_stops_within_an_iteration(interrupt_after):
    # 20000 points in a cube of side 0.1: every pair lies inside the repulsion window, so one
    # iteration tests 4 * 10^8 pairs and the poll between iterations alone would be too late.
    pts = np.random.default_rng(7).uniform(0.0, 0.1, size=(20000, 3)).tolist()
    p = vc.ParticleEvaluator([pts])
    assert interrupt_after.stops(lambda: p.relax(1, 0.01))
    # Stopped inside the first iteration: no point moved and no rescale ran.
    assert p.get_filaments() == [pts]
