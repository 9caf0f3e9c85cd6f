"""Fourier blocks, the .fseries readers, sampling and exact geometry, and their bindings."""
import math

import numpy as np
import pytest

import velmora_core as vc

TWO_PI = 6.283185307179586


# --- references ---------------------------------------------------------------------------


def make_block(a_x=(), b_x=(), a_y=(), b_y=(), a_z=(), b_z=(), header=""):
    b = vc.FourierBlock()
    b.header = header
    b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z = (list(map(float, c)) for c in (a_x, b_x, a_y, b_y, a_z, b_z))
    return b


def unit_circle():
    return make_block(a_x=[1.0], b_y=[1.0])


def trefoil_block():
    # (2 + cos 3t)(cos 2t, sin 2t) + (0, 0, sin 3t), written out in harmonics 1..5.
    return make_block(
        a_x=[0.5, 2.0, 0.0, 0.0, 0.5],
        b_y=[-0.5, 2.0, 0.0, 0.0, 0.5],
        b_z=[0.0, 0.0, 1.0, 0.0, 0.0],
    )


def random_block(rng, m):
    return make_block(*(rng.normal(size=m) / (1.0 + np.arange(m)) for _ in range(6)))


def coeffs(block, m=None):
    """The six lists padded with zeros to length m (default: longest)."""
    lists = [block.a_x, block.b_x, block.a_y, block.b_y, block.a_z, block.b_z]
    m = max(map(len, lists)) if m is None else m
    return [np.array((list(c) + [0.0] * m)[:m]) for c in lists]


def np_derivs(block, t, m=None):
    """Position and the first three derivatives by the series, NumPy."""
    ax, bx, ay, by, az, bz = coeffs(block, m)
    t = np.atleast_1d(np.asarray(t, dtype=float))
    j = np.arange(1, len(ax) + 1, dtype=float)
    c, s = np.cos(np.outer(t, j)), np.sin(np.outer(t, j))
    out = []
    for k in range(4):
        # d^k/dt^k of a cos(jt) + b sin(jt)
        dc = [c, -s, -c, s][k] * j**k
        ds = [s, c, -s, -c][k] * j**k
        out.append(np.stack([dc @ a + ds @ b for a, b in ((ax, bx), (ay, by), (az, bz))], axis=1))
    return out


def np_eval(block, t):
    return np_derivs(block, t, m=len(block.a_x))[0]


def rows_of(block):
    """Rows of six coefficients, shorter lists padded with zeros."""
    return [list(map(float, r)) for r in zip(*coeffs(block))]


def brute_min_distance(p, w):
    p = np.asarray(p)
    n = len(p)
    best = math.inf
    for i in range(n):
        for j in range(i + 1, n):
            d = min(j - i, n - (j - i))
            if d > w:
                best = min(best, float(np.linalg.norm(p[i] - p[j])))
    return 0.0 if best == math.inf else best


# --- the .fseries readers -----------------------------------------------------------------

R1 = "1 0 0 1 0 0"
R2 = "2 0.5 -1e-1 +3. .25 -4E2"
R3 = "0 0 0 0 0 7"
V1, V2, V3 = [1, 0, 0, 1, 0, 0], [2, 0.5, -0.1, 3.0, 0.25, -400.0], [0, 0, 0, 0, 0, 7]

# (text, blocks of the two lenient parsers, blocks of loadBlocks); a block is (header, rows)
READER_CASES = {
    "empty": ("", [], []),
    "only_headers": ("% a\n% b\n%\n", [], []),
    "last_header_wins": (f"% A\n% B\n{R1}\n", [("B", [V1])], [("", [V1])]),
    "blank_keeps_header": (f"% A\n\n{R1}\n{R2}\n", [("A", [V1, V2])], [("", [V1, V2])]),
    "header_splits": (f"{R1}\n{R2}\n% B\n{R3}\n", [("", [V1, V2]), ("B", [V3])], [("", [V1, V2]), ("", [V3])]),
    "blank_splits": (f"{R1}\n{R2}\n\n{R3}", [("", [V1, V2]), ("", [V3])], [("", [V1, V2]), ("", [V3])]),
    "indented_percent_ignored": (f"% H\n{R1}\n % not a header\n{R2}\n", [("H", [V1, V2])], [("", [V1, V2])]),
    "five_numbers_ignored": (f"{R1}\n1 2 3 4 5\n{R2}\n", [("", [V1, V2])], [("", [V1, V2])]),
    "seven_numbers": (f"{R1} 9\n{R2}\n", [("", [V1, V2])], [("", [V2])]),
    "trailing_word": (f"{R1} word\n", [("", [V1])], [("", [V1])]),
    "crlf_rows": (f"% H\r\n{R1}\r\n{R2}\r\n", [("H", [V1, V2])], [("", [V1, V2])]),
    "lone_cr_line": (f"{R1}\n\r\n{R2}\n", [("", [V1]), ("", [V2])], [("", [V1, V2])]),
    "blank_only_line": (f"{R1}\n \t \n{R2}\n", [("", [V1]), ("", [V2])], [("", [V1, V2])]),
    "tabs_and_header_trim": ("%\t  Title here \t\n1\t0\t0\t1\t0\t0\n", [("Title here", [V1])], [("", [V1])]),
    "exponent_without_digits": (f"{R1}\n1 2 3 4 5 6e\n1e 2 3 4 5 6\n1 2 3 4 5 6e+\n", [("", [V1])], [("", [V1])]),
    "hex_and_words_stop_numbers": ("0x1 2 3 4 5 6\n1 2 3 inf 5 6\n", [], []),
    "overflow_rejected_underflow_zero": ("1e999 0 0 0 0 0\n1e-999 0 0 0 0 1\n", [("", [[0, 0, 0, 0, 0, 1]])], [("", [[0, 0, 0, 0, 0, 1]])]),
    "number_stops_at_second_point": ("1.5.5 0 0 0 0\n", [("", [[1.5, 0.5, 0, 0, 0, 0]])], [("", [[1.5, 0.5, 0, 0, 0, 0]])]),
    "no_final_newline": (f"% T\n{R1}", [("T", [V1])], [("", [V1])]),
}


