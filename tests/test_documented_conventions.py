"""What the README says about overlapping functions, units and knot identifiers, checked
against the library and against short NumPy references."""

import math

import numpy as np
import pytest

import velmora_core as vc

R_E = 2.81794034e-15
FILES = vc.get_embedded_knot_files()


def sampled(name, n=1000, closed=True):
    block = vc.load_embedded_knot_block(name)
    s = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)
    points = np.array(vc.evaluate_fourier_block(block, list(s)))
    return np.vstack([points, points[:1]]) if closed else points


def numpy_writhe(points):
    """(1/2π) Σ_{i<j} (t_i × t_j)·(p_i − p_j)/|p_i − p_j|³ over the segments of an open polyline."""
    p, t = points[:-1], np.diff(points, axis=0)
    r = p[:, None, :] - p[None, :, :]
    d = np.linalg.norm(r, axis=2)
    term = np.einsum("ijk,ijk->ij", np.cross(t[:, None, :], t[None, :, :]), r)
    iu = np.triu_indices(len(p), 1)
    keep = d[iu] >= 1e-6
    return float(np.sum(term[iu][keep] / d[iu][keep] ** 3) / (2 * np.pi))


# ---- writhe and its relatives -------------------------------------------------------------


@pytest.fixture(scope="module")
def trefoil():
    return sampled("3_1", 300, closed=False)


def test_compute_writhe_treats_points_as_open(trefoil):
    closed = np.vstack([trefoil, trefoil[:1]])
    assert vc.compute_writhe(trefoil.tolist()) == pytest.approx(numpy_writhe(trefoil), rel=1e-9)
    assert vc.compute_writhe(closed.tolist()) == pytest.approx(numpy_writhe(closed), rel=1e-9)
    assert abs(vc.compute_writhe(closed.tolist()) - vc.compute_writhe(trefoil.tolist())) > 1e-3


def test_writhe_values_quoted_for_the_trefoil():
    open_ = sampled("3_1", closed=False)
    closed = sampled("3_1")
    assert round(vc.compute_writhe(open_.tolist()), 3) == 3.387
    assert round(vc.compute_writhe(closed.tolist()), 3) == 3.407
    assert round(vc.calculate_writhe(open_, 0.0), 3) == -3.407


def test_calculate_writhe_closes_the_curve_with_the_opposite_sign(trefoil):
    closed = np.vstack([trefoil, trefoil[:1]])
    assert vc.calculate_writhe(trefoil, 0.0) == pytest.approx(-vc.compute_writhe(closed.tolist()), rel=1e-9)
    # softening only shrinks it
    assert abs(vc.calculate_writhe(trefoil, 0.05)) < abs(vc.calculate_writhe(trefoil, 0.0))


def test_writhe_gauss_curve_wants_parameter_derivatives():
    n = 600
    block = vc.load_embedded_knot_block("3_1")
    s = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)
    points = np.array(vc.evaluate_fourier_block(block, list(s)))
    derivative = np.array([vc.evaluate_with_derivatives(block, t)[1] for t in s])
    reference = vc.compute_writhe(np.vstack([points, points[:1]]).tolist())
    assert vc.writhe_gauss_curve(points.tolist(), derivative.tolist()) == pytest.approx(reference, abs=0.01)
    segments = np.roll(points, -1, axis=0) - points
    assert abs(vc.writhe_gauss_curve(points.tolist(), segments.tolist())) < 1e-3


def test_centerline_helicity_is_the_writhe(trefoil):
    assert vc.compute_centerline_helicity(trefoil.tolist(), [[9.0, 9.0, 9.0]]) == vc.compute_writhe(trefoil.tolist())


@pytest.mark.parametrize(("base", "mirror"), [("3_1", "3_1u"), ("5_1", "5_1u"), ("5_2", "5_2r"),
                                              ("7_2", "7_2r"), ("8_14d", "8_14r")])
def test_mirrors_have_writhe_of_opposite_sign(base, mirror):
    w_base = vc.compute_writhe(sampled(base, 400).tolist())
    w_mirror = vc.compute_writhe(sampled(mirror, 400).tolist())
    assert w_base > 1.0 and w_mirror < -1.0


def test_torus_curves_of_8_19_are_mirrored():
    # KnotInfo's 8_19 is a positive braid closure (positive writhe); the torus curves are not
    for name in ("8_19t", "8_19u"):
        assert vc.compute_writhe(sampled(name, 400).tolist()) < -5.0


