"""Biot-Savart kernels and their bindings, against closed forms and NumPy references."""
import math

import numpy as np
import pytest

import velmora_core as vc
from curves import ring, trefoil

FOUR_PI = 12.566370614359172
EIGHT_PI = 25.132741228718345


# ---------------------------------------------------------------- references
def ref_velocity(curve, points, circulation=1.0):
    """Segment-midpoint rule of a closed polyline, softening 1e-12 added to |R|^3."""
    curve = np.asarray(curve, float)
    points = np.asarray(points, float)
    out = np.zeros_like(points)
    n = len(curve)
    if n <= 1 or len(points) == 0:
        return out
    nxt = np.roll(curve, -1, axis=0)
    mid = (curve + nxt) * 0.5
    dl = nxt - curve
    for i in range(n):
        r = points - mid[i]
        den = np.sum(r * r, axis=1) ** 1.5 + 1e-12
        out += np.cross(dl[i], r) / den[:, None]
    return out * (circulation / FOUR_PI)


def exact_velocity(curve, points, circulation=1.0):
    """The kernel's operations in its order (|R|^3 as q*sqrt(q)): a bit-for-bit reference."""
    curve = np.asarray(curve, float)
    points = np.asarray(points, float)
    out = np.zeros_like(points)
    nxt = np.roll(curve, -1, axis=0)
    mid = (curve + nxt) * 0.5
    dl = nxt - curve
    for i in range(len(curve)):
        rx, ry, rz = (points - mid[i]).T
        q = rx * rx + ry * ry + rz * rz
        den = q * np.sqrt(q) + 1e-12
        lx, ly, lz = dl[i]
        out[:, 0] += (ly * rz - lz * ry) / den
        out[:, 1] += (lz * rx - lx * rz) / den
        out[:, 2] += (lx * ry - ly * rx) / den
    return out * (circulation / FOUR_PI)


def ref_point_velocity(r, X, T, circulation=1.0):
    r = np.asarray(r, float)
    X = np.asarray(X, float).reshape(-1, 3)
    T = np.asarray(T, float).reshape(-1, 3)
    R = r - X
    d = np.sqrt(np.sum(R * R, axis=1))
    keep = d > 1e-6
    g = circulation / d[keep] ** 3
    return np.sum(np.cross(T[keep], R[keep]) / FOUR_PI * g[:, None], axis=0)


def ref_vorticity(field, dims, h):
    """Negative periodic central-difference curl, axes i=x, j=y, k=z."""
    v = np.asarray(field, float)[: np.prod(dims)].reshape(*dims, 3)
    D = h + h

    def d(comp, axis):
        return (np.roll(v[..., comp], -1, axis) - np.roll(v[..., comp], 1, axis)) / D

    w = np.stack(
        [d(1, 2) - d(2, 1), d(2, 0) - d(0, 2), d(0, 1) - d(1, 0)],
        axis=-1,
    )
    return w.reshape(-1, 3)


def ref_cutoff_scan(X, T, ds, cutoffs):
    X = np.asarray(X, float)
    T = np.asarray(T, float)
    ds = np.asarray(ds, float)
    diff = X[None, :, :] - X[:, None, :]
    d = np.sqrt(np.sum(diff * diff, axis=-1))
    e = (T @ T.T) / np.where(d > 0, d, 1.0) * ds[:, None] * ds[None, :]
    off = ~np.eye(len(X), dtype=bool) & (d > 0)
    return np.array([np.sum(e[off & (d > a)]) / EIGHT_PI for a in cutoffs])


# ---------------------------------------------------------------- fixtures
@pytest.fixture
def rng():
    return np.random.default_rng(12345)


# ---------------------------------------------------------------- compute_velocity
@pytest.mark.parametrize("n", [3, 7, 64, 301])
@pytest.mark.parametrize("radius", [0.5, 2.0])
def test_polygon_centre_velocity_closed_form(n, radius):
    # Every midpoint of a regular n-gon sits at rc = R cos(pi/n) with |dl| = 2 R sin(pi/n)
    # perpendicular to it, so the centre velocity is Gamma/(4 pi) * n |dl| rc / (rc^3 + 1e-12).
    gamma = 1.7
    rc = radius * math.cos(math.pi / n)
    expected = gamma / FOUR_PI * n * 2 * radius * math.sin(math.pi / n) * rc / (rc**3 + 1e-12)
    u = np.array(vc.BiotSavart.compute_velocity(ring(n, radius), [[0.0, 0.0, 0.0]], gamma))
    np.testing.assert_allclose(u[0, :2], 0.0, atol=1e-14)
    assert u[0, 2] == pytest.approx(expected, rel=1e-13)


