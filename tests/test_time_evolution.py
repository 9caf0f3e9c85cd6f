"""Filament time evolution under its own Biot-Savart velocity."""
import math

import numpy as np
import pytest

import velmora_core as vc
from curves import ring

INV_FOUR_PI = 0.07957747154594767


def ref_velocity(r, X, T, gamma):
    R = r - X
    d = np.sqrt(np.sum(R * R, axis=1))
    keep = d > 1e-6
    g = gamma / d[keep] ** 3
    return np.sum(np.cross(T[keep], R[keep]) * INV_FOUR_PI * g[:, None], axis=0)


def ref_tangents(X):
    T = np.empty_like(X)
    d = X[2:] - X[:-2]
    T[1:-1] = d / np.linalg.norm(d, axis=1)[:, None]
    T[0], T[-1] = T[1], T[-2]
    return T


def ref_evolve(X, T, gamma, dt, steps):
    X = np.array(X, float)
    T = np.array(T, float)[: len(X)]
    for _ in range(steps):
        V = np.array([ref_velocity(x, X, T, gamma) for x in X])
        X = V * dt + X
        T = ref_tangents(X)
    return X, T


def ring_with_tangents(n=24, radius=1.0):
    X = ring(n, radius)
    T = np.roll(X, -1, axis=0) - np.roll(X, 1, axis=0)  # central differences, closed
    return X, T * 0.5


@pytest.fixture
def wavy():
    s = np.linspace(0, 3, 15)
    X = np.c_[s, 0.3 * np.sin(2 * s), 0.2 * np.cos(3 * s)]
    T = np.gradient(X, axis=0) * 1.3
    return X, T


