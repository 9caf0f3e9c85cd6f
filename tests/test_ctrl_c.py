"""Ctrl-C in every public call whose work grows with its input.

One row per such call, with an input that keeps it busy for seconds of CPU time if nothing
stops it, yet stays small in memory: a call that gives up promptly on a two-second input
does the same on a huge one. The signal comes from a CPU-time timer and the latency is
counted in CPU time (`interrupt_after` in conftest.py), so waiting for a core changes
neither. What a busy machine does change, the CPU time of the work itself, the bounds allow
for: they stand ten times above what the rows take on a quiet machine.

Some calls do so little per value (one pass over their arguments, or a result list built
value by value) that an input of a couple of hundred megabytes keeps them busy for well
under a second. Their rows are `self_timed`: the call runs to completion three times to
learn its own CPU time T (the least of the three), then again with the signal due at T/32,
and must give up within 3T/4, a bound that grows with T where a build runs slower (under
AddressSanitizer, say). A call that stops looking for the signal runs on for up to 31T/32.
One that looks gives up within a tick of the timer and a poll, plus the time to free what it
had built; the early signal keeps that under a tenth of the bound on a quiet machine (at T/8,
the lists some of these calls build cost about as much to free as to build: T/8 against a
bound of T/2). The check that other handlers wait needs its two signals a tick or more
apart, so these rows run once more with the Ctrl-C due at T/8 for that check alone.
Rows marked slow are those whose full runs take tens of seconds under AddressSanitizer.

`test_every_public_call_is_listed` keeps the table complete: every public callable must be
in it or in `NOT_IN_TABLE`, the calls whose work does not grow with their input, each with
the reason.
"""
import gc
import os
import signal
import time

import numpy as np
import pytest

import velmora_core as vc
import velmora_core._bindings as vb

from cpu_timer import CpuTimer
from curves import trefoil, trefoil_coefficients, trefoil_fseries_text

DELAY = 0.2  # CPU seconds into the call when the signal is due
WITHIN = 0.5  # CPU seconds the call may use after the signal before it gives up
EARLY, SELF_WITHIN = 1 / 32, 3 / 4  # the same, as fractions of a self-timed row's T


# --- Inputs -----------------------------------------------------------------------------
# Long point lists repeat one short list of distinct rows: the call converts and computes
# every entry, while the list itself costs 8 bytes an entry.