def test_fine_ring_centre_tends_to_gamma_over_2r():
    gamma, radius = 2.5, 1.3
    u = vc.biot_savart_velocity_grid(ring(4000, radius), [[0.0, 0.0, 0.0]], gamma)
    assert u[0, 2] == pytest.approx(gamma / (2 * radius), rel=1e-6)


def test_compute_velocity_matches_reference_on_trefoil(rng):
    curve = trefoil(97)
    pts = rng.normal(scale=2.0, size=(150, 3))
    got = np.array(vc.BiotSavart.compute_velocity(curve.tolist(), pts.tolist(), 0.8))
    np.testing.assert_allclose(got, ref_velocity(curve, pts, 0.8), rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("m", [1, 2, 255, 256, 257, 513])
def test_compute_velocity_bit_for_bit(rng, m):
    # Block edges and an odd point count (padding lane) must not change any result.
    curve = trefoil(31) + rng.normal(scale=0.1, size=(31, 3))
    pts = rng.normal(scale=2.0, size=(m, 3))
    np.testing.assert_array_equal(vc.biot_savart_velocity_grid(curve, pts, 0.7), exact_velocity(curve, pts, 0.7))


@pytest.mark.parametrize("m", [3, 4, 5, 7, 8, 9, 253, 254, 258, 259])
def test_velocity_grid_bit_for_bit_around_every_lane_count(rng, m):
    # Points are evaluated 2 or 4 at a time, the last block padded up to a whole vector:
    # no padding lane may leak into a real point, whatever the width.
    curve = trefoil(29) + rng.normal(scale=0.1, size=(29, 3))
    pts = rng.normal(scale=2.0, size=(m, 3))
    np.testing.assert_array_equal(vc.biot_savart_velocity_grid(curve, pts, 1.3), exact_velocity(curve, pts, 1.3))


def test_velocity_grid_long_curve_keeps_segment_order(rng):
    # More segments than one pass of the vector code takes: each point still adds them in
    # curve order (a reordered sum differs in the last bits).
    t = np.arange(2500) * (2 * np.pi / 2500)
    curve = np.column_stack([np.cos(7 * t) * (2 + np.cos(3 * t)), np.sin(7 * t) * (2 + np.cos(3 * t)), np.sin(3 * t)])
    pts = rng.normal(scale=2.0, size=(11, 3))
    np.testing.assert_array_equal(vc.biot_savart_velocity_grid(curve, pts, 0.6), exact_velocity(curve, pts, 0.6))


def test_cube_root_form_stays_within_a_few_ulps_of_pow(rng):
    # |R|^3 is formed as q*sqrt(q) rather than pow(q, 1.5). Each term then differs by at most
    # a few ulps, so the sum may differ by a few ulps of the sum of the terms' magnitudes.
    curve = trefoil(64) + rng.normal(scale=0.1, size=(64, 3))
    pts = rng.normal(scale=3.0, size=(400, 3))
    got = vc.biot_savart_velocity_grid(curve, pts)
    ref = ref_velocity(curve, pts)
    nxt = np.roll(curve, -1, axis=0)
    mid, dl = (curve + nxt) * 0.5, nxt - curve
    scale = np.zeros_like(pts)
    for i in range(len(curve)):
        r = pts - mid[i]
        scale += np.abs(np.cross(dl[i], r)) / (np.sum(r * r, axis=1) ** 1.5 + 1e-12)[:, None]
    scale /= FOUR_PI
    assert np.all(np.abs(got - ref) <= 4 * np.finfo(float).eps * scale)


def test_grid_and_list_entry_points_agree_bit_for_bit(rng):
    curve = trefoil(50)
    pts = rng.normal(size=(600, 3))  # more than one internal block of points
    a = vc.biot_savart_velocity_grid(curve, pts, 1.3)
    b = np.array(vc.BiotSavart.compute_velocity(curve, pts, 1.3))
    assert a.shape == (600, 3) and a.dtype == np.float64
    np.testing.assert_array_equal(a, b)


def test_circulation_scaling_and_two_argument_form(rng):
    curve = trefoil(40)
    pts = rng.normal(size=(20, 3))
    one = np.array(vc.BiotSavart.compute_velocity(curve, pts))
    np.testing.assert_array_equal(one, np.array(vc.BiotSavart.compute_velocity(curve, pts, 1.0)))
    np.testing.assert_allclose(
        np.array(vc.BiotSavart.compute_velocity(curve, pts, 2.0)), 2 * one, rtol=1e-15
    )
    np.testing.assert_array_equal(vc.biot_savart_velocity_grid(curve, pts), one)


@pytest.mark.parametrize("pts", [[[0.3, 0.1, -2.0]], [[5.0, 5.0, 5.0], [0.0, 0.0, 0.0]]])
def test_two_point_curve_cancels_exactly(pts):
    curve = [[0.0, 0.0, 0.0], [1.0, 0.5, 0.2]]
    assert vc.BiotSavart.compute_velocity(curve, pts, 3.0) == [[0.0, 0.0, 0.0]] * len(pts)


def test_point_on_segment_midpoint_is_finite():
    square = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]]
    got = np.array(vc.BiotSavart.compute_velocity(square, [[0.5, 0.0, 0.0]]))
    assert np.all(np.isfinite(got))
    # The segment under the point gives 0 * cross / (0 + 1e-12) = 0; the other three count.
    others = ref_velocity(square, [[0.5, 0.0, 0.0]])
    np.testing.assert_allclose(got, others, rtol=1e-13)


