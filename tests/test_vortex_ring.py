"""Vortex-ring formulas and the golden loop-mass closure."""
import math

import numpy as np
import pytest

import velmora_core as vc

TWO_PI = 6.283185307179586
FOUR_PI = 12.566370614359172
PHI = 1.618033988749895
GAMMA_SQ = 9.379050870249998e-17
R_C = 1.40897017e-15
C_SQ = 8.987551787368176e16
RHO_CORE = 3.8934358266918687e18
RHO_FLUID = 7e-07
ELECTRON = 9.10938356e-31
ROOT_CORE = 0.8983812804467948

NEWTON_WARNING = "Warning: Inferring fundamental mass geometric ratio outside of CORE_DOMINATED regime.\n"
RESIDUAL_WARNING = "Warning: geometric ratio residual evaluated outside CORE_DOMINATED regime.\n"


# ---------------------------------------------------------------- Lamb-Oseen
@pytest.mark.parametrize("gamma,nu,t", [(1.0, 1.0, 1.0), (2.5, 1e-3, 40.0), (-0.7, 1.5e-5, 0.3)])
def test_lamb_oseen_against_textbook_profile(gamma, nu, t):
    core = math.sqrt(4 * nu * t)
    r = np.linspace(0.01, 6.0, 60) * core
    v = np.array([vc.lamb_oseen_velocity(gamma, x, nu, t) for x in r])
    w = np.array([vc.lamb_oseen_vorticity(gamma, x, nu, t) for x in r])
    textbook_v = gamma / (2 * np.pi * r) * (1 - np.exp(-(r**2) / (4 * nu * t)))
    textbook_w = gamma / (4 * np.pi * nu * t) * np.exp(-(r**2) / (4 * nu * t))
    np.testing.assert_allclose(v, textbook_v, rtol=1e-13)
    np.testing.assert_allclose(w, textbook_w, rtol=1e-13)
    # The vorticity is the curl of the velocity: w = (1/r) d(r v)/dr.
    h = 1e-6 * core
    rv = lambda x: x * vc.lamb_oseen_velocity(gamma, x, nu, t)  # noqa: E731
    curl = np.array([(rv(x + h) - rv(x - h)) / (2 * h) / x for x in r])
    np.testing.assert_allclose(curl, w, rtol=1e-6, atol=1e-9 * abs(w).max())


def test_lamb_oseen_limits():
    gamma, nu, t = 3.0, 0.2, 0.5
    # far field: potential vortex; near the axis: solid-body rotation with w(0)
    far = 100.0 * math.sqrt(4 * nu * t)
    assert vc.lamb_oseen_velocity(gamma, far, nu, t) == pytest.approx(gamma / (2 * math.pi * far), rel=1e-15)
    r = 1e-4
    assert vc.lamb_oseen_velocity(gamma, r, nu, t) == pytest.approx(gamma * r / (8 * math.pi * nu * t), rel=1e-6)
    assert vc.lamb_oseen_vorticity(1.0, 0.0, 1.0, 1.0) == 0.07957747154594767
    assert math.isnan(vc.lamb_oseen_velocity(1.0, 0.0, 1.0, 1.0))
    assert vc.lamb_oseen_velocity(2.0, 0.5, 1.0, 0.0) == 2.0 / (0.5 * TWO_PI)


# ---------------------------------------------------------------- Hill-type vortex
@pytest.mark.parametrize(
    "fn,args,expected",
    [
        ("hill_streamfunction", (1.0, 0.5, 0.0, 1.0), 0.375),
        ("hill_streamfunction", (2.0, -0.3, 0.4, 1.0), (-0.3 * 2.0) * (1.0 - (0.4 * 0.4 + 0.3 * 0.3))),
        ("hill_vorticity", (2.0, 0.5, 0.5, 1.0), 0.5),
        ("hill_vorticity", (1.5, 0.1, -0.2, 0.9), ((4.0 * -0.2) * -0.2 + 0.01 - 0.81) * 1.5),
        ("hill_circulation", (3.0, 1.0), TWO_PI),
        ("hill_circulation", (1.0, 2.0), TWO_PI * 8.0 / 3.0),
        ("hill_velocity", (1.0, 0.2), 1.0),
        ("hill_velocity", (3.0, 2.0), 0.3),
    ],
)
def test_hill_closed_forms(fn, args, expected):
    got = getattr(vc, fn)(*args)
    assert isinstance(got, float)
    assert got == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("fn", ["hill_streamfunction", "hill_vorticity"])
