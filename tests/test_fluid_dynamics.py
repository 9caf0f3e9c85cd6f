"""Fluid-dynamics formulas: closed forms, list operations, the pressure gradient and the
first variants of the overloaded compute_vorticity / compute_helicity."""
import math

import numpy as np
import pytest

import velmora_core as vc

PI = 3.141592653589793


# --- scalar formulas against the same expression evaluated in Python doubles ----------

SCALAR_CASES = [
    ("swirl_clock_rate", (3.7, -1.25), lambda a, b: (a - b) * 0.5),
    ("vorticity_from_curvature", (12.5, 0.3), lambda V, R: V / R),
    ("vortex_pressure_drop", (7e-07, 1093845.63), lambda rho, c: ((rho * 0.5) * c) * c),
    ("vortex_transverse_pressure_diff", (1.2, 33.3), lambda rho, c: ((rho * 0.25) * c) * c),
    ("swirl_energy", (1.2, 7.1), lambda rho, w: ((rho * 0.5) * w) * w),
    ("potential_vorticity", (1e-4, 3e-5, 4000.0), lambda fa, z, h: (fa + z) / h),
    ("laplacian_phi", (0.1, 0.2, 0.3), lambda a, b, c: (a + b) + c),
    ("bernoulli_pressure_potential", (9.0, 2.5), lambda v2, V: v2 * 0.5 - V),
    ("rossby_number", (0.1, 7.2921e-5, 1.0e6), lambda U, w, d: U / ((w + w) * d)),
    ("ekman_number", (1e-6, 7.2921e-5, 4000.0), lambda nu, w, H: nu / ((w * H) * H)),
    ("cylinder_mass", (7850.0, 0.1, 1.0), lambda rho, R, H: (((rho * PI) * R) * R) * H),
    ("cylinder_inertia", (246.6, 0.1), lambda m, R: ((m * 0.5) * R) * R),
    ("torque", (1.5, -2.25), lambda i, a: i * a),
]


@pytest.mark.parametrize("name,args,ref", SCALAR_CASES, ids=[c[0] for c in SCALAR_CASES])
def test_scalar_formula_matches_expression(name, args, ref):
    assert getattr(vc, name)(*args) == ref(*args)


@pytest.mark.parametrize(
    "name,kwargs",
    [
        ("swirl_clock_rate", dict(dv_dx=1, du_dy=2)),
        ("vorticity_from_curvature", dict(V=1, R=2)),
        ("vortex_pressure_drop", dict(rho=1, c=2)),
        ("vortex_transverse_pressure_diff", dict(rho=1, c=2)),
        ("swirl_energy", dict(rho=1, omega=2)),
        ("kairos_energy_trigger", dict(rho=1, omega=2, Ce=3)),
        ("potential_vorticity", dict(fa=1, zeta_r=2, h=3)),
        ("laplacian_phi", dict(d2phidx2=1, d2phidy2=2, d2phidz2=3)),
        ("bernoulli_pressure_potential", dict(velocity_squared=1, V=2)),
        ("rossby_number", dict(U=1, omega=2, d=3)),
        ("ekman_number", dict(nu=1, omega=2, H=3)),
        ("cylinder_mass", dict(rho=1, R=2, H=3)),
        ("cylinder_inertia", dict(mass=1, R=2)),
        ("torque", dict(inertia=1, alpha=2)),
    ],
)
def test_scalar_formula_keywords_and_ints(name, kwargs):
    # ints are accepted as doubles, and the stored argument names work as keywords
    f = getattr(vc, name)
    assert f(**kwargs) == f(*[float(v) for v in kwargs.values()])


def test_textbook_rossby_number_ocean_mesoscale():
    # U = 0.1 m/s over 1000 km at Earth's rotation rate: Ro = U / (f L) with f = 2 Omega
    ro = vc.rossby_number(0.1, 7.2921e-5, 1.0e6)
    assert ro == pytest.approx(6.857e-4, rel=1e-3)


