"""Knot files on disk (search order, unsafe identifiers) and the embedded knot and
ideal-database texts (lookup, base-name fallback, caching)."""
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

    def best_of(fn, k=3):
        times = []
        for _ in range(k):
            t0 = time.perf_counter()
            try:
                fn()
            except RuntimeError:
                pass
            times.append(time.perf_counter() - t0)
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
