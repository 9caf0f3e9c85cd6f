"""The knot data set: files on disk, the maps compiled into the module, and the curves themselves.

The geometric references here are short NumPy evaluations of the Fourier series, written
independently of the library's readers.
"""
from __future__ import annotations

import math
import re
from pathlib import Path

import numpy as np
import pytest

import velmora_core as vc

RES = Path(__file__).resolve().parent.parent / "resources" / "knot_fseries"

KNOT_IDS = (
    "10_1 10_1n 12a_1202 12a_1202z6 15331 1_1 3_1 3_1p 3_1u 4_1 4_1d 4_1p 4_1z 5_1 5_1p 5_1u "
    "5_2 5_2d 5_2r 6_1 6_2 6_2d 6_2p 6_3d 6_3z 7_1 7_1p 7_2 7_2d 7_2r 7_3 7_3d 7_4 7_5 7_5d "
    "7_6d 7_6s 7_7d 8_1 8_1d 8_10s 8_11 8_11d 8_12d 8_12z 8_13d 8_13p 8_14d 8_14r 8_15 8_15d "
    "8_15p 8_16 8_17 8_18 8_18z 8_19t 8_19u 8_2 8_2d 8_20r 8_21d 8_21p 8_21r 8_3 8_3d 8_3z "
    "8_4 8_4d 8_5 8_6 8_6p 8_7d 8_7s 8_8d 8_9d 9_2 9_2n"
).split()

IDEAL_TOP = ["ideal.txt", "idealLinks.txt", "idealLinks_10a.txt", "idealLinks_10n.txt",
             "ideal_11a.txt", "ideal_11n.txt", "ideal_database.txt"]

# |linking numbers| of the component pairs of the AB links, from the LinkInfo table
AB_LINK_LK = {
    "0:1:2": [0],
    "2:1:2": [1],       # L2a1, Hopf link
    "4:1:2": [2],       # L4a1
    "5:1:2": [0],       # L5a1, Whitehead link
    "6:1:2": [3],       # L6a3
    "6:1:3": [1, 1, 1],  # L6a5
    "6:2:3": [0, 0, 0],  # L6a4, Borromean rings
    "6:3:3": [1, 1, 1],  # L6n1
    "8:1:2": [4],       # L8a14
}


@pytest.fixture(scope="module")
def knot_map():
    return vc.get_embedded_knot_files()


@pytest.fixture(scope="module")
def ideal_map():
    return vc.get_embedded_ideal_files()


def read_rows(text):
    rows = []
    for line in text.splitlines():
        if line.startswith("%") or not line.strip():
            continue
        rows.append([float(v) for v in line.split()[:6]])
    return np.array(rows)


def header_value(text, pattern):
    m = re.search(pattern, text)
    assert m, pattern
    return float(m.group(1))


def series_from_rows(rows):
    a = rows[:, [0, 2, 4]]
    b = rows[:, [1, 3, 5]]
    return np.zeros(3), a, b


def sample(a0, a, b, n, deriv=0):
    t = np.arange(n) * (2 * math.pi / n)
    k = np.arange(1, a.shape[0] + 1)[:, None]
    c, s = np.cos(k * t), np.sin(k * t)
    if deriv == 0:
        return a0 + c.T @ a + s.T @ b
    if deriv == 1:
        return (-k * s).T @ a + (k * c).T @ b
    return (-k * k * c).T @ a + (-k * k * s).T @ b


def length_and_max_curvature(a0, a, b, n=4096):
    d1 = sample(a0, a, b, n, 1)
    d2 = sample(a0, a, b, n, 2)
    sp = np.linalg.norm(d1, axis=1)
    kappa = np.linalg.norm(np.cross(d1, d2), axis=1) / sp ** 3
    return sp.mean() * 2 * math.pi, kappa.max()