def as_tuples(blocks):
    return [(b.header, rows_of(b)) for b in blocks]


@pytest.mark.parametrize("name", sorted(READER_CASES))
def test_readers_follow_the_format(name, tmp_path):
    text, lenient, strict = READER_CASES[name]
    path = tmp_path / "knot.case.fseries"
    path.write_bytes(text.encode())
    assert as_tuples(vc.parse_fseries_from_string(text)) == lenient
    assert as_tuples(vc.parse_fseries_multi(str(path))) == lenient
    k = vc.fourier_knot()
    k.loadBlocks(str(path))
    assert as_tuples(k.blocks) == strict


def test_parse_fseries_multi_of_missing_file_is_empty(tmp_path):
    assert vc.parse_fseries_multi(str(tmp_path / "nope.fseries")) == []


def test_load_blocks_failure_empties_blocks(tmp_path):
    k = vc.fourier_knot()
    k.blocks = [make_block(a_x=[1.0])]
    missing = str(tmp_path / "missing.fseries")
    with pytest.raises(RuntimeError, match="^Cannot open file: " + missing.replace(".", r"\.") + "$"):
        k.loadBlocks(missing)
    assert k.blocks == []
    with pytest.raises(RuntimeError, match="^No Fourier blocks loaded$"):
        k.selectMaxHarmonics()


@pytest.mark.parametrize(
    "sizes, expected", [([], -1), ([3, 5, 5], 1), ([2], 0), ([0, 0], 0), ([1, 4, 2, 4], 1)]
)
def test_index_of_largest_block(sizes, expected):
    blocks = [make_block(a_x=[0.0] * n) for n in sizes]
    assert vc.index_of_largest_block(blocks) == expected


def test_select_max_harmonics_copies_whole_block():
    k = vc.fourier_knot()
    k.blocks = [make_block(a_x=[1.0], header="one"), make_block(a_x=[1, 2, 3], b_z=[4], header="three"),
                make_block(a_x=[5, 6, 7], header="three again")]
    k.selectMaxHarmonics()
    assert k.activeBlock.header == "three"
    assert k.activeBlock.a_x == [1, 2, 3] and k.activeBlock.b_z == [4]


def test_select_takes_first_block_when_all_empty():
    k = vc.fourier_knot()
    k.blocks = [make_block(header="first", b_x=[1.0]), make_block(header="second")]
    k.selectMaxHarmonics()
    assert k.activeBlock.header == "first"


def test_reconstruct_requires_an_active_block():
    k = vc.fourier_knot()
    with pytest.raises(RuntimeError, match="^No active Fourier block selected$"):
        k.reconstruct(8)


def test_reconstruct_unit_circle_four_points():
    k = vc.fourier_knot()
    k.activeBlock = unit_circle()
    k.reconstruct(4)
    np.testing.assert_allclose(k.points, [[1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]], atol=1e-15)


@pytest.mark.parametrize("n", [0, 1, 7, 64])
def test_reconstruct_matches_series(n, tmp_path):
    rng = np.random.default_rng(n)
    block = random_block(rng, 6)
    path = tmp_path / "knot.r.fseries"
    path.write_text("% rows\n" + "\n".join(" ".join(repr(v) for v in r) for r in rows_of(block)) + "\n")
    k = vc.fourier_knot()
    k.loadBlocks(str(path))
    k.selectMaxHarmonics()
    k.reconstruct(n)
    t = np.arange(n) * (TWO_PI / n) if n else np.zeros(0)
    assert len(k.points) == n
    if n:
        np.testing.assert_allclose(k.points, np_eval(block, t), rtol=1e-12, atol=1e-12)


def test_reconstruct_huge_size_is_value_error():
    k = vc.fourier_knot()
    k.activeBlock = unit_circle()
    with pytest.raises(ValueError):
        k.reconstruct(2**62)
    with pytest.raises(TypeError):
        k.reconstruct(-1)


def test_fourier_knot_methods_take_no_keywords():
    k = vc.fourier_knot()
    k.activeBlock = unit_circle()
    with pytest.raises(TypeError):
        k.reconstruct(N=3)
    with pytest.raises(TypeError):
        k.loadBlocks(path="x")


# --- sampling and exact geometry ------------------------------------------------------------


@pytest.mark.parametrize("m", [1, 3, 12])
def test_evaluate_matches_numpy(m):
    rng = np.random.default_rng(10 + m)
    block = random_block(rng, m)
    s = list(rng.uniform(-7, 7, size=33))
    np.testing.assert_allclose(vc.evaluate_fourier_block(block, s), np_eval(block, s), rtol=1e-13, atol=1e-13)


def test_evaluate_edge_cases():
    assert vc.evaluate_fourier_block(unit_circle(), []) == []
    np.testing.assert_allclose(vc.evaluate_fourier_block(unit_circle(), [0.0, math.pi / 2]),
                               [[1, 0, 0], [0, 1, 0]], atol=1e-15)
    assert vc.evaluate_fourier_block(vc.FourierBlock(), [0.3, 1.0]) == [[0, 0, 0], [0, 0, 0]]


def test_evaluate_uneven_lists_uses_a_x_length():
    # a_x sets the harmonic count; shorter lists count as zero, longer ones are cut.
    block = make_block(a_x=[1.0, 0.5, 0.25], b_x=[0.3], b_y=[1.0, 2.0, 3.0, 4.0, 5.0], a_z=[])
    s = np.linspace(0, 6, 9)
    ref = np_derivs(block, s, m=3)[0]
    np.testing.assert_allclose(vc.evaluate_fourier_block(block, list(s)), ref, rtol=1e-13, atol=1e-13)
    k = vc.fourier_knot()
    k.activeBlock = block
    k.reconstruct(5)
    np.testing.assert_allclose(k.points, np_derivs(block, np.arange(5) * TWO_PI / 5, m=3)[0], atol=1e-13)


