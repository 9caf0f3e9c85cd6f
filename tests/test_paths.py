"""Paths handed to the file readers and the .fseries tools: a path that holds a NUL is
refused the way Python's own open() refuses it, before any file is touched, while a proper
path (str or bytes) still reaches the same file as before."""
import math
import os

import pytest

import velmora_core as vc

N = 16  # samples; small, the paths are what is under test here
FAST = dict(grid_size=4, spacing=0.5, interior_margin=1, nsamples=N)
CIRCLE = "% unit circle\n1 0 0 1 0 0\n"  # samples to the regular N-gon of radius 1
LEGACY = "0 0 0\n1 0 0 1 0 0\n"  # a leading three-column zeros row: upgraded when canonicalised
IDEAL = ('<AB Id="0:1:1" Conway="0" L="6.283185" D=" 1.000000">\n'
         '<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 1.0, 0.0" />\n</AB>\n')
UPGRADED = "upgraded leading 3-col zeros row to 6-col j=0 row"

NGON_L = 2 * N * math.sin(math.pi / N)  # closed length of the regular N-gon
NGON_D = 2 * math.sin(4 * math.pi / N)  # nearest samples more than 3 indices apart


def parse_fseries(p, good):
    return vc.parse_fseries_multi(p)


def load_blocks(p, good):
    k = vc.fourier_knot()
    k.loadBlocks(p)
    return k


# name: (the file the good path names, call(path, good path), check of the good result).
# Each function that takes a path; the two-path and list forms are tried at each position.
FUNCTIONS = {
    "parse_fseries_multi": (
        "circle", parse_fseries,
        lambda r: len(r) == 1 and r[0].a_x == [1.0] and r[0].b_y == [1.0]),
    "parse_ideal_txt_multi": (
        "ideal", lambda p, good: vc.parse_ideal_txt_multi(p),
        lambda r: [b.id for b in r] == ["0:1:1"] and r[0].fourier.b_y == [1.0]),
    "fourier_knot.loadBlocks": (
        "circle", load_blocks, lambda k: len(k.blocks) == 1 and k.blocks[0].a_x == [1.0]),
    "canonicalize_fseries_file_inplace": (
        "legacy", lambda p, good: vc.canonicalize_fseries_file_inplace(p),
        lambda r: r.changed and r.reason == UPGRADED and r.found_numeric_rows == 2),
    "compare_fseries_files, first path": (
        "circle", lambda p, good: vc.compare_fseries_files(p, good, N),
        lambda r: r["rms_point_delta"] == 0.0 and r["L_a"] == pytest.approx(NGON_L)),
    "compare_fseries_files, second path": (
        "circle", lambda p, good: vc.compare_fseries_files(good, p, N),
        lambda r: r["rms_point_delta"] == 0.0 and r["L_b"] == pytest.approx(NGON_L)),
    "compute_curve_metrics_from_fseries": (
        "circle", lambda p, good: vc.compute_curve_metrics_from_fseries(p, N),
        lambda r: r.L == pytest.approx(NGON_L) and r.nsamples == N),
    "compute_helicity_from_fseries": (
        "circle", lambda p, good: vc.compute_helicity_from_fseries(p, **FAST),
        lambda r: r.L == pytest.approx(NGON_L) and r.nsamples == N),
    "sample_curve_centered": (
        "circle", lambda p, good: vc.sample_curve_centered(p, N),
        lambda r: len(r) == N and r[0] == pytest.approx([1.0, 0.0, 0.0])),
    "load_all_knots, first path": (
        "circle", lambda p, good: vc.load_all_knots([p, good], N),
        lambda r: len(r) == 2 and len(r[0].points) == N),
    "load_all_knots, second path": (
        "circle", lambda p, good: vc.load_all_knots([good, p], N),
        lambda r: len(r) == 2 and len(r[1].points) == N),
    "batch_helicity_from_dir": (
        "dir", lambda p, good: vc.batch_helicity_from_dir(p, **FAST),
        lambda r: len(r) == 1 and r[0].L == pytest.approx(NGON_L)),
    "batch_helicity_from_dir, recursive": (
        "dir", lambda p, good: vc.batch_helicity_from_dir(p, recurse=True, **FAST),
        lambda r: len(r) == 1 and r[0].L == pytest.approx(NGON_L)),
    "curve_length_from_fseries": (
        "circle", lambda p, good: vc.curve_length_from_fseries(p, N),
        lambda r: r == pytest.approx(NGON_L)),
    "min_non_neighbor_distance_from_fseries": (
        "circle", lambda p, good: vc.min_non_neighbor_distance_from_fseries(p, N, 3),
        lambda r: r == pytest.approx(NGON_D)),
    "reach_proxy_from_fseries": (
        "circle", lambda p, good: vc.reach_proxy_from_fseries(p, N, 3),
        lambda r: r == pytest.approx(NGON_D / 2)),
    "compute_filament_energy_from_fseries": (
        "circle",
        lambda p, good: vc.compute_filament_energy_from_fseries(p, vc.FilamentEnergyParams()),
        lambda r: r.nsamples == 1024 and r.L > 6.28),
}