def ab_blocks(text):
    """Test-local reader of the AB blocks: (id, attributes text, [(offset, a, b), ...])."""
    out = []
    for m in re.finditer(r"<AB (.*?)>(.*?)</AB>", text, re.S):
        tag, body = m.group(1), m.group(2)
        groups = re.findall(r"<Component[^>]*>(.*?)</Component>", body, re.S) or [body]
        comps = []
        for g in groups:
            rows = {}
            for j, A, B in re.findall(r'<Coeff I="\s*(\d+)" A="([^"]+)" B="([^"]+)" />', g):
                rows[int(j)] = ([float(v) for v in A.split(",")], [float(v) for v in B.split(",")])
            M = max(rows)
            a = np.zeros((M, 3))
            b = np.zeros((M, 3))
            for j, (A, B) in rows.items():
                if j > 0:
                    a[j - 1], b[j - 1] = A, B
            a0 = np.array(rows[0][0]) if 0 in rows else np.zeros(3)
            comps.append((a0, a, b))
        out.append((re.search(r'Id="([^"]+)"', tag).group(1), tag, comps))
    return out


def gauss_linking(P, Q):
    """Gauss linking integral of two closed polygons, by the midpoint rule on their segments."""
    dp = np.roll(P, -1, axis=0) - P
    dq = np.roll(Q, -1, axis=0) - Q
    mp = P + 0.5 * dp
    mq = Q + 0.5 * dq
    r = mp[:, None, :] - mq[None, :, :]
    num = np.einsum("ijk,ijk->ij", np.cross(dp[:, None, :], dq[None, :, :]), r)
    return (num / np.linalg.norm(r, axis=2) ** 3).sum() / (4 * math.pi)


# ---------------------------------------------------------------------------
# Files on disk against the compiled maps
# ---------------------------------------------------------------------------

def test_knot_map_matches_files(knot_map):
    assert sorted(knot_map) == sorted(KNOT_IDS)
    on_disk = sorted(p.name[len("knot."):-len(".fseries")] for p in RES.glob("knot.*.fseries"))
    assert on_disk == sorted(KNOT_IDS)
    for ident in KNOT_IDS:
        assert knot_map[ident] == (RES / ("knot.%s.fseries" % ident)).read_text(), ident


def test_ideal_map_matches_files(ideal_map):
    names = IDEAL_TOP + ["ideal_12_data/12a%d.txt" % n for n in range(1, 1289)] + \
        ["ideal_12_data/12n%d.txt" % n for n in range(1, 889)]
    # A build may leave the evaluator's database out, to exercise its disk search.
    if "ideal_database.txt" not in ideal_map:
        names.remove("ideal_database.txt")
    assert len(ideal_map) == len(names) >= 2182
    assert sorted(ideal_map) == sorted(names)
    for name in names:
        # byte for byte, also across the 120000-byte pieces of the large texts
        assert ideal_map[name].encode() == (RES / name).read_bytes(), name
    assert (RES / "ideal.txt").read_bytes() == (RES / "ideal_database.txt").read_bytes()


def test_every_shipped_curve_is_verified():
    rows = [line.split("\t") for line in (RES / "VERIFICATION.tsv").read_text().splitlines()[1:]]
    verified = {}
    for r in rows:
        assert len(r) == 9, r
        if r[8] == "verified":
            verified.setdefault(r[0], set()).add(r[1])
    for ident in KNOT_IDS:
        assert ident in verified.get("knot.%s.fseries" % ident, set()), ident
    ideal_ids = {i for i, _, _ in ab_blocks((RES / "ideal.txt").read_text())}
    assert ideal_ids == verified["ideal.txt"]
    for p in (RES / "ideal_12_data").iterdir():
        assert p.stem in verified.get("ideal_12_data/" + p.name, set()), p.name
    for name in IDEAL_TOP[1:6]:
        ids = set(re.findall(r'<(?:TL|HT) Id="([^"]+)"', (RES / name).read_text()))
        assert ids and ids == verified[name], name


# ---------------------------------------------------------------------------
# The .fseries knots
# ---------------------------------------------------------------------------

def test_unit_circle(knot_map):
    blocks = vc.parse_fseries_from_string(knot_map["1_1"])
    assert len(blocks) == 1
    b = blocks[0]
    assert (b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z) == ([1.0], [0.0], [0.0], [1.0], [0.0], [0.0])


@pytest.mark.parametrize("ident", [k for k in KNOT_IDS if k != "1_1"])
def test_fseries_parses_and_header_is_honest(knot_map, ident):
    text = knot_map[ident]
    blocks = vc.parse_fseries_from_string(text)
    assert len(blocks) == 1
    rows = read_rows(text)
    assert len(blocks[0].a_x) == len(rows) >= 5
    np.testing.assert_array_equal(blocks[0].b_z, rows[:, 5])
    a0, a, b = series_from_rows(rows)
    L, kmax = length_and_max_curvature(a0, a, b)
    # L/D in the header is the length of the curve at D = 1
    assert L == pytest.approx(header_value(text, r"L/D = ([0-9.]+)"), rel=1e-4)
    # D = 1 bounds the curvature radius from below: 2 / kappa_max >= D
    assert 2.0 / kmax >= 0.99  # coefficients are rounded to 6-7 digits


