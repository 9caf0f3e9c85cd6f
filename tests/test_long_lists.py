"""Long inputs of the field and formula calls: the native loops run over such lists in blocks
(a long call may stop for Ctrl-C between them), and the blocks must not change a bit. Every
size here spans several blocks and ends part-way through one; each reference repeats the
defining formula with the same order of operations (plain Python loops for the sums, NumPy
element-wise arithmetic, which rounds each operation the same way, for the rest)."""
import math

import numpy as np
import pytest

import velmora_core as vc

N = 10_007  # several blocks of 4096 and of 8192, and a part-block at the end
INV_FOUR_PI = 0.07957747154594767


@pytest.fixture
def rng():
    return np.random.default_rng(20)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def row_norm(a):
    return np.sqrt(a[:, 0] * a[:, 0] + a[:, 1] * a[:, 1] + a[:, 2] * a[:, 2])


def cross(a, b):
    return np.stack([a[:, 1] * b[:, 2] - a[:, 2] * b[:, 1],
                     a[:, 2] * b[:, 0] - a[:, 0] * b[:, 2],
                     a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0]], axis=1)


# --- sums: one accumulator in index order --------------------------------------------------

def helicity_invariants(rng):
    v, w, r = rng.normal(size=(N, 3)), rng.normal(size=(N, 3)), rng.uniform(0, 2, N)
    hc = 0.0
    for a, b in zip(v.tolist(), w.tolist()):
        hc += dot(a, b)
    hm = 0.0
    for b, rr in zip(w.tolist(), r.tolist()):
        s = math.sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2])
        hm += s * s * rr
    return vc.compute_helicity_invariants(v, w, r), (hc, hm, (hc / hm - 1.0) * 0.5)


def point_velocity(rng):
    X, T = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    X[17] = [0.1, 0.2, 0.3]  # a node at the evaluation point is left out
    r = [0.1, 0.2, 0.3]
    u = [0.0, 0.0, 0.0]
    for x, t in zip(X.tolist(), T.tolist()):
        rx, ry, rz = r[0] - x[0], r[1] - x[1], r[2] - x[2]
        d = math.sqrt(rx * rx + ry * ry + rz * rz)
        if d > 1e-6:
            g = 0.7 / (d * d * d)
            u[0] += ((t[1] * rz - t[2] * ry) * INV_FOUR_PI) * g
            u[1] += ((t[2] * rx - t[0] * rz) * INV_FOUR_PI) * g
            u[2] += ((t[0] * ry - t[1] * rx) * INV_FOUR_PI) * g
    return vc.biot_savart_velocity(r, X.tolist(), T.tolist(), 0.7), u


def fluid_helicity(rng):
    v, w = rng.normal(size=(N, 3)).tolist(), rng.normal(size=(N, 3)).tolist()
    s = 0.0
    for a, b in zip(v, w):
        s += (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]
    return vc.compute_helicity(v, w, 0.25), 0.25 * s


def kinetic_energy(rng):
    v = rng.normal(size=(N, 3)).tolist()
    s = 0.0
    for a in v:
        s += (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]
    return vc.compute_kinetic_energy(v, 1.3), (1.3 * 0.5) * s


def enstrophy(rng):
    a, b = rng.uniform(0, 3, N).tolist(), rng.uniform(0, 1, N).tolist()
    s = 0.0
    for x, y in zip(a, b):
        s += x * y
    return vc.enstrophy(a, b), s


def circulation(rng):
    w, d = rng.normal(size=(N, 3)).tolist(), rng.normal(size=(N, 3)).tolist()
    s = 0.0
    for a, b in zip(w, d):
        s += (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]
    return vc.circulation_surface_integral(w, d), s


def frenet_helicity(rng):
    v, w = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    s = np.float32(0.0)
    for a, b in zip(v.tolist(), w.tolist()):
        s = np.float32(s + np.float32(dot(a, b)))
    return vc.compute_helicity(v.tolist(), w.tolist()), float(s / np.float32(N))


def polyline_length(rng):
    p = rng.normal(size=(N, 3))
    q = p.tolist()
    s = 0.0
    for i in range(N):
        a, b = q[i], q[(i + 1) % N]
        t = (b[0] - a[0], b[1] - a[1], b[2] - a[2])
        s += math.sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2])
    return vc.calculate_length(p), s


