"""Curve metrics, filament energy, helicity and comparison of .fseries files, checked
against short NumPy implementations of the same formulas and against closed forms."""
import math

import numpy as np
import pytest

import velmora_core as vc

TWO_PI = 6.283185307179586
INT_MAX = 2**31 - 1

CIRCLE = [[1, 0, 0, 1, 0, 0]]                       # unit circle in the xy plane
CIRCLE2 = [[2, 0, 0, 2, 0, 0]]                      # radius 2, same parametrisation
TREFOIL = [[0, 1, 1, 0, 0, 0], [0, 2, -2, 0, 0, 0], [0, 0, 0, 0, 0, -1]]


def fseries_text(*blocks):
    out = ["% generated for tests", "% a_x b_x a_y b_y a_z b_z"]
    for k, rows in enumerate(blocks):
        out.append(f"% block {k}")
        out.extend(" ".join(repr(float(v)) for v in row) for row in rows)
    return "\n".join(out) + "\n"


@pytest.fixture
def make_file(tmp_path):
    def make(*blocks, name="knot.test.fseries"):
        p = tmp_path / name
        p.write_text(fseries_text(*blocks))
        return str(p)

    return make


# --- NumPy references -------------------------------------------------------------------

def ref_samples(rows, n):
    rows = np.asarray(rows, dtype=float).reshape(-1, 6)
    s = (np.arange(n) * TWO_PI) / n if n > 0 else np.zeros(0)
    j = np.arange(1, len(rows) + 1, dtype=float)
    c, sn = np.cos(np.outer(s, j)), np.sin(np.outer(s, j))
    P = np.stack([c @ rows[:, 0] + sn @ rows[:, 1],
                  c @ rows[:, 2] + sn @ rows[:, 3],
                  c @ rows[:, 4] + sn @ rows[:, 5]], axis=1)
    return P - P.mean(axis=0) if n > 0 else P


def ref_metrics(P):
    n = len(P)
    seg = np.roll(P, -1, axis=0) - P
    e = np.linalg.norm(seg, axis=1)
    L = e.sum()
    a = P - np.roll(P, 1, axis=0)
    d = np.linalg.norm(a, axis=1)
    f = 0.5 * (e + d)
    k = np.linalg.norm(seg / e[:, None] - a / d[:, None], axis=1) / f
    return L, k.max(), k.sum() / n, (k * k * f).sum()


def cyclic_sep(n):
    i = np.arange(n)
    d = np.abs(i[:, None] - i[None, :])
    return np.minimum(d, n - d)


def ref_min_dist(P, skip):
    n = len(P)
    if n <= 3:
        return 0.0
    D = np.linalg.norm(P[:, None, :] - P[None, :, :], axis=2)
    mask = (cyclic_sep(n) > skip) & ~np.eye(n, dtype=bool)
    return D[mask].min() if mask.any() else 1e300


def ref_nonlocal(P, m, delta, ds):
    n = len(P)
    seg = np.roll(P, -1, axis=0) - P
    t = seg / np.linalg.norm(seg, axis=1)[:, None]
    D = np.linalg.norm(P[:, None, :] - P[None, :, :], axis=2)
    cut = delta if delta > 0 else 0.0
    mask = (cyclic_sep(n) > m) & (D > cut)
    return ((t @ t.T)[mask] / D[mask]).sum() * ds * ds


def close(a, b, rtol=1e-11, atol=1e-12):
    return math.isclose(a, b, rel_tol=rtol, abs_tol=atol)


# --- records and registration ---------------------------------------------------------

RECORD_FIELDS = {
    "CanonicalizeResult": ["path", "found_numeric_rows", "changed", "reason"],
    "HelicityResult": ["path", "a_mu", "Hc", "Hm", "L", "kappa_max", "kappa_mean",
                       "bend_energy", "min_non_neighbor_dist", "reach_proxy", "nsamples"],
    "FilamentEnergyParams": ["rho_outer", "rho_local", "Gamma", "a_core", "delta",
                             "s_cut_local", "include_nonlocal", "include_local_match",
                             "include_core_int", "c_rankine_outer", "nsamples",
                             "skip_neighbors_base"],
    "FilamentEnergyResult": ["path", "L", "ds_avg", "m_loc", "E_nonlocal", "E_local_match",
                             "E_core_int", "E_total", "kappa_max", "kappa_mean",
                             "bend_energy", "min_non_neighbor_dist", "reach_proxy",
                             "rho_outer", "rho_local", "Gamma", "a_core", "delta",
                             "s_cut_local", "c_rankine_outer", "nsamples"],
}

