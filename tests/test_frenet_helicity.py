"""Frenet frames, curvature, torsion, discrete helicity and the explicit step."""
import math

import numpy as np
import pytest

import velmora_core as vc


def ref_frames(X):
    X = np.asarray(X, float)
    n = len(X)
    T = np.zeros((n, 3)); N = np.zeros((n, 3)); B = np.zeros((n, 3))
    d1 = X[2:] - X[:-2]
    d2 = (X[2:] - X[1:-1]) - (X[1:-1] - X[:-2])
    T[1:-1] = d1 / np.linalg.norm(d1, axis=1)[:, None]
    N[1:-1] = d2 / np.linalg.norm(d2, axis=1)[:, None]
    B[1:-1] = np.cross(T[1:-1], N[1:-1])
    for A in (T, N, B):
        A[0] = A[1]
        A[-1] = A[-2]
    return T, N, B


def helix(a, b, h, n, t0=0.3):
    t = t0 + h * np.arange(n)
    return t, np.c_[a * np.cos(t), a * np.sin(t), b * t]


# ---------------------------------------------------------------- frames
def test_helix_frames_closed_form():
    a, b, h, n = 1.7, 0.6, 0.05, 40
    t, X = helix(a, b, h, n)
    T, N, B = (np.array(x) for x in vc.compute_frenet_frames(X.tolist()))
    A = a * np.sin(h) / h  # the central difference shortens the circular part by sin(h)/h
    L = math.hypot(A, b)
    ti = t[1:-1]
    np.testing.assert_allclose(T[1:-1], np.c_[-A * np.sin(ti), A * np.cos(ti), np.full_like(ti, b)] / L,
                               atol=1e-13)
    np.testing.assert_allclose(N[1:-1], np.c_[-np.cos(ti), -np.sin(ti), 0 * ti], atol=1e-11)
    np.testing.assert_allclose(B[1:-1], np.c_[b * np.sin(ti), -b * np.cos(ti), np.full_like(ti, A)] / L,
                               atol=1e-11)
    for F in (T, N, B):
        np.testing.assert_array_equal(F[0], F[1])
        np.testing.assert_array_equal(F[-1], F[-2])


def test_helix_curvature_and_torsion():
    a, b, h, n = 1.7, 0.6, 0.01, 50
    _, X = helix(a, b, h, n)
    T, N, _ = vc.compute_frenet_frames(X.tolist())
    kappa, tau = (np.array(x) for x in vc.compute_curvature_torsion(T, N))
    A = a * np.sin(h) / h
    L = math.hypot(A, b)
    # Per index step: exact discrete values ...
    np.testing.assert_allclose(kappa[2:-2], A * np.sin(h) / L, rtol=1e-8)
    np.testing.assert_allclose(tau[2:-2], b * np.sin(h) / L, rtol=1e-7)
    # ... which, divided by the arc length per step, tend to a/(a^2+b^2) and b/(a^2+b^2).
    ds = h * math.hypot(a, b)
    assert kappa[5] / ds == pytest.approx(a / (a * a + b * b), rel=1e-4)
    assert tau[5] / ds == pytest.approx(b / (a * a + b * b), rel=1e-4)
    assert (kappa[0], kappa[-1], tau[0], tau[-1]) == (kappa[1], kappa[-2], tau[1], tau[-2])


def test_random_curve_matches_numpy():
    X = np.cumsum(np.random.default_rng(4).normal(size=(30, 3)), axis=0)
    got = vc.compute_frenet_frames(X)  # rows of an (N,3) array are accepted
    for g, r in zip(got, ref_frames(X)):
        np.testing.assert_allclose(np.array(g), r, rtol=1e-13, atol=1e-15)
    T, N, B = got
    Tn, Nn = np.array(T), np.array(N)
    kappa, tau = vc.compute_curvature_torsion(T, N)
    k_ref = 0.5 * np.linalg.norm(Tn[2:] - Tn[:-2], axis=1)
    t_ref = 0.5 * np.sum(np.cross(Tn[1:-1], Nn[1:-1]) * (Nn[2:] - Nn[:-2]), axis=1)
    np.testing.assert_allclose(kappa[1:-1], k_ref, rtol=1e-13)
    np.testing.assert_allclose(tau[1:-1], t_ref, rtol=1e-12, atol=1e-15)
    # B is T x N without orthogonalising N: its length is the sine of their angle.
    Bn = np.array(B)
    cos = np.sum(Tn * Nn, axis=1)
    np.testing.assert_allclose(np.linalg.norm(Bn, axis=1), np.sqrt(1 - cos**2), rtol=1e-9)