@pytest.mark.parametrize(
    "p,q,a",
    [(0.6, 0.8, 1.0), (3.0, 0.0, 1.0), (0.0, -2.0, 1.5), (math.nan, 0.0, 1.0), (0.1, 0.1, math.nan)],
)
def test_hill_is_zero_on_and_outside_the_sphere(fn, p, q, a):
    assert getattr(vc, fn)(1.0, p, q, a) == 0.0


def test_formula_degenerate_inputs_follow_ieee():
    assert vc.hill_velocity(1.0, 0.0) == math.inf
    assert math.isnan(vc.hill_velocity(0.0, 0.0))
    # nu = 0: exp(-inf) = 0 times an infinite prefactor
    assert math.isnan(vc.lamb_oseen_vorticity(1.0, 1.0, 0.0, 1.0))


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.hill_velocity(A=1.0, a=2.0),
        lambda: vc.lamb_oseen_velocity(1.0, 1.0, 1.0),
        lambda: vc.hill_circulation("1", 2.0),
    ],
)
def test_formula_binding_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_formulas_accept_ints():
    assert vc.hill_velocity(1, 2) == 0.1
    assert vc.hill_circulation(3, 1) == TWO_PI


# ---------------------------------------------------------------- registration
def test_registration_order():
    names = [
        "lamb_oseen_velocity",
        "lamb_oseen_vorticity",
        "hill_streamfunction",
        "hill_vorticity",
        "hill_circulation",
        "hill_velocity",
        "DensityRegime",
        "EFFECTIVE_FLUID",
        "CORE_DOMINATED",
        "GoldenNLSClosure",
    ]
    order = [n for n in vc._bindings.__dict__ if n in names]
    assert order == names
    listed = vc.list_bindings()
    assert "DensityRegime" in listed["classes"] and "GoldenNLSClosure" in listed["classes"]
    assert {"EFFECTIVE_FLUID", "CORE_DOMINATED"} <= set(listed["attributes"])
    members = [m for m in vars(vc.GoldenNLSClosure) if not m.startswith("_")]
    assert members == [
        "set_regime",
        "get_active_density",
        "calculate_loop_energy",
        "calculate_loop_mass",
        "calculate_screened_mass",
        "infer_geometric_ratio",
        "infer_geometric_ratio_safe",
        "geometric_ratio_residual",
        "infer_effective_base",
        "predicted_ratio_from_base",
        "relative_error",
    ]


def test_density_regime_enum():
    assert int(vc.DensityRegime.EFFECTIVE_FLUID) == 0
    assert int(vc.DensityRegime.CORE_DOMINATED) == 1
    assert vc.EFFECTIVE_FLUID == vc.DensityRegime.EFFECTIVE_FLUID
    assert vc.CORE_DOMINATED == vc.DensityRegime(1)
    assert int(vc.DensityRegime(7)) == 7


# ---------------------------------------------------------------- GoldenNLSClosure
@pytest.fixture
def core():
    return vc.GoldenNLSClosure()


@pytest.fixture
def fluid():
    return vc.GoldenNLSClosure(vc.EFFECTIVE_FLUID)


def test_density_and_regime_switch(core):
    assert core.get_active_density() == RHO_CORE
    core.set_regime(vc.EFFECTIVE_FLUID)
    assert core.get_active_density() == RHO_FLUID
    core.set_regime(vc.DensityRegime.CORE_DOMINATED)
    assert core.get_active_density() == RHO_CORE
    with pytest.raises(TypeError):
        core.set_regime(1)
    with pytest.raises(TypeError):
        core.set_regime(regime=vc.EFFECTIVE_FLUID)
    with pytest.raises(TypeError):
        vc.GoldenNLSClosure(1)
    assert vc.GoldenNLSClosure(regime=vc.EFFECTIVE_FLUID).get_active_density() == RHO_FLUID


@pytest.mark.parametrize("regime,rho", [("CORE_DOMINATED", RHO_CORE), ("EFFECTIVE_FLUID", RHO_FLUID)])
@pytest.mark.parametrize("R", [1e-15, 3.3e-14, 2.0])
def test_loop_energy_and_mass_closed_form(regime, rho, R):
    g = vc.GoldenNLSClosure(getattr(vc, regime))
    energy = (math.log((R * 8.0) / R_C) - PHI) * (((rho * 0.5) * GAMMA_SQ) * R)
    assert g.calculate_loop_energy(R) == energy
    assert g.calculate_loop_mass(R) == energy / C_SQ
    assert g.calculate_loop_mass(R=R) == g.calculate_loop_mass(R)


@pytest.mark.parametrize("R", [0.0, -1e-15])
def test_loop_energy_of_nonpositive_radius_is_nan(core, R):
    assert math.isnan(core.calculate_loop_energy(R))
    assert math.isnan(core.calculate_loop_mass(R))