def test_evaluate_with_derivatives_unit_circle():
    r, d1, d2, d3 = vc.evaluate_with_derivatives(unit_circle(), 0.0)
    assert (r, d1, d2, d3) == ([1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0])
    assert vc.evaluate_with_derivatives(vc.FourierBlock(), 1.0) == ([0, 0, 0],) * 4


@pytest.mark.parametrize("uneven", [False, True])
def test_evaluate_with_derivatives_matches_numpy(uneven):
    rng = np.random.default_rng(3)
    block = random_block(rng, 7)
    if uneven:  # the longest list sets the count; here a_x is the shortest
        block.a_x = block.a_x[:2]
        block.b_z = list(block.b_z) + [0.7, -0.2]
    for s in (0.0, 0.4, 2.9, -5.5):
        got = vc.evaluate_with_derivatives(block, s)
        ref = np_derivs(block, s)
        for k in range(4):
            np.testing.assert_allclose(got[k], ref[k][0], rtol=1e-12, atol=1e-12)


def ellipse(a, b):
    return make_block(a_x=[a], b_y=[b])


@pytest.mark.parametrize("a, b", [(1.0, 1.0), (2.5, 2.5), (3.0, 1.0), (0.5, 2.0)])
def test_curvature_exact_ellipse_closed_form(a, b):
    s = np.linspace(0, TWO_PI, 13)
    ref = a * b / (a**2 * np.sin(s) ** 2 + b**2 * np.cos(s) ** 2) ** 1.5
    np.testing.assert_allclose(vc.curvature_exact(ellipse(a, b), list(s)), ref, rtol=1e-13)


def test_curvature_exact_eps_guards_a_standing_point():
    # r' = 0 at every parameter: sigma is replaced by eps and the value is 0 / eps^3.
    assert vc.curvature_exact(vc.FourierBlock(), [0.0, 1.0], 1e-3) == [0.0, 0.0]
    assert vc.curvature_exact(unit_circle(), []) == []


@pytest.mark.parametrize("nsamples", [1, 16, 100, 4096])
def test_length_and_bending_of_unit_circle(nsamples):
    b = unit_circle()
    assert vc.length_exact(b, nsamples) == pytest.approx(TWO_PI, rel=1e-13)
    assert vc.bending_energy_exact(b, nsamples) == pytest.approx(TWO_PI, rel=1e-13)
    assert vc.mode_energies(b) == [2.0]


@pytest.mark.parametrize("radius", [0.5, 3.0])
def test_circle_of_radius_r(radius):
    b = make_block(a_x=[radius], b_y=[radius])
    assert vc.length_exact(b) == pytest.approx(TWO_PI * radius, rel=1e-13)
    assert vc.bending_energy_exact(b) == pytest.approx(TWO_PI / radius, rel=1e-13)


def rect_rule(block, n, eps=1e-12):
    t = np.arange(n) * (TWO_PI / n)
    _, d1, d2, _ = np_derivs(block, t)
    sig = np.maximum(np.linalg.norm(d1, axis=1), eps)
    kappa = np.linalg.norm(np.cross(d1, d2), axis=1) / sig**3
    h = TWO_PI / n
    return float(np.sum(np.linalg.norm(d1, axis=1) * h)), float(np.sum(kappa**2 * sig * h))


@pytest.mark.parametrize("nsamples, n_len, n_bend", [(1, 16, 32), (-5, 16, 32), (20, 20, 32), (40, 40, 40)])
def test_sample_count_minimums(nsamples, n_len, n_bend):
    # A harmonic of order 9 is not integrated exactly by 16 or 32 points, so the count shows.
    block = make_block(a_x=[1.0] + [0] * 7 + [0.3], b_y=[1.0], b_z=[0, 0, 0.4])
    assert vc.length_exact(block, nsamples) == pytest.approx(rect_rule(block, n_len)[0], rel=1e-12)
    assert vc.bending_energy_exact(block, nsamples, 1e-12) == pytest.approx(rect_rule(block, n_bend)[1], rel=1e-11)


def test_trefoil_block_sampled_and_measured():
    b = trefoil_block()
    t = np.arange(300) * (TWO_PI / 300)
    pts = np.array(vc.evaluate_fourier_block(b, list(t)))
    direct = np.stack([(2 + np.cos(3 * t)) * np.cos(2 * t), (2 + np.cos(3 * t)) * np.sin(2 * t), np.sin(3 * t)], axis=1)
    np.testing.assert_allclose(pts, direct, atol=1e-13)
    # length: |r'|^2 = (2 + cos 3t)^2 * 4 + 9 sin^2 3t + 9 cos^2 3t, integrated by a fine rule
    tt = np.arange(20000) * (TWO_PI / 20000)
    speed = np.sqrt(4 * (2 + np.cos(3 * tt)) ** 2 + 9)
    assert vc.length_exact(b) == pytest.approx(float(np.sum(speed) * TWO_PI / 20000), rel=1e-12)
    assert vc.mode_energies(b) == pytest.approx([0.5, 8.0, 1.0, 0.0, 0.5])
    # a knotted curve never comes close to itself; the brute-force minimum over the samples agrees
    sub = pts[::3]
    assert vc.min_self_distance_sampled(sub.tolist(), 4) == pytest.approx(brute_min_distance(sub, 4), rel=1e-15)
    assert vc.estimate_crossing_number(pts.tolist()) == 3


def test_mode_energies_uneven_lists():
    b = make_block(a_x=[1.0, 2.0], b_z=[0.5, 0.25, 3.0])
    assert vc.mode_energies(b) == [1.0 + 0.25, 4.0 + 0.0625, 9.0]
    assert vc.mode_energies(vc.FourierBlock()) == []


SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]


@pytest.mark.parametrize(
    "points, w, expected",
    [
        ([[0, 0, 0], [1, 0, 0], [5, 5, 5]], 0, 0.0),  # three points
        (SQUARE, 1, math.sqrt(2.0)),  # only the diagonals
        (SQUARE, 2, 0.0),  # no pair qualifies
        (SQUARE, 0, 1.0),
        (SQUARE, -3, 1.0),
    ],
)
def test_min_self_distance_sampled_cases(points, w, expected):
    assert vc.min_self_distance_sampled(points, w) == expected


@pytest.mark.parametrize("n, w", [(5, 1), (17, 0), (17, 4), (30, 7), (31, 15), (12, 6)])
def test_min_self_distance_sampled_matches_brute_force(n, w):
    p = np.random.default_rng(n * 100 + w).normal(size=(n, 3))
    assert vc.min_self_distance_sampled(p.tolist(), w) == brute_min_distance(p, w)


@pytest.mark.parametrize("nsamples, n", [(1, 64), (64, 64), (100, 100)])
def test_min_self_distance_exactish_sample_count(nsamples, n):
    b = trefoil_block()
    t = (np.arange(n) * TWO_PI) / n
    assert vc.min_self_distance_exactish(b, nsamples, 2) == pytest.approx(
        brute_min_distance(np_eval(b, t), 2), rel=1e-14)


# --- discrete curvature -----------------------------------------------------------------------


@pytest.mark.parametrize("radius, n", [(1.0, 100), (2.5, 37), (0.1, 1000)])
def test_compute_curvature_of_circle(radius, n):
    theta = TWO_PI / n
    t = np.arange(n) * theta
    p = np.stack([radius * np.cos(t), radius * np.sin(t), np.zeros(n)], axis=1)
    k = vc.compute_curvature(p, 0.0)
    assert isinstance(k, np.ndarray) and k.shape == (n,)
    np.testing.assert_allclose(k, 2.0 / (radius * (1 + math.cos(theta))), rtol=1e-9)
    # the default eps of 1e-8 is added to |d1|^3
    d1 = radius * math.sin(theta)
    np.testing.assert_allclose(vc.compute_curvature(p), k * d1**3 / (d1**3 + 1e-8), rtol=1e-9)


def test_compute_curvature_matches_numpy_formula():
    p = np.random.default_rng(5).normal(size=(23, 3))
    q, r = np.roll(p, 1, axis=0), np.roll(p, -1, axis=0)
    d1, d2 = 0.5 * (r - q), r - 2 * p + q
    ref = np.linalg.norm(np.cross(d1, d2), axis=1) / (np.linalg.norm(d1, axis=1) ** 3 + 1e-3)
    np.testing.assert_allclose(vc.compute_curvature(p, eps=1e-3), ref, rtol=1e-13)


@pytest.mark.parametrize("pts", [np.zeros((2, 3)), np.ones((1, 3)), np.zeros((0, 3))])
def test_compute_curvature_few_points_is_zero(pts):
    assert vc.compute_curvature(pts).tolist() == [0.0] * len(pts)


@pytest.mark.parametrize("bad", [np.zeros((5, 2)), np.zeros(6), np.zeros((2, 3, 1))])
def test_compute_curvature_shape_error(bad):
    with pytest.raises(ValueError, match=r"^pd_from_curve: expected array with shape \(N,3\)$"):
        vc.compute_curvature(bad)


# --- loading files ------------------------------------------------------------------------


def write_fseries(path, *blocks):
    lines = ["% title", "% legend: a_x b_x a_y b_y a_z b_z"]
    for b in blocks:
        lines.append("% block")
        lines += [" ".join(repr(float(v)) for v in r) for r in rows_of(b)]
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def test_load_all_knots_samples_largest_block_centred(tmp_path):
    rng = np.random.default_rng(7)
    small, big = random_block(rng, 5), random_block(rng, 7)
    big.a_x = [3.0] + list(big.a_x[1:])
    path = write_fseries(tmp_path / "knot.two.fseries", small, big)
    (k,) = vc.load_all_knots([path], 100)
    t = (np.arange(100) * TWO_PI) / 99
    ref = np_eval(big, t)
    ref -= ref.mean(axis=0)
    pts = k.get_points_array()
    np.testing.assert_allclose(pts, ref, atol=1e-12)
    np.testing.assert_allclose(pts.mean(axis=0), 0.0, atol=1e-13)
    np.testing.assert_allclose(pts[0], pts[-1], atol=1e-12)
    kappa = k.get_curvature_array()
    assert kappa.shape == (100,)
    # the end points coincide, so the discrete curvature there collapses
    assert abs(kappa[0]) < 1e-6 and abs(kappa[-1]) < 1e-6
    np.testing.assert_allclose(kappa[1:-1], vc.compute_curvature(pts)[1:-1], rtol=1e-13)
    assert k.points == pts.tolist() and k.curvature == kappa.tolist()


def test_load_all_knots_names_and_skips(tmp_path):
    b = unit_circle()
    paths = [
        write_fseries(tmp_path / "data" / "knot.3_1.fseries", b),
        write_fseries(tmp_path / "Knot4_1.fseries", b),
        write_fseries(tmp_path / "dir\\trefoil.fseries", b),
        write_fseries(tmp_path / "a.b.c", b),
        write_fseries(tmp_path / "noext", b),
        str(tmp_path / "missing.fseries"),
    ]
    (tmp_path / "empty.fseries").write_text("% nothing here\n")
    paths.append(str(tmp_path / "empty.fseries"))
    got = vc.load_all_knots(paths, 16)
    assert [k.name for k in got] == [".3_1", "4_1", "trefoil", "a.b", "noext"]
    assert all(len(k.points) == 16 for k in got)
    assert vc.load_all_knots(paths, 0) == []


