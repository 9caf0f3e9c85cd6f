"""A float64 array at an address that is not a multiple of 8 is read as its values.

Reading such an array through a double pointer is undefined behaviour: the release build
happens to give the right numbers, and UndefinedBehaviorSanitizer stops the process. Every
array a call takes must therefore go through the one conversion that copies an unaligned
array (or be read element by element, as the list arguments are). Each row of the table
below builds valid arguments for one function, method, constructor or property setter; the
test swaps one float64 array among them at a time for an unaligned copy with the same values
and expects exactly the aligned call's result (the arrays it steps in place included) or the
same exception. The rows are checked against the signatures, so a new function that takes
an array cannot go without one, and the sanitizer leg then reads it unaligned.
"""
import math

import numpy as np
import pytest

import velmora_core as vc
from bound_signatures import (bound_callables, names_an_ndarray, names_float_sequence,
                              signatures)
from curves import ring, trefoil
from fourier_blocks import trefoil_block

vb = vc._bindings


def unaligned(a):
    """A C-ordered copy of the float64 array a that starts one byte past an aligned address."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    buf = np.zeros(a.nbytes + 16, dtype=np.uint8)
    start = 1 + (-buf.ctypes.data) % 16
    u = buf[start:start + a.nbytes].view(np.float64).reshape(a.shape)
    u[...] = a
    assert not u.flags.aligned
    return u


class Row:
    """`make()` returns fresh positional arguments for the call named `name` ("function",
    "Class.method" with the instance first, "Class.__init__" without it, "Class.field=" as
    (record, value)); `sig` is the overload aimed at, and `read` turns what the call returns
    into values to compare (a constructor's object into its state, say). A row with
    fails=True gives arguments the call refuses, so that the error is compared instead."""

    def __init__(self, name, make, sig=None, read=None, fails=False):
        self.name, self.make, self.sig, self.read, self.fails = name, make, sig, read, fails

    def call(self, args):
        cls, _, member = self.name.partition(".")
        if member == "__init__":
            result = getattr(vb, cls)(*args)
        elif member.endswith("="):
            result = setattr(args[0], member[:-1], args[1])
        elif member:
            result = getattr(getattr(vb, cls), member)(*args)
        else:
            result = getattr(vb, cls)(*args)
        return self.read(result) if self.read else result

    def positions(self):
        """Where the float64 arrays sit among the arguments: (i,) for argument i, (i, j) for
        item j of a list argument."""
        found = []
        for i, a in enumerate(self.make()):
            if is_float64_array(a):
                found.append((i,))
            elif isinstance(a, list):
                found += [(i, j) for j, b in enumerate(a) if is_float64_array(b)]
        return found


def is_float64_array(a):
    return isinstance(a, np.ndarray) and a.dtype == np.float64


# --- inputs ----------------------------------------------------------------------------

def rng(seed):
    return np.random.default_rng(seed)


def knot(n=24):
    return trefoil(n)


def tangents(p):
    t = np.roll(p, -1, axis=0) - p
    return t / np.linalg.norm(t, axis=1)[:, None]


def vectors(n, seed=0):
    return rng(seed).normal(size=(n, 3))


def vec3(seed=0):
    return rng(seed).normal(size=3)


def grid_field(n=4, seed=1):
    """An (n**3, 3) field on an n x n x n grid."""
    return rng(seed).normal(size=(n ** 3, 3))


def grid_axes(n=6):
    t = np.linspace(-1.3, 1.1, n)
    return t.copy(), 0.7 * t + 0.2, 0.3 - 0.5 * t


WIRE = np.array([[-0.5, -0.5, -0.4], [0.6, -0.4, 0.1], [0.2, 0.7, 0.5], [-0.5, -0.5, -0.4]])
S = np.linspace(0.0, 2.0 * np.pi, 13)


def ideal_component():
    c = vb.IdealABComponent()
    c.fourier = trefoil_block()
    return c


def ideal_ab():
    ab = vb.IdealABBlock()
    ab.components = [ideal_component()]
    return ab


def magnus():
    return vb.MagnusBernoulliIntegrator(7.0e-7, 1.09e6, 1.4e-15, 9.7e-9)


# --- the table -------------------------------------------------------------------------

def time_evolution_state(te):
    return te.get_positions(), te.get_tangents()


def fourier_result(r):
    return r.positions, r.tangents


ROWS = [
    # Biot-Savart, fields and the polyline energies
    Row("biot_savart_velocity_grid", lambda: (knot(), ring(7, 0.5), 1.3)),
    Row("biot_savart_vector_potential_grid", lambda: (knot(), ring(7, 0.5), 2.0)),
    Row("biot_savart_wire_grid", lambda: (*grid_axes(), WIRE.copy(), 1.5)),
    Row("dipole_ring_field_grid", lambda: (*grid_axes(), vectors(2, 3), vectors(2, 4))),
    Row("biot_savart_velocity", lambda: (vec3(5), knot(), tangents(knot()), 2.2)),
    Row("BiotSavart.compute_velocity", lambda: (knot(), ring(5, 0.4), 1.1)),
    Row("BiotSavart.compute_vorticity", lambda: (grid_field(), (4, 4, 4), 0.25)),
    Row("BiotSavart.extract_interior", lambda: (grid_field(), (4, 4, 4), 1)),
    Row("BiotSavart.compute_invariants",
        lambda: (vectors(8, 1), vectors(8, 2), np.linspace(0.0, 2.0, 8))),
    Row("curl3d_central", lambda: (rng(6).normal(size=(4, 3, 5, 3)), 0.1)),
    Row("calculate_length", lambda: (knot(),)),
    Row("calculate_writhe", lambda: (knot(), 0.01)),
    Row("calculate_neumann_self_energy", lambda: (knot(), 0.05)),
    Row("calculate_core_repulsion", lambda: (knot(), 0.3)),
    Row("calculate_curvature_penalty", lambda: (knot(),)),
    Row("calculate_bs_cutoff_energy",
        lambda: (knot(), tangents(knot()), np.full(24, 0.5), 0.1)),
    Row("calculate_bs_cutoff_energy_scan",
        lambda: (knot(), tangents(knot()), np.full(24, 0.5), np.array([0.05, 0.2, 0.6]))),
    Row("compute_curvature", lambda: (knot(), 1e-8)),
    # knot invariants and curves
    Row("pd_from_curve", lambda: (trefoil(60),)),
    Row("compute_biot_savart_velocity_grid", lambda: (knot(), ring(7, 0.5))),
    Row("compute_vorticity_grid", lambda: (grid_field(), (4, 4, 4), 0.25)),
    Row("extract_interior_field", lambda: (grid_field(), (4, 4, 4), 1)),
    Row("compute_helicity_invariants",
        lambda: (grid_field(), grid_field(seed=2), np.linspace(0.0, 2.0, 64))),
    Row("compute_writhe", lambda: (trefoil(30, closed=True),)),
    Row("compute_linking_number",
        lambda: (ring(20, closed=True), ring(20, center=(1.0, 0.0, 0.0), plane="xz",
                                             closed=True))),
    Row("compute_twist", lambda: (knot(), tangents(knot()))),
    Row("compute_centerline_helicity", lambda: (knot(), tangents(knot()))),
    Row("detect_reconnection_candidates", lambda: (knot(), 1.0)),
    Row("writhe_gauss_curve", lambda: (knot(), tangents(knot()))),
    Row("estimate_crossing_number", lambda: (knot(),)),
    Row("evaluate_fourier_series", lambda: (rng(7).normal(size=(4, 6)), S.copy()),
        read=fourier_result),
    Row("fourier_knot_eval", lambda: (*rng(8).normal(size=(6, 5)), S.copy())),
    Row("evaluate_fourier_block", lambda: (trefoil_block(), S.copy())),
    Row("curvature_exact", lambda: (trefoil_block(), S.copy())),
    Row("evaluate_ideal_component", lambda: (ideal_component(), S.copy())),
    Row("evaluate_ideal_ab_components", lambda: (ideal_ab(), S.copy())),
    Row("min_self_distance_sampled", lambda: (knot(),)),
    Row("compute_frenet_frames", lambda: (knot(),)),
    Row("compute_curvature_torsion", lambda: (knot(), tangents(knot()))),
    Row("compute_orv_mass", lambda: (ring(32, 1e-15), 2.0)),
    # dynamics
    Row("evolve_vortex_knot", lambda: (knot(), tangents(knot()), 0.1, 0.1)),
    Row("rk4_integrate", lambda: (knot(), tangents(knot()), 0.1, 0.1)),
    Row("TimeEvolution.__init__", lambda: (knot(), tangents(knot()), 0.5),
        read=time_evolution_state),
    Row("ParticleEvaluator.__init__", lambda: ([knot(), ring(9, 0.3)],), sig=2,
        read=lambda p: p.get_filaments()),
    Row("MagnusBernoulliIntegrator.compute_magnus_force",
        lambda: (magnus(), vec3(1), vec3(2), 0.7, vec3(3), vec3(4))),
    Row("MagnusBernoulliIntegrator.compute_swirl_coulomb_accel",
        lambda: (magnus(), vec3(1) * 1e-15, vec3(2) * 1e-15)),
    Row("compute_gravitational_potential", lambda: (knot(), vectors(24), 0.1)),
    Row("compute_gravitational_potential_direct", lambda: (knot(), vectors(24), 0.1)),
    Row("compute_gravitational_potential_gradient", lambda: (knot(), vectors(24), 0.1)),
    Row("compute_time_dilation_map", lambda: (1e5 * vectors(10), 1.0e6)),
    Row("compute_time_dilation_map_linear", lambda: (1e5 * vectors(10), 1.0e6)),
    Row("compute_time_dilation_map_sqrt", lambda: (1e5 * vectors(10), 1.0e6)),
    # fluid formulas
    Row("evolve_positions_euler", lambda: (knot(10), vectors(10), 0.5)),
    Row("compute_pressure_field", lambda: (np.linspace(0.0, 3.0, 9), 1.2, 101.0)),
    Row("compute_bernoulli_pressure", lambda: (np.linspace(0.0, 3.0, 9), 1.2, 101.0)),
    Row("compute_velocity_magnitude", lambda: (vectors(9),)),
    Row("compute_kinetic_energy", lambda: (vectors(9), 1.2)),
    Row("compute_vorticity", lambda: (rng(9).normal(size=(3, 3)),), sig=1),
    Row("compute_vorticity", lambda: (rng(9).normal(size=12), rng(10).normal(size=12),
                                      4, 3, 0.5, 0.25), sig=2),
    Row("compute_helicity", lambda: (vectors(9, 1), vectors(9, 2), 0.25), sig=1),
    Row("compute_helicity", lambda: (vectors(9, 1), vectors(9, 2)), sig=2),
    Row("circulation_surface_integral", lambda: (vectors(9, 1), vectors(9, 2))),
    Row("enstrophy", lambda: (np.linspace(0.0, 3.0, 9), np.linspace(1.0, 2.0, 9))),
    Row("pressure_gradient", lambda: (rng(11).normal(size=(4, 5)), 0.5, 0.25)),
    Row("is_incompressible", lambda: (vec3(1), vec3(2), vec3(3))),
    Row("grad_phi", lambda: (vec3(1),)),
    Row("dipole_field_at_point", lambda: (vec3(1), vec3(2))),
    Row("crocco_relation", lambda: (vec3(1), 1.3, vec3(2))),
    Row("crocco_gradient", lambda: (vec3(1), vec3(2), vec3(3), vec3(4), 1.3)),
    Row("rotating_frame_rhs", lambda: (vec3(1), vec3(2), vec3(3), vec3(4), vec3(5), 1.3)),
    Row("baroclinic_term", lambda: (vec3(1), vec3(2), 1.3)),
    Row("compute_vorticity_rhs",
        lambda: (vec3(1), rng(12).normal(size=(3, 3)), 0.2, vec3(3), vec3(4), 1.3)),
    # ORVGravity
    Row("ORVGravity.compute_beltrami_shear", lambda: (vectors(11, 4), vectors(11, 5))),
    Row("ORVGravity.compute_gravity_dilation", lambda: (40.0 * vectors(11, 4), 1000.0)),
    Row("ORVGravity.compute_helicity_density", lambda: (vectors(11, 4), vectors(11, 5))),
    Row("ORVGravity.compute_swirl_clock", lambda: (vectors(11, 4), 5.0)),
    Row("ORVGravity.compute_swirl_coulomb_potential",
        lambda: (np.linspace(0.0, 3.0, 12), 2.0, 0.5)),
    Row("ORVGravity.compute_swirl_coulomb_force", lambda: (np.linspace(0.0, 3.0, 12), 2.0, 0.5)),
    Row("ORVGravity.compute_swirl_energy_density", lambda: (vectors(11, 4), 1.2)),
    # float-list fields of the records
    *[Row(f"FourierBlock.{field}=", lambda: (vb.FourierBlock(), rng(13).normal(size=5)))
      for field in ("a_x", "b_x", "a_y", "b_y", "a_z", "b_z")],
    Row("IdealABComponent.A0=", lambda: (vb.IdealABComponent(), vec3(1))),
    Row("IdealABComponent.B0=", lambda: (vb.IdealABComponent(), vec3(2))),
    Row("RelativisticMetrics.time_dilation_map=",
        lambda: (vb.RelativisticMetrics(), np.linspace(0.5, 1.0, 7))),
    Row("fourier_knot.points=", lambda: (vb.fourier_knot(), knot())),
    # refused arguments: an unaligned array is refused with the same error
    Row("pd_from_curve", lambda: (knot()[:, :2].copy(),), fails=True),
    Row("compute_biot_savart_velocity_grid", lambda: (knot(), np.ones((3, 2))), fails=True),
    Row("biot_savart_velocity_grid", lambda: (knot()[:, :2].copy(), ring(7, 0.5)), fails=True),
    Row("calculate_bs_cutoff_energy",
        lambda: (knot(), tangents(knot()), np.full(23, 0.5), 0.1), fails=True),
    Row("dipole_ring_field_grid", lambda: (*grid_axes(), vectors(2, 3), vectors(3, 4)),
        fails=True),
    Row("compute_vorticity_grid", lambda: (grid_field(), (4, 4, 5), 0.25), fails=True),
]

# Parameters typed `object` that are not arrays.
NOT_ARRAYS = {("list_bindings", None, "pattern"),
              ("DensityRegime.__eq__", 2, "other"), ("DensityRegime.__ne__", 2, "other")}


# --- comparing ---------------------------------------------------------------------------

def state(x):
    """A bound record as the values of its properties; anything else as it is."""
    if type(x).__module__ == vb.__name__ and not isinstance(x, int):
        return {name: state(getattr(x, name)) for name, p in vars(type(x)).items()
                if isinstance(p, property)}
    if isinstance(x, (list, tuple)):
        return type(x)(state(v) for v in x)
    if isinstance(x, dict):
        return {k: state(v) for k, v in x.items()}
    return x


def assert_same(got, want, where="result"):
    assert type(got) is type(want), where
    if isinstance(want, np.ndarray):
        np.testing.assert_array_equal(got, want, strict=True, err_msg=where)
    elif isinstance(want, (list, tuple)):
        assert len(got) == len(want), where
        for i, (g, w) in enumerate(zip(got, want)):
            assert_same(g, w, f"{where}[{i}]")
    elif isinstance(want, dict):
        assert got.keys() == want.keys(), where
        for k in want:
            assert_same(got[k], want[k], f"{where}[{k!r}]")
    elif isinstance(want, float) and math.isnan(want):
        assert math.isnan(got), where
    else:
        assert got == want, where


def outcome(row, args):
    try:
        result = ("result", state(row.call(args)))
    except Exception as e:  # compared with the aligned call's error
        result = ("error", type(e), str(e))
    # What the call left in its arguments (arrays and records stepped in place).
    return result, state(list(args))


def swapped(args, position):
    args = list(args)
    if len(position) == 1:
        args[position[0]] = unaligned(args[position[0]])
    else:
        i, j = position
        args[i] = list(args[i])
        args[i][j] = unaligned(args[i][j])
    return args


CASES = [pytest.param(row, pos, id=f"{row.name}{'' if row.sig is None else f'#{row.sig}'}"
                      f"/{'.'.join(map(str, pos))}{'/refused' if row.fails else ''}")
         for row in ROWS for pos in row.positions()]


@pytest.mark.parametrize("row, position", CASES)
def test_an_unaligned_array_gives_the_aligned_result(row, position):
    want = outcome(row, row.make())
    args = swapped(row.make(), position)
    unaligned_arg = args[position[0]] if len(position) == 1 else args[position[0]][position[1]]
    assert not unaligned_arg.flags.aligned
    got = outcome(row, args)
    # A row that fails by mistake could hide what it should test.
    assert want[0][0] == ("error" if row.fails else "result"), want[0]
    assert_same(got, want)


def unaligned_in_bytearray(a):
    """The same, over a bytearray: an array that does not own its memory."""
    buf = bytearray(a.nbytes + 1)
    u = np.frombuffer(buf, dtype=np.float64, offset=1, count=a.size).reshape(a.shape)
    u[...] = a
    assert not u.flags.aligned
    return u


@pytest.mark.parametrize("make", [unaligned, unaligned_in_bytearray])
def test_an_array_stepped_in_place_is_written_unaligned(make):
    """The Euler step writes its result into the caller's unaligned array."""
    a = make(knot(10))
    vc.evolve_positions_euler(a, np.ones((10, 3)), 0.5)
    np.testing.assert_array_equal(a, knot(10) + 0.5)


# --- coverage ------------------------------------------------------------------------------

def array_parameters():
    """(callable, overload, parameter index, parameter name) of every parameter that takes a
    float64 array: typed as a NumPy array, as a float sequence, or as a plain object; indices
    as a row passes its arguments (a constructor's without self)."""
    found = set()
    for name, fn in bound_callables(setters=True):
        for sig, params in signatures(name, fn).items():
            if name.endswith(".__init__"):
                params = params[1:]
            for i, (param, annotation) in enumerate(params):
                if param == "self":
                    continue
                if (names_an_ndarray(annotation) or names_float_sequence(annotation)
                        or annotation == "object"):
                    found.add((name, sig, i, param))
    return found


def test_every_array_parameter_has_a_row():
    expected = {(n, s, i) for n, s, i, p in array_parameters() if (n, s, p) not in NOT_ARRAYS}
    assert len(expected) > 100  # the signatures were read
    covered = {(row.name, row.sig, pos[0]) for row in ROWS for pos in row.positions()}
    assert sorted(expected - covered, key=str) == [], "array parameters without a row"
    assert sorted(covered - expected, key=str) == [], "rows that name no array parameter"
    listed = {(n, s, p) for n, s, i, p in array_parameters()}
    assert NOT_ARRAYS <= listed, "an exemption names no parameter"