# Where the NUL goes. With "middle" and "end" the text before the NUL names the good file,
# which is exactly what a reader that stops at the NUL would open.
POSITIONS = {
    "start": lambda good: "\0" + good,
    "middle": lambda good: good + "\0junk",
    "end": lambda good: good + "\0",
    "middle, as bytes": lambda good: os.fsencode(good + "\0junk"),
}


@pytest.fixture
def tree(tmp_path):
    """The files the good paths name, in a directory of their own (the batch's root)."""
    d = tmp_path / "data"
    d.mkdir()
    (d / "knot.circle.fseries").write_text(CIRCLE)
    (tmp_path / "legacy.fseries").write_text(LEGACY)
    (tmp_path / "ideal.txt").write_text(IDEAL)
    return {"circle": str(d / "knot.circle.fseries"), "legacy": str(tmp_path / "legacy.fseries"),
            "ideal": str(tmp_path / "ideal.txt"), "dir": str(d)}


def snapshot(root):
    return {p: p.read_bytes() for p in root.rglob("*") if p.is_file()}


@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_nul_in_path_is_refused_like_open(tree, tmp_path, name, position):
    kind, call, _check = FUNCTIONS[name]
    good = tree[kind]
    bad = POSITIONS[position](good)
    with pytest.raises(ValueError) as python_open:
        open(bad, "rb")
    before = snapshot(tmp_path)
    with pytest.raises(ValueError) as refused:
        call(bad, good)
    assert str(refused.value) == str(python_open.value) == "embedded null byte"
    # Nothing was rewritten (the legacy file would have been upgraded through its prefix).
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
@pytest.mark.parametrize("name", FUNCTIONS)
def test_good_path_still_reaches_its_file(tree, name, as_bytes):
    kind, call, check = FUNCTIONS[name]
    good = os.fsencode(tree[kind]) if as_bytes else tree[kind]
    assert check(call(good, tree[kind]))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_other_failures_keep_their_type(tree, name):
    kind, call, _check = FUNCTIONS[name]
    with pytest.raises(TypeError):
        call(None if kind != "dir" else 3, tree[kind])


# Paths that are not UTF-8. Python hands such a name around as bytes (or as str decoded with
# surrogateescape, as os.fsdecode does); the functions take the bytes, and what they hand
# back names the same bytes: a result's path through os.fsencode, an error as the same type
# and message as for a UTF-8 path, with the undecodable bytes written as \xNN escapes.
ODD_DIR = b"dir-\xff"  # 0xff never occurs in UTF-8
ODD_FILE = b"knot.c\xe9.fseries"  # Latin-1 e-acute, a lone continuation byte in UTF-8


@pytest.fixture
def odd_tree(tmp_path):
    """The files of `tree`, in a directory and under names that are not UTF-8, and twins of
    them under UTF-8 names, so every call can be made on both."""
    trees = {}
    for key, dirname, filename in [("odd", ODD_DIR, ODD_FILE),
                                   ("plain", b"dir-plain", b"knot.circle.fseries")]:
        d = os.path.join(os.fsencode(tmp_path), dirname)
        os.mkdir(d)
        os.mkdir(os.path.join(d, b"data"))
        files = {"circle": os.path.join(d, b"data", filename),
                 "legacy": os.path.join(d, b"legacy-" + filename),
                 "ideal": os.path.join(d, b"ideal.txt"),
                 "dir": os.path.join(d, b"data")}
        for kind, text in [("circle", CIRCLE), ("legacy", LEGACY), ("ideal", IDEAL)]:
            with open(files[kind], "w", encoding="ascii") as f:
                f.write(text)
        files["missing"] = os.path.join(d, b"missing-" + filename)
        trees[key] = files
    return trees


def escaped(path):
    return path.decode("utf-8", "backslashreplace")


# name: (call(path, good path) -> the record or records that carry the path, kind of file).
PATH_RESULTS = {
    "canonicalize_fseries_file_inplace": (
        lambda p, good: [vc.canonicalize_fseries_file_inplace(p)], "legacy"),
    "compute_curve_metrics_from_fseries": (
        lambda p, good: [vc.compute_curve_metrics_from_fseries(p, N)], "circle"),
    "compute_helicity_from_fseries": (
        lambda p, good: [vc.compute_helicity_from_fseries(p, **FAST)], "circle"),
    "compute_filament_energy_from_fseries": (
        lambda p, good: [vc.compute_filament_energy_from_fseries(p, vc.FilamentEnergyParams())],
        "circle"),
}