def test_textbook_cylinder_mass_inertia_and_torque():
    # steel rod, R = 0.1 m, H = 1 m: m = rho pi R^2 H = 246.6 kg, I = m R^2 / 2
    m = vc.cylinder_mass(7850.0, 0.1, 1.0)
    assert m == pytest.approx(246.615, abs=1e-3)
    inertia = vc.cylinder_inertia(m, 0.1)
    assert inertia == pytest.approx(1.23308, rel=1e-5)
    assert vc.torque(inertia, 2.0) == pytest.approx(2.46615, rel=1e-5)


def test_textbook_vortex_pressure_drop():
    # dynamic pressure 1/2 rho c^2 of air (1.225 kg/m^3) at 10 m/s is 61.25 Pa
    assert vc.vortex_pressure_drop(1.225, 10.0) == pytest.approx(61.25, rel=1e-14)
    assert vc.vortex_transverse_pressure_diff(1.225, 10.0) == pytest.approx(30.625, rel=1e-14)


@pytest.mark.parametrize(
    "omega,Ce,expected",
    [(2.0, 2.0, False), (2.0000001, 2.0, True), (1.0, 2.0, False), (-3.0, 2.0, True),
     (math.nan, 1.0, False), (1.0, math.nan, False)],
)
def test_kairos_energy_trigger_is_strict(omega, Ce, expected):
    assert vc.kairos_energy_trigger(1.3, omega, Ce) is expected


@pytest.mark.parametrize(
    "dudx,dvdy,dwdz,expected",
    [
        ([1, 9, 9], [9, -1, 9], [9, 9, 0], True),  # only the diagonal counts
        ([1e-8, 0, 0], [0, 0, 0], [0, 0, 0], False),  # exactly the tolerance is not below it
        ([0.9e-8, 5, 5], [5, 0, 5], [5, 5, 0], True),
        ([0.5, 0, 0], [0, 0.5, 0], [0, 0, 0], False),
        ([math.nan, 0, 0], [0, 0, 0], [0, 0, 0], False),
    ],
)
def test_is_incompressible(dudx, dvdy, dwdz, expected):
    assert vc.is_incompressible(dudx, dvdy, dwdz) is expected


def test_is_incompressible_textbook_rotation_field():
    # v = Omega x r is divergence free: its gradient is antisymmetric
    wx, wy, wz = 0.3, -1.1, 2.0
    g = [[0, -wz, wy], [wz, 0, -wx], [-wy, wx, 0]]
    assert vc.is_incompressible(*g) is True


# --- compute_vorticity (gradient-tensor variant) ----------------------------------------

def test_compute_vorticity_du_dy():
    assert vc.compute_vorticity([[0, 1, 0], [0, 0, 0], [0, 0, 0]]) == [0.0, 0.0, -1.0]


def test_compute_vorticity_random_tensor_against_numpy():
    rng = np.random.default_rng(4)
    g = rng.normal(size=(3, 3))
    expected = [g[2, 1] - g[1, 2], g[0, 2] - g[2, 0], g[1, 0] - g[0, 1]]
    assert vc.compute_vorticity(g.tolist()) == expected


def test_compute_vorticity_textbook_solid_body_rotation():
    # v = Omega x r has curl 2 Omega
    omega = np.array([0.3, -1.1, 2.0])
    wx, wy, wz = omega
    g = [[0.0, -wz, wy], [wz, 0.0, -wx], [-wy, wx, 0.0]]
    np.testing.assert_allclose(vc.compute_vorticity(g), 2 * omega, rtol=0, atol=1e-15)


def test_compute_vorticity_dispatches_by_arguments():
    # one 3x3 tensor -> gradient variant; six grid arguments -> 2-D grid variant
    assert len(vc.compute_vorticity([[0, 0, 0], [0, 0, 0], [0, 0, 0]])) == 3
    assert vc.compute_vorticity([0.0] * 9, [0.0] * 9, 3, 3, 1.0, 1.0) == [0.0] * 9
    with pytest.raises(TypeError):
        vc.compute_vorticity([[0, 0], [0, 0]])
    with pytest.raises(TypeError):
        vc.compute_vorticity("abc", 1)