def menger_penalty(rng):
    p = rng.normal(size=(N, 3))
    p[100] = p[99]  # a repeated point: its two vertices add nothing
    q = p.tolist()
    s = 0.0
    for i in range(N):
        P, Pp, Pn = q[i], q[(i + N - 1) % N], q[(i + 1) % N]
        A = [P[k] - Pp[k] for k in range(3)]
        B = [Pn[k] - P[k] for k in range(3)]
        C = [Pn[k] - Pp[k] for k in range(3)]
        l1, l2, l3 = (math.sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) for x in (A, B, C))
        kappa2 = 0.0
        if l1 > 1e-20 and l2 > 1e-20 and l3 > 1e-20:
            c = (A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0])
            kappa = (math.sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * 2.0) / (l3 * (l1 * l2))
            kappa2 = kappa * kappa
        s += ((l1 + l2) * 0.5) * kappa2
    return vc.calculate_curvature_penalty(p), s


SUMS = [helicity_invariants, point_velocity, fluid_helicity, kinetic_energy, enstrophy,
        circulation, frenet_helicity, polyline_length, menger_penalty]


@pytest.mark.parametrize("case", SUMS, ids=[f.__name__ for f in SUMS])
def test_long_sums_keep_index_order(rng, case):
    got, expected = case(rng)
    assert list(np.ravel(got)) == list(np.ravel(expected))


# --- lists and grids: every entry in its place -----------------------------------------------

def grid_vorticity(rng):
    dims, h = (23, 19, 29), 0.3  # 12,673 cells; planes of 551
    n = dims[0] * dims[1] * dims[2]
    field = rng.normal(size=(n + 5, 3))  # entries past the grid give zeros
    F = field[:n].reshape(*dims, 3)
    D = h + h

    def d(axis, c):
        return (np.roll(F, -1, axis)[..., c] - np.roll(F, 1, axis)[..., c]) / D

    w = np.stack([d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)], axis=-1)
    expected = np.vstack([w.reshape(-1, 3), np.zeros((5, 3))])
    return vc.compute_vorticity_grid(field, dims, h), expected


def interior(rng):
    dims, m = (30, 25, 40), 3
    field = rng.normal(size=(dims[0] * dims[1] * dims[2], 3))
    expected = field.reshape(*dims, 3)[m:-m, m:-m, m:-m].reshape(-1, 3)
    # Column-major input: the rows are read through the strides.
    return vc.extract_interior_field(np.asfortranarray(field), dims, m), expected


def frames(rng):
    X = rng.normal(size=(N, 3))
    t = X[2:] - X[:-2]
    t = t / row_norm(t)[:, None]
    nn = (X[2:] - X[1:-1]) - (X[1:-1] - X[:-2])
    nn = nn / row_norm(nn)[:, None]
    b = cross(t, nn)
    pad = lambda a: np.vstack([a[:1], a, a[-1:]])  # noqa: E731
    return np.array(vc.compute_frenet_frames(X.tolist())), np.array([pad(t), pad(nn), pad(b)])


def curvature_torsion(rng):
    T, Nn = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    k = 0.5 * row_norm(T[2:] - T[:-2])
    c = cross(T[1:-1], Nn[1:-1])
    dN = Nn[2:] - Nn[:-2]
    tau = 0.5 * (c[:, 0] * dN[:, 0] + c[:, 1] * dN[:, 1] + c[:, 2] * dN[:, 2])
    pad = lambda a: np.concatenate([a[:1], a, a[-1:]])  # noqa: E731
    got = vc.compute_curvature_torsion(T.tolist(), Nn.tolist())
    return np.array(got), np.array([pad(k), pad(tau)])


def euler_step(rng):
    X, V = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    return np.array(vc.rk4_integrate(X.tolist(), V.tolist(), 0.3, 0.7)), V * (0.3 * 0.7) + X


def euler_positions_written_back(rng):
    X, V = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    pts = X.tolist()
    vc.evolve_positions_euler(pts, V.tolist(), 0.05)
    return np.array(pts), V * 0.05 + X


