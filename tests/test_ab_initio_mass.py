"""Particle evaluator: lengths, energies and masses, relativistic metrics, the core-density
text and the Python surface.

The references below are written out independently in plain Python or NumPy (same operation
order where the result is fixed bit for bit) or as closed forms.
"""
import ctypes
import math

import numpy as np
import pytest

import velmora_core as vc
from particle_shapes import R_E, circle, trefoil
from particle_shapes import relaxed as _relaxed

TENSION = 14.5267535
MEV = 1.602176634e-13


# ---------------------------------------------------------------------------------------
# Lengths, energies, masses
# ---------------------------------------------------------------------------------------


def closed_length(fils):
    L = 0.0
    for f in fils:
        n = len(f)
        for i in range(n):
            a, b = f[i], f[(i + 1) % n]
            dx, dy, dz = b[0] - a[0], b[1] - a[1], b[2] - a[2]
            L += math.sqrt((dx * dx + dy * dy) + dz * dz)
    return L


@pytest.mark.parametrize(
    "fils",
    [[circle(9)], [trefoil(50), circle(7, 2.0), [[1.0, 1.0, 1.0]], []], [[[0, 0, 0], [3, 4, 0]]]],
    ids=["circle", "mixed", "two-points"],
)
def test_lengths_energies_masses(fils):
    p = vc.ParticleEvaluator(fils)
    L = closed_length(fils)
    dimless = L / R_E
    assert p.get_dimless_ropelength() == dimless
    assert p.get_dimless_ropelength(2.0) == dimless / 4.0
    assert p.get_dimless_ropelength(stretch_lambda=0.5) == dimless / 0.25
    assert p.get_physical_length_m() == dimless * R_E
    assert p.get_physical_length_m() == pytest.approx(L, rel=1e-15)
    assert p.compute_core_energy_J() == (dimless * R_E) * TENSION
    assert p.get_core_mass_mev_only() == (dimless * R_E) * TENSION / MEV
    assert p.get_mass_mev_ab_initio() == p.get_core_mass_mev_only()
    assert p.get_mass_mev_ab_initio(include_tail=True) == p.get_core_mass_mev_only()  # disabled
    assert p.compute_tail_energy_J() == 0.0


def test_two_point_filament_counts_both_segments():
    p = vc.ParticleEvaluator([[[0, 0, 0], [3, 4, 0]]])
    assert p.get_physical_length_m() == pytest.approx(10.0, rel=1e-15)


def test_empty_particle_is_massless():
    for p in (vc.ParticleEvaluator([]), vc.ParticleEvaluator([[], [[2.0, 0.0, 0.0]]])):
        assert p.get_dimless_ropelength() == 0.0
        assert p.get_physical_length_m() == 0.0
        assert p.compute_core_energy_J() == 0.0
        assert p.get_core_mass_mev_only() == 0.0
        assert p.get_mass_mev_ab_initio(True) == 0.0


def test_mass_of_relaxed_ring():
    # A ring of radius r_e: mass = 2 pi r_e * tension / MeV, up to the polygon's deficit.
    n = 2000
    p = vc.ParticleEvaluator([circle(n, 5.0)])
    p.relax(0)
    polygon = 2 * n * R_E * math.sin(math.pi / n)
    assert p.get_core_mass_mev_only() == pytest.approx(polygon * TENSION / MEV, rel=1e-12)
    assert p.get_core_mass_mev_only() == pytest.approx(2 * math.pi * R_E * TENSION / MEV, rel=1e-5)


def test_mass_with_tail_adds_surrogate():
    p = vc.ParticleEvaluator([circle(24, 1.0)])
    p.relax(0)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples, cfg.azimuth_samples = 2, 4
    p.set_tail_approx_config(cfg)
    tail = p.compute_tail_energy_surrogate_J()
    assert tail > 0.0
    assert p.compute_tail_energy_J(True) == tail
    assert p.compute_tail_energy_J(False) == 0.0
    assert p.get_mass_mev_ab_initio(True) == (tail + (R_E * p.get_dimless_ropelength()) * TENSION) / MEV
    assert p.get_mass_mev_ab_initio(False) == p.get_core_mass_mev_only()


# ---------------------------------------------------------------------------------------
# Relativistic metrics
# ---------------------------------------------------------------------------------------

GAMMA = 9.683619203e-09