@pytest.mark.parametrize(
    "curve,pts,expected",
    [
        ([[1.0, 2.0, 3.0]], [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]], [[0.0] * 3] * 2),
        ([], [[0.0, 0.0, 0.0]], [[0.0] * 3]),
        ([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], [], []),
    ],
)
def test_compute_velocity_degenerate_inputs(curve, pts, expected):
    assert vc.BiotSavart.compute_velocity(curve, pts) == expected


# ---------------------------------------------------------------- compute_vorticity
def test_vorticity_matches_reference(rng):
    dims = [4, 5, 3]
    field = rng.normal(size=(60, 3))
    got = np.array(vc.BiotSavart.compute_vorticity(field.tolist(), dims, 0.25))
    np.testing.assert_array_equal(got, ref_vorticity(field, dims, 0.25))


def test_vorticity_of_shear_is_negative_dvy_dx():
    nx, ny, nz, h = 6, 3, 2, 0.5
    f = np.array([0.0, 1.0, 4.0, 9.0, 16.0, 25.0])
    field = np.zeros((nx, ny, nz, 3))
    field[..., 1] = f[:, None, None]
    w = np.array(vc.BiotSavart.compute_vorticity(field.reshape(-1, 3).tolist(), [nx, ny, nz], h))
    w = w.reshape(nx, ny, nz, 3)
    expected = -(np.roll(f, -1) - np.roll(f, 1)) / (2 * h)
    np.testing.assert_array_equal(w[..., 2], np.broadcast_to(expected[:, None, None], (nx, ny, nz)))
    assert np.all(w[..., :2] == 0.0)


@pytest.mark.parametrize(
    "dims,n_field",
    [([2, 2, 2], 8), ([1, 3, 3], 9), ([0, 3, 3], 5), ([3, -1, 2], 4), ([2, 2, 2], 11)],
)
def test_vorticity_edge_shapes(rng, dims, n_field):
    field = rng.normal(size=(n_field, 3))
    got = np.array(vc.BiotSavart.compute_vorticity(field.tolist(), dims, 0.1)).reshape(-1, 3)
    assert got.shape == (n_field, 3)
    n = int(np.prod(dims)) if min(dims) > 0 else 0
    if n:
        np.testing.assert_array_equal(got[:n], ref_vorticity(field, dims, 0.1))
    assert np.all(got[n:] == 0.0)  # values beyond the grid keep a zero result


def test_vorticity_constant_field_and_flat_axis_give_zero():
    const = [[1.0, -2.0, 3.5]] * 24
    assert np.all(np.array(vc.BiotSavart.compute_vorticity(const, [2, 3, 4], 0.3)) == 0.0)
    # nx = 1: every i-neighbour is the cell itself, so a field varying only along y
    # and pointing along x gives only d(v_x)/dy terms.
    field = np.zeros((1, 3, 1, 3))
    field[0, :, 0, 2] = [1.0, 2.0, 7.0]
    w = np.array(vc.BiotSavart.compute_vorticity(field.reshape(-1, 3).tolist(), [1, 3, 1], 1.0))
    np.testing.assert_array_equal(w[:, 0], -(np.roll([1.0, 2.0, 7.0], -1) - np.roll([1.0, 2.0, 7.0], 1)) / 2)
    assert np.all(w[:, 1:] == 0.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.BiotSavart.compute_vorticity([[0.0] * 3], [2**16, 2**16, 2], 1.0),
        lambda: vc.BiotSavart.extract_interior([[0.0] * 3], [2**16, 2**16, 2], 0),
    ],
)
def test_grids_beyond_int32_indexing_are_refused(call):
    with pytest.raises(ValueError, match=r"nx\*ny\*nz must stay below 2\^31"):
        call()


