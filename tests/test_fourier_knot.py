"""Fourier blocks, the .fseries readers, loading knot files, the record classes and
fourier_knot_eval."""
import math

import numpy as np
import pytest

import velmora_core as vc
from fourier_blocks import (TWO_PI, brute_min_distance, make_block, np_eval, random_block, rows_of,
                            unit_circle)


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


def test_strict_reader_drops_headers_through_select(tmp_path):
    path = tmp_path / "knot.h.fseries"
    path.write_bytes(f"% A\n% B\n{R1}\n".encode())
    assert as_tuples(vc.parse_fseries_multi(str(path))) == [("B", [V1])]
    k = vc.fourier_knot()
    # A header already in activeBlock must not survive the selection either.
    k.activeBlock = make_block(a_x=[5.0], header="old")
    k.loadBlocks(str(path))
    assert as_tuples(k.blocks) == [("", [V1])]
    k.selectMaxHarmonics()
    assert as_tuples([k.activeBlock]) == [("", [V1])]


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