def dilation_maps(rng):
    v = rng.normal(size=(N, 3))
    q = (v[:, 0] * v[:, 0] + v[:, 1] * v[:, 1] + v[:, 2] * v[:, 2]) / (1.7 * 1.7)
    root = np.where(q >= 1.0, 0.0010000000000143778, np.sqrt(np.maximum(1.0 - q, 0.0)))
    got = [vc.compute_time_dilation_map_sqrt(v.tolist(), 1.7),
           vc.compute_time_dilation_map_linear(v.tolist(), 1.7)]
    return np.array(got), np.array([root, 1.0 - q])


def speed_and_pressure(rng):
    v = rng.normal(size=(N, 3))
    speed = np.sqrt((v[:, 0] * v[:, 0] + v[:, 1] * v[:, 1]) + v[:, 2] * v[:, 2])
    got = [vc.compute_velocity_magnitude(v.tolist()),
           vc.compute_pressure_field(speed.tolist(), 1.2, 3.0)]
    return np.array(got), np.array([speed, 3.0 - ((0.5 * 1.2) * speed) * speed])


def vorticity_2d(rng):
    nx, ny, dx, dy = 150, 70, 0.1, 0.2
    u, v = rng.normal(size=nx * ny), rng.normal(size=nx * ny)
    U, Vv = u.reshape(ny, nx), v.reshape(ny, nx)
    w = np.zeros((ny, nx))
    w[1:-1, 1:-1] = ((Vv[1:-1, 2:] - Vv[1:-1, :-2]) / (2.0 * dx)
                     - (U[2:, 1:-1] - U[:-2, 1:-1]) / (2.0 * dy))
    return vc.compute_vorticity(u.tolist(), v.tolist(), nx, ny, dx, dy), w.ravel()


@pytest.mark.parametrize("shape", [(3, 9000), (1, 9000), (9000, 1)])
def test_long_pressure_gradient(rng, shape):
    P = rng.normal(size=shape)
    dx, dy = 0.5, 0.25
    gx, gy = np.zeros(shape), np.zeros(shape)
    if min(shape) > 1:
        gx[0] = -(P[1] - P[0]) / dx
        gx[-1] = -(P[-1] - P[-2]) / dx
        gx[1:-1] = -(P[2:] - P[:-2]) / (dx + dx)
        gy[:, 0] = -(P[:, 1] - P[:, 0]) / dy
        gy[:, -1] = -(P[:, -1] - P[:, -2]) / dy
        gy[:, 1:-1] = -(P[:, 2:] - P[:, :-2]) / (dy + dy)
    expected = np.stack([gx, gy, np.zeros(shape)], axis=-1)
    assert np.array_equal(np.array(vc.pressure_gradient(P.tolist(), dx, dy)), expected)


def swirl_gravity_arrays(rng):
    A, B = rng.normal(size=(N, 3)), rng.normal(size=(N, 3))
    r = rng.uniform(0, 5, N)
    got = [vc.ORVGravity.compute_helicity_density(A, B),
           vc.ORVGravity.compute_swirl_coulomb_potential(r, 2.0, 0.5)]
    expected = [(A[:, 0] * B[:, 0] + A[:, 1] * B[:, 1]) + A[:, 2] * B[:, 2],
                -2.0 / np.sqrt(r * r + 0.5 * 0.5)]
    return np.array(got), np.array(expected)


ARRAYS = [grid_vorticity, interior, frames, curvature_torsion, euler_step,
          euler_positions_written_back, dilation_maps, speed_and_pressure, vorticity_2d,
          swirl_gravity_arrays]


@pytest.mark.parametrize("case", ARRAYS, ids=[f.__name__ for f in ARRAYS])
def test_long_lists_every_entry_in_place(rng, case):
    got, expected = case(rng)
    got = np.asarray(got)
    assert got.shape == expected.shape
    assert np.array_equal(got, expected)


def test_negative_side_swirl_field_is_all_zero_pairs():
    # A negative side still gives side * side pairs; more of them than one block.
    out = vc.compute_swirl_field(-101, 0.0)
    assert len(out) == 101 * 101 and all(p == [0.0, 0.0] for p in out)
