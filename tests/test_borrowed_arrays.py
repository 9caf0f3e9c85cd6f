"""Arrays that a call reads in place keep the form they had when the call took them.

NumPy lets any holder of an array change its dtype and shape in place
(``a.dtype = np.float32`` turns N doubles into 2N floats over the same bytes), and Python code
can run in the middle of a call: a later argument's ``__float__``, ``__index__`` or
``__array__``, or an element of an object array that the call converts afterwards. Each row
of the table below runs such a hook on an earlier array argument and checks that the call
ends either with exactly the result of the untouched input or with the error that the input
as the hook left it deserves; under the sanitizers, no row may read outside a buffer.
"""
import re
import weakref

import numpy as np
import pytest

import velmora_core as vc
from bound_signatures import bound_callables, names_an_ndarray, signatures
from curves import ring, trefoil


def grow(a):
    """The same bytes as twice as many float32 values, shaped so that the array still
    passes the call's shape check: (N, 3) becomes (2N, 3), (n,) becomes (2n,)."""
    shape = a.shape
    a.dtype = np.float32
    a.shape = (2 * shape[0],) + shape[1:]


def widen(a):
    """The same bytes as float32 along the last axis: (N, 3) becomes (N, 6)."""
    a.dtype = np.float32


def shrink(a):
    """The same bytes as half as many complex values: (2n,) becomes (n,)."""
    a.dtype = np.complex128


class Hooks:
    """Hands out the actions of one call: none for the reference call, counted ones for
    the call under test (so a row whose hook never ran cannot pass)."""

    def __init__(self, active):
        self.active = active
        self.given = self.ran = 0

    def __call__(self, action):
        if not self.active:
            return None
        self.given += 1

        def run():
            self.ran += 1
            action()

        return run


class Late:
    """A float argument whose conversion first runs an action."""

    def __init__(self, value, action):
        self.value = value
        self.action = action

    def _run(self):
        action, self.action = self.action, None
        if action is not None:
            action()

    def __float__(self):
        self._run()
        return float(self.value)


class LateInt(Late):
    """An int argument whose conversion first runs an action."""

    __float__ = None

    def __index__(self):
        self._run()
        return int(self.value)


class LateArray(Late):
    """An array argument whose conversion (``__array__``) first runs an action."""

    __float__ = None

    def __array__(self, dtype=None, copy=None):
        self._run()
        return np.array(self.value, dtype=dtype)


class KeptArray:
    """Hands out, through ``__array__``, an array that it keeps."""

    def __init__(self, value):
        self.value = value

    def __array__(self, dtype=None, copy=None):
        return self.value


class WeakArray:
    """Hands out, through ``__array__``, a new array of which it keeps only a weak reference:
    the call then holds the one reference, and the hook still reaches it."""

    def __init__(self, value):
        self.value = value
        self.ref = None

    def __array__(self, dtype=None, copy=None):
        a = np.array(self.value, dtype=dtype)
        self.ref = weakref.ref(a)
        return a


def late_objects(values, action):
    """An object array of the values whose first element runs the action when converted."""
    values = np.asarray(values, dtype=float)
    out = np.empty(values.shape, dtype=object)
    flat = out.reshape(-1)
    for i, v in enumerate(values.reshape(-1)):
        flat[i] = Late(v, action if i == 0 else None)
    return out


def late_rows(points, action):
    """Points as a list of [x, y, z] lists whose first number runs the action."""
    rows = np.asarray(points).tolist()
    rows[0][0] = Late(rows[0][0], action)
    return rows


ROWS = {}
SHAPE_N3 = "pd_from_curve: expected array with shape (N,3)"


def row(name, error=None):
    """A table row: `case(hook)` builds fresh inputs and makes the call; `error` is the
    message of the ValueError expected once the hook has run (None: the untouched result)."""

    def register(case):
        ROWS[name] = (case, error)
        return case

    return register


def knot(n=40):
    return trefoil(n)


def tangents(p):
    t = np.roll(p, -1, axis=0) - p
    return t / np.linalg.norm(t, axis=1)[:, None]


def grid_axes(n=8):
    """X, Y, Z of n grid points off the curves used below."""
    t = np.linspace(-1.3, 1.1, n)
    return t.copy(), (0.7 * t + 0.2).copy(), (0.3 - 0.5 * t).copy()


# --- Biot-Savart and the polyline energies --------------------------------------------

@row("biot_savart_velocity_grid")
def _(hook):
    p, g = knot(), ring(12, 0.5)
    return vc.biot_savart_velocity_grid(p, LateArray(g, hook(lambda: grow(p))),
                                        Late(1.0, hook(lambda: grow(g))))