def test_default_newton_solution(core, capfd):
    x = core.infer_geometric_ratio()
    assert x == pytest.approx(0.89838128, rel=1e-8)
    # The root makes the loop mass equal the electron mass, and the coefficient folded
    # from the constants reproduces it.
    assert core.calculate_loop_mass(x * R_C) == pytest.approx(ELECTRON, rel=1e-13)
    c_core = 0.5 * RHO_CORE * GAMMA_SQ * R_C / C_SQ
    assert (math.log(8 * x) - PHI) * x * c_core == pytest.approx(ELECTRON, rel=1e-13)
    assert core.infer_geometric_ratio_safe() == pytest.approx(x, rel=1e-13)
    assert abs(core.geometric_ratio_residual(x)) < 1e-12
    assert capfd.readouterr().err == ""


def test_fluid_regime_warnings(fluid, capfd):
    x = fluid.infer_geometric_ratio()
    assert x == pytest.approx(3.38216e22, rel=1e-5)
    assert capfd.readouterr().err == NEWTON_WARNING
    with pytest.raises(RuntimeError) as info:
        fluid.infer_geometric_ratio_safe()
    assert str(info.value) == "infer_geometric_ratio_safe: could not bracket root for bisection fallback."
    assert capfd.readouterr().err == RESIDUAL_WARNING * 27
    fluid.geometric_ratio_residual(2.0)
    assert capfd.readouterr().err == RESIDUAL_WARNING
    assert len(NEWTON_WARNING.encode()) == 86 and len(RESIDUAL_WARNING.encode()) == 75


def test_residual_closed_form(core, fluid, capfd):
    c_core, c_fluid = 2.8623471812602267e-30, 5.146207915245368e-55
    for x in (0.3, 1.0, 7.5):
        assert core.geometric_ratio_residual(x, 2e-30) == (math.log(x * 8.0) - PHI) * x - 2e-30 / c_core
        assert fluid.geometric_ratio_residual(x=x, target_mass=1e-50) == (math.log(x * 8.0) - PHI) * x - 1e-50 / c_fluid
    assert math.isnan(core.geometric_ratio_residual(math.nan))
    capfd.readouterr()
    with pytest.raises(ValueError, match=r"^geometric_ratio_residual: x must be > 0\.$"):
        fluid.geometric_ratio_residual(0.0)
    assert capfd.readouterr().err == ""


def test_unknown_regime(capfd):
    g = vc.GoldenNLSClosure(vc.DensityRegime(2))
    for call in (g.get_active_density, lambda: g.calculate_loop_mass(1e-15), lambda: g.calculate_loop_energy(1e-15)):
        with pytest.raises(RuntimeError, match=r"^Unknown density regime selected\.$"):
            call()
    assert capfd.readouterr().err == ""
    with pytest.raises(RuntimeError, match=r"^Unknown density regime selected\.$"):
        g.geometric_ratio_residual(1.0)
    assert capfd.readouterr().err == RESIDUAL_WARNING
    with pytest.raises(RuntimeError, match=r"^Unknown density regime selected\.$"):
        g.infer_geometric_ratio()
    assert capfd.readouterr().err == NEWTON_WARNING


@pytest.mark.parametrize("kwargs", [dict(max_iter=0), dict(max_iter=-3), dict(tolerance=0.0, max_iter=5)])
def test_plain_newton_failure(core, kwargs):
    with pytest.raises(RuntimeError, match=r"^Newton-Raphson failed to converge for geometric ratio\.$"):
        core.infer_geometric_ratio(**kwargs)


def test_plain_newton_diverging_start_fails(core):
    # A target far below the curve's minimum sends x negative: NaN steps, then failure.
    with pytest.raises(RuntimeError, match="Newton-Raphson failed"):
        core.infer_geometric_ratio(target_mass=-1e-28)


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(x_min=1.0, x_max=1.0),
        dict(x_min=0.0),
        dict(x_min=-1.0),
        dict(x_max=-2.0),
        dict(x_min=5.0, x_max=2.0),
    ],
)
def test_safe_solver_bounds(core, kwargs):
    with pytest.raises(ValueError, match=r"^infer_geometric_ratio_safe: require 0 < x_min < x_max\.$"):
        core.infer_geometric_ratio_safe(**kwargs)


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(x0=100.0),  # clamped to x_max, Newton still converges
        dict(x0=-5.0),  # clamped to x_min
        dict(x0=0.5, x_min=0.5, x_max=0.9),  # Newton overshoots x_max: bisection on [0.5, 0.9]
        dict(x0=0.95, x_min=0.95, x_max=1.0, max_iter=60),  # no sign change: widened once
        dict(x0=math.nan),  # no Newton round at all
    ],
)
def test_safe_solver_paths_reach_the_root(core, kwargs):
    x = core.infer_geometric_ratio_safe(**kwargs)
    assert x == pytest.approx(ROOT_CORE, abs=1e-11)