def test_load_all_knots_arguments(tmp_path):
    path = write_fseries(tmp_path / "knot.c.fseries", unit_circle())
    assert len(vc.load_all_knots([path])[0].points) == 1000
    with pytest.raises(ValueError):
        vc.load_all_knots([path], -1)
    with pytest.raises(TypeError):
        vc.load_all_knots(path)  # a single str is not a list of paths
    (one,) = vc.load_all_knots([path], 1)
    assert all(math.isnan(v) for v in one.points[0])  # the single parameter is 0/0


def test_loaded_knot_record(tmp_path):
    path = write_fseries(tmp_path / "knot.c.fseries", unit_circle())
    (k,) = vc.load_all_knots([path], 8)
    arr = k.get_points_array()
    arr[:] = 99.0
    assert k.points[0] != [99.0, 99.0, 99.0]
    pts = k.points
    pts.append([1, 2, 3])
    assert len(k.points) == 8
    with pytest.raises(AttributeError):
        k.name = "x"
    with pytest.raises(TypeError):
        vc.LoadedKnot()


# --- record classes -------------------------------------------------------------------------


def test_fourier_block_fields_are_copies():
    b = vc.FourierBlock()
    assert b.header == "" and b.a_x == []
    b.a_x.append(1.0)
    assert b.a_x == []
    b.a_x = [1.0]
    assert b.a_x == [1.0]
    b.b_z = (1, 2)
    assert b.b_z == [1.0, 2.0]


def test_record_fields_views_and_copies():
    ab = vc.IdealABBlock()
    assert (ab.id, ab.conway, ab.L, ab.D, ab.n, ab.components) == ("", "", 0.0, 0.0, 1, [])
    ab.fourier.a_x = [2.0]  # the record field is a view into its owner
    assert ab.fourier.a_x == [2.0]
    c = vc.IdealABComponent()
    assert (c.component_index, c.A0, c.B0) == (0, [0.0, 0.0, 0.0], [0.0, 0.0, 0.0])
    with pytest.raises(TypeError):
        c.A0 = [1.0, 2.0]
    ab.components = [c, c]
    got = ab.components
    got[0].component_index = 5  # list elements are copies
    assert ab.components[0].component_index == 0
    ab.components = []  # the copies outlive the owner's list
    assert got[0].component_index == 5 and got[1].fourier.a_x == []


def test_fourier_knot_fields():
    k = vc.fourier_knot()
    assert (k.blocks, k.points, k.activeBlock.a_x) == ([], [], [])
    k.blocks = [unit_circle()]
    blocks = k.blocks
    blocks[0].a_x = [9.0]
    assert k.blocks[0].a_x == [1.0]
    k.blocks = []
    assert blocks[0].a_x == [9.0]
    view = k.activeBlock
    view.b_y = [4.0]
    assert k.activeBlock.b_y == [4.0]
    k.points = [[1, 2, 3]]
    assert k.points == [[1.0, 2.0, 3.0]]


def test_describe_fourier_block_record():
    d = vc.describe_fourier_block(unit_circle())
    assert d.L == pytest.approx(TWO_PI, rel=1e-12)
    assert d.bending_energy == pytest.approx(TWO_PI, rel=1e-12)
    assert d.mode_energy == [2.0]
    assert d.writhe == pytest.approx(0.0, abs=1e-12)
    t = np.arange(64) * TWO_PI / 64
    assert vc.describe_fourier_block(unit_circle(), 1, 4).min_self_distance == pytest.approx(
        brute_min_distance(np_eval(unit_circle(), t), 4), rel=1e-14)
    with pytest.raises(AttributeError):
        d.L = 1.0
    with pytest.raises(TypeError):
        vc.GeometricDescriptors()


# --- fourier_knot_eval ------------------------------------------------------------------------


def test_fourier_knot_eval_matches_series():
    rng = np.random.default_rng(11)
    c = [rng.normal(size=6) for _ in range(6)]
    s = rng.uniform(0, 7, size=20)
    x, y, z = vc.fourier_knot_eval(*c, s)
    ref = np_eval(make_block(*c), s)
    for got, col in zip((x, y, z), ref.T):
        assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.shape == (20,)
        np.testing.assert_allclose(got, col, rtol=1e-13, atol=1e-13)


def test_fourier_knot_eval_simple_cases():
    x, y, z = vc.fourier_knot_eval([1], [0], [0], [0], [0], [0], [0, math.pi / 2])
    np.testing.assert_allclose(x, [1, 0], atol=1e-15)
    assert y.tolist() == [0, 0] and z.tolist() == [0, 0]
    e = np.zeros(0)
    x, y, z = vc.fourier_knot_eval(e, e, e, e, e, e, [0.1, 0.2, 0.3])
    assert x.tolist() == y.tolist() == z.tolist() == [0.0] * 3
    x, y, z = vc.fourier_knot_eval([1], [1], [1], [1], [1], [1], [])
    assert x.shape == y.shape == z.shape == (0,)


def test_fourier_knot_eval_longer_y_z_pairs_are_cut():
    s = np.linspace(0, 6, 7)
    x, y, z = vc.fourier_knot_eval([0.0], [0.0], [1.0, 5.0], [0.0, 5.0], [0.0, 2.0], [1.0, 3.0], s)
    np.testing.assert_allclose(y, np.cos(s), atol=1e-15)
    np.testing.assert_allclose(z, np.sin(s), atol=1e-15)


G = [1.0, 2.0]