def test_vorticity_rejects_short_field():
    with pytest.raises(ValueError, match="field holds 7 values but the grid dimensions need"):
        vc.BiotSavart.compute_vorticity([[0.0, 0.0, 0.0]] * 7, [2, 2, 2], 1.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.BiotSavart.compute_vorticity(field=[[0.0] * 3], dims=[1, 1, 1], h=1.0),
        lambda: vc.BiotSavart.compute_vorticity([[0.0] * 3], [1, 1], 1.0),
        lambda: vc.BiotSavart.extract_interior([[0.0] * 3], [1, 1, 1, 1], 0),
        lambda: vc.BiotSavart.compute_invariants([[0.0, 0.0]], [[0.0] * 3], [1.0]),
        lambda: vc.BiotSavart.compute_velocity("abc", [[0.0] * 3]),
        lambda: vc.BiotSavart(),
    ],
)
def test_binding_layer_type_errors(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------- extract_interior
@pytest.mark.parametrize("dims,margin", [([4, 5, 6], 1), ([5, 5, 5], 2), ([3, 4, 5], 0)])
def test_extract_interior_matches_slicing(rng, dims, margin):
    field = rng.normal(size=(int(np.prod(dims)) + 3, 3))
    got = np.array(vc.BiotSavart.extract_interior(field.tolist(), dims, margin)).reshape(-1, 3)
    grid = field[: np.prod(dims)].reshape(*dims, 3)
    sl = slice(margin, -margin if margin else None)
    np.testing.assert_array_equal(got, grid[sl, sl, sl].reshape(-1, 3))


@pytest.mark.parametrize("dims,margin", [([4, 4, 4], 2), ([6, 3, 6], 2), ([0, 4, 4], 0)])
def test_extract_interior_empty(dims, margin):
    n = max(int(np.prod(dims)), 0)
    assert vc.BiotSavart.extract_interior([[1.0, 2.0, 3.0]] * n, dims, margin) == []


@pytest.mark.parametrize(
    "n_field,dims,margin,msg",
    [
        (27, [3, 3, 3], -1, "margin must be >= 0"),
        (26, [3, 3, 3], 1, "field holds 26 values"),
        (0, [2, 2, 2], 0, "field holds 0 values"),
    ],
)
def test_extract_interior_rejects_bad_input(n_field, dims, margin, msg):
    with pytest.raises(ValueError, match=msg):
        vc.BiotSavart.extract_interior([[0.0, 0.0, 0.0]] * n_field, dims, margin)


# ---------------------------------------------------------------- compute_invariants
def test_invariants_match_reference(rng):
    v = rng.normal(size=(30, 3))
    w = rng.normal(size=(30, 3))
    r_sq = rng.uniform(0.1, 4.0, size=30)
    hc, hm, amu = vc.BiotSavart.compute_invariants(v.tolist(), w.tolist(), r_sq.tolist())
    ref_hc = np.sum(np.sum(v * w, axis=1))
    ref_hm = np.sum(np.sum(w * w, axis=1) * r_sq)
    assert hc == pytest.approx(ref_hc, rel=1e-12)
    assert hm == pytest.approx(ref_hm, rel=1e-12)
    assert amu == pytest.approx((ref_hc / ref_hm - 1) * 0.5, rel=1e-12)


def test_invariants_longer_companions_are_accepted():
    # w and r_sq may be longer than v; H_mass runs over all of w.
    res = vc.BiotSavart.compute_invariants([[1.0, 0.0, 0.0]], [[2.0, 0.0, 0.0], [0.0, 3.0, 0.0]], [1.0, 2.0, 9.0])
    assert res == (2.0, 4.0 + 18.0, (2.0 / 22.0 - 1.0) * 0.5)


@pytest.mark.parametrize(
    "v,w",
    [([], []), ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [[0.0, 0.0, 0.0]] * 2)],
)
def test_invariants_with_no_vorticity_give_nan(v, w):
    hc, hm, amu = vc.BiotSavart.compute_invariants(v, w, [1.0] * len(w))
    assert (hc, hm) == (0.0, 0.0)
    assert math.isnan(amu)
    assert isinstance(hc, float)