def shared_rows(n, period=1021):
    rows = trefoil(period).tolist()
    return (rows * (n // period + 1))[:n]


def points(n):
    return trefoil(n).tolist()


def tangents(n):
    X = trefoil(n)
    return (np.roll(X, -1, axis=0) - X).tolist()


def tiled(n, period=1021):
    """(n, 3) float64 array of trefoil points, built without large temporaries."""
    return np.resize(trefoil(period), (n, 3))


def two_clusters(n):
    """Even points near the origin, odd points near (1, 0, 0): the pair search meets every
    pair, since the neighbours at an odd distance along the curve are all about 1 apart."""
    P = np.random.default_rng(9).uniform(-1e-3, 1e-3, size=(n, 3))
    P[1::2, 0] += 1.0
    return P.tolist()


coefficients = trefoil_coefficients
fseries_text = trefoil_fseries_text


def fseries_file(tmp_path, harmonics, name="curve.fseries"):
    path = tmp_path / name
    path.write_text(fseries_text(harmonics))
    return str(path)


def many_rows_text(blocks=400, rows=5000):
    """A large .fseries text of short rows: the readers' time goes into the numbers."""
    one = "% block\n" + "1 0 -1 1 0 2\n" * rows
    return "\n".join([one] * blocks)


def many_rows_file(tmp_path):
    path = tmp_path / "big.fseries"
    path.write_text(many_rows_text())
    return str(path)


def block(harmonics):
    return vc.parse_fseries_from_string(fseries_text(harmonics))[0]


def block_of_zeros(harmonics):
    b = vc.FourierBlock()
    b.a_x = b.b_x = b.a_y = b.b_y = b.a_z = b.b_z = [0.0] * harmonics
    return b


def alternating_block(nsamples):
    """A block whose x coordinate, sampled at nsamples points, alternates between 0 and 1:
    harmonic nsamples/2 makes the pair search meet every pair."""
    b = vc.FourierBlock()
    b.a_x = [0.0] * (nsamples // 2 - 1) + [0.5]
    b.b_x = b.a_y = b.b_y = b.a_z = b.b_z = [0.0] * (nsamples // 2)
    b.a_y[0] = 1e-3
    return b


def ideal_text(entries, harmonics=24):
    """An ideal-database text of `entries` single-curve entries."""
    c = coefficients(harmonics)
    coeffs = "\n".join(
        f'<Coeff I="{k + 1:3d}" A="{r[0]: .6f},{r[2]: .6f},{r[4]: .6f}" '
        f'B="{r[1]: .6f},{r[3]: .6f},{r[5]: .6f}" />' for k, r in enumerate(c))
    return "".join(f'<AB Id="3:1:{k}" Conway="3" L="16.0" D="1.0">\n{coeffs}\n</AB>\n'
                   for k in range(entries))


def ideal_file(tmp_path, entries):
    path = tmp_path / "ideal.txt"
    path.write_text(ideal_text(entries))
    return str(path)


def ideal_component(harmonics):
    comp = vc.IdealABComponent()
    comp.fourier = block(harmonics)
    return comp


def ideal_ab(harmonics):
    ab = vc.IdealABBlock()
    ab.components = [ideal_component(harmonics)]
    return ab


def grid_field(n):
    """A smooth (n**3, 3) velocity field on an n x n x n grid."""
    x = np.linspace(-1.0, 1.0, n)
    out = np.empty((n, n, n, 3))
    out[..., 0] = -x[None, :, None]
    out[..., 1] = x[:, None, None]
    out[..., 2] = 0.1 * x[None, None, :]
    return out.reshape(-1, 3)


def knot_system(resolution):
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(resolution)
    return s


def time_evolution(n):
    X = trefoil(n)
    return vc.TimeEvolution(X.tolist(), (np.roll(X, -1, axis=0) - X).tolist(), 0.5)


def tail_particle(radial_samples):
    """A 2000-point trefoil with `radial_samples` shells of 8 samples for the tail."""
    p = vc.ParticleEvaluator([points(2000)])
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples = radial_samples
    p.set_tail_approx_config(cfg)
    return p


def loaded_fourier_knot(tmp_path, harmonics):
    k = vc.fourier_knot()
    k.loadBlocks(fseries_file(tmp_path, harmonics))
    k.selectMaxHarmonics()
    return k


def energy_params(nsamples):
    p = vc.FilamentEnergyParams()
    p.nsamples = nsamples
    return p


def helicity_dir(tmp_path, files):
    d = tmp_path / "batch"
    d.mkdir()
    src = fseries_file(tmp_path, 3, "src.fseries")
    for k in range(files):
        os.symlink(src, d / f"k{k:05d}.fseries")
    return str(d)


def with_volume_stand_in(call):
    """Runs call() with a stand-in for the outside volume module in sys.modules."""
    import sys
    import types

    stand_in = types.ModuleType("orv_hypvol_no_deps")
    stand_in.hyperbolic_volume_from_pd = lambda pd, verbose=False: float(len(pd))
    saved = sys.modules.get(stand_in.__name__)
    sys.modules[stand_in.__name__] = stand_in
    try:
        return call()
    finally:
        if saved is None:
            del sys.modules[stand_in.__name__]
        else:
            sys.modules[stand_in.__name__] = saved


def random_points(n, seed):
    return np.random.default_rng(seed).normal(size=(n, 3))


# --- The table --------------------------------------------------------------------------

class Row:
    """`name`: the public call as `function`, `Class` (its constructor) or `Class.method`.
    `make(tmp_path)` builds the input, before any timer starts, and returns the call. The
    call does nothing but call: Python work of its own (a copy, a conversion) would give a
    signal handler a place to run outside the module, and the check that handlers wait for
    the call would blame the module for it."""

    def __init__(self, name, make, label=None, self_timed=False, slow=False):
        self.name, self.make, self.self_timed = name, make, self_timed
        self.id = name if label is None else f"{name}[{label}]"
        self.marks = [pytest.mark.slow] if slow else []


S = np.linspace(0.0, 2 * np.pi, 50_000, endpoint=False)  # parameters of the Fourier rows

ROWS = [
    # ---- fields: Biot-Savart, polyline energies, grid kernels, potentials
    Row("biot_savart_velocity", lambda t: (
        lambda X=shared_rows(4_000_000): vc.biot_savart_velocity([0.3, 0.2, 0.1], X, X)),
        self_timed=True, slow=True),
    Row("biot_savart_velocity_grid", lambda t: (
        lambda c=trefoil(2000), g=random_points(500_000, 0): vc.biot_savart_velocity_grid(c, g))),
    Row("BiotSavart.compute_velocity", lambda t: (
        lambda c=points(2000), g=random_points(400_000, 0).tolist():
        vc.BiotSavart.compute_velocity(c, g))),
    Row("BiotSavart.compute_vorticity", lambda t: (
        lambda f=shared_rows(100**3): vc.BiotSavart.compute_vorticity(f, [100, 100, 100], 0.1)),
        self_timed=True),
    Row("BiotSavart.extract_interior", lambda t: (
        lambda f=shared_rows(100**3): vc.BiotSavart.extract_interior(f, [100, 100, 100], 1)),
        self_timed=True),
    Row("BiotSavart.compute_invariants", lambda t: (
        lambda v=shared_rows(3_000_000), r=[1.0] * 3_000_000:
        vc.BiotSavart.compute_invariants(v, v, r)), self_timed=True, slow=True),
    Row("calculate_neumann_self_energy", lambda t: (
        lambda p=trefoil(60_000): vc.calculate_neumann_self_energy(p, 0.01))),
    Row("calculate_core_repulsion", lambda t: (
        lambda p=trefoil(60_000): vc.calculate_core_repulsion(p, 0.01))),
    Row("calculate_writhe", lambda t: (lambda p=trefoil(60_000): vc.calculate_writhe(p, 0.01))),
    Row("calculate_curvature_penalty", lambda t: (
        lambda p=tiled(8_000_000): vc.calculate_curvature_penalty(p)), self_timed=True),
    Row("calculate_bs_cutoff_energy_scan", lambda t: (
        lambda X=trefoil(30_000), a=np.linspace(0.01, 2.0, 16):
        vc.calculate_bs_cutoff_energy_scan(X, np.roll(X, -1, axis=0) - X,
                                           np.full(len(X), 2 * np.pi / len(X)), a))),
    Row("calculate_bs_cutoff_energy", lambda t: (
        lambda X=trefoil(30_000):
        vc.calculate_bs_cutoff_energy(X, np.roll(X, -1, axis=0) - X,
                                      np.full(len(X), 2 * np.pi / len(X)), 0.01))),
    Row("biot_savart_wire_grid", lambda t: (
        lambda G=random_points(500_000, 1).T.copy(), w=trefoil(4000):
        vc.biot_savart_wire_grid(G[0], G[1], G[2], w))),
    Row("dipole_ring_field_grid", lambda t: (
        lambda G=random_points(300_000, 2).T.copy(), p=trefoil(3000):
        vc.dipole_ring_field_grid(G[0], G[1], G[2], p, np.ones_like(p)))),
    Row("biot_savart_vector_potential_grid", lambda t: (
        lambda w=trefoil(5000), g=random_points(200_000, 3):
        vc.biot_savart_vector_potential_grid(w, g))),
    Row("curl3d_central", lambda t: (
        lambda v=grid_field(200).reshape(200, 200, 200, 3): vc.curl3d_central(v, 0.1)),
        self_timed=True),
    Row("compute_pressure_field", lambda t: (
        lambda v=[1.5] * 4_000_000: vc.compute_pressure_field(v, 1.0, 0.0)), self_timed=True),
    Row("compute_bernoulli_pressure", lambda t: (
        lambda v=[1.5] * 4_000_000: vc.compute_bernoulli_pressure(v)), self_timed=True),
    Row("compute_velocity_magnitude", lambda t: (
        lambda v=shared_rows(3_500_000): vc.compute_velocity_magnitude(v)), self_timed=True),
    Row("compute_kinetic_energy", lambda t: (
        lambda v=shared_rows(6_000_000): vc.compute_kinetic_energy(v, 1.0)), self_timed=True,
        slow=True),
    Row("evolve_positions_euler", lambda t: (
        lambda v=shared_rows(4_000_000), p=tuple(shared_rows(4_000_000)):
        vc.evolve_positions_euler(p, v, 0.1)),
        self_timed=True, slow=True),
    Row("compute_helicity", lambda t: (
        lambda v=shared_rows(4_500_000): vc.compute_helicity(v, v, 0.1)), label="field",
        self_timed=True, slow=True),
    Row("compute_helicity", lambda t: (
        lambda v=shared_rows(4_500_000): vc.compute_helicity(v, v)), label="filament",
        self_timed=True, slow=True),
    Row("circulation_surface_integral", lambda t: (
        lambda v=shared_rows(4_500_000): vc.circulation_surface_integral(v, v)), self_timed=True,
        slow=True),
    Row("enstrophy", lambda t: (lambda v=[1.5] * 10_000_000: vc.enstrophy(v, v)), self_timed=True),
    Row("pressure_gradient", lambda t: (
        lambda p=[[float(k) for k in range(1000)]] * 1000: vc.pressure_gradient(p)),
        self_timed=True),
    Row("compute_vorticity", lambda t: (
        lambda u=[1.5] * 4_000_000: vc.compute_vorticity(u, u, 2000, 2000, 1.0, 1.0)),
        label="grid", self_timed=True),
    Row("compute_gravitational_potential_gradient", lambda t: (
        lambda P=random_points(20_000, 4).tolist():
        vc.compute_gravitational_potential_gradient(P, P, 0.5))),
    Row("compute_gravitational_potential_direct", lambda t: (
        lambda P=random_points(15_000, 4).tolist():
        vc.compute_gravitational_potential_direct(P, P, 0.5))),
    Row("compute_gravitational_potential", lambda t: (
        lambda P=random_points(20_000, 4).tolist(): vc.compute_gravitational_potential(P, P, 0.5))),
    Row("compute_time_dilation_map_sqrt", lambda t: (
        lambda T=shared_rows(3_500_000): vc.compute_time_dilation_map_sqrt(T)), self_timed=True),
    Row("compute_time_dilation_map_linear", lambda t: (
        lambda T=shared_rows(3_500_000): vc.compute_time_dilation_map_linear(T, 1e6)),
        self_timed=True),
    Row("compute_time_dilation_map", lambda t: (
        lambda T=shared_rows(3_500_000): vc.compute_time_dilation_map(T)), self_timed=True),
    Row("compute_frenet_frames", lambda t: (
        lambda X=shared_rows(400_000): vc.compute_frenet_frames(X)), self_timed=True),
    Row("compute_curvature_torsion", lambda t: (
        lambda T=shared_rows(2_000_000): vc.compute_curvature_torsion(T, T)), self_timed=True),
    Row("evolve_vortex_knot", lambda t: (
        lambda X=shared_rows(800_000): vc.evolve_vortex_knot(X, X, 0.1, 0.1)), self_timed=True),
    Row("rk4_integrate", lambda t: (
        lambda X=shared_rows(800_000): vc.rk4_integrate(X, X, 0.1, 0.1)), self_timed=True),
    Row("TimeEvolution", lambda t: (
        lambda X=shared_rows(4_500_000): vc.TimeEvolution(X, X, 1.0)), self_timed=True, slow=True),
    Row("TimeEvolution.evolve", lambda t: (lambda te=time_evolution(2000): te.evolve(1e-4, 200))),
    Row("TimeEvolution.get_positions", lambda t: (
        lambda te=time_evolution(800_000): te.get_positions()), self_timed=True),
    Row("TimeEvolution.get_tangents", lambda t: (
        lambda te=time_evolution(800_000): te.get_tangents()), self_timed=True),
    Row("compute_swirl_field", lambda t: (lambda: vc.compute_swirl_field(1200, 0.0)),
        self_timed=True),
    Row("ORVGravity.compute_beltrami_shear", lambda t: (
        lambda B=random_points(4_000_000, 5): vc.ORVGravity.compute_beltrami_shear(B, B)),
        self_timed=True),
    Row("ORVGravity.compute_gravity_dilation", lambda t: (
        lambda B=random_points(4_000_000, 5): vc.ORVGravity.compute_gravity_dilation(B, 1.0)),
        self_timed=True),
    Row("ORVGravity.compute_helicity_density", lambda t: (
        lambda B=random_points(4_000_000, 5): vc.ORVGravity.compute_helicity_density(B, B)),
        self_timed=True),
    Row("ORVGravity.compute_swirl_clock", lambda t: (
        lambda B=random_points(4_000_000, 5): vc.ORVGravity.compute_swirl_clock(B)),
        self_timed=True),
    Row("ORVGravity.compute_swirl_coulomb_potential", lambda t: (
        lambda r=np.linspace(0.0, 1.0, 5_000_000):
        vc.ORVGravity.compute_swirl_coulomb_potential(r, 1.0, 0.1)), self_timed=True),
    Row("ORVGravity.compute_swirl_coulomb_force", lambda t: (
        lambda r=np.linspace(0.0, 1.0, 5_000_000):
        vc.ORVGravity.compute_swirl_coulomb_force(r, 1.0, 0.1)), self_timed=True),
    Row("ORVGravity.compute_swirl_energy_density", lambda t: (
        lambda B=random_points(4_000_000, 5): vc.ORVGravity.compute_swirl_energy_density(B, 1.0)),
        self_timed=True),

    # ---- knots: readers, Fourier blocks, invariants
    Row("parse_fseries_multi", lambda t: (
        lambda p=many_rows_file(t): vc.parse_fseries_multi(p)), self_timed=True),
    Row("parse_fseries_from_string", lambda t: (
        lambda s=many_rows_text(): vc.parse_fseries_from_string(s)), self_timed=True),
    Row("fourier_knot.loadBlocks", lambda t: (
        lambda p=many_rows_file(t): vc.fourier_knot().loadBlocks(p)), self_timed=True),
    Row("canonicalize_fseries_file_inplace", lambda t: (
        lambda p=many_rows_file(t): vc.canonicalize_fseries_file_inplace(p)), self_timed=True),
    Row("parse_ideal_txt_multi", lambda t: (
        lambda p=ideal_file(t, 20_000): vc.parse_ideal_txt_multi(p)), self_timed=True),
    Row("parse_ideal_txt_from_string", lambda t: (
        lambda s=ideal_text(20_000): vc.parse_ideal_txt_from_string(s)), self_timed=True),
    Row("parse_ideal_ab_by_id_from_string", lambda t: (
        lambda s=ideal_text(40_000) + '<AB Id="last" L="1" D="1">\n</AB>\n':
        vc.parse_ideal_ab_by_id_from_string(s, "last")), self_timed=True),
    Row("index_of_ideal_id", lambda t: (
        lambda b=[vc.IdealABBlock()] * 1_000_000: vc.index_of_ideal_id(b, "absent")),
        self_timed=True),
    Row("index_of_largest_block", lambda t: (
        lambda b=[vc.FourierBlock()] * 1_200_000: vc.index_of_largest_block(b)), self_timed=True),
    Row("evaluate_fourier_block", lambda t: (
        lambda b=block(4000), s=S.tolist(): vc.evaluate_fourier_block(b, s))),
    Row("evaluate_with_derivatives", lambda t: (
        lambda b=block_of_zeros(4_000_000): vc.evaluate_with_derivatives(b, 0.5)),
        self_timed=True),
    Row("curvature_exact", lambda t: (
        lambda b=block(4000), s=S[:40_000].tolist(): vc.curvature_exact(b, s))),
    Row("length_exact", lambda t: (lambda b=block(1000): vc.length_exact(b, 150_000))),
    Row("bending_energy_exact", lambda t: (
        lambda b=block(1000): vc.bending_energy_exact(b, 150_000))),
    # The pass over the harmonics and the zeroed result before it do not look for the signal:
    # a fifth of T (two fifths under AddressSanitizer), so this row keeps less than the
    # tenfold margin of the others.
    Row("mode_energies", lambda t: (lambda b=block_of_zeros(4_000_000): vc.mode_energies(b)),
        self_timed=True),
    Row("min_self_distance_sampled", lambda t: (
        lambda p=two_clusters(45_000): vc.min_self_distance_sampled(p))),
    Row("min_self_distance_exactish", lambda t: (
        lambda b=alternating_block(20_000): vc.min_self_distance_exactish(b, 20_000))),
    Row("describe_fourier_block", lambda t: (
        lambda b=block(20): vc.describe_fourier_block(b, 45_000))),
    Row("fourier_knot_eval", lambda t: (
        lambda c=coefficients(4000).T.copy(): vc.fourier_knot_eval(*c, S))),
    Row("compute_writhe", lambda t: (lambda p=points(45_000): vc.compute_writhe(p))),
    Row("compute_linking_number", lambda t: (
        lambda a=points(30_000), b=(trefoil(30_000) + [5.0, 0.0, 0.0]).tolist():
        vc.compute_linking_number(a, b))),
    Row("compute_twist", lambda t: (
        lambda T=shared_rows(3_000_000): vc.compute_twist(T, T)), self_timed=True, slow=True),
    Row("compute_centerline_helicity", lambda t: (
        lambda p=points(45_000): vc.compute_centerline_helicity(p, p))),
    Row("detect_reconnection_candidates", lambda t: (
        lambda p=points(60_000): vc.detect_reconnection_candidates(p, 1e-9))),
    Row("evaluate_fourier_series", lambda t: (
        lambda r=coefficients(4000).tolist(), s=S.tolist(): vc.evaluate_fourier_series(r, s))),
    Row("writhe_gauss_curve", lambda t: (
        lambda p=points(30_000), T=tangents(30_000): vc.writhe_gauss_curve(p, T))),
    Row("estimate_crossing_number", lambda t: (
        lambda p=points(200): vc.estimate_crossing_number(p, 150_000))),
    Row("pd_from_curve", lambda t: (lambda p=points(200): vc.pd_from_curve(p, 150_000))),
    # The outside module is replaced by a stand-in that answers at once: what is timed is
    # the code's way in and the argument list built for the module.
    Row("hyperbolic_volume_from_pd", lambda t: (
        lambda pd=[[1, 2, 3, 4]] * 1_500_000: with_volume_stand_in(
            lambda: vc.hyperbolic_volume_from_pd(pd))), self_timed=True),
    Row("compute_biot_savart_velocity_grid", lambda t: (
        lambda c=trefoil(2000), g=random_points(500_000, 0):
        vc.compute_biot_savart_velocity_grid(c, g))),
    Row("compute_vorticity_grid", lambda t: (
        lambda v=grid_field(150): vc.compute_vorticity_grid(v, [150, 150, 150], 0.1)),
        self_timed=True),
    Row("extract_interior_field", lambda t: (
        lambda v=grid_field(150): vc.extract_interior_field(v, [150, 150, 150], 1)),
        self_timed=True),
    Row("compute_helicity_invariants", lambda t: (
        lambda v=grid_field(150), r=grid_field(150)[:, 0].copy():
        vc.compute_helicity_invariants(v, v, r)),
        self_timed=True),
    Row("compute_helicity_from_fourier_block", lambda t: (
        lambda b=block(3): vc.compute_helicity_from_fourier_block(b, 64, 0.1, 0, 4000))),
    Row("compute_curvature", lambda t: (lambda p=tiled(4_000_000): vc.compute_curvature(p)),
        self_timed=True),
    Row("evaluate_ideal_component", lambda t: (
        lambda c=ideal_component(4000): vc.evaluate_ideal_component(c, S))),
    Row("evaluate_ideal_ab_components", lambda t: (
        lambda ab=ideal_ab(4000): vc.evaluate_ideal_ab_components(ab, S))),
    Row("load_all_knots", lambda t: (
        lambda p=[fseries_file(t, 4000)]: vc.load_all_knots(p, 50_000))),
    Row("fourier_knot.reconstruct", lambda t: (
        lambda k=loaded_fourier_knot(t, 4000): k.reconstruct(50_000))),
    Row("VortexKnotSystem.initialize_trefoil_knot", lambda t: (
        lambda s=vc.VortexKnotSystem(): s.initialize_trefoil_knot(5_000_000)), self_timed=True),
    Row("VortexKnotSystem.initialize_figure8_knot", lambda t: (
        lambda s=vc.VortexKnotSystem(): s.initialize_figure8_knot(5_000_000)), self_timed=True),
    Row("VortexKnotSystem.get_positions", lambda t: (
        lambda s=knot_system(800_000): s.get_positions()), self_timed=True),
    Row("VortexKnotSystem.get_tangents", lambda t: (
        lambda s=knot_system(800_000): s.get_tangents()), self_timed=True),
    Row("VortexKnotSystem.initialize_knot_from_name", lambda t: (
        lambda s=vc.VortexKnotSystem(): s.initialize_knot_from_name("3_1", 3_000_000))),
    Row("VortexKnotSystem.evolve", lambda t: (lambda s=knot_system(60): s.evolve(1e-4, 200_000)),
        label="many-steps"),
    Row("VortexKnotSystem.evolve", lambda t: (lambda s=knot_system(20_000): s.evolve(1e-4, 2)),
        label="large-filament"),

    # ---- knot files
    Row("compute_helicity_from_fseries", lambda t: (
        lambda p=fseries_file(t, 3): vc.compute_helicity_from_fseries(p, 64, 0.1, 0, 4000))),
    Row("sample_curve_centered", lambda t: (
        lambda p=fseries_file(t, 4000): vc.sample_curve_centered(p, 50_000))),
    Row("compute_curve_metrics_from_fseries", lambda t: (
        lambda p=fseries_file(t, 20): vc.compute_curve_metrics_from_fseries(p, 80_000))),
    Row("curve_length_from_fseries", lambda t: (
        lambda p=fseries_file(t, 4000): vc.curve_length_from_fseries(p, 50_000))),
    Row("min_non_neighbor_distance_from_fseries", lambda t: (
        lambda p=fseries_file(t, 20): vc.min_non_neighbor_distance_from_fseries(p, 80_000, 3))),
    Row("reach_proxy_from_fseries", lambda t: (
        lambda p=fseries_file(t, 20): vc.reach_proxy_from_fseries(p, 80_000, 3))),
    Row("compute_filament_energy_from_fseries", lambda t: (
        lambda p=fseries_file(t, 20), q=energy_params(35_000):
        vc.compute_filament_energy_from_fseries(p, q))),
    Row("batch_helicity_from_dir", lambda t: (
        lambda d=helicity_dir(t, 8000): vc.batch_helicity_from_dir(d, 10, 0.5, 1, 100))),
    Row("compare_fseries_files", lambda t: (
        lambda p=fseries_file(t, 20): vc.compare_fseries_files(p, p, 60_000))),

    # ---- particles
    Row("ParticleEvaluator", lambda t: (lambda: vc.ParticleEvaluator("3:1:1", 4_000_000)),
        label="from-database", self_timed=True, slow=True),
    Row("ParticleEvaluator", lambda t: (
        lambda f=[shared_rows(4_500_000)]: vc.ParticleEvaluator(f)), label="from-points",
        self_timed=True),
    Row("ParticleEvaluator.get_filaments", lambda t: (
        lambda p=vc.ParticleEvaluator("3:1:1", 800_000): p.get_filaments()), self_timed=True),
    # 25000 points in a cube of side 0.1: every pair lies inside the repulsion window.
    Row("ParticleEvaluator.relax", lambda t: (
        lambda p=vc.ParticleEvaluator(
            [np.random.default_rng(7).uniform(0.0, 0.1, size=(25_000, 3)).tolist()]):
        p.relax(1, 0.01))),
    Row("ParticleEvaluator.compute_tail_energy_surrogate_J", lambda t: (
        lambda p=tail_particle(64): p.compute_tail_energy_surrogate_J())),
    Row("ParticleEvaluator.compute_tail_energy_J", lambda t: (
        lambda p=tail_particle(64): p.compute_tail_energy_J(True))),
    Row("ParticleEvaluator.get_mass_mev_ab_initio", lambda t: (
        lambda p=tail_particle(64): p.get_mass_mev_ab_initio(True))),
    Row("ParticleEvaluator.compute_relativistic_metrics", lambda t: (
        lambda p=vc.ParticleEvaluator([points(30_000)]): p.compute_relativistic_metrics())),
    Row("compute_orv_mass", lambda t: (lambda P=points(45_000): vc.compute_orv_mass(P, 2.0))),
    # Tolerances of zero: the solvers run their whole iteration budget.
    Row("GoldenNLSClosure.infer_geometric_ratio", lambda t: (
        lambda g=vc.GoldenNLSClosure(): g.infer_geometric_ratio(tolerance=0.0,
                                                                max_iter=150_000_000))),
    Row("GoldenNLSClosure.infer_geometric_ratio_safe", lambda t: (
        lambda g=vc.GoldenNLSClosure(): g.infer_geometric_ratio_safe(x_tol=0.0, f_tol=0.0,
                                                                     max_iter=25_000_000))),
]


# --- Calls with no row, and why ---------------------------------------------------------

NOT_IN_TABLE = {
    "a formula over a fixed number of numbers or 3-vectors": [
        "swirl_clock_rate", "vorticity_from_curvature", "vortex_pressure_drop",
        "vortex_transverse_pressure_diff", "swirl_energy", "kairos_energy_trigger",
        "potential_vorticity", "is_incompressible", "laplacian_phi", "grad_phi",
        "bernoulli_pressure_potential", "rossby_number", "ekman_number", "cylinder_mass",
        "cylinder_inertia", "torque", "dipole_field_at_point", "radiation_force",
        "van_der_pol_dx", "van_der_pol_dy", "potential_temperature", "entropy_from_theta",
        "entropy_from_pv", "enthalpy", "lamb_oseen_velocity", "lamb_oseen_vorticity",
        "hill_streamfunction", "hill_vorticity", "hill_circulation", "hill_velocity",
        "vorticity_z_2D", "local_circulation_density", "solid_body_rotation_vorticity",
        "couette_vorticity", "crocco_relation", "rotating_frame_rhs", "crocco_gradient",
        "baroclinic_term", "compute_vorticity_rhs", "ORVGravity.compute_G_swirl",
        "MagnusBernoulliIntegrator", "MagnusBernoulliIntegrator.compute_magnus_force",
        "MagnusBernoulliIntegrator.compute_swirl_coulomb_accel",
        "GoldenNLSClosure", "GoldenNLSClosure.calculate_loop_energy",
        "GoldenNLSClosure.calculate_loop_mass", "GoldenNLSClosure.calculate_screened_mass",
        "GoldenNLSClosure.geometric_ratio_residual", "GoldenNLSClosure.infer_effective_base",
        "GoldenNLSClosure.predicted_ratio_from_base", "GoldenNLSClosure.relative_error",
        "DensityRegime", "VortexKnotSystem",
    ],
    "an empty record, or a field read, stored or handed back as it is": [
        "TailApproxConfig", "RelativisticMetrics", "FourierBlock", "IdealABComponent",
        "IdealABBlock", "fourier_knot", "CanonicalizeResult", "HelicityResult",
        "FilamentEnergyParams", "FilamentEnergyResult", "format_ideal_ab_header",
        "ParticleEvaluator.set_tail_approx_config", "ParticleEvaluator.get_tail_approx_config",
        "GoldenNLSClosure.set_regime", "GoldenNLSClosure.get_active_density", "list_bindings",
    ],
    "works on the data built into the module, whatever the arguments": [
        "get_embedded_ideal_files", "load_embedded_ideal_text", "parse_embedded_ideal_txt",
        "parse_embedded_ideal_ab_by_id", "get_embedded_knot_files", "load_embedded_knot_block",
        "ZooEvaluator.evaluate_all_golden_nls", "ZooEvaluator.get_entry_mass",
        "ParticleEvaluator.print_canonical_derivation",
    ],
    # One pass over a float64 buffer read in place, over the object's own points, or over
    # its blocks (comparing their lengths, then copying the longest), at a few nanoseconds
    # a value: 200 MB is gone in a few hundredths of a second, too little to tell a call
    # that polls from one that does not. The copies into new arrays poll all the same.
    "too little work per byte to time within a test's memory": [
        "calculate_length", "ParticleEvaluator.get_dimless_ropelength",
        "ParticleEvaluator.get_physical_length_m", "ParticleEvaluator.compute_core_energy_J",
        "ParticleEvaluator.get_core_mass_mev_only", "LoadedKnot.get_points_array",
        "LoadedKnot.get_curvature_array", "fourier_knot.selectMaxHarmonics",
    ],
}


# --- Tests ------------------------------------------------------------------------------

def cpu_time(call):
    start = time.process_time()
    call()
    return time.process_time() - start


def interrupted_run(call, interrupt_after, delay, handler_at=None):
    """call() with a Ctrl-C due once it has used `delay` CPU seconds and, if `handler_at` is
    given, a SIGPROF handler due at that CPU time. Returns the probe and the CPU times at
    which the handler ran."""
    handled = []
    old = signal.signal(signal.SIGPROF, lambda signum, frame: handled.append(time.process_time()))
    try:
        if handler_at is not None:
            signal.setitimer(signal.ITIMER_PROF, handler_at)
        with interrupt_after(delay) as probe:
            call()
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, old)
    return probe, handled


@pytest.mark.parametrize("row", [pytest.param(r, id=r.id, marks=r.marks) for r in ROWS])
def test_ctrl_c_stops_the_call(row, tmp_path, interrupt_after):
    """The call gives up promptly on Ctrl-C, and the handler of another signal that came
    earlier in the call waits until the call has ended: Python code run in the middle of a
    loop could free or change what the loop reads."""
    call = row.make(tmp_path)
    delay, within = DELAY, WITHIN
    # No garbage collection, neither between the handler and the catch below, which would
    # widen the gap the last check measures, nor in the runs that time the call: collections
    # of the lists a call builds would make those runs, and so the delay, longer than the
    # run that is interrupted.
    gc.disable()
    try:
        if row.self_timed:
            # Best of three: the first runs may pay for fresh memory that later ones find
            # ready.
            run = min(cpu_time(call) for _ in range(3))
            early, _ = interrupted_run(call, interrupt_after, EARLY * run)
            latency, within = early.elapsed, SELF_WITHIN * run
            delay = run / 8
        probe, handled = interrupted_run(call, interrupt_after, delay, handler_at=delay / 2)
        if not row.self_timed:
            latency = probe.elapsed
    finally:
        gc.enable()
    assert latency is not None, "the call finished before the signal was due"
    assert latency < within, (
        f"{latency:.3f} s of CPU time after the signal (allowed {within:.3f} s)")
    assert probe.elapsed is not None, "the call finished before the signal was due"
    # Run at a poll, the handler would come about delay/2 before the call gave up; run when
    # the call has ended, it comes within microseconds of that. (Comparing it with the moment
    # the Ctrl-C was due would not do: the kernel checks CPU-time timers once a tick, so
    # either signal may come a few milliseconds late.)
    caught = probe.due + probe.elapsed
    assert len(handled) == 1
    assert caught - handled[0] < delay / 4, (
        f"the SIGPROF handler ran inside the call, {caught - handled[0]:.4f} s of CPU time "
        "before the call gave up")


def test_a_sigint_handler_of_the_program_runs_when_the_call_returns(tmp_path):
    """Only Python's own Ctrl-C handler stops a call early. A SIGINT handler that the
    program installed is Python code like any other: it runs once the call has returned,
    and the call completes."""
    row = next(r for r in ROWS if r.name == "compute_pressure_field")
    call = row.make(tmp_path)
    run = min(cpu_time(call) for _ in range(3))
    expected = call()
    handled = []
    timer = CpuTimer(signal.SIGINT)
    old = signal.signal(signal.SIGINT, lambda signum, frame: handled.append(time.process_time()))
    try:
        timer.start(run / 8)
        result = call()
        end = time.process_time()
    finally:
        timer.close()
        signal.signal(signal.SIGINT, old)
    assert result == expected
    assert len(handled) == 1
    # Run in the middle, the handler would have come about 7/8 of the run before the end.
    assert end - handled[0] < run / 4


def _public_callables():
    """Every public module function, constructor, method and static method, named as the
    table names them."""
    found = []
    for name, obj in vars(vb).items():
        if name.startswith("_"):
            continue
        if not isinstance(obj, type):
            if callable(obj):
                found.append(name)
            continue
        for member, raw in vars(obj).items():
            if isinstance(raw, property) or (member.startswith("_") and member != "__init__"):
                continue
            attr = getattr(obj, member)
            if isinstance(attr, obj) or not callable(attr):
                continue  # enumeration values
            if member == "__init__":
                # Classes without a constructor of their own show object's slot here.
                if (attr.__doc__ or "").startswith("__init__("):
                    found.append(name)
                continue
            found.append(f"{name}.{member}")
    return found


def test_every_public_call_is_listed():
    found = _public_callables()
    assert len(found) > 150  # the introspection itself works
    in_table = {r.name for r in ROWS}
    exempt = [n for names in NOT_IN_TABLE.values() for n in names]
    assert len(exempt) == len(set(exempt)), "a call is exempt twice"
    assert not in_table & set(exempt), "a call is both in the table and exempt"
    missing = [n for n in found if n not in in_table and n not in exempt]
    assert missing == [], "public calls with neither a row nor a reason"
    # and nothing listed is gone from the module
    assert sorted((in_table | set(exempt)) - set(found)) == []


STRAY_SIGNAL_TESTS = '''
def test_a_call_that_never_looks_and_fails_on_its_own(interrupt_after):
    # bytes.fromhex reads all the pairs in C without looking for signals, then raises
    # ValueError at "zz".
    text = "00" * 100_000_000 + "zz"
    with interrupt_after(0.01):
        bytes.fromhex(text)


def test_the_next_test_still_runs():
    pass
'''


def test_a_ctrl_c_that_arrives_after_its_call_fails_only_that_test(tmp_path):
    """A call that never looks for the signal and ends on an error of its own leaves the
    signal pending; it is raised at the next line of Python, outside the probe. That must
    fail the one test, not end the session."""
    import shutil
    import subprocess
    import sys

    here = os.path.dirname(os.path.abspath(__file__))
    for helper in ("conftest.py", "cpu_timer.py"):
        shutil.copy(os.path.join(here, helper), tmp_path / helper)
    (tmp_path / "test_stray.py").write_text(STRAY_SIGNAL_TESTS)
    out = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir",
         str(tmp_path), "-o", "pythonpath=.", str(tmp_path / "test_stray.py")],
        cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert "1 failed, 1 passed" in out.stdout, out.stdout[-2000:]
    assert "Interrupted" not in out.stdout