def test_compute_vorticity_doc_lists_both_variants():
    doc = vc.compute_vorticity.__doc__
    assert "Compute vorticity vector \u03c9 = \u2207 \u00d7 v from the velocity gradient tensor." in doc
    assert "Vorticity tools for 2D flows" in doc
    assert doc.index("grad") < doc.index("Vorticity tools for 2D flows")


# --- list operations --------------------------------------------------------------------

@pytest.fixture
def fields():
    rng = np.random.default_rng(11)
    v = rng.normal(size=(17, 3))
    w = rng.normal(size=(17, 3))
    return v, w


def _loop_sum(terms):
    s = 0.0
    for t in terms:
        s += t
    return s


def test_compute_helicity_against_numpy(fields):
    v, w = fields
    ref = 0.25 * _loop_sum((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2] for a, b in zip(v, w))
    got = vc.compute_helicity(v.tolist(), w.tolist(), 0.25)
    assert got == ref
    assert got == pytest.approx(0.25 * np.sum(v * w), rel=1e-12)


def test_compute_helicity_keywords(fields):
    v, w = fields
    assert vc.compute_helicity(velocity=v.tolist(), vorticity=w.tolist(), dV=2.0) == \
        vc.compute_helicity(v.tolist(), w.tolist(), 2.0)


def test_compute_helicity_dispatches_by_arguments():
    v = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    w = [[0.1, 0.0, 0.0], [0.0, 3.0, 0.0]]
    # three arguments: the volume-weighted sum of the fluid-dynamics variant
    assert vc.compute_helicity(v, w, 2.0) == 2.0 * (0.1 + 3.0)
    assert vc.compute_helicity(v, w, dV=2.0) == 2.0 * (0.1 + 3.0)
    # two arguments: the discrete (mean, single precision) variant of the filament helicity
    two = vc.compute_helicity(v, w)
    assert two == float(np.float32((np.float32(0.1) + np.float32(3.0)) / np.float32(2.0)))
    for bad in [(1.0,), (v, w, 1.0, 4.0), ("ab", "cd", 1.0), (v, w, "x")]:
        with pytest.raises(TypeError):
            vc.compute_helicity(*bad)
    doc = vc.compute_helicity.__doc__
    assert doc.index("Compute helicity \u2211") < doc.index("Compute helicity H = \u222b")


def test_circulation_surface_integral_against_numpy(fields):
    w, dA = fields
    ref = _loop_sum((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2] for a, b in zip(w, dA))
    got = vc.circulation_surface_integral(w.tolist(), dA.tolist())
    assert got == ref
    assert got == pytest.approx(np.einsum("ij,ij->", w, dA), rel=1e-12)


def test_textbook_circulation_of_solid_body_rotation_disc():
    # Stokes: circulation round a disc of radius R in rotation Omega is 2 Omega * pi R^2
    omega, R, n = 1.5, 0.4, 200
    area = PI * R * R / n
    got = vc.circulation_surface_integral([[0, 0, 2 * omega]] * n, [[0, 0, area]] * n)
    assert got == pytest.approx(2 * omega * PI * R * R, rel=1e-12)


def test_enstrophy_against_numpy():
    rng = np.random.default_rng(5)
    w2 = rng.random(23)
    ds = rng.random(23)
    got = vc.enstrophy(w2.tolist(), ds.tolist())
    assert got == _loop_sum(a * b for a, b in zip(w2, ds))
    assert got == pytest.approx(np.dot(w2, ds), rel=1e-12)


def test_kinetic_energy_against_numpy(fields):
    v, _ = fields
    got = vc.compute_kinetic_energy(v.tolist(), 1.2)
    assert got == (1.2 * 0.5) * _loop_sum((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2] for a in v)
    assert got == pytest.approx(0.6 * np.sum(v * v), rel=1e-12)