@pytest.mark.parametrize(
    "nv,nw,nr,msg",
    [(3, 2, 3, "w must be at least as long as v"), (2, 3, 2, "r_sq must be at least as long as w")],
)
def test_invariants_reject_short_companions(nv, nw, nr, msg):
    with pytest.raises(ValueError, match=msg):
        vc.BiotSavart.compute_invariants([[1.0] * 3] * nv, [[1.0] * 3] * nw, [1.0] * nr)


# ---------------------------------------------------------------- biot_savart_velocity
def test_point_velocity_matches_reference(rng):
    X = trefoil(80)
    T = np.roll(X, -1, axis=0) - X
    r = [0.3, -0.2, 0.4]
    got = vc.biot_savart_velocity(r, X.tolist(), T.tolist(), 2.2)
    assert isinstance(got, list) and len(got) == 3
    np.testing.assert_allclose(got, ref_point_velocity(r, X, T, 2.2), rtol=1e-12)
    np.testing.assert_allclose(
        vc.biot_savart_velocity(r, X.tolist(), T.tolist()), ref_point_velocity(r, X, T), rtol=1e-12
    )


def test_point_velocity_single_element_closed_form():
    # One element T = (0, 0, 1) at the origin seen from (d, 0, 0): u = Gamma/(4 pi d^2) along +y.
    d, gamma = 0.7, 3.0
    u = vc.biot_savart_velocity([d, 0.0, 0.0], [[0.0, 0.0, 0.0]], [[0.0, 0.0, 1.0]], gamma)
    assert u[0] == 0.0 and u[2] == 0.0
    assert u[1] == pytest.approx(gamma / (4 * math.pi * d * d), rel=1e-15)


def test_point_velocity_skips_coincident_node():
    X = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]
    T = [[0.0, 0.0, 1.0], [0.0, 0.0, 1.0]]
    both = vc.biot_savart_velocity([1.0, 0.0, 0.0], X, T)
    only_first = vc.biot_savart_velocity([1.0, 0.0, 0.0], X[:1], T[:1])
    assert both == only_first
    # within 1e-6 of the only node: nothing contributes
    assert vc.biot_savart_velocity([5e-7, 0.0, 0.0], X[:1], T[:1]) == [0.0, 0.0, 0.0]
    assert vc.biot_savart_velocity([1.0, 2.0, 3.0], [], []) == [0.0, 0.0, 0.0]


def test_point_velocity_rejects_short_tangents():
    with pytest.raises(ValueError, match="1 line elements for 2 nodes"):
        vc.biot_savart_velocity([0.0, 0.0, 1.0], [[0.0] * 3, [1.0, 0.0, 0.0]], [[1.0, 0.0, 0.0]])


@pytest.mark.parametrize("r", [[1.0, 2.0], [1.0, 2.0, 3.0, 4.0]])
def test_point_velocity_rejects_r_of_wrong_length(r):
    with pytest.raises(TypeError):
        vc.biot_savart_velocity(r, [[0.0] * 3], [[1.0, 0.0, 0.0]])


# ---------------------------------------------------------------- biot_savart_velocity_grid
@pytest.mark.parametrize(
    "poly,grid",
    [
        (np.zeros((3, 3)), np.zeros((4, 2))),
        (np.zeros((3, 2)), np.zeros((4, 3))),
        (np.zeros((3, 2)), np.zeros((4, 2))),  # the polyline is checked first
        (np.zeros(3), np.zeros((4, 3))),
    ],
)
def test_velocity_grid_rejects_bad_shapes(poly, grid):
    with pytest.raises(ValueError, match=r"^Expected array with shape \(N,3\)$"):
        vc.biot_savart_velocity_grid(poly, grid)


def test_velocity_grid_shapes_and_inputs():
    empty = vc.biot_savart_velocity_grid(trefoil(10), np.zeros((0, 3)))
    assert empty.shape == (0, 3) and empty.dtype == np.float64
    one = vc.biot_savart_velocity_grid([[1.0, 2.0, 3.0]], np.ones((5, 3)))
    np.testing.assert_array_equal(one, np.zeros((5, 3)))
    # nested lists, integer arrays and non-contiguous views are accepted
    curve = trefoil(12)
    pts = np.arange(12, dtype=np.int64).reshape(4, 3)
    a = vc.biot_savart_velocity_grid(curve.tolist(), pts.tolist(), 0.5)
    b = vc.biot_savart_velocity_grid(np.asfortranarray(curve), pts, 0.5)
    big = np.zeros((4, 6))
    big[:, ::2] = pts
    c = vc.biot_savart_velocity_grid(curve, big[:, ::2], 0.5)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(a, c)
    np.testing.assert_allclose(a, ref_velocity(curve, pts, 0.5), rtol=1e-12)