def test_planar_curve_has_no_torsion():
    t = np.linspace(0, 5, 40)
    X = np.c_[t, np.sin(t), np.zeros_like(t)] @ np.array([[1, 0, 0], [0, 0.6, 0.8], [0, -0.8, 0.6]])
    T, N, _ = vc.compute_frenet_frames(X.tolist())
    _, tau = vc.compute_curvature_torsion(T, N)
    np.testing.assert_allclose(tau, 0.0, atol=1e-12)


def test_three_points_copy_the_one_frame():
    T, N, B = vc.compute_frenet_frames([[0, 0, 0], [1, 1, 0], [2, 0, 0]])
    for F in (T, N, B):
        assert len(F) == 3 and F[0] == F[1] == F[2]
    assert T[0] == [1.0, 0.0, 0.0] and N[0] == [0.0, -1.0, 0.0] and B[0] == [0.0, 0.0, -1.0]


@pytest.mark.parametrize("n", [0, 1, 2])
def test_too_few_points_give_zero_frames(n):
    pts = [[1.0, 2.0, 3.0], [4.0, 6.0, 8.0]][:n]
    T, N, B = vc.compute_frenet_frames(pts)
    assert T == N == B == [[0.0, 0.0, 0.0]] * n
    assert vc.compute_curvature_torsion(T, N) == ([0.0] * n, [0.0] * n)


def test_collinear_points_non_finite_normals():
    T, N, B = vc.compute_frenet_frames([[0, 0, 0], [1, 0, 0], [2, 0, 0]])
    assert T == [[1.0, 0.0, 0.0]] * 3
    assert not np.isfinite(N).any() and not np.isfinite(B).any()


def test_curvature_needs_a_normal_per_tangent():
    T, N, _ = vc.compute_frenet_frames(helix(1, 1, 0.2, 6)[1].tolist())
    with pytest.raises(ValueError, match="normals must hold at least as many vectors as tangents"):
        vc.compute_curvature_torsion(T, N[:-1])
    with pytest.raises(ValueError, match="normals must hold"):
        vc.compute_curvature_torsion([[1, 0, 0]], [])
    # Surplus normals are ignored.
    assert vc.compute_curvature_torsion(T, N + [[9.0, 9.0, 9.0]]) == vc.compute_curvature_torsion(T, N)


# ---------------------------------------------------------------- helicity
def ref_helicity(v, w):
    s = np.float32(0.0)
    for a, b in zip(np.asarray(v, float), np.asarray(w, float)):
        s = np.float32(s + np.float32((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]))
    return float(np.float32(s / np.float32(len(v))))


@pytest.mark.parametrize(
    "v, w, expect",
    [
        ([[1, 0, 0]], [[0.1, 0, 0]], 0.10000000149011612),
        ([[1, 0, 0], [0, 3, 0]], [[1, 0, 0], [0, 1, 0]], 2.0),
        ([[1, 2, 3]], [[4, 5, 6]], 32.0),
    ],
)
def test_helicity_values(v, w, expect):
    assert vc.compute_helicity(v, w) == expect


def test_helicity_single_precision_mean_matches_numpy():
    rng = np.random.default_rng(9)
    v, w = rng.normal(size=(101, 3)), rng.normal(size=(101, 3))
    got = vc.compute_helicity(v.tolist(), w.tolist())
    assert got == ref_helicity(v, w)
    assert got == pytest.approx(np.mean(np.sum(v * w, axis=1)), rel=1e-5)