FUNCTIONS = ["canonicalize_fseries_file_inplace", "compute_helicity_from_fseries",
             "sample_curve_centered", "compute_curve_metrics_from_fseries",
             "curve_length_from_fseries", "min_non_neighbor_distance_from_fseries",
             "reach_proxy_from_fseries", "compute_filament_energy_from_fseries",
             "batch_helicity_from_dir", "compare_fseries_files"]


def test_registration_comes_last_in_order():
    listing = vc.list_bindings()
    assert listing["classes"][-4:] == list(RECORD_FIELDS)
    assert listing["functions"][-10:] == FUNCTIONS


@pytest.mark.parametrize("name,fields", RECORD_FIELDS.items())
def test_record_fields_in_order_and_defaults(name, fields):
    cls = getattr(vc, name)
    assert [k for k in vars(cls) if not k.startswith("_")] == fields
    obj = cls()
    if name == "FilamentEnergyParams":
        expected = {"rho_outer": 7e-07, "rho_local": 7e-07, "Gamma": 1.0, "a_core": 1.0,
                    "delta": 0.0, "s_cut_local": 0.0, "include_nonlocal": True,
                    "include_local_match": True, "include_core_int": True,
                    "c_rankine_outer": 0.0, "nsamples": 1024, "skip_neighbors_base": 1}
        assert {f: getattr(obj, f) for f in fields} == expected
        assert [type(getattr(obj, f)) for f in fields] == [type(expected[f]) for f in fields]
    else:
        for f in fields:
            v = getattr(obj, f)
            assert v in ("", 0, False) and not v, (f, v)


@pytest.mark.parametrize("name,field,good,bad", [
    ("CanonicalizeResult", "found_numeric_rows", 7, 1.5),
    ("CanonicalizeResult", "reason", "x", 3),
    ("HelicityResult", "Hc", 2.5, "2.5"),
    ("FilamentEnergyParams", "nsamples", 64, 64.0),
    ("FilamentEnergyParams", "Gamma", 3, None),
    ("FilamentEnergyResult", "path", "p", 5),
])
def test_record_fields_are_typed_and_writable(name, field, good, bad):
    obj = getattr(vc, name)()
    setattr(obj, field, good)
    assert getattr(obj, field) == good
    with pytest.raises(TypeError):
        setattr(obj, field, bad)
    assert getattr(obj, field) == good


# --- sampling ---------------------------------------------------------------------------

@pytest.mark.parametrize("rows,n", [(CIRCLE, 4), (CIRCLE, 17), (TREFOIL, 64), (TREFOIL, 1)])
def test_sample_curve_centered_matches_reference(make_file, rows, n):
    P = np.array(vc.sample_curve_centered(make_file(rows), n))
    assert P.shape == (n, 3)
    np.testing.assert_allclose(P, ref_samples(rows, n), rtol=0, atol=1e-12)
    np.testing.assert_allclose(P.mean(axis=0), 0.0, atol=1e-13)


def test_sample_curve_centered_default_and_zero(make_file):
    path = make_file(TREFOIL)
    assert len(vc.sample_curve_centered(path)) == 1024
    assert vc.sample_curve_centered(path, 0) == []
    assert vc.sample_curve_centered(path=path, nsamples=3) == vc.sample_curve_centered(path, 3)


