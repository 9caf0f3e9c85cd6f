"""Swirl-gravity formulas of ORVGravity: array conversions, checks and element-wise laws."""
import math

import numpy as np
import pytest

import velmora_core as vc

G = vc.ORVGravity
C = 299792458.0


@pytest.fixture
def pair():
    rng = np.random.default_rng(21)
    return rng.normal(size=(12, 3)), rng.normal(size=(12, 3))


def test_class_has_no_constructor():
    with pytest.raises(TypeError):
        G()


def test_results_are_lists_of_floats(pair):
    a, b = pair
    r = G.compute_helicity_density(a, b)
    assert type(r) is list and len(r) == 12 and all(type(x) is float for x in r)


# --- element-wise laws against NumPy ---------------------------------------------------

def test_beltrami_shear_against_numpy(pair):
    B, Cb = pair
    np.testing.assert_allclose(G.compute_beltrami_shear(B, Cb),
                               np.linalg.norm(np.cross(B, Cb), axis=1), rtol=1e-14)


def test_beltrami_shear_parallel_fields_is_zero():
    B = np.array([[1.0, 2.0, 3.0], [0.0, -1.0, 4.0]])
    assert G.compute_beltrami_shear(B, 2.5 * B) == [0.0, 0.0]


def test_helicity_density_against_numpy(pair):
    A, B = pair
    ref = [(a[0] * b[0] + a[1] * b[1]) + a[2] * b[2] for a, b in zip(A, B)]
    assert G.compute_helicity_density(A_field=A, B_field=B) == ref