@pytest.mark.parametrize(
    "args, message",
    [
        (([1, 2, 3], [1, 2, 3, 4], G, G, G, G, np.zeros((2, 2))), "fourier_knot_eval: a_x/b_x must be 1D and same length"),
        ((G, G, np.zeros((2, 2)), G, G, G, G), "fourier_knot_eval: a_y/b_y must be 1D and same length"),
        ((G, G, G, G, G, [1.0], G), "fourier_knot_eval: a_z/b_z must be 1D and same length"),
        ((G, G, G, G, G, G, np.zeros((2, 1))), "fourier_knot_eval: s must be 1D"),
        ((G, G, G, G, G, G, 0.5), "fourier_knot_eval: s must be 1D"),
        ((G, G, [1.0], [1.0], G, G, G), "fourier_knot_eval: a_y/b_y must be at least as long as a_x"),
        ((G, G, G, G, [], [], G), "fourier_knot_eval: a_z/b_z must be at least as long as a_x"),
    ],
)
def test_fourier_knot_eval_errors(args, message):
    with pytest.raises(ValueError, match="^" + message.replace("/", "/") + "$"):
        vc.fourier_knot_eval(*args)


def test_fourier_knot_eval_rejects_non_numeric():
    with pytest.raises(TypeError):
        vc.fourier_knot_eval(["a"], G, G, G, G, G, G)


# --- registration ---------------------------------------------------------------------------

KNOT_NAMES = [
    "FourierBlock", "IdealABComponent", "IdealABBlock", "fourier_knot",
    "parse_fseries_multi", "parse_ideal_txt_multi", "parse_ideal_txt_from_string", "index_of_ideal_id",
    "index_of_largest_block", "evaluate_fourier_block", "evaluate_with_derivatives", "curvature_exact",
    "length_exact", "bending_energy_exact", "mode_energies", "min_self_distance_sampled",
    "min_self_distance_exactish", "GeometricDescriptors", "describe_fourier_block", "fourier_knot_eval",
    "FourierResult", "compute_writhe", "compute_linking_number", "compute_twist",
    "compute_centerline_helicity", "detect_reconnection_candidates", "evaluate_fourier_series",
    "writhe_gauss_curve", "estimate_crossing_number", "pd_from_curve", "compute_biot_savart_velocity_grid",
    "compute_vorticity_grid", "extract_interior_field", "compute_helicity_invariants",
    "compute_helicity_from_fourier_block", "compute_curvature", "get_embedded_ideal_files",
    "load_embedded_ideal_text", "parse_embedded_ideal_txt", "parse_embedded_ideal_ab_by_id",
    "parse_ideal_ab_by_id_from_string", "format_ideal_ab_header", "get_embedded_knot_files",
    "parse_fseries_from_string", "load_embedded_knot_block", "evaluate_ideal_component",
    "evaluate_ideal_ab_components", "LoadedKnot", "load_all_knots", "VortexKnotSystem",
]


def test_knot_names_in_registration_order():
    names = list(vars(vc._bindings))
    positions = [names.index(n) for n in KNOT_NAMES]
    assert positions == sorted(positions)
    assert positions[-1] - positions[0] == len(KNOT_NAMES) - 1  # one unbroken stretch


DOCS = {
    "parse_fseries_multi": "Parse a .fseries file into Fourier blocks.",
    "parse_ideal_txt_multi": "Parse an ideal.txt-style file into IdealABBlock entries.",
    "parse_ideal_txt_from_string": "Parse ideal.txt-style content string into IdealABBlock entries.",
    "index_of_ideal_id": "Return index of IdealABBlock with given id, or -1 if not found.",
    "index_of_largest_block": "Return index of block with most harmonics.",
    "evaluate_fourier_block": "Evaluate r(s) for the given Fourier block.",
    "evaluate_with_derivatives": "Evaluate Fourier block and its first three derivatives at parameter s.",
    "curvature_exact": "Compute exact curvature from Fourier coefficients at sample parameters.",
    "length_exact": "Compute exact length of Fourier curve by sampling.",
    "bending_energy_exact": "Compute bending energy integral of Fourier curve.",
    "mode_energies": "Compute per-mode energy from Fourier coefficients.",
    "min_self_distance_sampled": "Compute minimum self-distance of a closed polygonal curve.",
    "min_self_distance_exactish": "Estimate minimum self-distance of Fourier curve via sampling.",
    "describe_fourier_block": "Compute geometric descriptors (length, bending energy, self-distance, writhe, mode energies) for a Fourier block.",
    "fourier_knot_eval": "NumPy-friendly Fourier evaluation returning (x,y,z)",
    "compute_curvature": "Compute discrete curvature from points.",
    "get_embedded_ideal_files": "Return embedded ideal*.txt resources as {relative_name: content}.",
    "load_embedded_ideal_text": "Load embedded ideal text resource from library (basename fallback supported).",
    "parse_embedded_ideal_txt": "Parse embedded ideal*.txt resource into AB blocks.",
    "parse_embedded_ideal_ab_by_id": "Parse a single AB block by Id from an embedded ideal*.txt resource.",
    "parse_ideal_ab_by_id_from_string": "Parse a single AB block by Id from ideal.txt-style content string.",
    "format_ideal_ab_header": 'Format AB metadata as: AB Id="..." Conway="..." L="..." D="..." n="..."',
    "get_embedded_knot_files": "Return embedded .fseries resources as {knot_id: file_content}.",
    "parse_fseries_from_string": "Parse .fseries content string into Fourier blocks.",
    "load_embedded_knot_block": "Load embedded knot by id and return its largest Fourier block.",
    "evaluate_ideal_component": "Evaluate a single ideal AB component (includes I=0 offset).",
    "evaluate_ideal_ab_components": "Evaluate all components of an ideal AB block.",
    "load_all_knots": "Load all knots from a list of .fseries file paths.",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    doc = getattr(vc, name).__doc__
    # the binding layer puts the signature first, then a blank line and the stored text
    assert doc.split("\n\n", 1)[1].rstrip("\n") == DOCS[name]


KEYWORD_CALLS = [
    (vc.length_exact, dict(block=unit_circle(), nsamples=16)),
    (vc.bending_energy_exact, dict(block=unit_circle(), nsamples=64, eps=1e-9)),
    (vc.curvature_exact, dict(block=unit_circle(), s=[0.0], eps=1e-12)),
    (vc.min_self_distance_exactish, dict(block=unit_circle(), nsamples=64, exclude_window=2)),
    (vc.min_self_distance_sampled, dict(points=SQUARE, exclude_window=1)),
    (vc.evaluate_fourier_block, dict(block=unit_circle(), s=[0.0, 1.0])),
    (vc.evaluate_with_derivatives, dict(block=unit_circle(), s=0.5)),
    (vc.mode_energies, dict(block=unit_circle())),
    (vc.index_of_largest_block, dict(blocks=[unit_circle()])),
    (vc.parse_fseries_from_string, dict(content="1 0 0 1 0 0")),
    (vc.parse_fseries_multi, dict(path="/nonexistent")),
    (vc.compute_curvature, dict(points=np.eye(3), eps=1e-8)),
    (vc.fourier_knot_eval, dict(a_x=[1], b_x=[0], a_y=[0], b_y=[1], a_z=[0], b_z=[0], s=[0.0, 2.0])),
]


def plain(x):
    """Comparable form of a result (arrays, tuples and records)."""
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    if isinstance(x, np.ndarray):
        return x.tolist()
    if isinstance(x, vc.FourierBlock):
        return [x.header] + rows_of(x)
    return x


@pytest.mark.parametrize("fn, kwargs", KEYWORD_CALLS, ids=[f.__name__ for f, _ in KEYWORD_CALLS])
def test_keyword_names(fn, kwargs):
    assert plain(fn(**kwargs)) == plain(fn(*kwargs.values()))


@pytest.mark.parametrize("fn, kind", [(vc.length_exact, 1.5), (vc.min_self_distance_exactish, 2.0)])
def test_int_arguments_refuse_floats(fn, kind):
    with pytest.raises(TypeError):
        fn(unit_circle(), kind)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.evaluate_fourier_block(None, [0.0]),
        lambda: vc.evaluate_with_derivatives(None, 0.0),
        lambda: vc.curvature_exact(None, [0.0]),
        lambda: vc.length_exact(None),
        lambda: vc.bending_energy_exact(None),
        lambda: vc.mode_energies(None),
        lambda: vc.min_self_distance_exactish(None),
        lambda: vc.describe_fourier_block(None),
        lambda: vc.format_ideal_ab_header(None),
        lambda: vc.evaluate_ideal_component(None, [0.0]),
        lambda: vc.evaluate_ideal_ab_components(None, [0.0]),
    ],
)
def test_none_for_a_record_is_a_cast_error(call):
    with pytest.raises(RuntimeError):
        call()


