"""Knot files on disk (search order, unsafe identifiers) and the embedded knot and
ideal-database texts (lookup, base-name fallback, caching)."""
import json
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import velmora_core as vc

PROBE = "zz_probe_knot"  # an identifier no data set embeds


def circle_text(radius):
    return f"% circle of radius {radius}\n% a_x b_x a_y b_y a_z b_z\n{radius} 0 0 {radius} 0 0\n"


def plant(path, radius):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(circle_text(radius))
    return path


def loaded_radius(knot_id, resolution=64):
    s = vc.VortexKnotSystem()
    s.initialize_knot_from_name(knot_id, resolution)
    p = np.array(s.get_positions())[:-1]  # the last sample repeats the first
    return float(np.linalg.norm(p[0] - p.mean(axis=0)))


def not_found(knot_id):
    return f"Could not initialize knot {knot_id}: Could not find .fseries file for knot: {knot_id}"


# --- the disk search --------------------------------------------------------------------------

RELATIVE_DIRS = [
    "src/knot_fseries",
    "src/Knots_FourierSeries",
    "../src/knot_fseries",
    "../src/Knots_FourierSeries",
    "../../src/knot_fseries",
    "../../src/Knots_FourierSeries",
    "knot_fseries",
    "../knot_fseries",
    "share/velmora_core/knot_fseries",
    "../../share/velmora_core/knot_fseries",
]


def test_search_order(tmp_path, monkeypatch):
    cwd = tmp_path / "root" / "a" / "b"
    cwd.mkdir(parents=True)
    monkeypatch.chdir(cwd)
    data_dir, res_dir = tmp_path / "data", tmp_path / "res"
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(data_dir))
    monkeypatch.setenv("ORV_RESOURCE_DIR", str(res_dir))
    name = f"knot.{PROBE}.fseries"
    candidates = [data_dir / name, res_dir / "resources" / "knot_fseries" / name, res_dir / "knot_fseries" / name]
    candidates += [(cwd / d / name).resolve() for d in RELATIVE_DIRS]
    assert len(set(candidates)) == len(candidates)
    for k, path in enumerate(candidates):
        plant(path, k + 1.0)
    for k, path in enumerate(candidates):
        assert loaded_radius(PROBE) == pytest.approx(k + 1.0, rel=1e-12), path
        path.unlink()
    with pytest.raises(RuntimeError) as e:
        loaded_radius(PROBE)
    assert str(e.value) == not_found(PROBE)


@pytest.mark.parametrize("suffix", ["/", "//"])
def test_trailing_separators_are_harmless(tmp_path, monkeypatch, suffix):
    plant(tmp_path / f"knot.{PROBE}.fseries", 2.5)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path) + suffix)
    assert loaded_radius(PROBE) == pytest.approx(2.5, rel=1e-12)


def test_empty_variable_does_not_stop_the_search(tmp_path, monkeypatch):
    plant(tmp_path / "knot_fseries" / f"knot.{PROBE}.fseries", 1.5)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", "")
    monkeypatch.setenv("ORV_RESOURCE_DIR", str(tmp_path))
    assert loaded_radius(PROBE) == pytest.approx(1.5, rel=1e-12)


def test_variables_are_read_at_every_search(tmp_path, monkeypatch):
    for r, sub in ((1.0, "one"), (2.0, "two")):
        plant(tmp_path / sub / f"knot.{PROBE}.fseries", r)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path / "one"))
    assert loaded_radius(PROBE) == pytest.approx(1.0)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path / "two"))
    assert loaded_radius(PROBE) == pytest.approx(2.0)


# Each unsafe identifier comes with the file its joined path would open.
UNSAFE = {
    "../x": "knot../x.fseries",
    "a/b": "knot.a/b.fseries",
    "a\\b": "knot.a\\b.fseries",
    "": "knot..fseries",
    "..": "knot....fseries",
    "/abs": "knot./abs.fseries",
}


@pytest.mark.parametrize("knot_id", sorted(UNSAFE))
def test_unsafe_identifiers_are_never_joined(tmp_path, monkeypatch, knot_id):
    data = tmp_path / "data"
    plant(data / UNSAFE[knot_id], 3.0)
    plant(data / "knot.safe.fseries", 3.0)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(data))
    monkeypatch.chdir(data)  # relative candidates would find the planted files too
    assert loaded_radius("safe") == pytest.approx(3.0)  # the same directory serves a plain id
    with pytest.raises(RuntimeError) as e:
        loaded_radius(knot_id)
    assert str(e.value) == not_found(knot_id)


