"""Vorticity-dynamics formulas and the 2-D grid variant of compute_vorticity."""
import math

import numpy as np
import pytest

import velmora_core as vc


@pytest.mark.parametrize("name", ["vorticity_z_2D", "local_circulation_density"])
@pytest.mark.parametrize("a,b", [(3, 1), (-2.5, 4.25), (1e300, -1e300)])
def test_two_dimensional_vorticity(name, a, b):
    assert getattr(vc, name)(a, b) == a - b
    assert getattr(vc, name)(dv_dx=a, du_dy=b) == a - b


def test_solid_body_and_couette_closed_forms():
    assert vc.solid_body_rotation_vorticity(1.5) == 3.0
    assert vc.couette_vorticity(2) == -2.0
    z = vc.couette_vorticity(0.0)
    assert z == 0.0 and math.copysign(1.0, z) == -1.0


def test_textbook_solid_body_rotation_earth():
    # planetary vorticity of Earth's rotation: 2 Omega = 1.4584e-4 1/s
    assert vc.solid_body_rotation_vorticity(7.2921e-5) == pytest.approx(1.45842e-4, rel=1e-5)


@pytest.mark.parametrize("vorticity", [[0, 0, 0], [1, 2, 3], [math.nan, 1e300, -4]])
def test_crocco_relation_ignores_vorticity(vorticity):
    assert vc.crocco_relation(vorticity, 2.0, [1.0, -4.0, 3.0]) == [0.5, -2.0, 1.5]


def _cross(a, b):
    return np.cross(np.asarray(a, float), np.asarray(b, float))


def test_rotating_frame_rhs_example_and_unused_vorticity():
    z = [0, 0, 0]
    assert vc.rotating_frame_rhs([1, 0, 0], z, z, z, [0, 0, 1], 1) == [0.0, -2.0, 0.0]
    assert vc.rotating_frame_rhs([1, 0, 0], [5, 6, 7], z, z, [0, 0, 1], 1) == [0.0, -2.0, 0.0]


def test_vector_relations_against_numpy():
    rng = np.random.default_rng(8)
    vel, vort, gphi, gp, om, grho = rng.normal(size=(6, 3))
    rho = 1.7
    np.testing.assert_allclose(
        vc.rotating_frame_rhs(vel.tolist(), vort.tolist(), gphi.tolist(), gp.tolist(), om.tolist(), rho),
        -2 * _cross(om, vel) - gphi - gp / rho, rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(
        vc.crocco_gradient(vel.tolist(), vort.tolist(), gphi.tolist(), gp.tolist(), rho),
        rho * _cross(vort, vel) + gphi + gp / rho, rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(vc.baroclinic_term(grho.tolist(), gp.tolist(), rho),
                               _cross(grho, gp) / rho ** 2, rtol=1e-14, atol=1e-15)
    grad_u = rng.normal(size=(3, 3))
    div_u = 0.3
    np.testing.assert_allclose(
        vc.compute_vorticity_rhs(om.tolist(), grad_u.tolist(), div_u, grho.tolist(), gp.tolist(), rho),
        grad_u @ om - om * div_u + _cross(grho, gp) / rho ** 2, rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: vc.crocco_gradient([1, 0, 0], [0, 0, 1], [0, 0, 0], [0, 0, 0], 2), [0.0, 2.0, 0.0]),
        (lambda: vc.baroclinic_term([1, 0, 0], [0, 1, 0], 2), [0.0, 0.0, 0.25]),
        (lambda: vc.compute_vorticity_rhs([0, 0, 1], [[0, 0, 0], [0, 0, 0], [0, 0, 1]], 1,
                                          [0, 0, 0], [0, 0, 0], 1), [0.0, 0.0, 0.0]),
        # stretching along z without divergence: d(omega)/dt = grad_u . omega
        (lambda: vc.compute_vorticity_rhs([0, 0, 2], [[0, 0, 0], [0, 0, 0], [0, 0, 3]], 0,
                                          [0, 0, 0], [0, 0, 0], 1), [0.0, 0.0, 6.0]),
    ],
)
def test_vector_relation_examples(call, expected):
    assert call() == expected


def test_division_by_zero_density_is_not_an_error():
    r = vc.baroclinic_term([1, 0, 0], [0, 1, 0], 0.0)
    assert math.isnan(r[0]) and math.isnan(r[1]) and r[2] == math.inf
    assert all(math.isinf(x) or math.isnan(x) for x in vc.crocco_relation([0, 0, 0], 0.0, [1, 1, 1]))


# --- the 2-D grid variant ------------------------------------------------------------------

def _grid(nx, ny, dx, dy, fu, fv):
    x = np.arange(nx) * dx
    y = np.arange(ny) * dy
    X, Y = np.meshgrid(x, y)  # shape (ny, nx): row j, column i -> index j*nx + i
    return fu(X, Y).ravel().tolist(), fv(X, Y).ravel().tolist()


