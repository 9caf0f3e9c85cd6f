"""Vorticity potentials and time-dilation maps against NumPy references and closed forms."""
import math

import numpy as np
import pytest

import velmora_core as vc

INV_FOUR_PI = 0.07957747154594767
C_E = 1093845.63
FLOOR = math.sqrt(1.0 - 0.999999)


def ref_gaussian(P, W, eps):
    P = np.asarray(P, float)
    W = np.asarray(W, float)[: len(P)]
    out = []
    for i in range(len(P)):
        d2 = np.sum((P[i] - P) ** 2, axis=1)
        c = np.exp(-d2 / (2 * eps * eps))
        c[i] = 0.0
        S = (c[:, None] * W).sum(axis=0)
        out.append(-0.5 * S @ S)
    return np.array(out)


def ref_direct(P, W, eps):
    P = np.asarray(P, float)
    W = np.asarray(W, float)[: len(P)]
    out = []
    for i in range(len(P)):
        D = P[i] - P
        num = np.sum(W * D, axis=1)
        den = (np.sum(D * D, axis=1) + eps * eps) ** 1.5
        den[i] = 1.0  # the point's own term is left out
        t = num / den
        t[i] = 0.0
        out.append(-INV_FOUR_PI * t.sum())
    return np.array(out)


@pytest.fixture
def cloud():
    rng = np.random.default_rng(7)
    return rng.normal(size=(9, 3)), rng.normal(size=(9, 3))


@pytest.mark.parametrize(
    "func, ref, eps",
    [
        (vc.compute_gravitational_potential_gradient, ref_gaussian, 0.8),
        (vc.compute_gravitational_potential, ref_gaussian, 1.3),
        (vc.compute_gravitational_potential_direct, ref_direct, 0.1),
        (vc.compute_gravitational_potential_direct, ref_direct, 0.0),
    ],
)
def test_potentials_match_numpy(cloud, func, ref, eps):
    P, W = cloud
    got = func(P.tolist(), W.tolist(), eps)
    assert isinstance(got, list) and len(got) == len(P)
    np.testing.assert_allclose(got, ref(P, W, eps), rtol=1e-12, atol=1e-300)


def test_two_point_closed_forms():
    p0, p1 = np.array([0.3, -0.2, 0.5]), np.array([1.1, 0.4, -0.1])
    w0, w1 = np.array([0.2, 0.7, -1.0]), np.array([-0.5, 0.25, 0.9])
    eps = 0.9
    d2 = float(np.sum((p0 - p1) ** 2))
    gauss = vc.compute_gravitational_potential_gradient([p0, p1], [w0, w1], eps)
    assert gauss[0] == pytest.approx(-0.5 * (w1 @ w1) * math.exp(-d2 / eps**2), rel=1e-14)
    assert gauss[1] == pytest.approx(-0.5 * (w0 @ w0) * math.exp(-d2 / eps**2), rel=1e-14)
    direct = vc.compute_gravitational_potential_direct([p0, p1], [w0, w1], eps)
    expect = -(w1 @ (p0 - p1)) / (4 * math.pi * (d2 + eps**2) ** 1.5)
    assert direct[0] == pytest.approx(expect, rel=1e-14)


@pytest.mark.parametrize(
    "func",
    [
        vc.compute_gravitational_potential_gradient,
        vc.compute_gravitational_potential_direct,
        vc.compute_gravitational_potential,
    ],
)
def test_potential_degenerate_sizes(func):
    assert func([], []) == []
    (single,) = func([[1.0, 2.0, 3.0]], [[4.0, 5.0, 6.0]])
    assert single == 0.0 and math.copysign(1.0, single) == -1.0  # empty sum times a negative


@pytest.mark.parametrize(
    "func",
    [
        vc.compute_gravitational_potential_gradient,
        vc.compute_gravitational_potential_direct,
        vc.compute_gravitational_potential,
    ],
)
def test_potential_vorticity_length(func, cloud):
    P, W = cloud
    with pytest.raises(ValueError, match=r"vorticity must hold at least as many vectors as positions"):
        func(P.tolist(), W[:-1].tolist(), 0.5)
    with pytest.raises(ValueError, match="vorticity must hold"):
        func([[0, 0, 0]], [], 0.5)
    # Surplus vectors are ignored.
    extra = np.vstack([W, [[100.0, -50.0, 3.0]]])
    assert func(P.tolist(), extra.tolist(), 0.5) == func(P.tolist(), W.tolist(), 0.5)


def test_gaussian_epsilon_zero():
    got = vc.compute_gravitational_potential_gradient(
        [[0, 0, 0], [0, 0, 0], [1, 0, 0]], [[1, 0, 0], [1, 0, 0], [1, 0, 0]], 0.0
    )
    assert math.isnan(got[0]) and math.isnan(got[1])  # coincident pair: 0/0 weight
    assert got[2] == 0.0  # distinct points get weight 0