def test_helicity_lengths():
    assert math.isnan(vc.compute_helicity([], []))
    assert math.isnan(vc.compute_helicity([], [[1, 2, 3]]))
    with pytest.raises(ValueError, match="w must hold at least as many vectors as v"):
        vc.compute_helicity([[1, 0, 0], [0, 1, 0]], [[1, 0, 0]])
    assert vc.compute_helicity([[2, 0, 0]], [[3, 0, 0], [7, 7, 7]]) == 6.0


def test_helicity_two_argument_variant_with_tuples_and_arrays():
    assert vc.compute_helicity(((1.0, 0.0, 0.0),), np.array([[0.5, 0.0, 0.0]])) == 0.5
    with pytest.raises(TypeError):
        vc.compute_helicity([[1, 0]], [[1, 0]])


# ---------------------------------------------------------------- explicit step
def test_step_example_and_alias():
    got = vc.rk4_integrate([[1, 1, 1]], [[2, 0, -4]], 0.5, 0.2)
    np.testing.assert_allclose(got, [[1.2, 1.0, 0.6]], rtol=1e-15)
    assert vc.evolve_vortex_knot([[1, 1, 1]], [[2, 0, -4]], 0.5, 0.2) == got
    assert vc.rk4_integrate([], [], 1.0, 1.0) == []


def test_step_matches_numpy():
    rng = np.random.default_rng(2)
    X, V = rng.normal(size=(12, 3)), rng.normal(size=(12, 3))
    got = vc.rk4_integrate(X.tolist(), V.tolist(), 0.3, -1.7)
    np.testing.assert_array_equal(np.array(got), V * (0.3 * -1.7) + X)
    assert vc.evolve_vortex_knot(X.tolist(), V.tolist(), 0.3, -1.7) == got


@pytest.mark.parametrize("func", [vc.rk4_integrate, vc.evolve_vortex_knot])
def test_step_needs_a_velocity_per_point(func):
    with pytest.raises(ValueError, match="velocities must hold at least as many vectors as points"):
        func([[0, 0, 0], [1, 1, 1]], [[1, 0, 0]], 1.0, 1.0)
    assert func([[0, 0, 0]], [[1, 0, 0], [5, 5, 5]], 1.0, 2.0) == [[2.0, 0.0, 0.0]]


# ---------------------------------------------------------------- binding surface
@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.compute_frenet_frames(X=[[0, 0, 0]] * 3),
        lambda: vc.compute_curvature_torsion(T=[], N=[]),
        lambda: vc.rk4_integrate([[0, 0, 0]], [[0, 0, 0]], a=1.0, b=1.0),
        lambda: vc.compute_frenet_frames([[0, 0], [1, 1], [2, 2]]),
        lambda: vc.rk4_integrate([[0, 0, 0]], [[0, 0, 0]], "x", 1.0),
        lambda: vc.compute_curvature_torsion([[0, 0, 0, 0]], [[0, 0, 0]]),
    ],
)
def test_positional_only_and_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "func, doc",
    [
        (vc.compute_frenet_frames,
         "\n        Compute Frenet frames (T, N, B) from 3D filament points.\n"
         "        Returns: (T, N, B) as tuple of lists.\n    "),
        (vc.compute_curvature_torsion,
         "\n\t\tCompute curvature and torsion from tangent and normal vectors.\n"
         "\t\tReturns: (curvature, torsion) as tuple of lists.\n\t"),
        (vc.compute_helicity, "\n        Compute helicity H = \u222b v \u00b7 \u03c9 dV.\n    "),
        (vc.evolve_vortex_knot, "\n        Evolve vortex knot filaments using Biot\u2013Savart dynamics.\n    "),
        (vc.rk4_integrate, "\n        Runge-Kutta 4th order time integrator for vortex elements.\n    "),
    ],
)
def test_docstrings(func, doc):
    assert doc in func.__doc__


def test_registration_order():
    names = vc.list_bindings()["functions"]
    ours = ["compute_frenet_frames", "compute_curvature_torsion", "evolve_vortex_knot", "rk4_integrate"]
    # compute_helicity sits here only while no earlier variant of the name exists.
    segment = names[names.index(ours[0]): names.index(ours[-1]) + 1]
    assert [n for n in segment if n != "compute_helicity"] == ours