# ---------------------------------------------------------------- cutoff scan
@pytest.mark.parametrize("d", [0.5, 2.0])
@pytest.mark.parametrize("t1", [[1.0, 0.0, 0.0], [0.6, 0.8, 0.0], [-1.0, 0.0, 0.0]])
def test_cutoff_scan_two_points(d, t1):
    X = [[0.0, 0.0, 0.0], [0.0, d, 0.0]]
    T = [[1.0, 0.0, 0.0], t1]
    cut = [0.0, d * 0.5, d, d * 2.0]
    got = vc.calculate_bs_cutoff_energy_scan(X, T, [1.0, 1.0], cut)
    below = np.dot(T[0], t1) / (4 * math.pi * d)
    np.testing.assert_allclose(got[:2], below, rtol=1e-15)
    assert list(got[2:]) == [0.0, 0.0]  # a pair at exactly the cutoff does not count


def test_cutoff_scan_matches_reference(rng):
    X = trefoil(60)
    T = np.roll(X, -1, axis=0) - X
    ds = np.linalg.norm(T, axis=1)
    T = T / ds[:, None]
    cut = np.sort(rng.uniform(0.0, 5.0, size=9))
    got = vc.calculate_bs_cutoff_energy_scan(X, T, ds, cut)
    np.testing.assert_allclose(got, ref_cutoff_scan(X, T, ds, cut), rtol=1e-11, atol=1e-14)
    for m, a in enumerate(cut):
        single = vc.calculate_bs_cutoff_energy(X, T, ds, a)
        assert isinstance(single, float)
        assert single == vc.calculate_bs_cutoff_energy_scan(X, T, ds, [a])[0]
        assert single == pytest.approx(got[m], rel=1e-12, abs=1e-15)


def first_not_less(cut, d):
    lo, hi = 0, len(cut)
    while lo < hi:
        mid = (lo + hi) // 2
        if cut[mid] < d:
            lo = mid + 1
        else:
            hi = mid
    return lo


def exact_cutoff_scan(X, T, ds, cut):
    """The scan's difference array filled pair by pair in its order, with its binary search."""
    X, T, ds = (np.asarray(v, float).tolist() for v in (X, T, ds))
    n = len(X)
    acc = [0.0] * (len(cut) + 1)
    for i in range(n):
        for j in range(n):
            if i == j:
                continue
            dx, dy, dz = X[j][0] - X[i][0], X[j][1] - X[i][1], X[j][2] - X[i][2]
            d2 = dx * dx + dy * dy + dz * dz
            if d2 <= 0.0:
                continue
            d = math.sqrt(d2)
            k = first_not_less(cut, d)
            if k == 0:
                continue
            e = ((T[j][0] * T[i][0] + T[j][1] * T[i][1] + T[j][2] * T[i][2]) / d) * ds[i] * ds[j]
            acc[0] += e
            acc[k] -= e
    out, s = [], 0.0
    for m in range(len(cut)):
        s += acc[m]
        out.append(s / EIGHT_PI)
    return out