@pytest.mark.parametrize("fn", [vc.length_exact, vc.mode_energies, vc.format_ideal_ab_header])
def test_wrong_record_type_is_type_error(fn):
    with pytest.raises(TypeError):
        fn("not a record")


# --- sampled self-distance against all pairs ----------------------------------------------
#
# The native search visits only pairs that can beat the best distance found so far; the
# reference compares every admissible pair with the same arithmetic, so the minimum must agree
# bit for bit. Pairs whose squared distance is not a number or infinite never count.


def min_distance_all_pairs(p, w):
    p = np.asarray(p, float)
    n = len(p)
    if n <= 3:
        return 0.0
    i, j = np.triu_indices(n, 1)
    gap = j - i
    keep = np.minimum(gap, n - gap) > w
    with np.errstate(all="ignore"):
        d = p[i[keep]] - p[j[keep]]
        d2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]
    d2 = d2[d2 < math.inf]
    return 0.0 if d2.size == 0 else float(np.sqrt(d2.min()))


def embedded_samples(knot_id, n):
    s = np.linspace(0.0, TWO_PI, n, endpoint=False)
    return np.asarray(vc.evaluate_fourier_block(vc.load_embedded_knot_block(knot_id), s))


def spiked(p):
    p = p.copy()
    p[3] = np.nan
    p[10, 2] = np.inf
    p[11, 0] = -np.inf
    return p