@pytest.mark.parametrize(
    "speed, sqrt_factor, linear_factor",
    [
        (0.0, 1.0, 1.0),
        (0.5, math.sqrt(0.75), 0.75),
        (1.0, FLOOR, 0.0),
        (2.0, FLOOR, -3.0),
        (0.999, math.sqrt(1 - 0.999**2), 1 - 0.999**2),
    ],
)
def test_dilation_maps(speed, sqrt_factor, linear_factor):
    direction = np.array([2.0, -1.0, 2.0]) / 3.0
    v = (direction * speed * C_E).tolist()
    (s,) = vc.compute_time_dilation_map_sqrt([v])
    (lin,) = vc.compute_time_dilation_map_linear([v], C_E)
    assert s == pytest.approx(sqrt_factor, rel=1e-12)
    assert lin == pytest.approx(linear_factor, rel=1e-12, abs=1e-15)


def test_floor_is_the_double_of_sqrt_one_minus_0_999999():
    assert FLOOR == 0.0010000000000143778
    assert vc.compute_time_dilation_map_sqrt([[C_E, 0, 0]]) == [FLOOR]
    assert vc.compute_time_dilation_map_sqrt([[1e300, 0, 0]], 1.0) == [FLOOR]


def test_dilation_maps_match_numpy():
    rng = np.random.default_rng(3)
    V = rng.normal(scale=3.0, size=(40, 3))
    Ce = 4.0
    q = np.sum(V * V, axis=1) / (Ce * Ce)
    np.testing.assert_allclose(
        vc.compute_time_dilation_map_sqrt(V.tolist(), Ce),
        np.where(q >= 1, FLOOR, np.sqrt(np.maximum(1 - q, 0))),
        rtol=1e-14,
    )
    np.testing.assert_allclose(vc.compute_time_dilation_map_linear(V.tolist(), Ce), 1 - q, rtol=1e-13)


def test_dilation_non_finite():
    nan = float("nan")
    assert math.isnan(vc.compute_time_dilation_map_sqrt([[nan, 0, 0]])[0])
    zero_ce_sqrt = vc.compute_time_dilation_map_sqrt([[1, 0, 0], [0, 0, 0]], 0.0)
    zero_ce_lin = vc.compute_time_dilation_map_linear([[1, 0, 0], [0, 0, 0]], 0.0)
    assert zero_ce_sqrt[0] == FLOOR and math.isnan(zero_ce_sqrt[1])
    assert zero_ce_lin[0] == -math.inf and math.isnan(zero_ce_lin[1])
    assert vc.compute_time_dilation_map_sqrt([]) == []
    assert vc.compute_time_dilation_map_linear([], 1.0) == []


def test_defaults_and_aliases(cloud):
    P, W = cloud
    P = (P * 1e-6).tolist()  # the default width 7e-07 needs points that close together
    W = W.tolist()
    g = vc.compute_gravitational_potential_gradient(P, W)
    assert g == vc.compute_gravitational_potential_gradient(P, W, 7e-07)
    assert g == vc.compute_gravitational_potential(P, W)
    assert any(x != 0.0 for x in g)
    assert vc.compute_gravitational_potential_direct(P, W) == vc.compute_gravitational_potential_direct(
        P, W, 0.1
    )
    V = [[1e5, 2e5, -3e5], [9e5, 0.0, 0.0]]
    s = vc.compute_time_dilation_map_sqrt(V)
    assert s == vc.compute_time_dilation_map_sqrt(V, 1093845.63) == vc.compute_time_dilation_map(V)
    assert vc.compute_time_dilation_map(V, 5e5) == vc.compute_time_dilation_map_sqrt(V, 5e5)


def test_keywords_and_required_arguments():
    P = [[0, 0, 0], [1, 0, 0]]
    W = [[0, 0, 1], [0, 1, 0]]
    assert vc.compute_gravitational_potential_direct(positions=P, vorticity=W, epsilon=0.3) == (
        vc.compute_gravitational_potential_direct(P, W, 0.3)
    )
    assert vc.compute_time_dilation_map_linear(tangents=[[1, 0, 0]], C_e=2.0) == [0.75]
    with pytest.raises(TypeError):
        vc.compute_time_dilation_map_linear([[1, 0, 0]])
    with pytest.raises(TypeError):
        vc.compute_time_dilation_map_sqrt([[1, 0]])


@pytest.mark.parametrize(
    "func, sentence",
    [
        (vc.compute_gravitational_potential_gradient,
         "Compute \u00c6theric gravitational potential field from vorticity gradients."),
        (vc.compute_time_dilation_map_sqrt,
         "Compute time dilation factors from knot tangential velocities (sqrt method)."),
        (vc.compute_gravitational_potential_direct,
         "Compute \u00c6ther gravitational potential field from vorticity."),
        (vc.compute_time_dilation_map_linear,
         "Compute local time dilation factor map from tangential velocities."),
        (vc.compute_gravitational_potential,
         "Compute \u00c6theric gravitational potential field (backward compatibility)."),
        (vc.compute_time_dilation_map, "Compute time dilation factors (backward compatibility)."),
    ],
)
def test_docstrings(func, sentence):
    assert "\n" + " " * 12 + sentence + "\n" + " " * 8 in func.__doc__


def test_registration_order():
    names = vc.list_bindings(pattern="compute_")["functions"]
    ours = [
        "compute_gravitational_potential_gradient",
        "compute_time_dilation_map_sqrt",
        "compute_gravitational_potential_direct",
        "compute_time_dilation_map_linear",
        "compute_gravitational_potential",
        "compute_time_dilation_map",
    ]
    assert [n for n in names if n in ours] == ours