@pytest.mark.parametrize(
    "cut",
    [
        [2.0, 0.5, 3.0, 1.0, 0.1],  # unsorted: the binary search's probes decide
        [0.1, 0.5, 0.5, 1.0, 2.0, 3.0],  # sorted with a repeated cutoff
        list(np.linspace(0.05, 4.0, 40)),  # dense: neighbouring pairs move k by one
        [0.3, float("nan"), 1.0],
        [-1.0, float("inf")],
        [0.7],
    ],
)
@pytest.mark.parametrize("n", [2, 9, 40])
def test_cutoff_scan_bit_for_bit(rng, cut, n):
    X = trefoil(n) + rng.normal(scale=0.2, size=(n, 3))
    X[n // 2] = X[0]  # one coincident pair (skipped, not divided by zero)
    T = rng.normal(size=(n, 3))
    ds = rng.uniform(0.5, 1.5, size=n)
    got = vc.calculate_bs_cutoff_energy_scan(X, T, ds, cut)
    assert got.tolist() == exact_cutoff_scan(X, T, ds, cut)


def test_cutoff_scan_degenerate_sizes():
    X = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]
    T = [[1.0, 0.0, 0.0]] * 2
    empty = vc.calculate_bs_cutoff_energy_scan(X, T, [1.0, 1.0], np.zeros(0))
    assert empty.shape == (0,) and empty.dtype == np.float64
    one = vc.calculate_bs_cutoff_energy_scan(X[:1], T[:1], [1.0], [0.0, 1.0])
    np.testing.assert_array_equal(one, [0.0, 0.0])
    none = vc.calculate_bs_cutoff_energy_scan(np.zeros((0, 3)), np.zeros((0, 3)), [], [0.5])
    np.testing.assert_array_equal(none, [0.0])
    # coincident points are skipped rather than divided by zero
    same = vc.calculate_bs_cutoff_energy_scan([[1.0, 1.0, 1.0]] * 3, [[1.0, 0.0, 0.0]] * 3, [1.0] * 3, [0.0])
    np.testing.assert_array_equal(same, [0.0])


@pytest.mark.parametrize("fn", ["calculate_bs_cutoff_energy_scan", "calculate_bs_cutoff_energy"])
@pytest.mark.parametrize(
    "p_shape,t_shape,ds_len,exc,msg",
    [
        ((4, 3), (4, 3), 3, RuntimeError, "{fn}: inconsistent N dimensions"),
        ((4, 3), (5, 3), 4, RuntimeError, "{fn}: inconsistent N dimensions"),
        ((4, 3), (4, 2), 4, RuntimeError, "{fn}: points/tangents must have shape (N, 3)"),
        ((4, 4), (4, 3), 4, RuntimeError, "{fn}: points/tangents must have shape (N, 3)"),
        ((4,), (4, 3), 4, ValueError, "array has incorrect number of dimensions: 1; expected 2"),
        ((4, 3), (4, 3, 1), 4, ValueError, "array has incorrect number of dimensions: 3; expected 2"),
    ],
)
def test_cutoff_scan_bad_shapes(fn, p_shape, t_shape, ds_len, exc, msg):
    args = [np.zeros(p_shape), np.zeros(t_shape), np.ones(ds_len)]
    args.append([0.5] if fn.endswith("scan") else 0.5)
    with pytest.raises(exc) as info:
        getattr(vc, fn)(*args)
    assert str(info.value) == msg.format(fn=fn)


def test_cutoff_scan_dimension_errors_come_before_size_errors():
    # ds one short and a_values 2-D: the view of a_values fails first.
    with pytest.raises(ValueError, match="incorrect number of dimensions: 2; expected 1"):
        vc.calculate_bs_cutoff_energy_scan(np.zeros((3, 3)), np.zeros((3, 3)), [1.0, 1.0], [[0.5]])


# ---------------------------------------------------------------- registration
def test_registration_order_and_docstrings():
    names = [n for n in vc._bindings.__dict__ if n in BIOT_NAMES]
    assert names == BIOT_NAMES
    assert vc.biot_savart_velocity_grid.__doc__.splitlines()[-2:] == [
        "Biot\u2013Savart velocity at arbitrary grid points for a polyline.",
        "Backward compatible with the historical 2-argument call; circulation defaults to 1.0.",
    ]
    assert vc.BiotSavart.compute_velocity.__doc__.splitlines()[-2:] == [
        "Compute the Biot\u2013Savart velocity field from a closed curve at given grid points.",
        "Backward compatible with the historical 2-argument call; circulation defaults to 1.0.",
    ]
    assert vc.biot_savart_velocity.__doc__.rstrip().endswith("Velocity at a single point r due to a filament.")
    assert vc.calculate_bs_cutoff_energy.__doc__.rstrip().endswith(
        "Single-cutoff Biot\u2013Savart energy for closure scans."
    )
    assert [m for m in vars(vc.BiotSavart) if not m.startswith("_")] == [
        "compute_velocity",
        "compute_vorticity",
        "extract_interior",
        "compute_invariants",
    ]


BIOT_NAMES = [
    "BiotSavart",
    "biot_savart_velocity",
    "biot_savart_velocity_grid",
    "calculate_neumann_self_energy",
    "calculate_core_repulsion",
    "calculate_length",
    "calculate_writhe",
    "calculate_curvature_penalty",
    "calculate_bs_cutoff_energy_scan",
    "calculate_bs_cutoff_energy",
]