@pytest.mark.parametrize("blocks,chosen", [
    ((TREFOIL[:1] * 3, TREFOIL + [[0, 0, 0.5, 0, 0, 0.25]] * 2), 1),   # 3 rows, then 5 rows
    ((TREFOIL + [[0.1] * 6] * 2, TREFOIL + [[0.2] * 6] * 2), 0),       # two of 5: the first
])
def test_largest_block_is_sampled(make_file, blocks, chosen):
    P = np.array(vc.sample_curve_centered(make_file(*blocks), 32))
    np.testing.assert_allclose(P, ref_samples(blocks[chosen], 32), atol=1e-12)


@pytest.mark.parametrize("content", [None, "", "% only\n% comments\n", "1 2 3 4 5\n"])
@pytest.mark.parametrize("func,args", [
    (vc.sample_curve_centered, (16,)),
    (vc.compute_curve_metrics_from_fseries, (16, 3)),
    (vc.curve_length_from_fseries, (16,)),
    (vc.min_non_neighbor_distance_from_fseries, (16, 3)),
    (vc.reach_proxy_from_fseries, (16, 3)),
    (vc.compute_helicity_from_fseries, (4, 0.1, 1, 8)),
])
def test_file_without_blocks(tmp_path, content, func, args):
    p = tmp_path / "bad.fseries"
    if content is not None:
        p.write_text(content)
    with pytest.raises(RuntimeError) as e:
        func(str(p), *args)
    assert str(e.value) == "no blocks parsed from: " + str(p)
    assert p.exists() == (content is not None)


def test_file_without_blocks_reported_before_negative_count(tmp_path):
    p = tmp_path / "empty.fseries"
    p.write_text("")
    with pytest.raises(RuntimeError, match="^no blocks parsed from: "):
        vc.sample_curve_centered(str(p), -1)


@pytest.mark.parametrize("func", [
    lambda p: vc.sample_curve_centered(p, -1),
    lambda p: vc.compute_curve_metrics_from_fseries(p, -5),
    lambda p: vc.curve_length_from_fseries(p, -1),
    lambda p: vc.compute_helicity_from_fseries(p, nsamples=-1),
])
def test_negative_sample_count(make_file, func):
    with pytest.raises(ValueError) as e:
        func(make_file(CIRCLE))
    assert str(e.value) == "vector::reserve"


def test_integer_arguments_refuse_floats(make_file):
    with pytest.raises(TypeError):
        vc.sample_curve_centered(make_file(CIRCLE), 16.0)
    with pytest.raises(TypeError):
        vc.compute_filament_energy_from_fseries(make_file(CIRCLE), params={})


# --- curve metrics ----------------------------------------------------------------------

@pytest.mark.parametrize("n", [8, 9, 50, 256])
def test_regular_polygon_closed_forms(make_file, n):
    path = make_file(CIRCLE)
    r = vc.compute_curve_metrics_from_fseries(path, n, 3)
    side = 2 * math.sin(math.pi / n)
    assert close(r.L, n * side)
    assert close(r.kappa_max, 1.0) and close(r.kappa_mean, 1.0)
    assert close(r.bend_energy, n * side)
    assert close(r.min_non_neighbor_dist, 2 * math.sin(4 * math.pi / n))
    assert close(r.reach_proxy, math.sin(4 * math.pi / n))
    assert close(r.ds_avg, side)
    assert (r.path, r.nsamples, r.m_loc, r.E_total, r.rho_outer) == (path, n, 0, 0.0, 0.0)
    assert close(vc.curve_length_from_fseries(path, n), n * side)
    assert close(vc.min_non_neighbor_distance_from_fseries(path, n, 3),
                 2 * math.sin(4 * math.pi / n))
    assert close(vc.reach_proxy_from_fseries(path, n, 3), math.sin(4 * math.pi / n))


@pytest.mark.parametrize("n,skip", [(64, 3), (200, 0), (120, 7), (33, -2), (40, 19)])
def test_trefoil_metrics_match_reference(make_file, n, skip):
    path = make_file(TREFOIL)
    P = ref_samples(TREFOIL, n)
    L, kmax, kmean, bend = ref_metrics(P)
    r = vc.compute_curve_metrics_from_fseries(path, nsamples=n, skip=skip)
    assert close(r.L, L) and close(r.kappa_max, kmax)
    assert close(r.kappa_mean, kmean) and close(r.bend_energy, bend)
    assert close(r.min_non_neighbor_dist, ref_min_dist(P, skip))
    assert r.reach_proxy == 0.5 * r.min_non_neighbor_dist
    assert vc.min_non_neighbor_distance_from_fseries(path, n, skip) == r.min_non_neighbor_dist
    assert vc.reach_proxy_from_fseries(path, n, skip) == r.reach_proxy
    assert vc.curve_length_from_fseries(path, n) == r.L