def metrics_reference(X, gamma):
    X = np.asarray(X, dtype=float)
    n = len(X)
    T = np.zeros_like(X)
    if n >= 3:
        d = X[2:] - X[:-2]
        T[1:-1] = d / np.linalg.norm(d, axis=1)[:, None]
        T[0], T[-1] = T[1], T[-2]
    v = np.zeros_like(X)
    for i in range(n):
        R = X[i] - X
        dist = np.sqrt((R * R).sum(axis=1))
        keep = dist > 1e-6
        g = gamma / dist[keep] ** 3
        v[i] = ((np.cross(T[keep], R[keep]) * 0.07957747154594767) * g[:, None]).sum(axis=0)
    w = (gamma / 6.236680122475321e-30) * T
    acc = np.float32(0.0)
    with np.errstate(over="ignore"):  # single precision overflows to inf for large circulations
        for i in range(n):
            acc = np.float32(acc + np.float32(float(v[i] @ w[i])))
        hel = float(acc / np.float32(n))
    q = (v * v).sum(axis=1) / (1093845.63 * 1093845.63)
    tmap = np.where(q < 1.0, np.sqrt(np.maximum(1.0 - q, 0.0)), 0.0010000000000143778)
    return hel, tmap, tmap.mean()


@pytest.mark.parametrize("gamma", [GAMMA, 2.0e6, 8.0e6])
def test_metrics_match_reference(gamma):
    p = vc.ParticleEvaluator([trefoil(64), circle(5)])
    X = p.get_filaments()[0]
    m = p.compute_relativistic_metrics(gamma)
    hel, tmap, core = metrics_reference(X, gamma)
    if math.isinf(hel):
        assert m.helicity == hel
    else:
        assert m.helicity == pytest.approx(hel, rel=1e-5)
    assert len(m.time_dilation_map) == 64
    assert np.allclose(m.time_dilation_map, tmap, rtol=1e-12, atol=1e-15)
    assert m.core_time_dilation == pytest.approx(core, rel=1e-12)
    if gamma > 1.0:
        # Speeds near v_swirl: factors well below 1, the fastest points at the floor.
        assert min(m.time_dilation_map) < 0.9
    if gamma == 8.0e6:
        assert min(m.time_dilation_map) == 0.0010000000000143778


def test_metrics_of_relaxed_particle_see_no_nodes():
    # Nodes within 1e-6 of the field point do not induce: at the scale of r_e every node is.
    p = _relaxed([trefoil(32)])
    m = p.compute_relativistic_metrics()
    assert m.helicity == 0.0
    assert m.time_dilation_map == [1.0] * 32


def test_metrics_only_first_filament_counts():
    base = _relaxed([trefoil(40)]).get_filaments()
    a = vc.ParticleEvaluator(base).compute_relativistic_metrics(1e-8)
    b = vc.ParticleEvaluator(base + [circle(30)]).compute_relativistic_metrics(1e-8)
    assert (a.helicity, a.time_dilation_map, a.core_time_dilation) == (
        b.helicity, b.time_dilation_map, b.core_time_dilation)


def test_metrics_doubling_circulation_quadruples_helicity():
    p = vc.ParticleEvaluator([trefoil(50)])
    h1 = p.compute_relativistic_metrics(1.0).helicity
    h2 = p.compute_relativistic_metrics(circulation=2.0).helicity
    assert h1 != 0.0
    assert h2 == pytest.approx(4.0 * h1, rel=1e-6)


@pytest.mark.parametrize("fils", [[], [[]], [[], circle(8)]], ids=["none", "empty", "empty-first"])
def test_metrics_without_points(fils):
    m = vc.ParticleEvaluator(fils).compute_relativistic_metrics()
    assert (m.helicity, m.time_dilation_map, m.core_time_dilation) == (0.0, [], 1.0)


@pytest.mark.parametrize("n", [1, 2])
def test_metrics_of_one_or_two_points(n):
    m = vc.ParticleEvaluator([[[0.0, 0.0, 0.0], [1e-15, 0.0, 0.0]][:n]]).compute_relativistic_metrics()
    assert (m.helicity, m.time_dilation_map, m.core_time_dilation) == (0.0, [1.0] * n, 1.0)


def test_relativistic_metrics_record():
    r = vc.RelativisticMetrics()
    assert (r.helicity, r.time_dilation_map, r.core_time_dilation) == (0.0, [], 0.0)
    r.time_dilation_map = [0.5, 0.25]
    got = r.time_dilation_map
    got.append(9.0)
    assert r.time_dilation_map == [0.5, 0.25]
    r.helicity, r.core_time_dilation = 2.5, 0.75
    assert (r.helicity, r.core_time_dilation) == (2.5, 0.75)


# ---------------------------------------------------------------------------------------
# Core-density derivation
# ---------------------------------------------------------------------------------------