def test_nul_in_identifier_is_never_joined(tmp_path, monkeypatch):
    # a NUL would cut the joined path short, here to an existing file
    plant(tmp_path / "knot.x", 3.0)
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path))
    s = vc.VortexKnotSystem()
    with pytest.raises(RuntimeError, match="^Could not initialize knot x"):
        s.initialize_knot_from_name("x\x00y", 16)
    assert s.get_positions() == []


def test_unreadable_block_reports_the_path(tmp_path, monkeypatch):
    path = tmp_path / f"knot.{PROBE}.fseries"
    path.write_text("% header only\n1 2 3\n")
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path))
    with pytest.raises(RuntimeError) as e:
        loaded_radius(PROBE)
    assert str(e.value) == f"Could not initialize knot {PROBE}: Failed to load knot {PROBE} from {tmp_path}/{path.name}"


# --- embedded knot texts ----------------------------------------------------------------------

KNOTS = vc.get_embedded_knot_files()


def test_embedded_knot_maps_are_fresh_copies():
    a, b = vc.get_embedded_knot_files(), vc.get_embedded_knot_files()
    assert a == b and a is not b
    a["extra"] = "x"
    assert "extra" not in vc.get_embedded_knot_files()
    assert list(a) == sorted(a)


def test_load_embedded_knot_block_unknown_id():
    for knot_id in ("no_such_knot", "3_1".upper(), ""):
        if knot_id in KNOTS:
            continue
        with pytest.raises(RuntimeError) as e:
            vc.load_embedded_knot_block(knot_id)
        assert str(e.value) == "Embedded knot id not found: " + knot_id


@pytest.mark.skipif("1_1" not in KNOTS, reason="this build embeds no knot data")
def test_embedded_unit_circle():
    b = vc.load_embedded_knot_block("1_1")
    assert vc.mode_energies(b) == [2.0]
    assert (b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z) == ([1.0], [0.0], [0.0], [1.0], [0.0], [0.0])
    assert vc.length_exact(b) == pytest.approx(6.283185307179586, rel=1e-13)


def crossing_count(knot_id):
    """Crossing number from the identifier (3_1p: 3, 12a_1202: 12; 15331 is 15a331)."""
    if knot_id == "15331":
        return 15
    m = re.match(r"^(\d+)[an]?_", knot_id)
    return int(m.group(1)) if m else None


@pytest.mark.skipif(not KNOTS, reason="this build embeds no knot data")
@pytest.mark.parametrize("knot_id", sorted(KNOTS))
def test_every_embedded_knot_loads(knot_id):
    blocks = vc.parse_fseries_from_string(KNOTS[knot_id])
    assert blocks
    block = vc.load_embedded_knot_block(knot_id)
    assert block.a_x == blocks[vc.index_of_largest_block(blocks)].a_x
    c = crossing_count(knot_id)
    if c is not None and c > 1:
        pts = vc.evaluate_fourier_block(block, list(np.arange(500) * 6.283185307179586 / 500))
        assert vc.estimate_crossing_number(pts) >= c


# --- embedded ideal database ------------------------------------------------------------------

IDEAL_KEYS = sorted(vc.get_embedded_ideal_files())


