"""Single-precision swirl field on a res x res grid."""
import ctypes
import ctypes.util

import numpy as np
import pytest

import velmora_core as vc

f32 = np.float32


def _libm_sinf():
    lib = ctypes.CDLL(ctypes.util.find_library("m"))
    fn = lib.sinf
    fn.restype = ctypes.c_float
    fn.argtypes = [ctypes.c_float]
    return lambda v: f32(fn(float(v)))


SINF = _libm_sinf()


def _reference(res, time):
    # the same single-precision steps, with the C library's sinf
    out = []
    a = f32(res)
    tau = f32(time) * f32(6.0)
    for i in range(res):
        x = f32(i) / a - f32(0.5)
        for j in range(res):
            y = f32(j) / a - f32(0.5)
            e = (y * y + x * x) + f32(1e-5)
            q = f32(0.1) / e
            r = np.sqrt(e)
            f = f32(0.25) / r
            b = f32(0.03) * SINF(r * f32(10.0) - tau) + f32(1.0)
            first = ((-x) * q + (-y) * f) * b
            second = (f * x + (-y) * q) * b
            out.append([float(first), float(second)])
    return out


@pytest.mark.parametrize("res,time", [(1, 0.0), (2, 0.3), (5, 1.7), (8, -0.25)])
def test_matches_single_precision_reference(res, time):
    assert vc.compute_swirl_field(res, time) == _reference(res, time)


def test_values_are_single_precision():
    vals = np.array(vc.compute_swirl_field(7, 0.4)).ravel()
    assert np.all(vals.astype(np.float32).astype(np.float64) == vals)


def test_one_point_example():
    (first, second), = vc.compute_swirl_field(1, 0.0)
    assert first == pytest.approx(0.28266, abs=1e-5) and first > 0
    assert second == pytest.approx(-0.07841, abs=1e-5) and second < 0


def test_double_precision_formula_agrees_roughly():
    res, t = 9, 0.8
    got = np.array(vc.compute_swirl_field(res=res, time=t)).reshape(res, res, 2)
    x = (np.arange(res) / res - 0.5)[:, None]
    y = (np.arange(res) / res - 0.5)[None, :]
    e = x * x + y * y + 1e-5
    b = 1 + 0.03 * np.sin(10 * np.sqrt(e) - 6 * t)
    f, q = 0.25 / np.sqrt(e), 0.1 / e
    np.testing.assert_allclose(got[..., 0], b * (-f * y - q * x), rtol=1e-5, atol=1e-5)
    np.testing.assert_allclose(got[..., 1], b * (f * x - q * y), rtol=1e-5, atol=1e-5)


def test_two_by_two_layout_and_symmetry():
    for t in (0.0, 0.9, -3.0):
        p = vc.compute_swirl_field(2, t)
        assert len(p) == 4
        assert p[3] == [0.0, 0.0]  # x = y = 0
        assert np.copysign(1.0, p[3][0]) == -1.0
        u, v = p[1]  # (i, j) = (0, 1): x = -0.5, y = 0
        assert p[2] == [-v, u]  # (1, 0) is (0, 1) turned a quarter turn


def test_centre_is_finite():
    field = np.array(vc.compute_swirl_field(11, 0.0))
    assert np.all(np.isfinite(field))


@pytest.mark.parametrize("res,expected", [(0, []), (-2, [[0.0, 0.0]] * 4), (-1, [[0.0, 0.0]])])
def test_non_positive_resolution(res, expected):
    assert vc.compute_swirl_field(res, 0.0) == expected


@pytest.mark.parametrize("res", [46341, -46341, 2**31 - 1])
def test_oversized_resolution_is_refused(res):
    with pytest.raises(ValueError, match="res"):
        vc.compute_swirl_field(res, 0.0)


@pytest.mark.parametrize("args", [(2.0, 0.0), ("2", 0.0), (2, "t"), (2**40, 0.0)])
def test_bad_arguments_raise_type_error(args):
    with pytest.raises(TypeError):
        vc.compute_swirl_field(*args)


def test_docstring():
    doc = "\n\t\t\t\tCompute 2D swirl force field at a given resolution and time.\n\t\t\t"
    assert doc in vc.compute_swirl_field.__doc__