DERIVATION = (
    "\n"
    + "=" * 66 + "\n"
    + "ORV CANON: DYNAMIC CLOSURE OF CORE DENSITY\n"
    + "=" * 66 + "\n"
    + "The effective mass density of the vortex core (rho_core) is strictly\n"
    + "derived as a dynamic closure relation. The maximum tangential tension\n"
    + "(F_max) perfectly balances the hydrodynamic inertia of the fluid.\n"
    + "\n"
    + "Formula: rho_core = F_max / (pi * r_c^2 * ||v_swirl||^2)\n"
    + "\n"
    + "[*] Core Primitives:\n"
    + "    F_max   = 29.053507 N\n"
    + "    r_c     = 1.40897017e-15 m\n"
    + "    v_swirl = 1.09384563e+06 m/s\n"
    + "\n"
    + "[*] Derived Invariant Densities:\n"
    + "    rho_core = 3.8934358266918687e+18 kg/m^3\n"
    + "    rho_E    = 3.4992456123187799e+35 J/m^3\n"
    + "=" * 66 + "\n"
    + "\n"
)


def _flush_native_stdout():
    ctypes.CDLL(None).fflush(None)


def test_print_canonical_derivation(capfd):
    vc.ParticleEvaluator.print_canonical_derivation()
    vc.ParticleEvaluator([]).print_canonical_derivation()
    _flush_native_stdout()
    out, err = capfd.readouterr()
    assert out == DERIVATION * 2
    assert err == ""
    assert len(DERIVATION.split("\n")) == 21  # 20 lines and the final break
    # The printed densities are consistent: rho_E = rho_core * c^2.
    assert 3.8934358266918687e18 * 299792458.0**2 == pytest.approx(3.49924561231878e35, rel=1e-15)


# ---------------------------------------------------------------------------------------
# Python surface
# ---------------------------------------------------------------------------------------


def test_registration_order():
    names = [n for n in vc._bindings.__dict__ if not n.startswith("__")]
    assert names[:5] == ["TailApproxConfig", "RelativisticMetrics", "ParticleEvaluator", "ZooResult",
                         "ZooEvaluator"]
    methods = [n for n in vc.ParticleEvaluator.__dict__ if not n.startswith("_")]
    assert methods == [
        "relax", "get_dimless_ropelength", "get_physical_length_m", "compute_core_energy_J",
        "compute_tail_energy_J", "get_mass_mev_ab_initio", "get_core_mass_mev_only",
        "set_tail_approx_config", "get_tail_approx_config", "compute_tail_energy_surrogate_J",
        "compute_relativistic_metrics", "print_canonical_derivation", "get_filaments",
    ]


def test_tail_config_defaults_and_copies():
    c = vc.TailApproxConfig()
    assert (c.enabled, c.radial_samples, c.azimuth_samples, c.r_min_factor, c.r_max_factor,
            c.exclusion_ds_factor, c.use_log_shell_weight) == (False, 8, 8, 1.25, 8.0, 3.0, False)
    p = vc.ParticleEvaluator([circle(10)])
    got = p.get_tail_approx_config()
    got.enabled = True
    assert p.get_tail_approx_config().enabled is False
    assert p.compute_tail_energy_surrogate_J() == 0.0
    got.use_log_shell_weight = True
    got.r_max_factor = 5.5
    p.set_tail_approx_config(got)
    back = p.get_tail_approx_config()
    assert (back.enabled, back.use_log_shell_weight, back.r_max_factor) == (True, True, 5.5)
    with pytest.raises(TypeError):
        p.set_tail_approx_config(cfg=got)
    with pytest.raises(TypeError):
        c.radial_samples = 1.5


def test_docstrings():
    assert vc.ParticleEvaluator.print_canonical_derivation.__doc__.strip().endswith(
        "Prints the dynamic fluid derivation of the core density.")
    assert vc.ParticleEvaluator.get_filaments.__doc__.strip().endswith(
        "Export the 3D coordinates of all present vortex rings.")


def test_zero_length_filament():
    fil = [[0.5, -0.25, 2.0]] * 12
    p = vc.ParticleEvaluator([fil])
    assert p.get_physical_length_m() == 0.0
    assert p.get_mass_mev_ab_initio(True) == 0.0
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0
    # Repeated points have no Frenet frame: the metrics are not finite, but one per point.
    m = p.compute_relativistic_metrics()
    assert len(m.time_dilation_map) == 12
    p.relax(4, 0.01)
    assert p.get_filaments() == [fil]
