"""MagnusBernoulliIntegrator: Magnus-plus-curvature force and swirl-Coulomb acceleration."""
import math

import numpy as np
import pytest

import velmora_core as vc

MBI = vc.MagnusBernoulliIntegrator


def _force_ref(rho_f, gamma, t, n, R, vk, vb):
    t, n, vk, vb = (np.asarray(a, float) for a in (t, n, vk, vb))
    curv = n / R if R > 1e-30 else np.zeros(3)
    return rho_f * gamma * (np.cross(t, vk - vb) + curv)


def _accel_ref(v_swirl, r_c, p, s):
    r = np.asarray(p, float) - np.asarray(s, float)
    d = np.linalg.norm(r)
    if d < 1e-30 or -2 * d / r_c < -700:
        return np.zeros(3)
    return -(v_swirl ** 2 / d) * np.exp(-2 * d / r_c) * r / d


@pytest.mark.parametrize(
    "R,expected", [(2.0, [0.0, 0.5, 1.0]), (0.0, [0.0, 0.0, 1.0]), (-2.0, [0.0, 0.0, 1.0]),
                   (math.nan, [0.0, 0.0, 1.0]), (1e-30, [0.0, 0.0, 1.0])]
)
def test_magnus_force_examples(R, expected):
    m = MBI(1.0, 5.0, 3.0, 1.0)
    assert m.compute_magnus_force([1, 0, 0], [0, 1, 0], R, [0, 1, 0], [0, 0, 0]) == expected


def test_magnus_force_zero_relative_velocity_and_no_curvature():
    m = MBI(1.2, 5.0, 3.0, 0.7)
    assert m.compute_magnus_force([1, 2, 3], [0, 1, 0], 0.0, [4, 5, 6], [4, 5, 6]) == [0.0, 0.0, 0.0]


def test_magnus_force_against_numpy():
    rng = np.random.default_rng(13)
    rho_f, gamma = 7e-07, 3.3
    m = MBI(rho_f=rho_f, v_swirl=1093845.63, r_c=1.40897017e-15, Gamma=gamma)
    for _ in range(5):
        t, n, vk, vb = rng.normal(size=(4, 3))
        R = float(rng.uniform(0.1, 3.0))
        got = m.compute_magnus_force(tangent=t.tolist(), normal=n.tolist(), curvature_radius=R,
                                     v_knot=vk.tolist(), v_bg=vb.tolist())
        np.testing.assert_allclose(got, _force_ref(rho_f, gamma, t, n, R, vk, vb), rtol=1e-13, atol=1e-20)


def test_textbook_kutta_joukowski_lift():
    # lift per unit span L' = rho U Gamma, perpendicular to the stream: air, U = 10 m/s, Gamma = 5
    m = MBI(1.225, 0.0, 1.0, 5.0)
    f = m.compute_magnus_force([0, 0, 1], [0, 0, 0], 0.0, [10.0, 0, 0], [0, 0, 0])
    assert f == pytest.approx([0.0, 61.25, 0.0], rel=1e-14)


def test_swirl_coulomb_examples():
    m = MBI(1.0, 1.0, 1.0, 1.0)
    assert m.compute_swirl_coulomb_accel([1, 0, 0], [0, 0, 0]) == [-math.exp(-2.0), 0.0, 0.0]
    assert m.compute_swirl_coulomb_accel([2, -1, 5], [2, -1, 5]) == [0.0, 0.0, 0.0]


def test_swirl_coulomb_exponent_cut_off():
    m = MBI(1.0, 1.0, 1.0, 1.0)
    at = m.compute_swirl_coulomb_accel([350.0, 0, 0], [0, 0, 0])
    assert at[0] < 0.0 and at[0] == pytest.approx(-math.exp(-700.0) / 350.0, rel=1e-12)
    assert m.compute_swirl_coulomb_accel([350.0000001, 0, 0], [0, 0, 0]) == [0.0, 0.0, 0.0]


def test_swirl_coulomb_against_numpy_and_points_to_source():
    rng = np.random.default_rng(7)
    v_swirl, r_c = 2.5, 1.7
    m = MBI(1.0, v_swirl, r_c, 1.0)
    for _ in range(5):
        p, s = rng.normal(size=(2, 3))
        got = np.array(m.compute_swirl_coulomb_accel(eval_pos=p.tolist(), source_pos=s.tolist()))
        np.testing.assert_allclose(got, _accel_ref(v_swirl, r_c, p, s), rtol=1e-13)
        assert np.dot(got, s - p) > 0


def test_swirl_coulomb_degenerate_core_radius():
    p, s = [1.0, 2.0, 0.0], [0.0, 0.0, 0.0]
    assert MBI(1.0, 1.0, 0.0, 1.0).compute_swirl_coulomb_accel(p, s) == [0.0, 0.0, 0.0]
    far = MBI(1.0, 1.0, -1e-3, 1.0).compute_swirl_coulomb_accel([1e3, 0, 0], s)
    assert not all(math.isfinite(x) for x in far)


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.compute_magnus_force([1, 0], [0, 1, 0], 1.0, [0, 0, 0], [0, 0, 0]),
        lambda m: m.compute_magnus_force([1, 0, 0], [0, 1, 0], "r", [0, 0, 0], [0, 0, 0]),
        lambda m: m.compute_swirl_coulomb_accel([1, 0, 0, 0], [0, 0, 0]),
        lambda m: m.compute_swirl_coulomb_accel(1.0, [0, 0, 0]),
    ],
)
def test_bad_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call(MBI(1.0, 1.0, 1.0, 1.0))


def test_constructor_requires_four_numbers_and_hides_fields():
    with pytest.raises(TypeError):
        MBI(1.0, 1.0, 1.0)
    with pytest.raises(TypeError):
        MBI(1.0, 1.0, 1.0, "x")
    m = MBI(rho_f=1, v_swirl=2, r_c=3, Gamma=4)
    for field in ("rho_f", "v_swirl", "r_c", "Gamma"):
        assert not hasattr(m, field)


def test_docstrings():
    assert "Initializes the Magnus-Bernoulli Integrator with foundational ORV constants." in MBI.__init__.__doc__
    assert "Computes the transverse Magnus-Curvature force on a vortex segment." in \
        MBI.compute_magnus_force.__doc__
    assert "Computes the exact continuous Swirl-Coulomb radial acceleration." in \
        MBI.compute_swirl_coulomb_accel.__doc__
    assert "MagnusBernoulliIntegrator" in vc._bindings.list_bindings()["classes"]
