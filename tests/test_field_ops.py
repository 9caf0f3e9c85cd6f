"""Periodic central-difference curl against closed forms and a NumPy reference."""
import numpy as np
import pytest

import velmora_core as vc

MESSAGE = "curl3d_central: vel must be (Nx,Ny,Nz,3)"


def ref_curl(v, h):
    """The same central differences written with np.roll (axis a: +1 neighbour = roll -1)."""
    w = h * 2
    vx, vy, vz = v[..., 0], v[..., 1], v[..., 2]

    def d(f, axis):
        return np.roll(f, -1, axis=axis) - np.roll(f, 1, axis=axis)

    return np.stack(
        [d(vz, 1) / w - d(vy, 2) / w, d(vx, 2) / w - d(vz, 0) / w, d(vy, 0) / w - d(vx, 1) / w],
        axis=-1,
    )


@pytest.mark.parametrize("shape", [(5, 6, 7), (1, 4, 3), (2, 2, 9), (8, 1, 1), (3, 3, 2)])
def test_matches_numpy_reference_exactly(shape):
    v = np.random.default_rng(sum(shape)).normal(size=shape + (3,))
    got = vc.curl3d_central(v, 0.37)
    assert got.shape == v.shape and got.dtype == np.float64 and got.flags.c_contiguous
    np.testing.assert_array_equal(got, ref_curl(v, 0.37))


@pytest.mark.parametrize("axis, comp_in, comp_out, sign", [
    (0, 1, 2, +1),  # v = (0, f(x), 0): curl_z = +df/dx
    (0, 2, 1, -1),  # v = (0, 0, f(x)): curl_y = -df/dx
    (1, 2, 0, +1),  # v = (0, 0, f(y)): curl_x = +df/dy
    (1, 0, 2, -1),  # v = (f(y), 0, 0): curl_z = -df/dy
    (2, 0, 1, +1),  # v = (f(z), 0, 0): curl_y = +df/dz
    (2, 1, 0, -1),  # v = (0, f(z), 0): curl_x = -df/dz
])
def test_sine_wave_closed_form(axis, comp_in, comp_out, sign):
    # Periodic sine: the central difference of sin(k x) is exactly cos(k x) sin(k h) / h.
    n, h = 16, 0.25
    L = n * h
    k = 2 * np.pi * 3 / L
    coord = np.arange(n) * h
    shape = [4, 5, 6]
    shape[axis] = n
    v = np.zeros(shape + [3])
    idx = [None, None, None]
    idx[axis] = slice(None)
    v[..., comp_in] = np.sin(k * coord)[tuple(idx)]
    curl = vc.curl3d_central(v, h)
    expect = sign * (np.cos(k * coord) * np.sin(k * h) / h)[tuple(idx)]
    np.testing.assert_allclose(curl[..., comp_out], np.broadcast_to(expect, shape), atol=1e-13)
    others = [c for c in range(3) if c != comp_out]
    np.testing.assert_array_equal(curl[..., others], 0.0)


def test_linear_field_seam():
    # v = (0, x, 0): interior curl_z = 1; at the two ends of axis 0 the seam jump enters.
    n, h = 6, 0.5
    v = np.zeros((n, 3, 4, 3))
    v[..., 1] = (np.arange(n) * h)[:, None, None]
    cz = vc.curl3d_central(v, h)[..., 2]
    np.testing.assert_allclose(cz[1:-1], 1.0, rtol=1e-15)
    end = (v[1, 0, 0, 1] - v[n - 1, 0, 0, 1]) / (2 * h)
    np.testing.assert_allclose(cz[0], end)
    np.testing.assert_allclose(cz[-1], (v[0, 0, 0, 1] - v[n - 2, 0, 0, 1]) / (2 * h))


@pytest.mark.parametrize("shape", [(3, 4, 5, 3), (1, 1, 1, 3)])
def test_constant_field_has_zero_curl(shape):
    v = np.broadcast_to(np.array([1.5, -2.0, 7.0]), shape)
    np.testing.assert_array_equal(vc.curl3d_central(v, 0.1), np.zeros(shape))


@pytest.mark.parametrize("length", [1, 2])
def test_short_axes_contribute_nothing(length):
    v = np.zeros((length, 3, 3, 3))
    v[..., 1] = np.arange(length)[:, None, None] * 5.0  # varies only along a short axis
    v[..., 2] = np.arange(length)[:, None, None] * 3.0
    np.testing.assert_array_equal(vc.curl3d_central(v, 1.0), 0.0)


@pytest.mark.parametrize("shape", [(0, 3, 3, 3), (3, 0, 3, 3), (3, 3, 0, 3)])
def test_empty_dimension(shape):
    got = vc.curl3d_central(np.zeros(shape), 1.0)
    assert got.shape == shape and got.dtype == np.float64


def test_conversions():
    nested = np.arange(24, dtype=float).reshape(2, 2, 2, 3) ** 2
    got = vc.curl3d_central(nested.tolist(), 1.0)
    np.testing.assert_array_equal(got, ref_curl(nested, 1.0))
    ints = np.arange(3 * 4 * 5 * 3).reshape(3, 4, 5, 3) % 7
    np.testing.assert_array_equal(vc.curl3d_central(ints, 0.5), ref_curl(ints.astype(float), 0.5))
    # Non-contiguous views are read as their values.
    base = np.random.default_rng(0).normal(size=(6, 5, 8, 3))
    for view in (base[::2, :, ::-1], np.asfortranarray(base), base.transpose(2, 1, 0, 3)):
        np.testing.assert_array_equal(
            vc.curl3d_central(vel=view, spacing=0.2), ref_curl(np.ascontiguousarray(view), 0.2)
        )


def test_zero_spacing_is_not_checked():
    v = np.zeros((3, 3, 3, 3))
    v[1, 1, 1, 1] = 1.0
    with np.errstate(divide="ignore", invalid="ignore"):
        got = vc.curl3d_central(v, 0.0)
        want = ref_curl(v, 0.0)
    assert not np.isfinite(got).any()
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("shape", [(3, 3, 3, 2), (3, 3, 3), (3, 3, 3, 3, 1), (3,), (3, 3, 3, 4)])
def test_shape_message(shape):
    with pytest.raises(ValueError) as err:
        vc.curl3d_central(np.zeros(shape), 1.0)
    assert str(err.value) == MESSAGE


def test_type_errors():
    with pytest.raises(TypeError):
        vc.curl3d_central("abc", 1.0)
    with pytest.raises(TypeError):
        vc.curl3d_central(np.zeros((2, 2, 2, 3)), "1.0")
    with pytest.raises(TypeError):
        vc.curl3d_central(np.zeros((2, 2, 2, 3)))  # spacing has no default


def test_docstring():
    doc = "Central\u2011difference curl with periodic BCs. vel:(Nx,Ny,Nz,3) -> curl:(Nx,Ny,Nz,3)"
    assert vc.curl3d_central.__doc__.rstrip("\n").endswith("\n" + doc)
