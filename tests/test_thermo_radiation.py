"""Thermodynamic formulas and the radiation-flow / van der Pol right-hand sides."""
import math

import numpy as np
import pytest

import velmora_core as vc


@pytest.mark.parametrize(
    "name,args,ref",
    [
        ("potential_temperature", (283.15, 100000.0, 85000.0, 287.05, 1004.0),
         lambda T, p0, p, R, cp: math.pow(p0 / p, R / cp) * T),
        ("entropy_from_theta", (1004.0, 301.5, 0.7), lambda cp, th, dth: (cp * dth) / th),
        ("entropy_from_pv", (2.0, 8.314, 3.0e5, 0.02, 1.4),
         lambda N, R, p, V, g: ((N * R) / (g - 1)) * (math.log(V) + math.log(p))),
        ("enthalpy", (1500.0, 101325.0, 0.0224), lambda E, p, V: E + p * V),
        ("radiation_force", (2.0e8, 1.5, 0.3, 2.0, 0.9),
         lambda a, b, c, d, e: ((((a + a) / 3e8) * b) * ((d / e) * (c / e))) / (1 - (c / e) * (c / e))),
        ("van_der_pol_dx", (5.0, 7.0), lambda x, y: y),
        ("van_der_pol_dy", (1.3, -0.4, 2.5), lambda x, y, mu: ((1 - x * x) * mu) * y - x),
    ],
)
def test_formulas_match_expression(name, args, ref):
    assert getattr(vc, name)(*args) == ref(*args)


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: vc.potential_temperature(300, 100000, 100000, 287, 1004), 300.0),
        (lambda: vc.entropy_from_theta(1004, 300, 3), 10.04),
        (lambda: vc.entropy_from_pv(1, 1, 1, 1, 1.4), 0.0),
        (lambda: vc.enthalpy(1, 2, 3), 7.0),
        (lambda: vc.radiation_force(1.5e8, 1, 0, 1, 1), 0.0),
        (lambda: vc.radiation_force(3e8, 1, 0.5, 1, 1), 2 * 1 * 0.5 / 0.75),
        (lambda: vc.van_der_pol_dx(5, 7), 7.0),
        (lambda: vc.van_der_pol_dy(2, 1, 0.5), -3.5),
    ],
)
def test_examples(call, expected):
    assert call() == pytest.approx(expected, rel=1e-15, abs=0.0)


def test_textbook_potential_temperature():
    # air at 850 hPa and 10 degC (283.15 K), R/cp = 287/1004: theta is about 296.6 K
    theta = vc.potential_temperature(T=283.15, p0=100000.0, p=85000.0, R=287.0, cp=1004.0)
    assert theta == pytest.approx(296.6, abs=0.05)


def test_textbook_entropy_of_isothermal_doubling_is_consistent():
    # ds = cp dtheta / theta integrates to cp ln(theta2/theta1)
    cp, th1, th2, n = 1004.0, 290.0, 310.0, 2000
    grid = np.linspace(th1, th2, n + 1)
    mids = 0.5 * (grid[1:] + grid[:-1])
    total = sum(vc.entropy_from_theta(cp, t, (th2 - th1) / n) for t in mids)
    assert total == pytest.approx(cp * math.log(th2 / th1), rel=1e-7)


def test_entropy_from_pv_gamma_one_is_nan_and_bad_logs():
    assert math.isnan(vc.entropy_from_pv(1, 1, 1, 1, 1.0))
    assert math.isnan(vc.entropy_from_pv(1, 1, -2.0, 1, 1.4))


def test_radiation_force_uses_rounded_light_speed():
    # the light speed in this law is 3e8: with a = 1.5e8 and unit factors the prefactor is exactly 1
    assert vc.radiation_force(1.5e8, 1.0, 0.5, 1.0, 1.0) == (1.0 * 0.5) / 0.75
    assert not math.isfinite(vc.radiation_force(3e8, 1, 2.0, 1, 2.0))


def test_radiation_functions_are_positional_only():
    with pytest.raises(TypeError):
        vc.radiation_force(a=1, b=2, c=3, d=4, e=5)
    with pytest.raises(TypeError):
        vc.van_der_pol_dy(1.0, 2.0, mu=0.5)
    with pytest.raises(TypeError):
        vc.van_der_pol_dx("1", 2.0)


@pytest.mark.parametrize("name,arity", [("radiation_force", 5), ("van_der_pol_dx", 2), ("van_der_pol_dy", 3)])
def test_radiation_functions_have_only_a_signature_doc(name, arity):
    doc = getattr(vc, name).__doc__.strip()
    assert doc.startswith(name + "(") and "\n" not in doc
    assert doc.count("arg") == arity


def _rk4_limit_cycle(mu, dt=0.005, t_end=60.0):
    x, y = 0.5, 0.0
    xs = []
    for _ in range(int(t_end / dt)):
        def f(a, b):
            return vc.van_der_pol_dx(a, b), vc.van_der_pol_dy(a, b, mu)
        k1 = f(x, y)
        k2 = f(x + 0.5 * dt * k1[0], y + 0.5 * dt * k1[1])
        k3 = f(x + 0.5 * dt * k2[0], y + 0.5 * dt * k2[1])
        k4 = f(x + dt * k3[0], y + dt * k3[1])
        x += dt / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0])
        y += dt / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1])
        xs.append(x)
    return np.array(xs), dt


def test_textbook_van_der_pol_limit_cycle():
    # mu = 1: the limit cycle has amplitude 2.0086 and period 6.6633
    xs, dt = _rk4_limit_cycle(1.0)
    tail = xs[len(xs) // 2:]
    assert tail.max() == pytest.approx(2.0086, abs=2e-3)
    ups = np.nonzero((tail[:-1] < 0) & (tail[1:] >= 0))[0]
    period = np.mean(np.diff(ups)) * dt
    assert period == pytest.approx(6.6633, abs=1e-2)


@pytest.mark.parametrize(
    "name,doc",
    [
        ("potential_temperature", "Compute potential temperature \u03b8 = T (p0/p)^k"),
        ("entropy_from_theta", "Entropy differential ds = cp * d\u03b8 / \u03b8"),
        ("entropy_from_pv", "Entropy from pressure and volume ds = NR/(\u03b3-1) * (ln(p)+ln(V))"),
        ("enthalpy", "Enthalpy H = E + pV"),
    ],
)
def test_thermo_docstrings_and_keywords(name, doc):
    assert doc in getattr(vc, name).__doc__


def test_thermo_keywords():
    assert vc.entropy_from_pv(N=1, R=2, p=math.e, V=1, gamma=3) == 1.0
    assert vc.enthalpy(internal_energy=1, p=2, V=3) == 7.0


def test_registration_order():
    funcs = vc._bindings.list_bindings()["functions"]
    order = ["radiation_force", "van_der_pol_dx", "van_der_pol_dy", "compute_swirl_field",
             "potential_temperature", "entropy_from_theta", "entropy_from_pv", "enthalpy"]
    pos = [funcs.index(n) for n in order]
    assert pos == list(range(pos[0], pos[0] + len(order)))