@pytest.mark.parametrize("sense", [1.0, -1.0])
def test_linking_number_sign(sense):
    t = np.linspace(0.0, 2.0 * np.pi, 200)
    first = np.column_stack([np.cos(t), np.sin(t), 0 * t])  # counter-clockwise, normal +z
    # second loop through the origin, going along sense·z there
    second = np.column_stack([1 + np.cos(t), 0 * t, -sense * np.sin(t)])
    assert vc.compute_linking_number(first.tolist(), second.tolist()) == int(sense)


# ---- helicity and grid velocities ---------------------------------------------------------


def test_compute_helicity_variants():
    v = [[1.0, 2.0, 0.0], [0.5, 0.0, 1.0], [0.0, 1.0, 1.0]]
    w = [[0.1, 0.2, 0.3], [1.0, 1.0, 1.0], [2.0, 0.0, 0.5]]
    products = np.einsum("ij,ij->i", np.array(v), np.array(w))
    assert vc.compute_helicity(v, w, 0.25) == pytest.approx(products.sum() * 0.25, rel=1e-12)
    assert vc.compute_helicity(v, w) == pytest.approx(products.mean(), rel=1e-6)


def test_grid_velocity_functions_agree_and_vorticity_sign():
    t = np.linspace(0.0, 2.0 * np.pi, 120, endpoint=False)
    ring = np.column_stack([np.cos(t), np.sin(t), 0 * t])
    points = np.array([[0.0, 0.0, 0.0], [0.3, 0.1, 0.2], [2.0, 0.0, 1.0]])
    a = vc.biot_savart_velocity_grid(ring, points, 1.0)
    assert np.array_equal(a, np.asarray(vc.compute_biot_savart_velocity_grid(ring, points)))
    assert np.allclose(vc.biot_savart_velocity_grid(ring, points, 2.5), 2.5 * a, rtol=1e-14, atol=0)
    # v = (0, x, 0) on a periodic grid: ∇×v = (0, 0, 1) in the interior
    n, h = 6, 0.5
    x = np.arange(n) * h
    field = np.zeros((n, n, n, 3))
    field[..., 1] = np.sin(2 * np.pi * x / (n * h))[:, None, None]
    curl = vc.curl3d_central(field, h)
    flat = vc.compute_vorticity_grid(field.reshape(-1, 3), [n, n, n], h)
    assert np.allclose(np.asarray(flat).reshape(n, n, n, 3), -curl)
    assert np.abs(curl[..., 2]).max() > 0.1


# ---- units --------------------------------------------------------------------------------


def test_dipole_field_divides_by_the_sixth_power():
    r, m = np.array([2.0, 0.5, -1.0]), np.array([0.3, -1.0, 2.0])
    d = np.linalg.norm(r)
    as_coded = (3 * r.dot(m) * r / d**6 - m / d**3) / (4 * np.pi)
    textbook = (3 * r.dot(m) * r / d**5 - m / d**3) / (4 * np.pi)
    got = vc.dipole_field_at_point(r.tolist(), m.tolist())
    assert got == pytest.approx(as_coded.tolist(), rel=1e-12)
    assert got != pytest.approx(textbook.tolist(), rel=1e-3)
    unit = r / d
    assert vc.dipole_field_at_point(unit.tolist(), m.tolist()) == pytest.approx(
        ((3 * unit.dot(m) * unit - m) / (4 * np.pi)).tolist(), rel=1e-12)


def test_wire_field_and_vector_potential_use_unit_permeability():
    wire = np.array([[0.0, 0.0, -1.0], [0.0, 0.0, 1.0]])
    X, Y, Z = (np.full((1, 1), c) for c in (1.0, 0.0, 0.0))
    bx, by, bz = vc.biot_savart_wire_grid(X, Y, Z, wire, 3.0)
    assert (bx[0, 0], by[0, 0], bz[0, 0]) == pytest.approx((0.0, 3.0 / (2 * np.pi), 0.0), rel=1e-12)
    ax, ay, az = vc.biot_savart_vector_potential_grid(wire, np.array([[1.0, 0.0, 0.0]]), 3.0)
    assert (ax[0], ay[0], az[0]) == pytest.approx((0.0, 0.0, 3.0 * 2.0 / (4 * np.pi)), rel=1e-12)
    # open polyline: a square's three sides give something other than the closed square
    square = np.array([[1.0, 1, 0], [-1, 1, 0], [-1, -1, 0], [1, -1, 0]])
    Xc, Yc, Zc = (np.zeros((1, 1)) for _ in range(3))
    open_bz = vc.biot_savart_wire_grid(Xc, Yc, Zc, square)[2][0, 0]
    closed_bz = vc.biot_savart_wire_grid(Xc, Yc, Zc, np.vstack([square, square[:1]]))[2][0, 0]
    assert open_bz == pytest.approx(0.75 * closed_bz, rel=1e-12)