@pytest.mark.parametrize("ident,base", [("5_2r", "5_2"), ("7_2r", "7_2"), ("8_14r", None),
                                        ("8_21r", None), ("8_20r", None)])
def test_mirror_files_negate_z(knot_map, ident, base):
    rows = read_rows(knot_map[ident])
    if base is None:
        assert np.abs(rows[:, 4:]).max() > 0.1
        return
    ref = read_rows(knot_map[base])
    np.testing.assert_allclose(rows[:, :4], ref[:, :4], atol=1e-6)
    np.testing.assert_allclose(rows[:, 4:], -ref[:, 4:], atol=1e-6)


# Exact duplicates among the .fseries files (same rows), each disclosed in both headers
SAME_CURVE = [("4_1", "4_1z"), ("4_1d", "4_1p"), ("8_18", "8_18z"), ("8_3", "8_3z"),
              ("12a_1202", "12a_1202z6")]
# Mirror images of KnotInfo's chirality: the r files by construction, the torus-formula curves
# because the formula winds the other way round
MIRRORS = ["5_2r", "7_2r", "8_14r", "8_20r", "8_21r", "3_1u", "5_1u", "8_19t", "8_19u"]


def same_as(text):
    m = re.search(r"^% Same coefficients as: (.*)$", text, re.M)
    return set(re.findall(r"knot\.([^ ,]+)\.fseries", m.group(1))) if m else set()


def test_duplicates_are_exactly_the_disclosed_ones(knot_map):
    rows = {k: knot_map[k].split("% Columns:", 1)[1] for k in KNOT_IDS}
    found = {(a, b) for a in KNOT_IDS for b in KNOT_IDS if a < b and rows[a] == rows[b]}
    assert found == {tuple(sorted(p)) for p in SAME_CURVE}
    for ident in KNOT_IDS:
        others = {b for a, b in found if a == ident} | {a for a, b in found if b == ident}
        assert same_as(knot_map[ident]) == others, ident


@pytest.mark.parametrize("ident", [k for k in KNOT_IDS if k != "1_1"])
def test_fseries_header_states_measured_length_and_thickness(knot_map, ident):
    text = knot_map[ident]
    a0, a, b = series_from_rows(read_rows(text))
    L, kmax = length_and_max_curvature(a0, a, b)
    L_head = header_value(text, r"L = ([0-9.]+) and")
    D_head = header_value(text, r"tube diameter D = ([0-9.]+)")
    assert L == pytest.approx(L_head, abs=2e-6)
    assert header_value(text, r"(?m)^% Units: .*L/D = ([0-9.]+)") == pytest.approx(L_head / D_head, rel=1e-6)  # D is printed to 6 decimals
    # the thickness is at most twice the least curvature radius
    assert D_head <= 2.0 / kmax * (1 + 1e-5)
    chir = re.search(r"^% Chirality: (.*)$", text, re.M).group(1)
    assert ("mirror image" in chir) == (ident in MIRRORS and ident != "8_20r"), chir


@pytest.mark.slow
@pytest.mark.parametrize("ident", [k for k in KNOT_IDS if k != "1_1"])
def test_fseries_header_thickness_matches_sampled_thickness(knot_map, ident):
    text = knot_map[ident]
    D_head = header_value(text, r"tube diameter D = ([0-9.]+)")
    long_curve = header_value(text, r"L = ([0-9.]+) and") >= 100
    D = 2.0 * least_global_radius([series_from_rows(read_rows(text))], 2 if long_curve else 8)
    # sampling can only overestimate the least radius: a header D above it is overstated;
    # far below it, understated
    assert D_head * (1 - 2e-4) <= D <= D_head * (1.02 if long_curve else 1.003)