def test_python_metric_defaults(make_file):
    path = make_file(TREFOIL)
    r = vc.compute_curve_metrics_from_fseries(path)
    assert r.nsamples == 2048
    assert vc.curve_length_from_fseries(path) == r.L
    assert vc.min_non_neighbor_distance_from_fseries(path) == r.min_non_neighbor_dist
    assert vc.reach_proxy_from_fseries(path) == r.reach_proxy


@pytest.mark.parametrize("n,L,dmin", [
    (0, 0.0, 0.0),
    (1, 0.0, 0.0),
    (2, 4.0, 0.0),          # two opposite points: there and back
    (3, 3 * math.sqrt(3), 0.0),
    (4, 4 * math.sqrt(2), 1e300),   # skip 3 leaves no pair
])
def test_few_samples(make_file, n, L, dmin):
    r = vc.compute_curve_metrics_from_fseries(make_file(CIRCLE), n, 3)
    assert close(r.L, L)
    assert r.min_non_neighbor_dist == dmin and r.reach_proxy == 0.5 * dmin
    assert r.ds_avg == (r.L / n if n else 0.0)
    if n <= 2:
        assert (r.kappa_max, r.kappa_mean, r.bend_energy) == (0.0, 0.0, 0.0)


def test_negative_skip_admits_neighbours(make_file):
    d = vc.min_non_neighbor_distance_from_fseries(make_file(CIRCLE), 8, -1)
    assert close(d, 2 * math.sin(math.pi / 8))


def test_degenerate_curve_gives_zero_curvature(make_file):
    # A constant curve (all coefficients zero) has zero length and no curvature.
    r = vc.compute_curve_metrics_from_fseries(make_file([[0] * 6]), 16, 3)
    assert (r.L, r.kappa_max, r.kappa_mean, r.bend_energy) == (0.0, 0.0, 0.0, 0.0)
    assert r.min_non_neighbor_dist == 0.0


# --- filament energy ---------------------------------------------------------------------

def params(**kw):
    p = vc.FilamentEnergyParams()
    for k, v in kw.items():
        setattr(p, k, v)
    return p


def test_energy_with_defaults(make_file):
    path = make_file(TREFOIL)
    r = vc.compute_filament_energy_from_fseries(path, vc.FilamentEnergyParams())
    P = ref_samples(TREFOIL, 1024)
    L = ref_metrics(P)[0]
    ds = L / 1024
    assert r.nsamples == 1024 and r.m_loc == 1 and r.path == path
    assert close(r.L, L) and close(r.ds_avg, ds)
    assert r.E_local_match == 0.0
    assert close(r.E_core_int, 7e-07 * r.L / (16 * math.pi))
    assert close(r.E_nonlocal, ref_nonlocal(P, 1, 0.0, ds) * 7e-07 / (8 * math.pi), rtol=1e-10)
    assert r.E_total == r.E_nonlocal + r.E_core_int
    assert close(r.min_non_neighbor_dist, ref_min_dist(P, 1))
    assert (r.rho_outer, r.rho_local, r.Gamma, r.a_core, r.delta, r.s_cut_local,
            r.c_rankine_outer) == (7e-07, 7e-07, 1.0, 1.0, 0.0, 0.0, 0.0)