@pytest.mark.parametrize("as_str", [False, True], ids=["bytes", "str with surrogates"])
@pytest.mark.parametrize("name", PATH_RESULTS)
def test_result_path_gives_back_the_bytes_given(odd_tree, name, as_str):
    call, kind = PATH_RESULTS[name]
    given = odd_tree["odd"][kind]
    (result,) = call(os.fsdecode(given) if as_str else given, None)
    assert os.fsencode(result.path) == given
    assert result.path == os.fsdecode(given)
    # The attribute can be written back as it reads, and as bytes.
    result.path = result.path
    assert os.fsencode(result.path) == given
    result.path = b"/elsewhere/\xfe"
    assert os.fsencode(result.path) == b"/elsewhere/\xfe"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_str_path_with_surrogates_names_its_file(odd_tree, name):
    # The str os.fsdecode (and os.listdir on a str directory) makes of a name that is not
    # UTF-8: it is taken as os.fsencode gives it back, so it names the same file.
    kind, call, check = FUNCTIONS[name]
    path = os.fsdecode(odd_tree["odd"][kind])
    assert any(0xDC80 <= ord(c) <= 0xDCFF for c in path)
    assert check(call(path, path))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_str_path_that_fsencode_refuses_does_not_match(tree, name):
    kind, call, _check = FUNCTIONS[name]
    bad = tree[kind] + "\ud800"
    with pytest.raises(UnicodeEncodeError):
        os.fsencode(bad)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(bad, tree[kind])


@pytest.mark.parametrize("recurse", [False, True])
def test_batch_paths_name_the_files_found(odd_tree, recurse):
    root = odd_tree["odd"]["dir"]
    results = vc.batch_helicity_from_dir(root, recurse=recurse, **FAST)
    assert [os.fsencode(r.path) for r in results] == [odd_tree["odd"]["circle"]]
    assert results[0].L == pytest.approx(NGON_L)


def test_loaded_knot_name_is_the_file_stem(odd_tree):
    (knot,) = vc.load_all_knots([odd_tree["odd"]["circle"]], N)
    # The stem of "knot.c\xe9.fseries" with "knot" taken out, as for any name.
    assert os.fsencode(knot.name) == b".c\xe9"
    assert len(knot.points) == N


# name: (call(path, good path) that fails because path names nothing, kind of the good path).
FAILING_CALLS = {
    "canonicalize_fseries_file_inplace": lambda p, good: vc.canonicalize_fseries_file_inplace(p),
    "compare_fseries_files, first path": lambda p, good: vc.compare_fseries_files(p, good, N),
    "compare_fseries_files, second path": lambda p, good: vc.compare_fseries_files(good, p, N),
    "compute_curve_metrics_from_fseries":
        lambda p, good: vc.compute_curve_metrics_from_fseries(p, N),
    "compute_helicity_from_fseries": lambda p, good: vc.compute_helicity_from_fseries(p, **FAST),
    "sample_curve_centered": lambda p, good: vc.sample_curve_centered(p, N),
    "curve_length_from_fseries": lambda p, good: vc.curve_length_from_fseries(p, N),
    "min_non_neighbor_distance_from_fseries":
        lambda p, good: vc.min_non_neighbor_distance_from_fseries(p, N, 3),
    "reach_proxy_from_fseries": lambda p, good: vc.reach_proxy_from_fseries(p, N, 3),
    "compute_filament_energy_from_fseries":
        lambda p, good: vc.compute_filament_energy_from_fseries(p, vc.FilamentEnergyParams()),
    "batch_helicity_from_dir": lambda p, good: vc.batch_helicity_from_dir(p, **FAST),
    "parse_ideal_txt_multi": lambda p, good: vc.parse_ideal_txt_multi(p),
    "fourier_knot.loadBlocks": lambda p, good: vc.fourier_knot().loadBlocks(p),
}


@pytest.mark.parametrize("name", FAILING_CALLS)
def test_error_naming_an_undecodable_path_keeps_its_type(odd_tree, name):
    call = FAILING_CALLS[name]
    errors = {}
    for key in ("plain", "odd"):
        files = odd_tree[key]
        with pytest.raises(Exception) as caught:
            call(files["missing"], files["circle"])
        errors[key] = caught.value
    plain, odd = errors["plain"], errors["odd"]
    assert not isinstance(odd, UnicodeError)
    assert type(odd) is type(plain)
    assert escaped(odd_tree["odd"]["missing"]) in str(odd)
    # Apart from the path, the message is the one a UTF-8 path gets.
    assert (str(odd).replace(escaped(odd_tree["odd"]["missing"]), "<path>")
            == str(plain).replace(os.fsdecode(odd_tree["plain"]["missing"]), "<path>"))


def test_error_messages_that_are_utf8_are_unchanged(tmp_path):
    missing = os.path.join(str(tmp_path), "d\u00e9j\u00e0-vu", "knot.fseries")
    with pytest.raises(RuntimeError) as caught:
        vc.sample_curve_centered(missing, N)
    assert str(caught.value) == "no blocks parsed from: " + missing
    with pytest.raises(RuntimeError) as caught:
        vc.sample_curve_centered(os.fsencode(missing), N)
    assert str(caught.value) == "no blocks parsed from: " + missing