def projection_crossing_signs(P):
    """Signs of the crossings of the closed polygon P seen along +z (right-handed = +1)."""
    Q = np.roll(P, -1, axis=0)
    d = Q - P
    n = len(P)
    i, j = np.triu_indices(n, 2)
    keep = ~((i == 0) & (j == n - 1))
    i, j = i[keep], j[keep]
    r, s, qp = d[i, :2], d[j, :2], P[j, :2] - P[i, :2]
    den = r[:, 0] * s[:, 1] - r[:, 1] * s[:, 0]
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (qp[:, 0] * s[:, 1] - qp[:, 1] * s[:, 0]) / den
        u = (qp[:, 0] * r[:, 1] - qp[:, 1] * r[:, 0]) / den
    hit = (den != 0) & (t >= 0) & (t < 1) & (u >= 0) & (u < 1)
    i, j, t, u, den = i[hit], j[hit], t[hit], u[hit], den[hit]
    zi = P[i, 2] + t * d[i, 2]
    zj = P[j, 2] + u * d[j, 2]
    # sign of (over direction x under direction) . z
    return np.where(zi > zj, np.sign(den), -np.sign(den)).astype(int)


@pytest.mark.parametrize("ident,knotinfo_positive", [
    ("3_1u", True), ("5_1u", True), ("8_19t", True), ("8_19u", True),
    ("3_1p", True), ("5_1p", True), ("7_1p", True)])
def test_torus_curves_chirality_against_knotinfo(knot_map, ident, knotinfo_positive):
    # KnotInfo draws 3_1, 5_1, 7_1 and 8_19 as closures of positive braids ({1,1,1},
    # {1,1,1,1,1}, {1,1,1,1,1,1,1}, {1,1,1,2,1,1,1,2}); a curve whose projection has only
    # crossings of one sign is that knot (all positive) or its mirror (all negative)
    text = knot_map[ident]
    pts = sample(*series_from_rows(read_rows(text)), 3000)
    signs = projection_crossing_signs(pts)
    assert len(signs) >= crossings_of(ident) and abs(signs.sum()) == len(signs)
    mirror = (signs[0] > 0) != knotinfo_positive
    assert mirror == (ident in MIRRORS)
    chir = re.search(r"^% Chirality: (.*)$", text, re.M).group(1)
    assert ("mirror image" in chir) == mirror, chir


def crossings_of(ident):
    if ident == "15331":
        return 15
    return int(re.match(r"(\d+)", ident).group(1)) if ident[:2] != "12" else 12


@pytest.mark.slow
@pytest.mark.parametrize("ident", [k for k in KNOT_IDS if k != "1_1"])
def test_crossing_estimate_at_least_crossing_number(knot_map, ident):
    text = knot_map[ident]
    a0, a, b = series_from_rows(read_rows(text))
    L = header_value(text, r"L/D = ([0-9.]+)")
    pts = sample(a0, a, b, max(400, int(6 * L)))
    assert vc.estimate_crossing_number(pts.tolist(), 12, 7) >= crossings_of(ident)


# ---------------------------------------------------------------------------
# The AB database
# ---------------------------------------------------------------------------

def test_ideal_txt_blocks(ideal_map):
    text = ideal_map["ideal.txt"]
    mine = ab_blocks(text)
    parsed = vc.parse_ideal_txt_from_string(text)
    assert [p.id for p in parsed] == [i for i, _, _ in mine]
    ids = [p.id for p in parsed]
    assert len(set(ids)) == len(ids)
    for need in ["0:1:1", "0:1:2", "3:1:1", "4:1:1", "10:165:1"] + list(AB_LINK_LK):
        assert need in ids
    # the knots of 3 to 10 crossings: 1, 1, 2, 3, 7, 21, 49, 165
    per_c = {}
    for i in ids:
        c, k, n = i.split(":")
        if n == "1" and c != "0":
            per_c[int(c)] = per_c.get(int(c), 0) + 1
    assert per_c == {3: 1, 4: 1, 5: 2, 6: 3, 7: 7, 8: 21, 9: 49, 10: 165}
    for p, (_, tag, comps) in zip(parsed, mine):
        assert p.n == len(comps) == len(p.components)
        assert "<AB" not in tag[3:]
        for pc, (a0, a, b) in zip(p.components, comps):
            assert len(pc.fourier.a_x) == a.shape[0] <= 19
            np.testing.assert_allclose(pc.A0, a0)
            np.testing.assert_allclose(pc.fourier.b_y, b[:, 1])