def test_particle_mass_before_and_after_the_rescale():
    pe = vc.ParticleEvaluator("3:1:1", 1000)
    database_length = sum(
        float(np.sum(np.linalg.norm(np.diff(np.vstack([f, f[:1]]), axis=0), axis=1)))
        for f in map(np.array, pe.get_filaments()))
    assert pe.get_mass_mev_ab_initio() == pytest.approx(database_length * 14.5267535 / 1.602176634e-13, rel=1e-9)
    pe.relax(0)
    points = np.vstack([np.array(f) for f in pe.get_filaments()])
    assert np.linalg.norm(points - points.mean(axis=0), axis=1).max() == pytest.approx(R_E, rel=1e-6)
    assert pe.get_physical_length_m() == pytest.approx(pe.get_dimless_ropelength() * R_E, rel=1e-12)
    assert pe.get_mass_mev_ab_initio() == pytest.approx(
        pe.get_physical_length_m() * 14.5267535 / 1.602176634e-13, rel=1e-9)


def test_zoo_mass_law():
    phi = (1 + 5**0.5) / 2
    for result in vc.ZooEvaluator.evaluate_all_golden_nls():
        expected = 1.0056952998777338971e-54 * result.bridge_b * phi ** (-2 * result.genus_g) \
            * 299792458.0**2 / 1.602176634e-13
        assert result.mass_mev == pytest.approx(expected, rel=1e-12)
    assert vc.ZooEvaluator.get_entry_mass("Knot 3_1 (Trefoil)") == pytest.approx(4.30975068875073e-25, rel=1e-12)


def test_compute_orv_mass_is_in_kilograms():
    t = np.linspace(0.0, 2.0 * np.pi, 400, endpoint=False)
    radius = 3e-15
    ring = np.column_stack([np.cos(t), np.sin(t), 0 * t]) * radius
    core, fluid = vc.compute_orv_mass(ring.tolist(), 2.0)
    length = 400 * 2 * radius * math.sin(math.pi / 400)
    assert core == pytest.approx(length * 2.4282113828462443e-11, rel=1e-12)
    assert 0 < fluid < core


# ---- identifiers --------------------------------------------------------------------------


def data_rows(name):
    return [line for line in FILES[name].splitlines() if line.strip() and not line.startswith("%")]


@pytest.mark.parametrize(("copy", "original"), [("4_1z", "4_1"), ("8_18z", "8_18"), ("4_1d", "4_1p"),
                                                ("8_3z", "8_3"), ("12a_1202z6", "12a_1202")])
def test_exact_duplicates(copy, original):
    assert data_rows(copy) == data_rows(original)


@pytest.mark.parametrize(("one", "other"), [("6_3z", "6_3d"), ("3_1", "3_1p"), ("5_2", "5_2r")])
def test_other_variants_differ(one, other):
    assert data_rows(one) != data_rows(other)


def test_knots_up_to_eight_crossings_without_a_plain_name():
    counts = {3: 1, 4: 1, 5: 2, 6: 3, 7: 7, 8: 21}
    knots = [f"{c}_{i}" for c, n in counts.items() for i in range(1, n + 1)]
    assert len(knots) == 35
    missing = [k for k in knots if k not in FILES]
    assert missing == ["6_3", "7_6", "7_7", "8_7", "8_8", "8_9", "8_10", "8_12", "8_13", "8_14",
                       "8_19", "8_20", "8_21"]
    for knot in missing:  # each has a suffixed curve
        assert any(name.startswith(knot) and name[len(knot):].isalpha() for name in FILES)


def test_identifier_schemes_do_not_mix():
    assert len(vc.load_embedded_knot_block("3_1").a_x) > 0
    assert vc.parse_embedded_ideal_ab_by_id("2:1:2").n == 2
    with pytest.raises(RuntimeError, match="Embedded knot id not found"):
        vc.load_embedded_knot_block("3:1:1")
    with pytest.raises(RuntimeError):
        vc.ParticleEvaluator("3_1", 100)
    assert vc.ZooEvaluator.get_entry_mass("3_1") == -1.0
    assert vc.ZooEvaluator.get_entry_mass("Link 2^2_1 (Hopf Link)") > 0