def test_gravity_dilation_example_and_reference():
    assert G.compute_gravity_dilation([[3, 4, 0]], 1000.0) == [0.9775]
    rng = np.random.default_rng(3)
    B = rng.normal(scale=20.0, size=(20, 3))
    m = np.linalg.norm(B, axis=1) / 50.0 * np.log10(314.0)
    np.testing.assert_allclose(G.compute_gravity_dilation(B, 314.0, B_saturation=50.0),
                               np.maximum(1.0 - m * m, 0.0), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("omega_drive", [0.0, -5.0, 1.0])
def test_gravity_dilation_without_drive_is_one(omega_drive):
    # log10 is taken only of a positive drive, and log10(1) = 0
    assert G.compute_gravity_dilation([[3, 4, 0], [1e9, 0, 0]], omega_drive) == [1.0, 1.0]


def test_gravity_dilation_clamps_and_ignores_v_swirl():
    B = [[1e4, 0, 0], [30, 40, 0]]
    r = G.compute_gravity_dilation(B, 1e6)
    assert r[0] == 0.0
    for v in (1.0, -3.0, 1e12):
        assert G.compute_gravity_dilation(B, 1e6, v) == r
        assert G.compute_gravity_dilation(B, 1e6, v_swirl=v, B_saturation=100.0) == r


def test_swirl_clock_half_light_speed_and_above():
    assert G.compute_swirl_clock([[C / 2, 0, 0]]) == [0.8660254037844386]
    assert G.compute_swirl_clock([[C, 0, 0], [0, 2 * C, 0], [0, 0, 0]]) == [0.0, 0.0, 1.0]


def test_textbook_swirl_clock_is_lorentz_factor_inverse(pair):
    # sqrt(1 - v^2/c^2) = 1/gamma; at 0.6 c it is 0.8
    assert G.compute_swirl_clock(np.array([[0.0, 0.6 * C, 0.0]])) == [pytest.approx(0.8, rel=1e-15)]
    v, _ = pair
    np.testing.assert_allclose(G.compute_swirl_clock(v, c=2.0),
                               np.sqrt(np.maximum(1 - np.sum(v * v, axis=1) / 4.0, 0.0)), rtol=1e-14)


def test_swirl_clock_nan_stays_nan():
    assert math.isnan(G.compute_swirl_clock([[math.nan, 0, 0]])[0])


def test_coulomb_potential_and_force_examples():
    assert G.compute_swirl_coulomb_potential([3.0], 10.0, 4.0) == [-2.0]
    assert G.compute_swirl_coulomb_force([3.0], 10.0, 4.0) == [pytest.approx(-0.24, rel=1e-15)]
    f0 = G.compute_swirl_coulomb_force([0.0], 10.0, 4.0)[0]
    assert f0 == 0.0 and math.copysign(1.0, f0) == -1.0
    assert G.compute_swirl_coulomb_potential([0.0], 10.0, 4.0) == [-2.5]


def test_coulomb_against_numpy_and_force_is_minus_gradient():
    r = np.linspace(-3.0, 5.0, 17)
    lam, rc = 2.5, 0.7
    V = np.array(G.compute_swirl_coulomb_potential(r, lam, rc))
    F = np.array(G.compute_swirl_coulomb_force(radii=r, Lambda=lam, r_c=rc))
    np.testing.assert_allclose(V, -lam / np.sqrt(r * r + rc * rc), rtol=1e-15)
    np.testing.assert_allclose(F, -lam * r / (r * r + rc * rc) ** 1.5, rtol=1e-14)
    # the force is -dV/dr: a central difference of the potential reproduces it
    h = 1e-6
    dV = (np.array(G.compute_swirl_coulomb_potential(r + h, lam, rc))
          - np.array(G.compute_swirl_coulomb_potential(r - h, lam, rc))) / (2 * h)
    np.testing.assert_allclose(F, -dV, rtol=1e-6, atol=1e-9)


def test_swirl_energy_density_against_numpy(pair):
    v, _ = pair
    np.testing.assert_allclose(G.compute_swirl_energy_density(v, 7e-07),
                               0.5 * 7e-07 * np.sum(v * v, axis=1), rtol=1e-14)


def test_G_swirl_examples():
    assert G.compute_G_swirl(1.0, 1.0, 0.5, 1.0, 2.0) == 32.0
    args = (1093845.63, 5.391247e-44, 29.053507, 1.40897017e-15)
    ref = (((args[0] * C ** 5) * args[1]) * args[1]) / (((2 * args[2]) * args[3]) * args[3])
    assert G.compute_G_swirl(*args) == pytest.approx(ref, rel=1e-14)
    assert G.compute_G_swirl(v_swirl=1.0, t_p=1.0, F_max=0.5, r_c=1.0, c=2.0) == 32.0


# --- conversions, shapes and checks -----------------------------------------------------

@pytest.mark.parametrize(
    "call",
    [
        lambda: G.compute_beltrami_shear(np.zeros((0, 3)), np.zeros((0, 3))),
        lambda: G.compute_helicity_density(np.zeros((0, 3)), np.zeros((0, 3))),
        lambda: G.compute_gravity_dilation(np.zeros((0, 3)), 10.0),
        lambda: G.compute_swirl_clock(np.zeros((0, 3))),
        lambda: G.compute_swirl_coulomb_potential(np.zeros(0), 1.0, 1.0),
        lambda: G.compute_swirl_coulomb_force(np.zeros(0), 1.0, 1.0),
        lambda: G.compute_swirl_energy_density(np.zeros((0, 3)), 1.0),
    ],
)
def test_empty_inputs_give_empty_lists(call):
    assert call() == []


def test_any_numeric_dtype_and_layout_is_accepted(pair):
    a, b = pair
    ref = G.compute_helicity_density(a, b)
    assert G.compute_helicity_density(np.asfortranarray(a), b.tolist()) == ref
    strided = np.zeros((12, 6))
    strided[:, ::2] = a
    assert G.compute_helicity_density(strided[:, ::2], b) == ref
    ints = np.arange(6, dtype=np.int32).reshape(2, 3)
    assert G.compute_swirl_energy_density(ints, 2.0) == [5.0, 50.0]


@pytest.mark.parametrize("bad", [np.zeros((4, 2)), np.zeros((4, 3, 1)), np.zeros(3), np.zeros((3, 4))])
@pytest.mark.parametrize(
    "call",
    [
        lambda a: G.compute_beltrami_shear(a, np.zeros((4, 3))),
        lambda a: G.compute_beltrami_shear(np.zeros((4, 3)), a),
        lambda a: G.compute_helicity_density(np.zeros((4, 3)), a),
        lambda a: G.compute_gravity_dilation(a, 1.0, B_saturation=-1.0),  # shape checked first
        lambda a: G.compute_swirl_clock(a),
        lambda a: G.compute_swirl_energy_density(a, 1.0),
    ],
)
def test_vector_field_shape_is_checked(call, bad):
    with pytest.raises(ValueError, match=r"^Expected array with shape \(N, 3\)$"):
        call(bad)


@pytest.mark.parametrize("bad", [np.zeros((3, 1)), np.zeros((2, 2)), np.float64(2.0)])
@pytest.mark.parametrize("name", ["compute_swirl_coulomb_potential", "compute_swirl_coulomb_force"])
def test_radius_shape_is_checked_before_r_c(name, bad):
    with pytest.raises(ValueError, match=r"^Expected 1D array with shape \(N,\)$"):
        getattr(G, name)(bad, 1.0, 0.0)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: G.compute_beltrami_shear(np.zeros((2, 3)), np.zeros((3, 3))),
         "B_field and Curl_B must have the same size."),
        (lambda: G.compute_helicity_density(np.zeros((3, 3)), np.zeros((2, 3))),
         "A_field and B_field must have the same size."),
        (lambda: G.compute_gravity_dilation([[1, 2, 3]], 10.0, 1.0, 0.0), "B_saturation must be positive."),
        (lambda: G.compute_gravity_dilation([[1, 2, 3]], 10.0, B_saturation=-2.0),
         "B_saturation must be positive."),
        (lambda: G.compute_swirl_coulomb_potential([1.0], 1.0, 0.0), "r_c must be positive."),
        (lambda: G.compute_swirl_coulomb_force([1.0], 1.0, -1.0), "r_c must be positive."),
        (lambda: G.compute_G_swirl(1.0, 1.0, 0.0, 1.0), "F_max and r_c must be positive."),
        (lambda: G.compute_G_swirl(1.0, 1.0, 1.0, -1.0), "F_max and r_c must be positive."),
    ],
)
def test_checks_raise_value_error(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_nan_parameters_pass_the_checks():
    assert math.isnan(G.compute_swirl_coulomb_potential([1.0], 1.0, math.nan)[0])
    assert math.isnan(G.compute_G_swirl(1.0, 1.0, math.nan, 1.0))
    assert math.isnan(G.compute_gravity_dilation([[1, 0, 0]], 10.0, 1.0, math.nan)[0])


@pytest.mark.parametrize(
    "call",
    [
        lambda: G.compute_swirl_clock("abc"),
        lambda: G.compute_swirl_clock([[1, 2, "x"]]),
        lambda: G.compute_swirl_coulomb_force([1.0], "x", 1.0),
        lambda: G.compute_G_swirl(1.0, 1.0, 1.0, None),
    ],
)
def test_unconvertible_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


DOCS = {
    "compute_beltrami_shear": "\n                Compute the Beltrami shear metric S = || B x (curl B) ||.\n            ",
    "compute_gravity_dilation": "\n                Compute a phenomenological gravity reduction factor G_local\n"
                                "                driven by EM excitation.\n            ",
    "compute_helicity_density": "\n                Compute magnetic helicity density h = A \u00b7 B.\n            ",
    "compute_swirl_clock": "\n                Compute the Swirl Clock factor S_t at each sample.\n            ",
    "compute_swirl_coulomb_potential": "\n                Compute the Swirl Coulomb potential "
                                       "V(r) = -Lambda / sqrt(r^2 + r_c^2).\n            ",
    "compute_swirl_coulomb_force": "\n                Compute the radial Swirl Coulomb force F_r(r).\n            ",
    "compute_swirl_energy_density": "\n                Compute swirl kinetic energy density "
                                    "rho_E = 0.5 * rho_f * ||v||^2.\n            ",
    "compute_G_swirl": "\n                Compute the effective Swirl gravitational coupling G_swirl.\n            ",
}


def test_methods_docstrings_and_order():
    own = [n for n in vars(G) if not n.startswith("_")]
    assert own == list(DOCS)
    for name, doc in DOCS.items():
        assert doc in getattr(G, name).__doc__
    assert "ORVGravity" in vc._bindings.list_bindings()["classes"]