def test_ideal_examples(ideal_map):
    one = vc.parse_ideal_ab_by_id_from_string(ideal_map["ideal.txt"], "0:1:1")
    assert (one.L, one.D, one.n) == (6.283185, 1.0, 1)
    assert one.fourier.a_x == [1.0] and one.fourier.b_y == [1.0]
    two = vc.parse_ideal_ab_by_id_from_string(ideal_map["ideal.txt"], "0:1:2")
    assert (two.L, two.D, two.n) == (12.0, 1.0, 2)
    assert [c.A0[0] for c in two.components] == [-1.5, 1.5]


@pytest.mark.slow
def test_ab_lengths_and_thickness(ideal_map):
    for ident, tag, comps in ab_blocks(ideal_map["ideal.txt"]):
        if ident.startswith("0:"):
            continue
        L = sum(length_and_max_curvature(*c)[0] for c in comps)
        assert L == pytest.approx(float(re.search(r' L="([^"]+)"', tag).group(1)), rel=1e-4), ident
        kmax = max(length_and_max_curvature(*c)[1] for c in comps)
        assert 2.0 / kmax >= 0.99, ident


def least_global_radius(comps, per_unit=8):
    """Least point-tangent-point radius |x - y|^2 / (2 |t(x) x (x - y)|) over pairs of sampled
    points (any components): the circle through y tangent to the curve at x. Its minimum over
    the curve is the thickness radius, D / 2; sampling can only overestimate the minimum."""
    pts, tans = [], []
    for a0, a, b in comps:
        L = length_and_max_curvature(a0, a, b)[0]
        n = max(64, int(per_unit * L))
        pts.append(sample(a0, a, b, n))
        d1 = sample(a0, a, b, n, 1)
        tans.append(d1 / np.linalg.norm(d1, axis=1)[:, None])
    P, T = np.vstack(pts), np.vstack(tans)
    r = P[None, :, :] - P[:, None, :]
    num = np.einsum("ijk,ijk->ij", r, r)
    den = 2.0 * np.linalg.norm(np.cross(T[:, None, :], r), axis=2)
    with np.errstate(divide="ignore", invalid="ignore"):
        rho = np.where(den > 0, num / den, np.inf)
    np.fill_diagonal(rho, np.inf)
    return rho.min()


# Published least ropelengths L/D (D = tube diameter): the Hopf link's 4 pi is proven; the knots
# are numerically tightened values from the literature.
PUBLISHED_ROPELENGTH = {"3_1": 16.3715, "4_1": 20.99, "5_1": 23.55, "5_2": 24.68, "6_1": 28.30,
                        "L2a1": 4 * math.pi}
# no nontrivial knot is shorter than this at unit thickness (a proven lower bound)
KNOT_ROPELENGTH_LOWER_BOUND = 15.66


@pytest.mark.slow
def test_ab_curves_have_unit_thickness(ideal_map):
    for ident, tag, comps in ab_blocks(ideal_map["ideal.txt"]):
        if ident.startswith("0:"):
            continue
        assert 2.0 * least_global_radius(comps) >= 0.99, ident
        L = float(re.search(r' L="([^"]+)"', tag).group(1))
        if ident.endswith(":1"):
            assert L >= KNOT_ROPELENGTH_LOWER_BOUND, ident


@pytest.mark.slow
@pytest.mark.parametrize("ident", [k for k in KNOT_IDS if k != "1_1"])
def test_fseries_thickness_is_honest(knot_map, ident):
    text = knot_map[ident]
    comps = [series_from_rows(read_rows(text))]
    # the long relaxed-only curves would need millions of pairs; they are not tight anyway
    per_unit = 8 if header_value(text, r"L/D = ([0-9.]+)") < 100 else 2
    assert 2.0 * least_global_radius(comps, per_unit) >= 0.99
    assert header_value(text, r"L/D = ([0-9.]+)") >= KNOT_ROPELENGTH_LOWER_BOUND


@pytest.mark.parametrize("where,ident,name", [
    ("ab", "3:1:1", "3_1"), ("ab", "4:1:1", "4_1"), ("ab", "5:1:1", "5_1"), ("ab", "5:2:1", "5_2"),
    ("ab", "6:1:1", "6_1"), ("ab", "2:1:2", "L2a1"),
    ("fseries", "3_1", "3_1"), ("fseries", "4_1", "4_1"), ("fseries", "5_1", "5_1"),
    ("fseries", "5_2", "5_2"), ("fseries", "6_1", "6_1")])
