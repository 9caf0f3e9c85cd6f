"""Dipole and wire fields on grids, and the vector potential of a polyline."""
import math

import numpy as np
import pytest

import velmora_core as vc

INV_FOUR_PI = 0.07957747154594767


# ---------------------------------------------------------------- references
def ref_dipole(R, m):
    """The module's point-dipole field, mu0 = 1: (3 (m.r) r / r^6 - m / r^3) / (4 pi).

    The first term carries one power of |r| more than the textbook dipole; that is the
    field this module has always returned.
    """
    R = np.atleast_2d(np.asarray(R, float))
    m = np.asarray(m, float)
    r = np.linalg.norm(R, axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        B = (3 * (R @ m)[:, None] * R / r[:, None] ** 6 - m / r[:, None] ** 3) / (4 * np.pi)
    B[r < 1e-12] = 0.0
    return B


def ref_wire(G, P, current=1.0):
    """Midpoint rule of an open polyline, segments accumulated in order as the kernel does."""
    P = np.asarray(P, float)
    B = np.zeros_like(G)
    f = current * INV_FOUR_PI
    for s in range(len(P) - 1):
        mid = (P[s] + P[s + 1]) * 0.5
        dl = P[s + 1] - P[s]
        R = G - mid
        q = R[:, 0] * R[:, 0] + R[:, 1] * R[:, 1] + R[:, 2] * R[:, 2]
        d = np.sqrt(q)
        keep = d >= 1e-12
        c = 1.0 / (q[keep] * d[keep])
        Rk = R[keep]
        B[keep, 0] += (Rk[:, 2] * dl[1] - Rk[:, 1] * dl[2]) * f * c
        B[keep, 1] += (dl[2] * Rk[:, 0] - Rk[:, 2] * dl[0]) * f * c
        B[keep, 2] += (Rk[:, 1] * dl[0] - Rk[:, 0] * dl[1]) * f * c
    return B


def exact_wire(G, P, current=1.0):
    """The wire kernel's operations in its order, term by term: a bit-for-bit reference.

    A term is skipped only where the distance is below the cut-off, so a NaN distance adds
    NaN, as the kernel's `if (d < 1e-12) skip` does."""
    P = np.asarray(P, float)
    B = np.zeros_like(G)
    f = current * INV_FOUR_PI
    for s in range(len(P) - 1):
        mx, my, mz = (P[s] + P[s + 1]) * 0.5
        lx, ly, lz = P[s + 1] - P[s]
        rx, ry, rz = G[:, 0] - mx, G[:, 1] - my, G[:, 2] - mz
        q = rx * rx + ry * ry + rz * rz
        d = np.sqrt(q)
        keep = ~(d < 1e-12)
        with np.errstate(divide="ignore", invalid="ignore"):
            c = 1.0 / (q * d)
            t = [(rz * ly - ry * lz) * f * c, (lz * rx - rz * lx) * f * c, (ry * lx - rx * ly) * f * c]
        for axis in range(3):
            B[keep, axis] += t[axis][keep]
    return B


def exact_dipoles(G, pos, mom):
    """The dipole kernel's operations in its order: g = ((r.m / d) * 3 / d) / d."""
    B = np.zeros_like(G)
    for p, m in zip(np.asarray(pos, float), np.asarray(mom, float)):
        rx, ry, rz = G[:, 0] - p[0], G[:, 1] - p[1], G[:, 2] - p[2]
        q = rx * rx + ry * ry + rz * rz
        d = np.sqrt(q)
        keep = ~(d < 1e-12)
        with np.errstate(divide="ignore", invalid="ignore"):
            g = (rx * m[0] + ry * m[1] + rz * m[2]) / d * 3.0 / d / d
            c = 1.0 / (q * d)
            t = [(g * rx - m[0]) * INV_FOUR_PI * c, (g * ry - m[1]) * INV_FOUR_PI * c,
                 (g * rz - m[2]) * INV_FOUR_PI * c]
        for axis in range(3):
            B[keep, axis] += t[axis][keep]
    return B


def ref_vector_potential(P, G, current=1.0):
    P = np.asarray(P, float).reshape(-1, 3)
    G = np.asarray(G, float).reshape(-1, 3)
    A = np.zeros_like(G)
    if len(P) < 2:
        return A
    mid = (P[1:] + P[:-1]) * 0.5
    dl = P[1:] - P[:-1]
    for j, g in enumerate(G):
        d = np.linalg.norm(g - mid, axis=1)
        keep = d >= 1e-12
        A[j] = (dl[keep] / d[keep, None]).sum(axis=0)
    return A * current / (4 * np.pi)


def grid(n=7, lo=-1.3, hi=1.1, shape=None):
    ax = np.linspace(lo, hi, n)
    X, Y, Z = np.meshgrid(ax, ax + 0.05, ax - 0.11, indexing="ij")
    return X, Y, Z


def helix(n=25, a=0.6, b=0.15):
    t = np.linspace(0, 3 * np.pi, n)
    return np.c_[a * np.cos(t), a * np.sin(t), b * t - 0.5]


# ---------------------------------------------------------------- point dipole
@pytest.mark.parametrize(
    "r, m, expect",
    [
        ([0, 0, 0], [1, 2, 3], [0.0, 0.0, 0.0]),
        ([1, 0, 0], [1, 0, 0], [1 / (2 * math.pi), 0.0, 0.0]),
        ([2, 0, 0], [1, 0, 0], [1 / (64 * math.pi), 0.0, 0.0]),
        ([0, 2, 0], [1, 0, 0], [-1 / (32 * math.pi), 0.0, 0.0]),
        ([0, 0, -3], [0, 0, 2], [0.0, 0.0, 0.0]),  # 3(r.m)r/r^6 cancels m/r^3 at |r| = 3
        ([0, 0, 0.5], [0, 0, 1], [0.0, 0.0, (48 - 8) / (4 * math.pi)]),
        ([5e-13, 0, 0], [1, 0, 0], [0.0, 0.0, 0.0]),
    ],
)
def test_dipole_point_closed_forms(r, m, expect):
    got = vc.dipole_field_at_point(r, m)
    assert isinstance(got, list) and len(got) == 3
    np.testing.assert_allclose(got, expect, rtol=1e-14, atol=1e-300)


def test_dipole_point_matches_reference_expression():
    rng = np.random.default_rng(1)
    for scale in (1e-3, 1.0, 40.0):  # a wrong power of |r| shows up as a scale-dependent error
        R = rng.normal(size=(20, 3)) * scale
        m = rng.normal(size=3)
        got = np.array([vc.dipole_field_at_point(r, m) for r in R.tolist()])
        np.testing.assert_allclose(got, ref_dipole(R, m), rtol=1e-12)


def test_dipole_point_argument_types():
    assert vc.dipole_field_at_point(r=(1.0, 0, 0), m=np.array([1.0, 0, 0])) == vc.dipole_field_at_point(
        [1, 0, 0], [1, 0, 0]
    )
    for bad in ([1, 0], [1, 0, 0, 0], "abc"):
        with pytest.raises(TypeError):
            vc.dipole_field_at_point(bad, [1, 0, 0])


# ---------------------------------------------------------------- dipole superposition
@pytest.mark.parametrize("n", [1, 5, 9])  # 9**3 = 729 points: more than one block, odd count
def test_dipole_grid_is_the_sum_of_point_fields(n):
    X, Y, Z = grid(n)
    rng = np.random.default_rng(n)
    pos = rng.normal(size=(4, 3)) * 0.7
    mom = rng.normal(size=(4, 3))
    Bx, By, Bz = vc.dipole_ring_field_grid(X, Y, Z, pos, mom)
    assert Bx.shape == X.shape and Bx.dtype == np.float64 and Bx.flags.c_contiguous
    G = np.c_[X.ravel(), Y.ravel(), Z.ravel()]
    # Same per-pair expression, same order of dipoles: the sums agree exactly.
    expect = np.zeros_like(G)
    for p, m in zip(pos, mom):
        for k, g in enumerate(G):
            b = vc.dipole_field_at_point((g - p).tolist(), m.tolist())
            expect[k] += b
    got = np.c_[Bx.ravel(), By.ravel(), Bz.ravel()]
    np.testing.assert_array_equal(got, expect)
    ref = sum(ref_dipole(G - p, m) for p, m in zip(pos, mom))
    np.testing.assert_allclose(got, ref, rtol=1e-9, atol=1e-12)


def test_dipole_grid_point_on_dipole_gets_nothing_from_it():
    X = np.array([0.0, 1.0]); Y = np.zeros(2); Z = np.zeros(2)
    Bx, By, Bz = vc.dipole_ring_field_grid(X, Y, Z, np.array([[0.0, 0, 0]]), np.array([[1.0, 0, 0]]))
    assert Bx.tolist() == [0.0, 1 / (2 * math.pi)]
    assert not np.isnan(Bx).any()


def test_dipole_grid_integer_and_empty_grids():
    X, Y, Z = np.meshgrid(np.arange(3), np.arange(3), np.arange(3), indexing="ij")
    pos = np.array([[0.5, 0.5, 0.5]]); mom = np.array([[0, 0, 1]])
    got = vc.dipole_ring_field_grid(X, Y, Z, pos, mom)
    want = vc.dipole_ring_field_grid(X.astype(float), Y.astype(float), Z.astype(float), pos, mom.astype(float))
    for a, b in zip(got, want):
        assert a.dtype == np.float64
        np.testing.assert_array_equal(a, b)
    e = np.zeros((0, 4))
    for a in vc.dipole_ring_field_grid(e, e, e, pos, mom):
        assert a.shape == (0, 4)


# ---------------------------------------------------------------- wire field
def test_single_segment_closed_form():
    wire = np.array([[0, 0, -1.0], [0, 0, 1.0]])
    X, Y, Z = np.array([1.0]), np.array([0.0]), np.array([0.0])
    Bx, By, Bz = vc.biot_savart_wire_grid(X, Y, Z, wire)
    assert Bx[0] == 0.0 and Bz[0] == 0.0
    assert By[0] == pytest.approx(1 / (2 * math.pi), rel=1e-15)
    Ax, Ay, Az = vc.biot_savart_vector_potential_grid(wire, [[1.0, 0.0, 0.0]])
    assert (Ax[0], Ay[0]) == (0.0, 0.0)
    assert Az[0] == pytest.approx(1 / (2 * math.pi), rel=1e-15)


def test_straight_wire_converges_to_finite_wire_field():
    # Finite straight wire from z=-L to z=+L: B_phi = I/(4 pi rho) (sin a2 - sin a1).
    L, I, S = 2.0, 3.0, 4000
    wire = np.c_[np.zeros(S + 1), np.zeros(S + 1), np.linspace(-L, L, S + 1)]
    rho = np.array([0.3, 0.7, 1.5]); z = np.array([0.0, 0.4, -1.1])
    Bx, By, Bz = vc.biot_savart_wire_grid(rho, np.zeros(3), z, wire, I)
    exact = I / (4 * np.pi * rho) * ((L - z) / np.hypot(L - z, rho) + (L + z) / np.hypot(L + z, rho))
    np.testing.assert_allclose(By, exact, rtol=1e-6)
    np.testing.assert_allclose(Bx, 0.0, atol=1e-15)
    np.testing.assert_allclose(Bz, 0.0, atol=1e-15)


@pytest.mark.parametrize("n", [1, 6, 9])
def test_wire_matches_numpy_midpoint_rule(n):
    X, Y, Z = grid(n)
    wire = helix()
    Bx, By, Bz = vc.biot_savart_wire_grid(X, Y, Z, wire, current=2.5)
    G = np.c_[X.ravel(), Y.ravel(), Z.ravel()]
    ref = ref_wire(G, wire, 2.5)
    got = np.c_[Bx.ravel(), By.ravel(), Bz.ravel()]
    np.testing.assert_allclose(got, ref, rtol=1e-13, atol=1e-15)
    assert Bx.shape == X.shape


def test_wire_current_default_and_scaling():
    X, Y, Z = grid(4)
    wire = helix(9)
    one = vc.biot_savart_wire_grid(X, Y, Z, wire)
    explicit = vc.biot_savart_wire_grid(X=X, Y=Y, Z=Z, wire_points=wire, current=1.0)
    for a, b in zip(one, explicit):
        np.testing.assert_array_equal(a, b)
    for a, b in zip(one, vc.biot_savart_wire_grid(X, Y, Z, wire, -4.0)):
        np.testing.assert_allclose(b, -4.0 * a, rtol=1e-14)


def test_wire_degenerate_inputs():
    X, Y, Z = grid(3)
    for a in vc.biot_savart_wire_grid(X, Y, Z, np.array([[0.0, 0.0, 0.0]])):
        np.testing.assert_array_equal(a, np.zeros_like(X))
    e = np.zeros(0)
    for a in vc.biot_savart_wire_grid(e, e, e, helix(5)):
        assert a.shape == (0,)
    # A grid point on a segment midpoint gets nothing from that segment, and no NaN.
    wire = np.array([[0, 0, -1.0], [0, 0, 1.0], [0, 1.0, 1.0]])
    Bx, By, Bz = vc.biot_savart_wire_grid(np.zeros(1), np.zeros(1), np.zeros(1), wire)
    only_second = vc.biot_savart_wire_grid(np.zeros(1), np.zeros(1), np.zeros(1), wire[1:])
    assert [Bx[0], By[0], Bz[0]] == [only_second[0][0], only_second[1][0], only_second[2][0]]
    assert np.isfinite([Bx[0], By[0], Bz[0]]).all()


# ---------------------------------------------------------------- bits across widths
# The grid kernels evaluate several grid points at once (2, 4 or 8, whatever the processor
# offers) and finish a row with single points. Grid sizes around every lane count and the
# block length of 512 put each point once in the vector body and once in the tail; the sums
# must be those of the formula, bit for bit, wherever a point falls.
TAIL_SIZES = [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 511, 512, 513, 1031]


def flat_grid(n, seed):
    G = np.random.default_rng(seed).normal(size=(n, 3)) * 1.5
    return G, (np.ascontiguousarray(G[:, 0]), np.ascontiguousarray(G[:, 1]), np.ascontiguousarray(G[:, 2]))


@pytest.mark.parametrize("n", TAIL_SIZES)
def test_wire_grid_bit_for_bit_at_every_size(n):
    G, (X, Y, Z) = flat_grid(n, n)
    wire = helix(23)
    got = np.stack(vc.biot_savart_wire_grid(X, Y, Z, wire, 1.7), axis=1)
    np.testing.assert_array_equal(got, exact_wire(G, wire, 1.7))


@pytest.mark.parametrize("n", TAIL_SIZES)
def test_dipole_grid_bit_for_bit_at_every_size(n):
    G, (X, Y, Z) = flat_grid(n, 100 + n)
    rng = np.random.default_rng(n)
    pos = rng.normal(size=(6, 3))
    mom = rng.normal(size=(6, 3))
    got = np.stack(vc.dipole_ring_field_grid(X, Y, Z, pos, mom), axis=1)
    np.testing.assert_array_equal(got, exact_dipoles(G, pos, mom))


@pytest.mark.parametrize("which", ["wire", "dipole"])
def test_many_sources_keep_their_order(which):
    # More sources than one pass of the vector code takes; each grid value must still add
    # them in list order (a reordered sum differs in the last bits).
    G, (X, Y, Z) = flat_grid(21, 7)
    if which == "wire":
        t = np.linspace(0, 40 * np.pi, 2600)
        wire = np.c_[np.cos(t), np.sin(t), t * 0.01 - 0.6]
        got = np.stack(vc.biot_savart_wire_grid(X, Y, Z, wire, 0.9), axis=1)
        want = exact_wire(G, wire, 0.9)
    else:
        rng = np.random.default_rng(3)
        pos = rng.normal(size=(2300, 3)) * 2
        mom = rng.normal(size=(2300, 3))
        got = np.stack(vc.dipole_ring_field_grid(X, Y, Z, pos, mom), axis=1)
        want = exact_dipoles(G, pos, mom)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("where", [0, 3, 7, 8, 12])  # body lanes of every width, and the tail
def test_skipped_and_nan_points_anywhere_in_a_row(where):
    # A grid point on a midpoint (or on a dipole) gets nothing from that source, and a NaN
    # coordinate is not skipped, whichever lane or tail position the point takes.
    wire = helix(9)
    G, _ = flat_grid(13, 5)
    G[where] = (wire[4] + wire[5]) * 0.5
    G[(where + 5) % 13] = [np.nan, 0.0, 0.0]
    X, Y, Z = (np.ascontiguousarray(G[:, a]) for a in range(3))
    got = np.stack(vc.biot_savart_wire_grid(X, Y, Z, wire), axis=1)
    np.testing.assert_array_equal(got, exact_wire(G, wire))
    assert np.isfinite(got[where]).all()
    assert np.isnan(got[(where + 5) % 13]).all()
    pos = wire[2:5]
    G[where] = pos[1]
    X, Y, Z = (np.ascontiguousarray(G[:, a]) for a in range(3))
    mom = np.ones_like(pos)
    got = np.stack(vc.dipole_ring_field_grid(X, Y, Z, pos, mom), axis=1)
    np.testing.assert_array_equal(got, exact_dipoles(G, pos, mom))
    assert np.isfinite(got[where]).all()


# ---------------------------------------------------------------- memory layout
def _layouts(X, Y, Z):
    yield "fortran", np.asfortranarray(X), np.asfortranarray(Y), np.asfortranarray(Z)
    yield "transposed", X.T.copy().T, Y.T.copy().T, Z.T.copy().T
    big = [np.repeat(np.repeat(A, 2, axis=0), 2, axis=2) for A in (X, Y, Z)]
    yield "strided", big[0][::2, :, ::2], big[1][::2, :, ::2], big[2][::2, :, ::2]
    rev = [A[::-1, ::-1].copy()[::-1, ::-1] for A in (X, Y, Z)]
    yield "reversed", *rev


@pytest.mark.parametrize("which", ["wire", "dipole"])
def test_non_contiguous_grids_read_as_their_values(which):
    X, Y, Z = grid(5)
    wire = helix(7)
    mom = np.ones((7, 3))
    call = (
        (lambda a, b, c: vc.biot_savart_wire_grid(a, b, c, wire))
        if which == "wire"
        else (lambda a, b, c: vc.dipole_ring_field_grid(a, b, c, wire, mom))
    )
    want = call(X, Y, Z)
    for name, a, b, c in _layouts(X, Y, Z):
        np.testing.assert_array_equal(a, X)
        assert not a.flags.c_contiguous, name
        got = call(a, b, c)
        for g, w in zip(got, want):
            assert g.flags.c_contiguous and g.shape == X.shape
            np.testing.assert_array_equal(g, w, err_msg=name)
    # A broadcast view: a plane of points whose x coordinate is constant.
    xs = np.broadcast_to(np.float64(0.25), (4, 4))
    ys, zs = np.meshgrid(np.linspace(0, 1, 4), np.linspace(-1, 0, 4), indexing="ij")
    got = call(xs, ys, zs)
    want = call(np.full((4, 4), 0.25), ys, zs)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


# ---------------------------------------------------------------- checks and messages
GOOD = np.zeros((2, 3))


@pytest.mark.parametrize(
    "shapes, pos, mom, message",
    [
        (((4, 5), (4, 5, 1), (4, 5)), GOOD, GOOD, "X, Y, Z must share the same number of dimensions"),
        (((4, 5), (4, 5), (4,)), GOOD, GOOD, "X, Y, Z must share the same number of dimensions"),
        (((4, 5), (5, 4), (4, 5)), GOOD, GOOD, "X, Y, Z must have identical shapes"),
        (((4, 5), (4, 5), (4, 6)), np.zeros((0, 3)), GOOD, "X, Y, Z must have identical shapes"),
        (((3,),) * 3, np.zeros((0, 3)), GOOD, "positions must have at least 1 row"),
        (((3,),) * 3, np.zeros((2, 2)), np.zeros((0, 3)), "positions must have shape [N,3]"),
        (((3,),) * 3, np.zeros(3), GOOD, "positions must have shape [N,3]"),
        (((3,),) * 3, GOOD, np.zeros((3, 2)), "moments must have shape [N,3]"),
        (((3,),) * 3, GOOD, np.zeros((0, 3)), "moments must have at least 1 row"),
        (((3,),) * 3, GOOD, np.zeros((3, 3)), "positions and moments must have the same number of rows"),
    ],
)
def test_dipole_grid_messages_in_order(shapes, pos, mom, message):
    X, Y, Z = (np.zeros(s) for s in shapes)
    with pytest.raises(ValueError) as err:
        vc.dipole_ring_field_grid(X, Y, Z, pos, mom)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "shapes, wire, message",
    [
        (((2, 2), (2, 2, 1), (2, 2)), np.zeros((0, 2)), "X, Y, Z must share the same number of dimensions"),
        (((2, 3), (3, 2), (2, 3)), np.zeros((0, 2)), "X, Y, Z must have identical shapes"),
        (((3,),) * 3, np.zeros((4, 2)), "wire_points must have shape [N,3]"),
        (((3,),) * 3, np.zeros((0, 3)), "wire_points must have at least 1 row"),
    ],
)
def test_wire_grid_messages_in_order(shapes, wire, message):
    X, Y, Z = (np.zeros(s) for s in shapes)
    with pytest.raises(ValueError) as err:
        vc.biot_savart_wire_grid(X, Y, Z, wire)
    assert str(err.value) == message