@pytest.mark.parametrize("kw", [
    dict(nsamples=128, s_cut_local=0.35, a_core=0.05, c_rankine_outer=0.25, Gamma=2.0),
    dict(nsamples=128, delta=0.9, rho_outer=2e-3, rho_local=3e-2, skip_neighbors_base=4),
    dict(nsamples=96, s_cut_local=1.3, a_core=2.0, skip_neighbors_base=0, Gamma=-1.5),
    dict(nsamples=64, skip_neighbors_base=-3),
])
def test_energy_terms_match_reference(make_file, kw):
    p = params(**kw)
    r = vc.compute_filament_energy_from_fseries(make_file(TREFOIL), p)
    n = p.nsamples
    P = ref_samples(TREFOIL, n)
    L = ref_metrics(P)[0]
    ds = L / n
    m = max(p.skip_neighbors_base, 0)
    if p.s_cut_local > 0:
        m = max(math.ceil(p.s_cut_local / r.ds_avg), p.skip_neighbors_base)
    assert r.m_loc == m
    G2 = p.Gamma ** 2
    assert close(r.E_nonlocal, ref_nonlocal(P, m, p.delta, ds) * p.rho_outer * G2 / (8 * math.pi),
                 rtol=1e-10)
    if p.s_cut_local > 0:
        expected_local = (p.rho_local * G2 * L / (4 * math.pi)
                          * (math.log(p.s_cut_local / p.a_core) + p.c_rankine_outer))
        assert close(r.E_local_match, expected_local)
    else:
        assert r.E_local_match == 0.0
    assert close(r.E_core_int, p.rho_local * G2 * L / (16 * math.pi))
    assert r.E_total == (r.E_local_match + r.E_nonlocal) + r.E_core_int
    assert close(r.min_non_neighbor_dist, ref_min_dist(P, max(p.skip_neighbors_base, 1)))
    assert (r.Gamma, r.delta, r.s_cut_local, r.nsamples) == (p.Gamma, p.delta, p.s_cut_local, n)


@pytest.mark.parametrize("s_cut,base", [(0.35, 1), (0.3, 1), (0.3, 9), (2.0, 0), (1e-9, 2)])
def test_excluded_neighbourhood_is_ceiling_of_quotient(make_file, s_cut, base):
    r = vc.compute_filament_energy_from_fseries(
        make_file(CIRCLE), params(nsamples=64, s_cut_local=s_cut, skip_neighbors_base=base,
                                  include_nonlocal=False))
    assert r.m_loc == max(math.ceil(s_cut / r.ds_avg), base)


def test_huge_cutoff_excludes_everything_without_overflow(make_file):
    r = vc.compute_filament_energy_from_fseries(
        make_file(TREFOIL), params(nsamples=64, s_cut_local=1e300))
    assert r.m_loc == INT_MAX
    assert r.E_nonlocal == 0.0
    assert r.E_local_match > 0 and math.isfinite(r.E_local_match)


def test_local_match_needs_positive_core(make_file):
    r = vc.compute_filament_energy_from_fseries(
        make_file(CIRCLE), params(nsamples=32, s_cut_local=0.5, a_core=0.0))
    assert r.E_local_match == 0.0 and r.m_loc >= 1


def test_delta_beyond_every_distance(make_file):
    r = vc.compute_filament_energy_from_fseries(make_file(CIRCLE), params(nsamples=64, delta=2.5))
    assert r.E_nonlocal == 0.0 and r.E_core_int > 0


def test_all_switches_off(make_file):
    r = vc.compute_filament_energy_from_fseries(
        make_file(TREFOIL), params(nsamples=64, s_cut_local=0.5, include_nonlocal=False,
                                   include_local_match=False, include_core_int=False))
    assert (r.E_nonlocal, r.E_local_match, r.E_core_int, r.E_total) == (0.0,) * 4
    assert r.L > 0 and r.kappa_max > 0 and r.min_non_neighbor_dist > 0


@pytest.mark.parametrize("base,m", [(1, 1), (5, 5), (-2, 0)])
def test_energy_with_no_samples(make_file, base, m):
    r = vc.compute_filament_energy_from_fseries(
        make_file(TREFOIL), params(nsamples=0, skip_neighbors_base=base, s_cut_local=0.3))
    assert r.m_loc == m
    assert (r.L, r.ds_avg, r.E_nonlocal, r.E_local_match, r.E_core_int, r.E_total) == (0.0,) * 6
    assert (r.kappa_max, r.min_non_neighbor_dist, r.reach_proxy) == (0.0, 0.0, 0.0)