def test_tight_shapes_reach_published_ropelengths(knot_map, ideal_map, where, ident, name):
    if where == "ab":
        block = vc.parse_ideal_ab_by_id_from_string(ideal_map["ideal.txt"], ident)
        L_over_D = block.L / block.D
    else:
        L_over_D = header_value(knot_map[ident], r"L/D = ([0-9.]+)")
    ref = PUBLISHED_ROPELENGTH[name]
    # within 2 % above the least ropelength; noticeably below it would mean an overstated D
    assert ref * 0.995 <= L_over_D <= ref * 1.02
    # and in fact within 0.5 %
    assert L_over_D <= ref * 1.005


# L/D of the knots of 3 to 10 crossings against the line 4.25 + 4.20 c (a linear fit of ideal
# ropelength against crossing number: a guide, not a proven bound); the knots still more than
# 1 % above it, with their ratio
AB_LINE_EXCEPTIONS = {"10_123": 1.0162}


def test_ab_knots_close_to_the_ropelength_line(ideal_map):
    ratios = {}
    for ident, tag, _comps in ab_blocks(ideal_map["ideal.txt"]):
        c, k, n = (int(v) for v in ident.split(":"))
        if n != 1 or not 3 <= c <= 10:
            continue
        L = float(re.search(r' L="([^"]+)"', tag).group(1))
        D = float(re.search(r' D="([^"]+)"', tag).group(1))
        ratios["%d_%d" % (c, k)] = L / D / (4.25 + 4.20 * c)
    assert len(ratios) == 249
    over = {name: r for name, r in ratios.items() if r > 1.01}
    assert sorted(over) == sorted(AB_LINE_EXCEPTIONS)
    for name, r in over.items():
        assert r == pytest.approx(AB_LINE_EXCEPTIONS[name], abs=5e-4), name
    # the typical knot lies below the line
    assert np.median(list(ratios.values())) < 1.0


@pytest.mark.parametrize("ident", sorted(AB_LINK_LK))
def test_ab_link_linking_numbers(ideal_map, ident):
    block = vc.parse_ideal_ab_by_id_from_string(ideal_map["ideal.txt"], ident)
    n = 400
    s = [2 * math.pi * i / n for i in range(n)]
    comps = vc.evaluate_ideal_ab_components(block, s)
    pairs = [(i, j) for i in range(len(comps)) for j in range(i + 1, len(comps))]
    got = sorted(abs(vc.compute_linking_number(comps[i], comps[j])) for i, j in pairs)
    assert got == sorted(AB_LINK_LK[ident])
    ref = sorted(abs(round(gauss_linking(np.array(comps[i]), np.array(comps[j])))) for i, j in pairs)
    assert ref == got


@pytest.mark.parametrize("name", ["idealLinks.txt", "idealLinks_10a.txt", "idealLinks_10n.txt",
                                  "ideal_11a.txt", "ideal_11n.txt"])
def test_other_texts_hold_no_ab_blocks(ideal_map, name):
    text = ideal_map[name]
    assert "<AB" not in text
    assert vc.parse_ideal_txt_from_string(text) == []
    tag = "TL" if name.startswith("idealLinks") else "HT"
    assert text.count("<%s " % tag) == text.count("</%s>" % tag) > 0


@pytest.mark.parametrize("name", ["ideal_12_data/12a1.txt", "ideal_12_data/12a1288.txt",
                                  "ideal_12_data/12n888.txt"])
def test_point_lists(ideal_map, name):
    text = ideal_map[name]
    lines = text.splitlines(keepends=True)
    assert len(lines) >= 100
    for line in lines:
        assert re.fullmatch(r"( -?\d\.\d{6}e[+-]\d\d){3}\n", line), line
    pts = np.array([[float(v) for v in line.split()] for line in lines])
    assert vc.estimate_crossing_number(pts.tolist(), 12, 3) >= 12