def _reference_vorticity(u, v, nx, ny, dx, dy):
    U = np.asarray(u, float).reshape(ny, nx)
    V = np.asarray(v, float).reshape(ny, nx)
    W = np.zeros((ny, nx))
    W[1:-1, 1:-1] = (V[1:-1, 2:] - V[1:-1, :-2]) / (2 * dx) - (U[2:, 1:-1] - U[:-2, 1:-1]) / (2 * dy)
    return W.ravel()


def test_grid_vorticity_textbook_solid_body_rotation():
    u, v = _grid(5, 5, 1.0, 1.0, lambda X, Y: -Y, lambda X, Y: X)
    w = np.array(vc.compute_vorticity(u, v, 5, 5, 1.0, 1.0)).reshape(5, 5)
    assert np.all(w[1:-1, 1:-1] == 2.0)
    border = np.ones((5, 5), bool)
    border[1:-1, 1:-1] = False
    assert np.all(w[border] == 0.0)


def test_grid_vorticity_textbook_couette_flow():
    # plane Couette flow u = alpha * y has vorticity -alpha
    alpha = 3.5
    u, v = _grid(6, 7, 0.2, 0.1, lambda X, Y: alpha * Y, lambda X, Y: 0 * X)
    w = np.array(vc.compute_vorticity(u, v, 6, 7, 0.2, 0.1)).reshape(7, 6)
    np.testing.assert_allclose(w[1:-1, 1:-1], vc.couette_vorticity(alpha), rtol=1e-12)


@pytest.mark.parametrize("nx,ny,dx,dy", [(8, 6, 0.5, 0.25), (3, 3, 1.0, 2.0), (4, 9, 0.1, 0.3)])
def test_grid_vorticity_against_numpy(nx, ny, dx, dy):
    rng = np.random.default_rng(nx * ny)
    u = rng.normal(size=nx * ny).tolist()
    v = rng.normal(size=nx * ny).tolist()
    got = vc.compute_vorticity(u=u, v=v, nx=nx, ny=ny, dx=dx, dy=dy)
    np.testing.assert_array_equal(got, _reference_vorticity(u, v, nx, ny, dx, dy))


@pytest.mark.parametrize("nx,ny", [(2, 5), (5, 2), (1, 1), (0, 4), (4, 0)])
def test_grid_vorticity_small_grids_are_zero(nx, ny):
    n = nx * ny
    w = vc.compute_vorticity([1.0] * n, [float(i * i) for i in range(n)], nx, ny, 1.0, 1.0)
    assert w == [0.0] * n


def test_grid_vorticity_longer_inputs_are_accepted():
    u, v = _grid(4, 4, 1.0, 1.0, lambda X, Y: -Y, lambda X, Y: X)
    w = vc.compute_vorticity(u + [99.0], v + [99.0, 99.0], 4, 4, 1.0, 1.0)
    assert len(w) == 16 and w[5] == 2.0


@pytest.mark.parametrize(
    "u_len,v_len", [(15, 16), (16, 15), (0, 0), (3, 16)]
)
def test_grid_vorticity_short_inputs_are_refused(u_len, v_len):
    with pytest.raises(ValueError, match="nx\\*ny"):
        vc.compute_vorticity([0.0] * u_len, [0.0] * v_len, 4, 4, 1.0, 1.0)


@pytest.mark.parametrize("nx,ny", [(-1, 3), (3, -2), (46341, 46341), (2**31 - 1, 2)])
def test_grid_vorticity_bad_counts_are_refused(nx, ny):
    with pytest.raises(ValueError):
        vc.compute_vorticity([], [], nx, ny, 1.0, 1.0)


def test_grid_vorticity_int_arguments_refuse_floats():
    with pytest.raises(TypeError):
        vc.compute_vorticity([0.0] * 9, [0.0] * 9, 3.0, 3, 1.0, 1.0)


# --- surface --------------------------------------------------------------------------------

DOCS = {
    "vorticity_z_2D": "Compute 2D vorticity: dv/dx - du/dy",
    "local_circulation_density": "Local circulation density (vorticity) via Stokes' theorem",
    "solid_body_rotation_vorticity": "Vorticity of solid body rotation: 2 * omega",
    "couette_vorticity": "Vorticity of Couette flow: -alpha",
    "crocco_relation": "Velocity-curl product equals pressure gradient divided by density",
    "compute_vorticity": "Vorticity tools for 2D flows",
    "rotating_frame_rhs": "Compute rotating frame momentum RHS",
    "crocco_gradient": "Compute \u2207H from Crocco's theorem",
    "baroclinic_term": "Baroclinic torque term",
    "compute_vorticity_rhs": "Vorticity transport RHS",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    assert DOCS[name] in getattr(vc, name).__doc__


def test_registration_order_and_shared_name_position():
    funcs = vc._bindings.list_bindings()["functions"]
    own = [n for n in DOCS if n != "compute_vorticity"]
    positions = [funcs.index(n) for n in own]
    assert positions == sorted(positions)
    # the shared name keeps the place of its first (fluid-dynamics) registration
    assert funcs.index("compute_vorticity") < funcs.index("compute_helicity") < positions[0]