def test_velocity_magnitude_against_numpy(fields):
    v, _ = fields
    got = vc.compute_velocity_magnitude(v.tolist())
    np.testing.assert_allclose(got, np.linalg.norm(v, axis=1), rtol=1e-15)
    assert vc.compute_velocity_magnitude([[3, 4, 12]]) == [13.0]


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.compute_helicity([], [], 2.0),
        lambda: vc.enstrophy([], []),
        lambda: vc.circulation_surface_integral([], []),
        lambda: vc.compute_kinetic_energy([], 3.0),
    ],
)
def test_empty_sums_are_zero(call):
    r = call()
    assert r == 0.0 and isinstance(r, float)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: vc.compute_helicity([[1, 2, 3]] * 3, [[1, 2, 3]] * 2, 1.0), "vorticity"),
        (lambda: vc.circulation_surface_integral([[1, 2, 3]] * 2, [[1, 1, 1]]), "dA_field"),
        (lambda: vc.enstrophy([1.0, 2.0, 3.0], [1.0]), "ds_area"),
        (lambda: vc.enstrophy([1.0], []), "ds_area"),
        (lambda: vc.evolve_positions_euler([[0, 0, 0]] * 4, [[1, 1, 1]] * 3, 0.1), "velocity"),
    ],
)
def test_short_second_list_is_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_longer_second_list_extra_entries_ignored():
    assert vc.compute_helicity([[1, 2, 3]], [[1, 1, 1], [100, 100, 100]], 2.0) == 12.0
    assert vc.circulation_surface_integral([[1, 0, 0]], [[2, 0, 0], [9, 9, 9]]) == 2.0
    assert vc.enstrophy([2.0], [3.0, 100.0]) == 6.0


@pytest.mark.parametrize(
    "name,bad",
    [
        ("compute_velocity_magnitude", ([[1, 2]],)),
        ("compute_kinetic_energy", ([[1, 2, 3, 4]], 1.0)),
        ("enstrophy", ("ab", [1.0])),
        ("grad_phi", ([1, 2],)),
        ("is_incompressible", ([1, 2, 3], [1, 2, 3])),
        ("swirl_energy", ("x", 1.0)),
    ],
)
def test_wrong_argument_types_raise_type_error(name, bad):
    with pytest.raises(TypeError):
        getattr(vc, name)(*bad)


# --- Bernoulli pressure ------------------------------------------------------------------

def test_bernoulli_pressure_both_names():
    assert vc.compute_pressure_field([2.0], 1.0, 10.0) == [8.0]
    assert vc.compute_bernoulli_pressure([2.0], 1.0, 10.0) == [8.0]
    assert vc.compute_bernoulli_pressure([2.0]) == [-1.4e-06]
    assert vc.compute_pressure_field([], 1.0, 10.0) == []


def test_bernoulli_pressure_against_numpy():
    v = np.linspace(0.0, 30.0, 13)
    ref = [101325.0 - ((0.5 * 1.225) * x) * x for x in v]
    assert vc.compute_pressure_field(v.tolist(), 1.225, 101325.0) == ref
    assert vc.compute_bernoulli_pressure(velocity_magnitude=v.tolist(), rho=1.225, p_inf=101325.0) == ref
    np.testing.assert_allclose(ref, 101325.0 - 0.5 * 1.225 * v ** 2, rtol=1e-15)


def test_textbook_bernoulli_water_jet():
    # water at 3 m/s from a reservoir at atmospheric pressure: P = 101325 - 1000*9/2 Pa
    assert vc.compute_bernoulli_pressure([0.0, 3.0], 1000.0, 101325.0) == [101325.0, 96825.0]


# --- pressure gradient -----------------------------------------------------------------

def test_pressure_gradient_example():
    g = vc.pressure_gradient([[0, 1, 4], [2, 3, 6], [8, 9, 12]])
    assert g == [
        [[-2.0, -1.0, 0.0], [-2.0, -2.0, 0.0], [-2.0, -3.0, 0.0]],
        [[-4.0, -1.0, 0.0], [-4.0, -2.0, 0.0], [-4.0, -3.0, 0.0]],
        [[-6.0, -1.0, 0.0], [-6.0, -2.0, 0.0], [-6.0, -3.0, 0.0]],
    ]