def test_load_embedded_ideal_text_lookup():
    with pytest.raises(RuntimeError) as e:
        vc.load_embedded_ideal_text("no_such_file.txt")
    assert str(e.value) == "Embedded ideal text not found: no_such_file.txt"
    files = vc.get_embedded_ideal_files()
    if "ideal.txt" in files:
        assert vc.load_embedded_ideal_text() == files["ideal.txt"]
    else:
        with pytest.raises(RuntimeError, match="^Embedded ideal text not found: ideal.txt$"):
            vc.load_embedded_ideal_text()
    for key in IDEAL_KEYS[:: max(1, len(IDEAL_KEYS) // 25)]:
        assert vc.load_embedded_ideal_text(name=key) == files[key]
        base = key.rsplit("/", 1)[-1]
        first = next(k for k in IDEAL_KEYS if k.rsplit("/", 1)[-1] == base)
        assert vc.load_embedded_ideal_text(base) == files[first]


@pytest.mark.skipif("ideal_12_data/12n888.txt" not in IDEAL_KEYS, reason="this build embeds no 12-crossing lists")
def test_embedded_ideal_registry():
    files = vc.get_embedded_ideal_files()
    # A build may leave the evaluator's database out, to exercise its disk search.
    if "ideal_database.txt" in files:
        assert len(files) == 2183
        assert files["ideal.txt"] == files["ideal_database.txt"]
    else:
        assert len(files) == 2182
    assert vc.load_embedded_ideal_text("12n888.txt") == files["ideal_12_data/12n888.txt"]
    for absent in ("ideal_12_data/12a0.txt", "ideal_12_data/12a1289.txt", "ideal_12_data/12n889.txt"):
        assert absent not in files


BIG_MAP = sum(map(len, vc.get_embedded_ideal_files().values())) > 1_000_000


@pytest.mark.skipif(not BIG_MAP, reason="the embedded database is too small to time its build")
def test_second_lookup_does_not_rebuild_the_map():
    vc.load_embedded_ideal_text("ideal.txt")  # first use builds the cache (maybe already built)

    # CPU time, best of several, the two measured side by side: neither a busy machine nor
    # a cache miss of the moment decides the comparison.
    def best_of(fn, k=9):
        times = []
        for _ in range(k):
            t0 = time.process_time()
            try:
                fn()
            except RuntimeError:
                pass
            times.append(time.process_time() - t0)
        return min(times)

    build = best_of(vc.get_embedded_ideal_files)
    # A miss walks the cached keys and copies no text: far cheaper than one map build.
    lookup = best_of(lambda: vc.load_embedded_ideal_text("no_such_file.txt"))
    assert lookup * 20 < build


@pytest.mark.skipif(not BIG_MAP, reason="the embedded database is too small to measure")
def test_import_builds_no_map():
    # If the import had built the cache, the first lookup would find it ready and add
    # (almost) nothing to the process; a miss copies no text, so all it adds is the map.
    script = textwrap.dedent(
        """
        import os
        def rss():
            return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        import velmora_core as vc
        before = rss()
        try:
            vc.load_embedded_ideal_text("no_such_file.txt")
        except RuntimeError:
            pass
        print(rss() - before, flush=True)
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd="/")
    total = sum(map(len, vc.get_embedded_ideal_files().values()))
    assert int(out.stdout) > total // 2


# --- paths that are not regular files ---------------------------------------------------------
#
# Opening a fifo for reading waits for a writer, and a device such as /dev/zero never ends:
# every reader must pass such a path over (or refuse it with its "cannot open" message)
# instead of hanging. A regression would block the interpreter with the lock held, so every
# call runs in a child process with a time limit and a memory cap.

_NON_REGULAR_PROBE = textwrap.dedent(
    """
    import json, os, resource, sys
    # A reader that slurped a device would exhaust memory; the address-space cap turns that
    # into a quick failure (not under a sanitizer, whose shadow memory needs the space).
    if "san" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))
    import velmora_core as vc

    special, data_dir, res_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    out = {}

    def run(name, fn):
        print("running", name, file=sys.stderr, flush=True)
        try:
            out[name] = fn()
        except RuntimeError as e:
            out[name] = "RuntimeError:" + str(e)

    def load_blocks(path):
        k = vc.fourier_knot()
        k.loadBlocks(path)
        return len(k.blocks)

    def radius_from_search():
        os.environ["ORV_KNOT_DATA_DIR"] = data_dir
        os.environ["ORV_RESOURCE_DIR"] = res_dir
        s = vc.VortexKnotSystem()
        s.initialize_knot_from_name("zz_special", 16)
        pts = s.get_positions()[:-1]  # the last sample repeats the first
        mean = [sum(p[k] for p in pts) / len(pts) for k in range(3)]
        return round(sum((pts[0][k] - mean[k]) ** 2 for k in range(3)) ** 0.5, 9)

    run("parse_fseries_multi", lambda: len(vc.parse_fseries_multi(special)))
    run("loadBlocks", lambda: load_blocks(special))
    run("parse_ideal_txt_multi", lambda: [b.id for b in vc.parse_ideal_txt_multi(special)])
    run("load_all_knots", lambda: len(vc.load_all_knots([special], 8)))
    run("sample_curve_centered", lambda: len(vc.sample_curve_centered(special, 8)))
    run("compute_curve_metrics_from_fseries",
        lambda: vc.compute_curve_metrics_from_fseries(special, 8, 1).nsamples)
    run("compute_helicity_from_fseries",
        lambda: vc.compute_helicity_from_fseries(special, 4, 0.5, 1, 8).nsamples)
    run("compute_filament_energy_from_fseries",
        lambda: vc.compute_filament_energy_from_fseries(
            special, vc.FilamentEnergyParams()).nsamples)
    run("compare_fseries_files", lambda: len(vc.compare_fseries_files(special, special, 8, 1)))
    run("canonicalize_fseries_file_inplace",
        lambda: vc.canonicalize_fseries_file_inplace(special).reason)
    run("batch_helicity_from_dir", lambda: [os.path.basename(r.path) for r in
        vc.batch_helicity_from_dir(data_dir, 4, 0.5, 1, 8)])
    run("batch_helicity_from_dir recursive", lambda: [os.path.basename(r.path) for r in
        vc.batch_helicity_from_dir(data_dir, 4, 0.5, 1, 8, recurse=True)])
    run("knot search", radius_from_search)
    print(json.dumps(out))
    """
)

# A file both readers understand: a unit-circle row for the .fseries readers, one AB block for
# the ideal-database parser (each ignores the other's lines).
_BOTH_FORMATS = (
    "% unit circle\n1 0 0 1 0 0\n"
    '<AB Id="0:1:1" Conway="0" L="6.283185" D=" 1.000000">'
    '<Coeff I="1" A="1, 0, 0" B="0, 1, 0" /></AB>\n'
)


def _refused(p):
    return {
        "parse_fseries_multi": 0,
        "loadBlocks": "RuntimeError:Cannot open file: " + p,
        "parse_ideal_txt_multi": "RuntimeError:parse_ideal_txt_multi: cannot open file: " + p,
        "load_all_knots": 0,
        "sample_curve_centered": "RuntimeError:no blocks parsed from: " + p,
        "compute_curve_metrics_from_fseries": "RuntimeError:no blocks parsed from: " + p,
        "compute_helicity_from_fseries": "RuntimeError:no blocks parsed from: " + p,
        "compute_filament_energy_from_fseries": "RuntimeError:no blocks parsed from: " + p,
        "compare_fseries_files": "RuntimeError:no blocks parsed from: " + p,
        "canonicalize_fseries_file_inplace": "RuntimeError:cannot open file: " + p,
        "batch_helicity_from_dir": [],
        # the directory named like a knot file is walked; it holds nothing
        "batch_helicity_from_dir recursive": [],
        "knot search": 2.0,  # passed over: the next candidate (radius 2) is found
    }


def _accepted(p):
    return {
        "parse_fseries_multi": 1,
        "loadBlocks": 1,
        "parse_ideal_txt_multi": ["0:1:1"],
        "load_all_knots": 1,
        "sample_curve_centered": 8,
        "compute_curve_metrics_from_fseries": 8,
        "compute_helicity_from_fseries": 8,
        "compute_filament_energy_from_fseries": 1024,
        "compare_fseries_files": 16,
        "canonicalize_fseries_file_inplace": "already has 6-column j=0 row",
        "batch_helicity_from_dir": ["knot.zz_special.fseries"],
        "batch_helicity_from_dir recursive": ["knot.zz_special.fseries"],
        "knot search": 1.0,  # the symbolic link in the data directory comes first
    }


def _make_fifo(p, tmp):
    os.mkfifo(p)


def _make_dev_zero(p, tmp):
    os.symlink("/dev/zero", p)


def _make_directory(p, tmp):
    os.mkdir(p)


def _make_symlink(p, tmp):
    real = tmp / "real.txt"
    real.write_text(_BOTH_FORMATS)
    os.symlink(real, p)


@pytest.mark.parametrize("make,expected", [
    (_make_fifo, _refused),
    (_make_dev_zero, _refused),
    (_make_directory, _refused),
    (_make_symlink, _accepted),
], ids=["fifo", "dev-zero", "directory", "symlink-to-regular-file"])
def test_paths_that_are_not_regular_files(tmp_path, make, expected):
    if make is _make_fifo and not hasattr(os, "mkfifo"):
        pytest.skip("no fifos on this platform")
    if make is _make_dev_zero and not os.path.exists("/dev/zero"):
        pytest.skip("no /dev/zero")
    data, res = tmp_path / "data", tmp_path / "res"
    data.mkdir()
    plant(res / "knot_fseries" / "knot.zz_special.fseries", 2.0)
    special = str(data / "knot.zz_special.fseries")
    make(special, tmp_path)
    try:
        out = subprocess.run(
            [sys.executable, "-B", "-c", _NON_REGULAR_PROBE, special, str(data), str(res)],
            capture_output=True, text=True, cwd=str(tmp_path), timeout=600,
        )
    except subprocess.TimeoutExpired as e:
        stuck = (e.stderr or b"").decode(errors="replace").strip().splitlines()
        pytest.fail("a reader blocked: " + (stuck[-1] if stuck else "before the first call"))
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == expected(special)