@row("calculate_neumann_self_energy")
def _(hook):
    p = KeptArray(knot())
    return vc.calculate_neumann_self_energy(p, Late(0.05, hook(lambda: grow(p.value))))


@row("calculate_core_repulsion")
def _(hook):
    p = WeakArray(knot())
    return vc.calculate_core_repulsion(p, Late(0.3, hook(lambda: grow(p.ref()))))


@row("calculate_writhe")
def _(hook):
    p = knot()
    return vc.calculate_writhe(p, Late(0.01, hook(lambda: grow(p))))


def cutoff_inputs():
    p = knot()
    ds = np.linalg.norm(np.roll(p, -1, axis=0) - p, axis=1)
    return p, tangents(p), ds


@row("calculate_bs_cutoff_energy_scan")
def _(hook):
    p, t, ds = cutoff_inputs()
    act = hook(lambda: (grow(p), grow(t), shrink(ds)))
    return vc.calculate_bs_cutoff_energy_scan(p, t, ds, LateArray([0.05, 0.2, 0.6], act))


@row("calculate_bs_cutoff_energy")
def _(hook):
    p, t, ds = cutoff_inputs()
    return vc.calculate_bs_cutoff_energy(p, t, ds, Late(0.1, hook(lambda: (grow(t), grow(ds)))))


# --- Grid fields of wires and dipoles ------------------------------------------------
# X, Y, Z and the sources are taken as given (they must be NumPy arrays); Y below is an
# object array whose first element runs the hook while the call converts it, after X.

WIRE = np.array([[-0.5, -0.5, -0.4], [0.6, -0.4, 0.1], [0.2, 0.7, 0.5], [-0.5, -0.5, -0.4]])
POS = np.array([[0.1, -0.2, 0.3], [-0.4, 0.5, -0.1]])
MOM = np.array([[0.0, 0.0, 1.0], [0.3, -0.2, 0.5]])


def wire_row(name, change, error=None):
    @row(name, error)
    def _(hook):
        X, Y, Z = grid_axes()
        W = WIRE.copy()
        Y = late_objects(Y, hook(lambda: change(X, Z, W)))
        return vc.biot_savart_wire_grid(X, Y, Z, W, 1.5)


def dipole_row(name, change, error=None):
    @row(name, error)
    def _(hook):
        X, Y, Z = grid_axes()
        P, M = POS.copy(), MOM.copy()
        Y = late_objects(Y, hook(lambda: change(X, Z, P, M)))
        return vc.dipole_ring_field_grid(X, Y, Z, P, M)


wire_row("biot_savart_wire_grid/X grown", lambda X, Z, W: grow(X))
wire_row("biot_savart_wire_grid/X shrunk", lambda X, Z, W: shrink(X))
wire_row("biot_savart_wire_grid/Z grown", lambda X, Z, W: grow(Z),
         "X, Y, Z must have identical shapes")
wire_row("biot_savart_wire_grid/wire widened", lambda X, Z, W: widen(W),
         "wire_points must have shape [N,3]")
dipole_row("dipole_ring_field_grid/X grown", lambda X, Z, P, M: grow(X))
dipole_row("dipole_ring_field_grid/X shrunk", lambda X, Z, P, M: shrink(X))
dipole_row("dipole_ring_field_grid/Z reshaped", lambda X, Z, P, M: setattr(Z, "shape", (4, 2)),
           "X, Y, Z must share the same number of dimensions")
dipole_row("dipole_ring_field_grid/positions widened", lambda X, Z, P, M: widen(P),
           "positions must have shape [N,3]")
dipole_row("dipole_ring_field_grid/moments grown", lambda X, Z, P, M: grow(M),
           "positions and moments must have the same number of rows")


@row("biot_savart_wire_grid/X grown before the body", "X, Y, Z must have identical shapes")
def _(hook):
    X, Y, Z = grid_axes()
    return vc.biot_savart_wire_grid(X, Y, Z, WIRE.copy(), Late(1.0, hook(lambda: grow(X))))


@row("biot_savart_vector_potential_grid")
def _(hook):
    p, g = knot(), ring(9, 0.4)
    return vc.biot_savart_vector_potential_grid(p, g, Late(2.0, hook(lambda: (grow(p), grow(g)))))


@row("curl3d_central")
def _(hook):
    vel = np.random.default_rng(1).normal(size=(4, 3, 5, 3))
    return vc.curl3d_central(vel, Late(0.1, hook(lambda: grow(vel))))


# --- Knot curves and invariants ------------------------------------------------------