@pytest.mark.parametrize("steps", [1, 2, 4])
def test_matches_numpy_reference(wavy, steps):
    X, T = wavy
    te = vc.TimeEvolution(X.tolist(), T.tolist(), 0.8)
    te.evolve(0.01, steps)
    Xr, Tr = ref_evolve(X, T, 0.8, 0.01, steps)
    np.testing.assert_allclose(te.get_positions(), Xr, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(te.get_tangents(), Tr, rtol=1e-12, atol=1e-14)


def test_split_steps_equal_one_call(wavy):
    X, T = wavy
    a = vc.TimeEvolution(X.tolist(), T.tolist())
    b = vc.TimeEvolution(X.tolist(), T.tolist())
    a.evolve(0.02, 3)
    for _ in range(3):
        b.evolve(0.02, 1)
    assert a.get_positions() == b.get_positions() and a.get_tangents() == b.get_tangents()


def test_ring_translates_along_its_axis():
    # By symmetry every node of a planar ring gets the same velocity along the axis.
    X, T = ring_with_tangents()
    te = vc.TimeEvolution(X.tolist(), T.tolist(), gamma=2.0)
    te.evolve(0.05, 1)
    P = np.array(te.get_positions())
    dz = P[:, 2]
    assert dz[0] > 0
    np.testing.assert_allclose(dz, dz[0], rtol=1e-10)
    np.testing.assert_allclose(np.hypot(P[:, 0], P[:, 1]), 1.0, rtol=1e-12)
    v0 = ref_velocity(X[0], X, T, 2.0)
    assert dz[0] == pytest.approx(v0[2] * 0.05, rel=1e-13)


@pytest.mark.parametrize("steps", [0, -3])
def test_no_steps_change_nothing(wavy, steps):
    X, T = wavy
    te = vc.TimeEvolution(X.tolist(), T.tolist())
    te.evolve(1.0, steps)
    assert te.get_positions() == X.tolist() and te.get_tangents() == T.tolist()


def test_zero_dt_refreshes_tangents_only():
    X = np.c_[np.arange(6.0), 2 * np.arange(6.0), np.zeros(6)] * 0.5
    te = vc.TimeEvolution(X.tolist(), (np.ones((6, 3)) * 7).tolist())
    te.evolve(0.0, 1)
    assert te.get_positions() == X.tolist()
    np.testing.assert_allclose(te.get_tangents(), np.tile([1, 2, 0], (6, 1)) / math.sqrt(5), rtol=1e-15)


def test_zero_circulation_keeps_positions(wavy):
    X, T = wavy
    te = vc.TimeEvolution(X.tolist(), T.tolist(), 0.0)
    te.evolve(0.5, 2)
    assert te.get_positions() == X.tolist()
    np.testing.assert_allclose(te.get_tangents(), ref_tangents(X), rtol=1e-15)


def test_surplus_tangents_are_dropped(wavy):
    X, T = wavy
    extra = np.vstack([T, [[50.0, 50.0, 50.0]] * 3])
    te = vc.TimeEvolution(X.tolist(), extra.tolist())
    assert len(te.get_tangents()) == len(X) + 3
    te.evolve(0.01, 1)
    assert len(te.get_tangents()) == len(te.get_positions()) == len(X)
    ref = vc.TimeEvolution(X.tolist(), T.tolist())
    ref.evolve(0.01, 1)
    assert te.get_positions() == ref.get_positions()


def test_two_points():
    X = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]
    T = [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    te = vc.TimeEvolution(X, T)
    te.evolve(0.1, 1)
    Xr = np.array(X) + 0.1 * np.array([ref_velocity(np.array(x), np.array(X), np.array(T), 1.0) for x in X])
    np.testing.assert_allclose(te.get_positions(), Xr, rtol=1e-15)
    assert te.get_tangents() == [T[1], T[1]]


def test_short_tangents_rejected():
    with pytest.raises(ValueError, match="initial_tangents must hold at least as many vectors as initial_positions"):
        vc.TimeEvolution([[0, 0, 0], [1, 0, 0], [2, 0, 0]], [[1, 0, 0], [1, 0, 0]])


@pytest.mark.parametrize("n", [0, 1])
def test_too_few_points_to_evolve(n):
    pts = [[0.5, 0.5, 0.5]] * n
    te = vc.TimeEvolution(pts, [[1.0, 0.0, 0.0]] * n)
    te.evolve(0.1, 0)  # no step requested: nothing to refuse
    with pytest.raises(ValueError, match="at least two points"):
        te.evolve(0.1, 1)
    assert te.get_positions() == pts and te.get_tangents() == [[1.0, 0.0, 0.0]] * n


def test_getters_return_copies(wavy):
    X, T = wavy
    te = vc.TimeEvolution(initial_positions=X.tolist(), initial_tangents=T.tolist(), gamma=1.0)
    p = te.get_positions()
    p[0][0] = 1e9
    p.append([0, 0, 0])
    assert te.get_positions() == X.tolist()
    assert te.get_positions() is not te.get_positions()


def test_default_gamma_is_one(wavy):
    X, T = wavy
    a = vc.TimeEvolution(X.tolist(), T.tolist())
    b = vc.TimeEvolution(X.tolist(), T.tolist(), 1.0)
    a.evolve(dt=0.03, steps=2)
    b.evolve(0.03, 2)
    assert a.get_positions() == b.get_positions()


@pytest.mark.parametrize(
    "call",
    [
        lambda te: te.evolve(0.1, 1.0),
        lambda te: te.evolve(0.1, 2**31),
        lambda te: te.evolve("0.1", 1),
        lambda te: vc.TimeEvolution([[0, 0]], [[0, 0, 0]]),
        lambda te: vc.TimeEvolution([[0, 0, 0]]),
    ],
)
def test_type_errors(call):
    te = vc.TimeEvolution([[0, 0, 0], [1, 0, 0]], [[1, 0, 0], [1, 0, 0]])
    with pytest.raises(TypeError):
        call(te)


def test_class_surface():
    assert "TimeEvolution" in vc.list_bindings()["classes"]
    public = {n for n in dir(vc.TimeEvolution) if not n.startswith("_")}
    assert public == {"evolve", "get_positions", "get_tangents"}


def test_interrupted_evolve_keeps_the_last_completed_step(interrupt_after):
    # Ctrl-C lands between velocity evaluations, before any point of the step moves: the
    # object then holds exactly the state after some whole number of steps.
    s = np.linspace(0, 40, 1500)
    X = np.c_[np.cos(s), np.sin(s), 0.05 * s]
    T = np.gradient(X, axis=0)
    te = vc.TimeEvolution(X.tolist(), T.tolist(), 0.7)
    with interrupt_after(0.2) as probe:
        te.evolve(1e-3, 100_000)
    assert probe.elapsed is not None and probe.elapsed < 0.5
    got_X, got_T = np.array(te.get_positions()), np.array(te.get_tangents())
    fresh = vc.TimeEvolution(X.tolist(), T.tolist(), 0.7)
    for _ in range(400):
        if np.array_equal(fresh.get_positions(), got_X):
            break
        fresh.evolve(1e-3, 1)
    np.testing.assert_array_equal(fresh.get_positions(), got_X)
    np.testing.assert_array_equal(fresh.get_tangents(), got_T)
    te.evolve(1e-3, 1)  # and the object goes on from there
    fresh.evolve(1e-3, 1)
    np.testing.assert_array_equal(te.get_positions(), fresh.get_positions())