def test_unconvertible_arrays():
    X = np.zeros(3)
    text = np.array([["a", "b", "c"]])
    with pytest.raises(ValueError, match=r"^Inputs must be convertible to float64 arrays$"):
        vc.dipole_ring_field_grid(X, X, X, text, np.ones((1, 3)))
    with pytest.raises(ValueError, match=r"^Inputs must be convertible to float64 arrays$"):
        vc.biot_savart_wire_grid(np.array(["x", "y", "z"]), X, X, np.ones((2, 3)))


@pytest.mark.parametrize("slot", range(5))
def test_dipole_grid_requires_numpy_arrays(slot):
    args = [np.zeros(3), np.zeros(3), np.zeros(3), np.ones((1, 3)), np.ones((1, 3))]
    args[slot] = args[slot].tolist()
    with pytest.raises(TypeError):
        vc.dipole_ring_field_grid(*args)


@pytest.mark.parametrize("slot", range(4))
def test_wire_grid_requires_numpy_arrays(slot):
    args = [np.zeros(3), np.zeros(3), np.zeros(3), np.ones((2, 3))]
    args[slot] = args[slot].tolist()
    with pytest.raises(TypeError):
        vc.biot_savart_wire_grid(*args)


# ---------------------------------------------------------------- vector potential
def test_vector_potential_matches_numpy():
    wire = helix(30)
    G = np.random.default_rng(5).normal(size=(50, 3))
    G[0] = (wire[3] + wire[4]) * 0.5  # on a midpoint: that segment is skipped
    A = vc.biot_savart_vector_potential_grid(wire, G, 0.7)
    for a in A:
        assert a.shape == (50,) and a.dtype == np.float64
    np.testing.assert_allclose(np.c_[A], ref_vector_potential(wire, G, 0.7), rtol=1e-12)
    # Lists are converted; the default current is 1.0.
    B = vc.biot_savart_vector_potential_grid(polyline=wire.tolist(), grid=G.tolist())
    np.testing.assert_allclose(np.c_[B] * 0.7, np.c_[A], rtol=1e-14)