@row("fourier_knot_eval")
def _(hook):
    cols = [c.copy() for c in np.random.default_rng(2).normal(size=(6, 5))]
    s = np.linspace(0.0, 2.0 * np.pi, 17)
    return vc.fourier_knot_eval(*cols, LateArray(s, hook(lambda: [grow(c) for c in cols])))


@row("compute_curvature")
def _(hook):
    p = knot()
    return vc.compute_curvature(p, Late(1e-8, hook(lambda: grow(p))))


# pd_from_curve and compute_biot_savart_velocity_grid take an array in their body, after
# every argument has been converted: an array changed by an argument is read as changed.
@row("pd_from_curve", SHAPE_N3)
def _(hook):
    p = trefoil(60)
    return vc.pd_from_curve(p, LateInt(40, hook(lambda: widen(p))))


@row("compute_biot_savart_velocity_grid/curve")
def _(hook):
    p, g = knot(), ring(7, 0.5)
    return vc.compute_biot_savart_velocity_grid(p, late_rows(g, hook(lambda: grow(p))))


@row("compute_biot_savart_velocity_grid/grid_points", SHAPE_N3)
def _(hook):
    p, g = knot(), ring(7, 0.5)
    return vc.compute_biot_savart_velocity_grid(late_rows(p, hook(lambda: widen(g))), g)


def grid_velocity(n=4):
    return np.random.default_rng(3).normal(size=(n ** 3, 3))


@row("compute_vorticity_grid")
def _(hook):
    v = grid_velocity()
    return vc.compute_vorticity_grid(v, [4, LateInt(4, hook(lambda: grow(v))), 4], 0.25)


@row("extract_interior_field")
def _(hook):
    f = grid_velocity()
    return vc.extract_interior_field(f, (4, 4, 4), LateInt(1, hook(lambda: grow(f))))


@row("compute_helicity_invariants")
def _(hook):
    v, w = grid_velocity(), grid_velocity()[::-1].copy()
    r = np.linspace(0.0, 2.0, len(v))
    return vc.compute_helicity_invariants(v, w, LateArray(r, hook(lambda: (grow(v), grow(w)))))


# --- ORVGravity ---------------------------------------------------------------------

def field(seed=4, n=11):
    return np.random.default_rng(seed).normal(size=(n, 3))


@row("ORVGravity.compute_beltrami_shear")
def _(hook):
    b, c = field(), field(5)
    return vc.ORVGravity.compute_beltrami_shear(b, LateArray(c, hook(lambda: grow(b))))


@row("ORVGravity.compute_gravity_dilation")
def _(hook):
    b = 40.0 * field()
    return vc.ORVGravity.compute_gravity_dilation(b, Late(1000.0, hook(lambda: grow(b))))


@row("ORVGravity.compute_helicity_density")
def _(hook):
    a, b = field(), field(5)
    return vc.ORVGravity.compute_helicity_density(a, LateArray(b, hook(lambda: grow(a))))


@row("ORVGravity.compute_swirl_clock")
def _(hook):
    v = field()
    return vc.ORVGravity.compute_swirl_clock(v, Late(5.0, hook(lambda: grow(v))))


@row("ORVGravity.compute_swirl_coulomb_potential")
def _(hook):
    r = np.linspace(0.0, 3.0, 12)
    return vc.ORVGravity.compute_swirl_coulomb_potential(r, Late(2.0, hook(lambda: grow(r))), 0.5)


@row("ORVGravity.compute_swirl_coulomb_force")
def _(hook):
    r = np.linspace(0.0, 3.0, 12)
    return vc.ORVGravity.compute_swirl_coulomb_force(r, 2.0, Late(0.5, hook(lambda: shrink(r))))


@row("ORVGravity.compute_swirl_energy_density")
def _(hook):
    v = field()
    return vc.ORVGravity.compute_swirl_energy_density(v, Late(1.2, hook(lambda: grow(v))))


# Functions whose only arrays come last, after every other argument: no Python code of the
# caller runs between taking them and reading them.
NOTHING_RUNS_LATER = {"calculate_length", "calculate_curvature_penalty",
                      "evaluate_ideal_component", "evaluate_ideal_ab_components"}


def assert_same(got, want):
    if isinstance(want, (list, tuple)) and want and isinstance(want[0], np.ndarray):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w, strict=True)
    else:
        np.testing.assert_array_equal(np.asarray(got), np.asarray(want), strict=True)