@pytest.mark.parametrize("shape,dx,dy", [((5, 7), 0.5, 2.0), ((2, 4), 1.0, 0.25), ((6, 2), 3.0, 1.5)])
def test_pressure_gradient_against_numpy_gradient(shape, dx, dy):
    rng = np.random.default_rng(sum(shape))
    P = rng.normal(size=shape)
    got = np.array(vc.pressure_gradient(P.tolist(), dx, dy))
    gx, gy = np.gradient(P, dx, dy, edge_order=1)
    assert got.shape == shape + (3,)
    np.testing.assert_allclose(got[..., 0], -gx, rtol=1e-14, atol=1e-14)
    np.testing.assert_allclose(got[..., 1], -gy, rtol=1e-14, atol=1e-14)
    assert np.all(got[..., 2] == 0.0)


def test_pressure_gradient_textbook_hydrostatic():
    # linear pressure P = p0 - rho g x: the force per volume -grad P is rho g everywhere
    rho_g = 1000.0 * 9.81
    P = [[101325.0 - rho_g * (0.1 * i) for _ in range(4)] for i in range(5)]
    g = np.array(vc.pressure_gradient(P, dx=0.1, dy=0.1))
    np.testing.assert_allclose(g[..., 0], rho_g, rtol=1e-9)
    assert np.all(g[..., 1] == 0.0)


@pytest.mark.parametrize(
    "P,expected",
    [
        ([[1.0, 5.0, 2.0]], [[[0.0, 0.0, 0.0]] * 3]),
        ([[1.0], [5.0], [2.0]], [[[0.0, 0.0, 0.0]]] * 3),
        ([], []),
        ([[], []], [[], []]),
    ],
)
def test_pressure_gradient_degenerate_grids(P, expected):
    assert vc.pressure_gradient(P) == expected


def test_pressure_gradient_longer_rows_are_truncated():
    g = vc.pressure_gradient([[0, 1], [2, 3, 99]])
    assert g == [[[-2.0, -1.0, 0.0], [-2.0, -1.0, 0.0]], [[-2.0, -1.0, 0.0], [-2.0, -1.0, 0.0]]]


@pytest.mark.parametrize("P", [[[0, 1, 2], [3, 4]], [[0, 1, 2], [3, 4, 5], []], [[7.0], []]])
def test_pressure_gradient_short_row_is_refused(P):
    with pytest.raises(ValueError, match="row"):
        vc.pressure_gradient(P)


# --- Euler step ----------------------------------------------------------------------

def test_evolve_positions_euler_updates_list():
    pos = [[0, 0, 0], [1.0, 1.0, 1.0]]
    assert vc.evolve_positions_euler(pos, [[1, 2, 3], [-1, 0, 4]], 0.5) is None
    assert pos == [[0.5, 1.0, 1.5], [0.5, 1.0, 3.0]]


def test_evolve_positions_euler_against_numpy_array_in_place():
    rng = np.random.default_rng(2)
    pos = rng.normal(size=(9, 3))
    vel = rng.normal(size=(9, 3))
    expected = vel * 0.01 + pos
    vc.evolve_positions_euler(pos, vel, 0.01)
    np.testing.assert_array_equal(pos, expected)


def test_evolve_positions_euler_immutable_input_left_alone():
    pos = ((0.0, 0.0, 0.0),)
    assert vc.evolve_positions_euler(pos, [[1, 1, 1]], 1.0) is None
    assert pos == ((0.0, 0.0, 0.0),)
    ints = np.zeros((1, 3), dtype=np.int64)
    vc.evolve_positions_euler(ints, [[1, 1, 1]], 1.0)
    assert ints.tolist() == [[0, 0, 0]]


class Coordinate:
    """A coordinate that only its row keeps alive; releasing the row runs `on_release`."""

    def __init__(self, value, on_release):
        self.value, self.on_release = value, on_release

    def __float__(self):
        return self.value

    def __del__(self):
        self.on_release()


EXTRA_ROW = [7.0, 7.0, 7.0]