def tl_blocks(text):
    """Test-local reader of the TL blocks: (id, table linking matrix, [(offset, a, b), ...])."""
    out = []
    for m in re.finditer(r"<TL (.*?)>(.*?)</TL>", text, re.S):
        tag, body = m.group(1), m.group(2)
        lk = [[int(v) for v in row.split(",")]
              for row in re.findall(r"\{([-0-9, ]+)\}", re.search(r'LK="([^"]+)"', tag).group(1))]
        comps = []
        for g in re.findall(r"<STRING[^>]*>(.*?)</STRING>", body, re.S):
            rows = {int(j): ([float(v) for v in A.split(",")], [float(v) for v in B.split(",")])
                    for j, A, B in re.findall(r'<Coeff I="\s*(\d+)" A="([^"]+)" B="([^"]+)" />', g)}
            M = max(rows)
            a = np.array([rows[j][0] for j in range(1, M + 1)])
            b = np.array([rows[j][1] for j in range(1, M + 1)])
            comps.append((np.array(rows[0][0]), a, b))
        out.append((re.search(r'Id="([^"]+)"', tag).group(1), lk, comps))
    return out


@pytest.mark.slow
@pytest.mark.parametrize("name", ["idealLinks.txt", "idealLinks_10a.txt", "idealLinks_10n.txt"])
def test_tl_links_have_the_table_linking_numbers(ideal_map, name):
    blocks = tl_blocks(ideal_map[name])
    assert len(blocks) > 100
    for ident, lk, comps in blocks:
        assert len(comps) == len(lk) >= 2, ident
        pts = [sample(*c, 240).tolist() for c in comps]
        pairs = [(i, j) for i in range(len(comps)) for j in range(i + 1, len(comps))]
        got = sorted(abs(vc.compute_linking_number(pts[i], pts[j])) for i, j in pairs)
        # components may be numbered differently from the table: compare the multisets
        assert got == sorted(abs(lk[i][j]) for i, j in pairs), ident


def tl_ht_blocks(text):
    """Test-local reader of the TL and HT blocks: (id, stated L, stated D, [(offset, a, b), ...])."""
    out = []
    for m in re.finditer(r"<(TL|HT) (.*?)>(.*?)</\1>", text, re.S):
        _kind, tag, body = m.groups()
        comps = []
        for g in re.findall(r"<STRING[^>]*>(.*?)</STRING>", body, re.S) or [body]:
            rows = {int(j): ([float(v) for v in A.split(",")], [float(v) for v in B.split(",")])
                    for j, A, B in re.findall(r'<Coeff I="\s*(\d+)" A="([^"]+)" B="([^"]+)" />', g)}
            M = max(rows)
            a = np.array([rows[j][0] for j in range(1, M + 1)])
            b = np.array([rows[j][1] for j in range(1, M + 1)])
            comps.append((np.array(rows[0][0]), a, b))
        out.append((re.search(r'Id="([^"]+)"', tag).group(1), float(re.search(r' L="([^"]+)"', tag).group(1)),
                    float(re.search(r' D="([^"]+)"', tag).group(1)), comps))
    return out


TL_HT_TEXTS = ["idealLinks.txt", "idealLinks_10a.txt", "idealLinks_10n.txt", "ideal_11a.txt", "ideal_11n.txt"]


@pytest.mark.parametrize("name", TL_HT_TEXTS)
def test_tl_ht_tags_state_measured_length_and_curvature_bound(ideal_map, name):
    blocks = tl_ht_blocks(ideal_map[name])
    assert len(blocks) > 100
    for ident, L_head, D_head, comps in blocks:
        measured = [length_and_max_curvature(*c) for c in comps]
        assert sum(L for L, _ in measured) == pytest.approx(L_head, abs=2e-6), ident
        # the thickness is at most twice the least curvature radius of any component
        bound = 2.0 / max(k for _, k in measured)
        assert D_head <= bound * (1 + 1e-5), ident
        assert D_head >= 0.99, ident


@pytest.mark.slow
@pytest.mark.parametrize("name", TL_HT_TEXTS)
def test_tl_ht_thickness_matches_sampled_thickness(ideal_map, name):
    for ident, L_head, D_head, comps in tl_ht_blocks(ideal_map[name]):
        long_curve = L_head >= 100
        D = 2.0 * least_global_radius(comps, 2 if long_curve else 8)
        # as for the .fseries headers: sampling only overestimates the least radius, so a
        # stated D above it is overstated; far below it, understated (these relaxed curves
        # have more near-contacts between samples: the coarse grid overshoots by up to 1 % at
        # 8 samples per unit length, 6 % at 2)
        assert D_head * (1 - 2e-4) <= D <= D_head * (1.1 if long_curve else 1.02), ident