@pytest.mark.parametrize("name", sorted(ROWS))
def test_an_array_changed_later_in_the_call(name):
    case, error = ROWS[name]
    want = case(Hooks(False))
    hooks = Hooks(True)
    if error is None:
        got = case(hooks)
        assert_same(got, want)
    else:
        with pytest.raises(ValueError, match="^" + re.escape(error) + "$"):
            case(hooks)
    assert hooks.ran == hooks.given >= 1


def _takes_an_ndarray(name, fn):
    return any(names_an_ndarray(annotation)
               for params in signatures(name, fn).values() for _, annotation in params)


def test_the_table_covers_every_function_that_takes_an_array():
    """Every function whose signature names an array parameter has a row here or takes its
    arrays last; the two that take an array inside an `object` parameter have rows too."""
    found = {name for name, fn in bound_callables() if _takes_an_ndarray(name, fn)}
    covered = {name.split("/")[0] for name in ROWS}
    assert found | {"pd_from_curve", "compute_biot_savart_velocity_grid"} == (
        covered | NOTHING_RUNS_LATER)


# --- The calls of the report ---------------------------------------------------------

def test_writhe_of_points_retyped_by_rc():
    rng = np.random.default_rng(7)
    pts = rng.random((1000, 3))
    untouched = pts.copy()

    class Rc:
        def __float__(self):
            pts.dtype = np.float32
            pts.shape = (2000, 3)
            return 0.01

    got = vc.calculate_writhe(pts, Rc())
    assert np.isfinite(got)
    assert got == vc.calculate_writhe(untouched, 0.01)
    assert pts.dtype == np.float32 and pts.shape == (2000, 3)


def as_int64(a):
    """The same bytes as int64: (N, 3) stays (N, 3)."""
    a.dtype = np.int64


@pytest.mark.parametrize("change, error", [
    (grow, "velocity must hold at least as many vectors as positions"),
    (as_int64, None),
])
def test_euler_step_never_writes_into_a_retyped_array(change, error):
    """The positions are read after every argument's conversion and stepped in place only
    if they are still a float64 (N, 3) array of the rows that were stepped."""
    stepped = knot(10)
    vc.evolve_positions_euler(stepped, late_rows(np.ones((10, 3)), lambda: None), 0.5)
    np.testing.assert_array_equal(stepped, knot(10) + 0.5)

    p = knot(10)
    before = p.tobytes()
    velocity = late_rows(np.ones((10, 3)), lambda: change(p))
    if error is None:
        vc.evolve_positions_euler(p, velocity, 0.5)
    else:
        with pytest.raises(ValueError, match="^" + re.escape(error) + "$"):
            vc.evolve_positions_euler(p, velocity, 0.5)
    assert p.dtype != np.float64
    assert p.tobytes() == before


# --- Grid sizes ----------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(-4, -4, 4), (4, -4, -4), (-4, 4, -4), (-1, 4, 4), (4, 4, -16)])
@pytest.mark.parametrize("name, call", [
    ("compute_vorticity_grid", lambda f, s: vc.compute_vorticity_grid(f, s, 0.1)),
    ("extract_interior_field", lambda f, s: vc.extract_interior_field(f, s, 0)),
])
def test_a_negative_grid_size_is_refused(name, call, shape):
    f = grid_velocity()
    message = f"{name}: grid dimensions must be >= 0, got ({shape[0]}, {shape[1]}, {shape[2]})"
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        call(f, shape)


def test_a_zero_grid_size_is_still_an_empty_grid():
    f = grid_velocity()
    np.testing.assert_array_equal(vc.compute_vorticity_grid(f, (0, 4, 4), 0.1), np.zeros_like(f))
    assert vc.extract_interior_field(f, (4, 0, 4), 0).shape == (0, 3)


# --- list_bindings ------------------------------------------------------------------

def test_list_bindings_reads_a_private_copy_of_the_module_dir(monkeypatch):
    """A module __dir__ whose entries empty the list it returned while str() runs on them:
    every entry is still classified, and the list the user kept is left empty."""
    mod = vc._bindings

    class Name:
        def __init__(self, text):
            self.text = text

        def __str__(self):
            entries.clear()
            return self.text

    entries = [Name(n) for n in ("calculate_writhe", "FourierBlock", "curl3d_central",
                                 "_private", "fourier_knot_eval")]
    monkeypatch.setattr(mod, "__all__", getattr(mod, "__all__", []), raising=False)
    monkeypatch.setattr(mod, "__dir__", lambda: entries, raising=False)
    got = vc.list_bindings()
    assert entries == []
    assert got["functions"] == ["calculate_writhe", "curl3d_central", "fourier_knot_eval"]
    assert got["classes"] == ["FourierBlock"]
    assert got["counts"] == {"functions": 3, "classes": 1, "attributes": 0}