def two_clusters(n, seed):
    rng = np.random.default_rng(seed)
    return np.vstack([rng.normal(size=(n // 2, 3)) * 1e-3, rng.normal(size=(n - n // 2, 3)) * 1e-3 + 50.0])


SELF_DISTANCE_CURVES = {
    "3_1_300": embedded_samples("3_1", 300),
    "3_1_1200": embedded_samples("3_1", 1200),
    "8_1d_900": embedded_samples("8_1d", 900),
    "random_500": np.random.default_rng(5).normal(size=(500, 3)),
    "two_clusters": two_clusters(300, 2),
    "all_equal": np.tile([0.5, -1.0, 2.0], (120, 1)),
    "doubled": np.repeat(embedded_samples("4_1", 150), 2, axis=0),
    "on_a_line": np.outer(np.random.default_rng(3).uniform(-1, 1, 200), [1.0, 2.0, -0.5]),
    "lattice": np.cumsum(np.eye(3)[np.random.default_rng(4).integers(0, 3, 300)], axis=0),
    "offset_1e8": embedded_samples("3_1", 400) + 1e8,
    "huge_1e200": embedded_samples("3_1", 200) * 1e200,
    "tiny_1e-200": embedded_samples("3_1", 200) * 1e-200,
    "non_finite": spiked(embedded_samples("5_2", 300)),
    # Only every third point is finite: no pair at an index gap of 1 or 2 counts.
    "mostly_nan": np.where((np.arange(200) % 3 == 0)[:, None], np.arange(200)[:, None] * [1.0, 0.5, 0.25], np.nan),
}


@pytest.mark.parametrize("w", [-5, 0, 1, 4, 37, "half-1", "half", "n"])
@pytest.mark.parametrize("name", sorted(SELF_DISTANCE_CURVES))
def test_min_self_distance_matches_all_pairs_bit_for_bit(name, w):
    p = SELF_DISTANCE_CURVES[name]
    n = len(p)
    w = {"half-1": n // 2 - 1, "half": n // 2, "n": n}.get(w, w)
    got = vc.min_self_distance_sampled(p, w)
    expected = min_distance_all_pairs(p, w)
    assert got == expected
    assert math.copysign(1.0, got) == math.copysign(1.0, expected)


@pytest.mark.parametrize("n", [64, 300, 1000])
def test_describe_self_distance_of_embedded_knot_matches_all_pairs(n):
    block = vc.load_embedded_knot_block("7_2d")
    P = vc.evaluate_fourier_block(block, [(i * TWO_PI) / n for i in range(n)])
    assert vc.describe_fourier_block(block, n, 4).min_self_distance == min_distance_all_pairs(P, 4)


# --- the two integrals, term by term ---------------------------------------------------------


def first_two_derivatives_ref(block, s):
    A = [block.a_x, block.a_y, block.a_z]
    B = [block.b_x, block.b_y, block.b_z]
    M = max(len(c) for c in A + B)
    r1, r2 = [0.0] * 3, [0.0] * 3
    for k in range(M):
        j = float(k + 1)
        c, n = math.cos(j * s), math.sin(j * s)
        j2 = j * j
        for d in range(3):
            a = A[d][k] if k < len(A[d]) else 0.0
            bb = B[d][k] if k < len(B[d]) else 0.0
            r1[d] += j * bb * c - j * a * n
            r2[d] += -j2 * a * c - j2 * bb * n
    return r1, r2


def integrals_ref(block, n_len, n_bend, eps):
    """Python floats in the stated order of operations: the same bits as the native sums."""
    norm = lambda v: math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    h = TWO_PI / n_len
    L = 0.0
    for i in range(n_len):
        L += norm(first_two_derivatives_ref(block, i * h)[0]) * h
    h = TWO_PI / n_bend
    E = 0.0
    for i in range(n_bend):
        r1, r2 = first_two_derivatives_ref(block, i * h)
        sigma = norm(r1)
        if eps > sigma:
            sigma = eps
        cr = (r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0])
        kappa = norm(cr) / (sigma * sigma * sigma)
        E += kappa * kappa * sigma * h
    return L, E


@pytest.mark.parametrize(
    "block",
    [
        trefoil_block(),
        make_block(a_x=[1.0, 2.0], b_z=[0.5, 0.25, 3.0]),  # uneven lists
        make_block(a_x=[1.0], b_y=[1.0]),
        make_block(),  # no rows: zero speed, the eps guard decides
    ],
)
@pytest.mark.parametrize("nsamples,n_len,n_bend", [(5, 16, 32), (40, 40, 40), (77, 77, 77)])
def test_integrals_match_term_by_term_reference(block, nsamples, n_len, n_bend):
    L, E = integrals_ref(block, n_len, n_bend, 1e-12)
    assert vc.length_exact(block, nsamples) == L
    got_E = vc.bending_energy_exact(block, nsamples, 1e-12)
    assert got_E == E or (math.isnan(got_E) and math.isnan(E))


@pytest.mark.parametrize("seed", range(12))
def test_min_self_distance_of_point_clouds_matches_all_pairs(seed):
    # Indices unrelated to positions: the closest pair is anywhere, often across cell borders.
    rng = np.random.default_rng(100 + seed)
    p = rng.normal(size=(int(rng.integers(64, 600)), 3)) * rng.choice([1e-3, 1.0, 1e4])
    for w in (0, 3, len(p) // 3):
        assert vc.min_self_distance_sampled(p, w) == min_distance_all_pairs(p, w)


# --- long series and Ctrl-C ---------------------------------------------------------------------


def point_ref(block, t):
    """evalPoint in Python floats, harmonic by harmonic in the native order of operations."""
    a_x, b_x, a_y, b_y, a_z, b_z = coeffs_as_lists(block)
    at = lambda v, k: v[k] if k < len(v) else 0.0
    x = y = z = 0.0
    for k in range(len(a_x)):
        arg = float(k + 1) * t
        c, s = math.cos(arg), math.sin(arg)
        x += a_x[k] * c + at(b_x, k) * s
        y += at(a_y, k) * c + at(b_y, k) * s
        z += at(a_z, k) * c + at(b_z, k) * s
    return [x, y, z]


def coeffs_as_lists(block):
    # Each read of a field copies the whole list: read every field once.
    return block.a_x, block.b_x, block.a_y, block.b_y, block.a_z, block.b_z


@pytest.mark.parametrize("uneven", [False, True])
def test_series_longer_than_a_pacing_run_sum_in_harmonic_order(uneven):
    # More harmonics than the native code sums between two looks for Ctrl-C: the sums must
    # still run through the harmonics one by one, giving the bits of the plain loop.
    rng = np.random.default_rng(4097)
    m = 9000
    block = random_block(rng, m)
    if uneven:
        block.b_y = list(block.b_y[:5000])
        block.a_z = list(block.a_z[:4096])
    s = [0.0, 0.7, -2.9]
    assert vc.evaluate_fourier_block(block, s) == [point_ref(block, t) for t in s]
    for t in s:
        _, r1, r2, _ = vc.evaluate_with_derivatives(block, t)
        assert (list(r1), list(r2)) == first_two_derivatives_ref(block, t)
    L, E = integrals_ref(block, 16, 32, 1e-12)
    assert vc.length_exact(block, 16) == L
    assert vc.bending_energy_exact(block, 32, 1e-12) == E


def test_interrupted_reconstruct_leaves_no_partial_curve(interrupt_after):
    rng = np.random.default_rng(7)
    k = vc.fourier_knot()
    k.activeBlock = random_block(rng, 400)
    k.reconstruct(64)
    before = k.points
    # About a second of work, interrupted after a twentieth of that.
    with interrupt_after(0.05) as probe:
        k.reconstruct(200_000)
    assert probe.elapsed is not None
    assert k.points == []
    k.reconstruct(64)
    assert k.points == before