# What the finalizer does to the list -> the list it leaves, from the stepped rows s0, s1, s2.
@pytest.mark.parametrize("change, expected", [
    (lambda lst: lst.insert(0, EXTRA_ROW), lambda s: [EXTRA_ROW, *s]),
    (lambda lst: lst.append(EXTRA_ROW), lambda s: [*s, EXTRA_ROW]),
    (lambda lst: lst.__delitem__(0), lambda s: s[1:]),
    (lambda lst: lst.__setitem__(2, EXTRA_ROW), lambda s: [s[0], s[1], EXTRA_ROW]),
], ids=["insert in front", "append", "delete the first row", "overwrite the last row"])
def test_evolve_positions_euler_finalizer_of_a_released_row_sees_the_whole_step(change, expected):
    # The finalizer runs when the first old row is released. Every stepped row must already
    # be in the list then: its change applies to the whole step, and no stepped row is lost.
    seen = []

    def on_release():
        seen.append(list(pos))
        change(pos)

    pos = [[Coordinate(1.0, on_release), 2.0, 3.0], [4.0, 5.0, 6.0], [-1.0, 0.5, 8.0]]
    vel = [[1.0, 2.0, -2.0], [0.25, 0.0, 4.0], [2.0, -1.0, 1.0]]
    stepped = [[p + v * 0.5 for p, v in zip(float_row, v_row)]
               for float_row, v_row in zip([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [-1.0, 0.5, 8.0]],
                                           vel)]
    assert stepped == [[1.5, 3.0, 2.0], [4.125, 5.0, 8.0], [0.0, 0.0, 8.5]]
    vc.evolve_positions_euler(pos, vel, 0.5)
    assert seen == [stepped]
    assert pos == expected(stepped)


def in_byte_order(a, order):
    """`a` as a float64 array of the given byte order ('<', '>'), same values and layout."""
    return a.astype(np.dtype(np.float64).newbyteorder(order))


def unaligned_like(a):
    """A copy of `a` whose doubles start one byte past an aligned address."""
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(a.dtype).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


FOREIGN = ">" if np.little_endian else "<"
NATIVE = "<" if np.little_endian else ">"


# How the caller's float64 (N, 3) array is laid out -> an array of that layout.
@pytest.mark.parametrize("layout", [
    lambda a: in_byte_order(a, FOREIGN),
    lambda a: np.asfortranarray(in_byte_order(a, FOREIGN)),
    lambda a: unaligned_like(in_byte_order(a, FOREIGN)),
    lambda a: np.repeat(in_byte_order(a, FOREIGN), 2, axis=0)[::2],
    lambda a: in_byte_order(a, NATIVE),
], ids=["swapped", "swapped, Fortran order", "swapped, unaligned", "swapped, every other row",
        "explicit native order"])
def test_evolve_positions_euler_writes_into_every_byte_order(layout):
    rng = np.random.default_rng(11)
    start = rng.normal(size=(7, 3))
    vel = rng.normal(size=(7, 3))
    native = start.copy()
    vc.evolve_positions_euler(native, vel, 0.125)
    np.testing.assert_array_equal(native, vel * 0.125 + start)

    pos = layout(start)
    dtype = pos.dtype
    vc.evolve_positions_euler(pos, vel, 0.125)
    assert pos.dtype == dtype
    np.testing.assert_array_equal(pos.astype(np.float64), native)
    # The bytes in memory are in the array's own order.
    assert pos.tobytes() == native.astype(dtype).tobytes()