@pytest.mark.parametrize("npts", [0, 1])
def test_vector_potential_short_polyline_is_zero(npts):
    A = vc.biot_savart_vector_potential_grid(np.zeros((npts, 3)), np.ones((4, 3)))
    for a in A:
        np.testing.assert_array_equal(a, np.zeros(4))
    for a in vc.biot_savart_vector_potential_grid(helix(4), np.zeros((0, 3))):
        assert a.shape == (0,)


@pytest.mark.parametrize(
    "poly, grid_, message",
    [
        (np.zeros((3, 2)), np.zeros((0, 2)), "polyline must have shape [N,3]"),
        ([], np.zeros((2, 3)), "polyline must have shape [N,3]"),
        (np.zeros((3, 3)), np.zeros((2, 4)), "grid must have shape [M,3]"),
        (np.zeros((3, 3)), [1.0, 2.0, 3.0], "grid must have shape [M,3]"),
    ],
)
def test_vector_potential_messages(poly, grid_, message):
    with pytest.raises(ValueError) as err:
        vc.biot_savart_vector_potential_grid(poly, grid_)
    assert str(err.value) == message


def test_vector_potential_unconvertible_is_type_error():
    with pytest.raises(TypeError):
        vc.biot_savart_vector_potential_grid("not numbers", np.zeros((1, 3)))


@pytest.mark.parametrize(
    "func, doc",
    [
        (vc.dipole_field_at_point, "Analytical point dipole field (mu0=1)."),
        (vc.biot_savart_wire_grid, "Biot\u2013Savart of polyline on a 3D grid (midpoint per segment)."),
        (vc.dipole_ring_field_grid, "Superposition of point dipoles on a 3D grid."),
        (vc.biot_savart_vector_potential_grid, "Computes Magnetic Vector Potential A on a grid."),
    ],
)
def test_docstrings(func, doc):
    assert func.__doc__.rstrip("\n").endswith("\n" + doc)


def test_registration_order():
    names = vc.list_bindings()["functions"]
    ours = ["dipole_field_at_point", "biot_savart_wire_grid", "dipole_ring_field_grid",
            "biot_savart_vector_potential_grid", "curl3d_central"]
    idx = [names.index(n) for n in ours]
    assert idx == sorted(idx) and idx[-1] - idx[0] == len(ours) - 1