@pytest.mark.parametrize(
    "fn,kwargs",
    [
        (vc.biot_savart_velocity, dict(r=[1.0, 0.0, 0.0], filament_points=[], tangent_vectors=[], circulation=2.0)),
        (vc.biot_savart_velocity_grid, dict(polyline=np.zeros((2, 3)), grid=np.zeros((1, 3)), circulation=2.0)),
        (vc.BiotSavart.compute_velocity, dict(curve=[], grid_points=[], circulation=2.0)),
        (
            vc.calculate_bs_cutoff_energy,
            dict(points=np.zeros((1, 3)), tangents=np.zeros((1, 3)), ds_arr=[1.0], a_cutoff=0.1),
        ),
        (
            vc.calculate_bs_cutoff_energy_scan,
            dict(points=np.zeros((1, 3)), tangents=np.zeros((1, 3)), ds_arr=[1.0], a_values=[0.1]),
        ),
    ],
)
def test_keyword_names(fn, kwargs):
    # a registered name that differs raises TypeError; the keyword call equals the positional one
    np.testing.assert_array_equal(fn(**kwargs), fn(*kwargs.values()))


# ---------------------------------------------------------------- Ctrl-C
# Each call below runs for seconds; a CPU-time timer raises KeyboardInterrupt 0.2 s of CPU
# in, and the call must give up within 0.5 s of CPU time after it. The inputs are built
# before the timer starts.
def _long_velocity_grid():
    curve, pts = trefoil(2000), np.random.default_rng(0).normal(size=(500_000, 3))
    return lambda: vc.biot_savart_velocity_grid(curve, pts)


def _long_cutoff_scan():
    X = trefoil(30_000)
    T = np.roll(X, -1, axis=0) - X
    ds = np.linalg.norm(T, axis=1)
    return lambda: vc.calculate_bs_cutoff_energy_scan(X, T, ds, np.linspace(0.01, 2.0, 16))


def _long_wire_grid():
    X, Y, Z = np.random.default_rng(1).normal(size=(3, 500_000))
    wire = trefoil(4000)
    return lambda: vc.biot_savart_wire_grid(X, Y, Z, wire)


def _long_dipole_grid():
    X, Y, Z = np.random.default_rng(2).normal(size=(3, 500_000))
    pos = trefoil(3000)
    return lambda: vc.dipole_ring_field_grid(X, Y, Z, pos, np.ones_like(pos))


def _long_vector_potential():
    grid = np.random.default_rng(3).normal(size=(200_000, 3))
    wire = trefoil(5000)
    return lambda: vc.biot_savart_vector_potential_grid(wire, grid)


def _long_evolution():
    X = trefoil(2000)
    te = vc.TimeEvolution(X.tolist(), (np.roll(X, -1, axis=0) - X).tolist(), 0.5)
    return lambda: te.evolve(1e-4, 400)


def _long_polyline_energy(name, *extra):
    p = trefoil(60_000)
    return lambda: getattr(vc, name)(p, *extra)


def _long_potential(name):
    P = np.random.default_rng(4).normal(size=(20_000, 3))
    return lambda: getattr(vc, name)(P.tolist(), P.tolist(), 0.5)


@pytest.mark.parametrize(
    "make",
    [
        _long_velocity_grid,
        _long_cutoff_scan,
        _long_wire_grid,
        _long_dipole_grid,
        _long_vector_potential,
        _long_evolution,
        lambda: _long_polyline_energy("calculate_neumann_self_energy", 0.01),
        lambda: _long_polyline_energy("calculate_core_repulsion", 0.01),
        lambda: _long_polyline_energy("calculate_writhe", 0.01),
        lambda: _long_potential("compute_gravitational_potential_gradient"),
        lambda: _long_potential("compute_gravitational_potential_direct"),
    ],
    ids=["velocity_grid", "cutoff_scan", "wire_grid", "dipole_grid", "vector_potential", "evolve",
         "neumann", "core_repulsion", "writhe", "potential_gradient", "potential_direct"],
)
def test_long_calls_stop_on_ctrl_c(interrupt_after, make):
    call = make()
    with interrupt_after(0.2) as probe:
        call()
    # A call that ignores the signal runs on for seconds of CPU time before the handler gets
    # its turn, and a call that ends before the signal leaves `elapsed` unset: both fail.
    assert probe.elapsed is not None and probe.elapsed < 0.5