def test_energy_negative_samples_and_missing_file(make_file, tmp_path):
    with pytest.raises(ValueError, match="^vector::reserve$"):
        vc.compute_filament_energy_from_fseries(make_file(CIRCLE), params(nsamples=-2))
    missing = str(tmp_path / "none.fseries")
    with pytest.raises(RuntimeError) as e:
        vc.compute_filament_energy_from_fseries(missing, params())
    assert str(e.value) == "no blocks parsed from: " + missing


# --- helicity of a file ------------------------------------------------------------------

def test_helicity_of_file_combines_metrics_and_grid_invariants(make_file):
    path = make_file(TREFOIL)
    args = dict(grid_size=6, spacing=0.8, interior_margin=1, nsamples=40)
    h = vc.compute_helicity_from_fseries(path, **args)
    assert isinstance(h, vc.HelicityResult)
    m = vc.compute_curve_metrics_from_fseries(path, 40, 3)
    assert (h.path, h.nsamples) == (path, 40)
    assert (h.L, h.kappa_max, h.kappa_mean, h.bend_energy, h.min_non_neighbor_dist,
            h.reach_proxy) == (m.L, m.kappa_max, m.kappa_mean, m.bend_energy,
                               m.min_non_neighbor_dist, m.reach_proxy)
    block = vc.parse_fseries_multi(path)[-1]
    hc, hm, amu = vc.compute_helicity_from_fourier_block(block, 6, 0.8, 1, 40)
    assert (h.Hc, h.Hm, h.a_mu) == (hc, hm, amu)
    assert math.isfinite(h.Hc) and h.Hm > 0
    assert close(h.a_mu, (h.Hc / h.Hm - 1) * 0.5)


# --- comparison ---------------------------------------------------------------------------

KEYS = ["L_a", "L_b", "bend_energy_a", "bend_energy_b", "dL", "dbend_energy", "dkappa_max",
        "dkappa_mean", "dreach_proxy", "kappa_max_a", "kappa_max_b", "kappa_mean_a",
        "kappa_mean_b", "reach_proxy_a", "reach_proxy_b", "rms_point_delta"]


def test_compare_file_with_itself(make_file):
    path = make_file(TREFOIL)
    d = vc.compare_fseries_files(path, path, 256, 3)
    assert list(d) == KEYS
    for q in ("L", "kappa_max", "kappa_mean", "bend_energy", "reach_proxy"):
        assert d[q + "_a"] == d[q + "_b"] and d["d" + q] == 0.0
    assert d["rms_point_delta"] == 0.0
    m = vc.compute_curve_metrics_from_fseries(path, 256, 3)
    assert (d["L_a"], d["kappa_max_a"], d["reach_proxy_a"]) == (m.L, m.kappa_max, m.reach_proxy)


@pytest.mark.parametrize("n", [16, 100])
def test_compare_circles_of_two_radii(make_file, n):
    a = make_file(CIRCLE, name="a.fseries")
    b = make_file(CIRCLE2, name="b.fseries")
    d = vc.compare_fseries_files(path_a=a, path_b=b, nsamples=n, skip=3)
    side = 2 * math.sin(math.pi / n)
    assert close(d["L_a"], n * side) and close(d["L_b"], 2 * n * side)
    assert close(d["dL"], n * side)
    assert close(d["kappa_max_b"], 0.5) and close(d["dkappa_mean"], -0.5)
    assert close(d["dbend_energy"], n * side / 2 - n * side)
    assert close(d["dreach_proxy"], math.sin(4 * math.pi / n))
    assert close(d["rms_point_delta"], 1.0)     # every sample moves by exactly one radius