def read_only(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("make", [
    lambda a: read_only(in_byte_order(a, FOREIGN)),
    lambda a: a.astype(np.dtype(np.float32).newbyteorder(FOREIGN)),
    lambda a: a.astype(np.dtype(np.int64).newbyteorder(FOREIGN)),
], ids=["read-only swapped float64", "swapped float32", "swapped int64"])
def test_evolve_positions_euler_other_swapped_arrays_left_alone(make):
    pos = make(np.arange(6.0).reshape(2, 3))
    before = pos.tobytes()
    vc.evolve_positions_euler(pos, [[1, 1, 1]] * 2, 1.0)
    assert pos.tobytes() == before


@pytest.mark.parametrize("bad", [5, [[1, 2]], "abc", [[1, 2, "x"]]])
def test_evolve_positions_euler_bad_positions(bad):
    with pytest.raises(TypeError):
        vc.evolve_positions_euler(bad, [[1, 1, 1]], 1.0)


def test_grad_phi_returns_a_copy():
    src = [1, 2, 3]
    out = vc.grad_phi(src)
    assert out == [1.0, 2.0, 3.0] and out is not src


# --- docstrings --------------------------------------------------------------------------

DOCS = {
    "compute_pressure_field": "\n        Compute Bernoulli pressure field from velocity magnitude:\n"
                              "            P = P_infinity - 0.5 * rho_ae * |v|^2\n    ",
    "compute_velocity_magnitude": "\n        Compute magnitude |v| from vector velocity field.\n    ",
    "evolve_positions_euler": "\n        Euler-step update of particle positions from velocity vectors.\n    ",
    "swirl_clock_rate": "\n        Swirl clock rate 0.5 * (dv/dx - du/dy).\n    ",
    "vorticity_from_curvature": "\n        Vorticity magnitude for curved flow V/R.\n    ",
    "vortex_pressure_drop": "\n        Pressure drop 0.5 * \u03c1 * c^2 in a vortex core.\n    ",
    "vortex_transverse_pressure_diff": "\n        Transverse pressure difference 0.25 * \u03c1 * c^2.\n    ",
    "swirl_energy": "\n        Rotational kinetic energy density (1/2) * \u03c1 * \u03c9^2.\n    ",
    "kairos_energy_trigger": "\n        Trigger when swirl energy exceeds 0.5 * \u03c1 * Ce^2.\n    ",
    "compute_helicity": "\n        Compute helicity \u2211 (v \u00b7 \u03c9) dV over a discretized field.\n    ",
    "potential_vorticity": "\n        Potential vorticity (fa + \u03b6_r) / h.\n    ",
    "is_incompressible": "\n        Determine if flow is incompressible by checking that the\n"
                         "        divergence of the velocity field is approximately zero.\n    ",
    "circulation_surface_integral": "Circulation as surface integral of vorticity dot area vector.\n\t",
    "enstrophy": "Enstrophy as sum of squared vorticity weighted by area.\n\t",
    "compute_bernoulli_pressure": "Compute Bernoulli pressure field from velocity magnitude.\n\t",
    "pressure_gradient": "Compute spatial pressure gradient vector field.\n\t",
    "laplacian_phi": "Compute Laplacian of potential function.\n\t",
    "grad_phi": "Compute gradient of potential function.\n\t",
    "bernoulli_pressure_potential": "Compute Bernoulli pressure from potential flow.\n\t",
    "compute_kinetic_energy": "Compute kinetic energy E = (1/2) * \u03c1 * \u2211 |v|^2.\n\t",
    "rossby_number": "Rossby number: Ro = U / (2\u03a9d).\n\t",
    "ekman_number": "Ekman number: Ek = \u03bd / (\u03a9 H\u00b2).\n\t",
    "cylinder_mass": "Cylinder mass: m = \u03c1 \u03c0 R\u00b2 H.\n\t",
    "cylinder_inertia": "Moment of inertia: I = (1/2) m R\u00b2.\n\t",
    "torque": "Torque: \u03c4 = I \u03b1.\n\t",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    assert DOCS[name] in getattr(vc, name).__doc__


def test_registration_order():
    names = [
        "compute_pressure_field", "compute_velocity_magnitude", "evolve_positions_euler",
        "compute_vorticity", "swirl_clock_rate", "vorticity_from_curvature",
        "vortex_pressure_drop", "vortex_transverse_pressure_diff", "swirl_energy",
        "kairos_energy_trigger", "compute_helicity", "potential_vorticity", "is_incompressible",
        "circulation_surface_integral", "enstrophy", "compute_bernoulli_pressure",
        "pressure_gradient", "laplacian_phi", "grad_phi", "bernoulli_pressure_potential",
        "compute_kinetic_energy", "rossby_number", "ekman_number", "cylinder_mass",
        "cylinder_inertia", "torque",
    ]
    funcs = vc._bindings.list_bindings()["functions"]
    positions = [funcs.index(n) for n in names]
    assert positions == sorted(positions)
    assert positions[-1] - positions[0] == len(names) - 1  # one contiguous block