@pytest.mark.parametrize(
    "kwargs,msg",
    [
        (dict(max_iter=0), "infer_geometric_ratio_safe: failed to converge."),
        (dict(max_iter=1, x0=0.5, x_min=0.5, x_max=0.9), "infer_geometric_ratio_safe: failed to converge."),
        (dict(max_iter=0, x_max=math.inf), "infer_geometric_ratio_safe: non-finite residual at bracket endpoints."),
        (dict(max_iter=0, x_min=math.nan), "infer_geometric_ratio_safe: non-finite residual at bracket endpoints."),
        (dict(target_mass=-1e-28), "infer_geometric_ratio_safe: could not bracket root for bisection fallback."),
    ],
)
def test_safe_solver_failures(core, kwargs, msg):
    with pytest.raises(RuntimeError) as info:
        core.infer_geometric_ratio_safe(**kwargs)
    assert str(info.value) == msg


@pytest.mark.parametrize(
    "k,expected",
    [(2, 0.38196601125010515), (0, 1.0), (-1, PHI), (2**31 - 1, 0.0), (-(2**31), math.inf)],
)
def test_screened_mass(core, k, expected):
    assert core.calculate_screened_mass(1.0, k) == pytest.approx(expected, rel=1e-15)
    assert core.calculate_screened_mass(bare_mass=2.5, double_k=0) == 2.5
    assert core.calculate_screened_mass(1.0, np.int64(2)) == pytest.approx(1 / PHI**2, rel=1e-15)


def test_screened_mass_rejects_non_int(core):
    with pytest.raises(TypeError):
        core.calculate_screened_mass(1.0, 2.0)
    with pytest.raises(TypeError):
        core.calculate_screened_mass(1.0, 2**31)


def test_golden_power_helpers():
    G = vc.GoldenNLSClosure
    assert G.infer_effective_base(8.0, 3) == 2.0
    assert G.infer_effective_base(ratio=PHI**5, exponent_n=5) == pytest.approx(PHI, rel=1e-15)
    assert G.predicted_ratio_from_base(2.0, -1) == 0.5
    assert G.predicted_ratio_from_base(base=3.0, exponent_n=0) == 1.0
    assert G.predicted_ratio_from_base(PHI, 7) == pytest.approx(PHI**7, rel=1e-15)
    assert G.relative_error(1.0, 1.1) == 0.09090909090909098
    assert G.relative_error(predicted=-3.0, observed=-2.0) == 0.5
    assert math.isnan(G.relative_error(1.0, math.nan))


@pytest.mark.parametrize(
    "call,exc,msg",
    [
        (lambda: vc.GoldenNLSClosure.infer_effective_base(0.0, 3), ValueError, "infer_effective_base: ratio must be > 0."),
        (lambda: vc.GoldenNLSClosure.infer_effective_base(-2.0, 0), ValueError, "infer_effective_base: ratio must be > 0."),
        (lambda: vc.GoldenNLSClosure.infer_effective_base(2.0, 0), ValueError, "infer_effective_base: exponent_n must be positive."),
        (lambda: vc.GoldenNLSClosure.predicted_ratio_from_base(0.0, 2), ValueError, "predicted_ratio_from_base: base must be > 0."),
        (lambda: vc.GoldenNLSClosure.relative_error(1.0, 0.0), ValueError, "relative_error: observed must be nonzero."),
        (lambda: vc.GoldenNLSClosure.relative_error(1.0, -0.0), ValueError, "relative_error: observed must be nonzero."),
    ],
)
def test_golden_power_helper_errors(call, exc, msg):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == msg


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.infer_geometric_ratio(tolerance=0.0, max_iter=2**31 - 1),
        lambda g: g.infer_geometric_ratio_safe(x_tol=0.0, f_tol=0.0, max_iter=2**31 - 1),
        # From x_min the first Newton step leaves the bracket, so the bisection runs its
        # 4 * max_iter steps (no step can meet tolerances of zero).
        lambda g: g.infer_geometric_ratio_safe(x0=1e-6, x_tol=0.0, f_tol=0.0, max_iter=2**31 - 1),
    ],
    ids=["newton", "safe-newton", "bisection"],
)
def test_solvers_stop_on_ctrl_c(core, interrupt_after, call):
    assert interrupt_after.stops(lambda: call(core))
    # Nothing of the interrupted call lingers: the default solution is unchanged.
    assert core.infer_geometric_ratio() == pytest.approx(ROOT_CORE, rel=1e-12)