def test_compare_reference_rms_and_defaults(make_file):
    a = make_file(TREFOIL, name="a.fseries")
    shifted = [row[:] for row in TREFOIL] + [[0.1, 0.0, 0.0, 0.05, 0.02, 0.0]]
    b = make_file(shifted, name="b.fseries")
    d = vc.compare_fseries_files(a, b)
    Pa, Pb = ref_samples(TREFOIL, 2048), ref_samples(shifted, 2048)
    assert close(d["rms_point_delta"], np.sqrt(np.mean(np.sum((Pa - Pb) ** 2, axis=1))))
    assert close(d["L_b"] - d["L_a"], d["dL"])


def test_compare_no_samples(make_file):
    d = vc.compare_fseries_files(make_file(TREFOIL), make_file(CIRCLE, name="c.fseries"), 0, 3)
    assert list(d) == KEYS and set(d.values()) == {0.0}


def test_compare_missing_file(make_file, tmp_path):
    missing = str(tmp_path / "gone.fseries")
    for a, b in ((missing, make_file(CIRCLE)), (make_file(CIRCLE), missing)):
        with pytest.raises(RuntimeError) as e:
            vc.compare_fseries_files(a, b, 16, 3)
        assert str(e.value) == "no blocks parsed from: " + missing


# --- summation order, bit for bit ----------------------------------------------------------

def _py_norm(a, b):
    dx, dy, dz = b[0] - a[0], b[1] - a[1], b[2] - a[2]
    return math.sqrt(dx * dx + dy * dy + dz * dz)


@pytest.mark.parametrize("n,kw", [
    (48, dict()),
    (41, dict(delta=0.8, skip_neighbors_base=3, rho_outer=1.3, Gamma=0.7)),
    (40, dict(s_cut_local=0.9, skip_neighbors_base=0)),
    (9, dict(skip_neighbors_base=4)),      # 2m + 1 = N: every pair is a neighbour pair
    (10, dict(skip_neighbors_base=4)),     # only the opposite samples count
])
def test_pair_sums_follow_the_stated_order_exactly(make_file, n, kw):
    # A plain Python double loop in the stated order (j outer, i inner, one accumulator)
    # must reproduce the native sums to the last bit.
    path = make_file(TREFOIL)
    p = params(nsamples=n, **kw)
    r = vc.compute_filament_energy_from_fseries(path, p)
    P = [tuple(q) for q in vc.sample_curve_centered(path, n)]
    L = 0.0
    for i in range(n):
        L += _py_norm(P[i], P[(i + 1) % n])
    assert r.L == L
    ds = L / n
    m = r.m_loc
    t = []
    for i in range(n):
        a, b = P[i], P[(i + 1) % n]
        ln = _py_norm(a, b)
        t.append(tuple((b[k] - a[k]) / ln for k in range(3)))
    cut = p.delta if p.delta > 0 else 0.0
    S = 0.0
    best = 1e300
    for j in range(n):
        for i in range(n):
            sep = min(abs(i - j), n - abs(i - j))
            if i != j and sep > max(p.skip_neighbors_base, 1):
                best = min(best, _py_norm(P[i], P[j]))
            if sep <= m:
                continue
            rr = _py_norm(P[j], P[i])
            if not rr > cut:
                continue
            dot = t[j][0] * t[i][0] + t[j][1] * t[i][1] + t[j][2] * t[i][2]
            S += ((dot / rr) * ds) * ds
    assert r.E_nonlocal == S * (((p.rho_outer * p.Gamma) * p.Gamma) / 25.132741228718345)
    assert r.min_non_neighbor_dist == best


# --- Ctrl-C --------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    # skip 29998 of 60000 leaves the distance scan almost nothing, while the energy's pair loop
    # still visits all 3.6e9 ordered pairs (several seconds if it ran to the end)
    lambda path: vc.compute_filament_energy_from_fseries(
        path, params(nsamples=60000, skip_neighbors_base=29998)),
    # 2e10 pair visits
    lambda path: vc.min_non_neighbor_distance_from_fseries(path, 200000, 3),
], ids=["filament-energy-pairs", "non-neighbour-distance"])
def test_long_pair_loops_stop_on_interrupt(make_file, interrupt_after, call):
    path = make_file(TREFOIL)
    with interrupt_after(0.2) as probe:
        call(path)
    assert probe.elapsed is not None and probe.elapsed < 0.5
