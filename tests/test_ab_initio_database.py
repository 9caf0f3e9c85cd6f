"""Particle evaluator: the ideal-database scanner against a reference written from its rules,
where the database text is looked for, and the constructors."""
import json
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora_core as vc
from particle_shapes import TREFOIL, circle, fourier_points


# ---------------------------------------------------------------------------------------
# A small database in the ideal-database format. Identifiers 0:1:1, 0:1:2 and 3:1:1 hold
# the geometry that the shipped database gives them (unit circle; two unit circles offset
# by -1.5 and +1.5 along x; a trefoil), so the tests that use them hold whether the text
# comes from the embedded data or from this file. The E:* blocks exercise the scanner.
# ---------------------------------------------------------------------------------------
DATABASE = """DATA small test database
<AB Id="0:1:1" Conway="0_1" L="6.28" D="1.0">
<Coeff I="1" A="1.0, 0.0, 0.0" B="0.0, 1.0, 0.0"/>
</AB>
<AB Id="0:1:2" Conway="0_1^2" L="12.5" D="1.0">
<Component n="1">
<Coeff I="0" A="-1.5,0.0,0.0" B="0.0,0.0,0.0"/>
<Coeff I="1" A="1.0,0.0,0.0" B="0.0,1.0,0.0"/>
</Component>
<Component n="2">
<Coeff I="0" A="1.5,0.0,0.0" B="0.0,0.0,0.0"/>
<Coeff I="1" A="0.0,1.0,0.0" B="0.0,0.0,1.0"/>
</Component>
</AB>
<AB Id="3:1:1" Conway="3" L="16.4" D="1.0">
<Coeff I="1" A="0.0, 1.0, 0.0" B="1.0, 0.0, 0.0"/>
<Coeff I="2" A="0.0, -2.0, 0.0" B="2.0, 0.0, 0.0"/>
<Coeff I="3" A="0.0, 0.0, 0.0" B="0.0, 0.0, -1.0"/>
</AB>
<AB Id="E:slots" Conway="x">
<Coeff I="20" A="9,9,9" B="9,9,9"/>
<Coeff I="-1" A="8,8,8" B="8,8,8"/>
<Coeff A="0.5, 0.25, 0.0" B="0.0, 0.5, 0.125"/>
<Coeff I="0" A="0.1,0.2,0.3" B="7,7,7"/>
<Coeff I="2" A="3,3,3" B="3,3,3"/>
<Coeff I=" +2" A="0.0,0.0,0.25" B="0.25,0.0,0.0"/>
<Coeff I="4" A="1,1,1"/>
</AB>
<AB Id="E:nums" Conway="x">
<Coeff I="1" A="1.0, x, 3.0" B=" 2.0,3.0 ,4.0"/>
</AB>
<AB Id="E:groups" Conway="x">
<Component n="1">
</Component>
<Component n="2">
<Coeff I="1" A="1,0,0" B="0,1,0"/>
<Coeff I="2" A="4,4,4" B="4,4,4"
</Component>
<Component n="3">
<Coeff I="1" A="2,0,0" B="0,2,0"/>
</AB>
<AB Id="E:stoi" Conway="x">
<Coeff I="q" A="1,0,0" B="0,1,0"/>
</AB>
<AB Id="E:overflow" Conway="x">
<Coeff I="99999999999" A="1,0,0" B="0,1,0"/>
</AB>
<AB Id="E:unclosed" Conway="x">
<Coeff I="1" A="1,0,0" B="0,1,0"/>
"""


def _probe_embedded_database():
    """True when the library carries a database text of its own (the disk is then unused)."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("ORV_IDEAL_DATABASE", "/nonexistent/ideal_database.txt")
        mp.chdir("/")
        try:
            vc.ParticleEvaluator("0:1:1", 4)
        except RuntimeError as exc:
            assert str(exc) == "[!] ZODuved: ideal_database.txt niet gevonden."
            return False
    return True


EMBEDDED = _probe_embedded_database()
needs_disk_database = pytest.mark.skipif(
    EMBEDDED, reason="the library embeds a database text, so a disk database is never read"
)


@pytest.fixture
def database(tmp_path, monkeypatch):
    path = tmp_path / "db.txt"
    path.write_text(DATABASE)
    monkeypatch.setenv("ORV_IDEAL_DATABASE", str(path))
    monkeypatch.chdir(tmp_path)
    return path


# ---------------------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------------------


def test_unit_circle_from_database(database):
    p = vc.ParticleEvaluator("0:1:1", 4)
    (fil,) = p.get_filaments()
    expected = [[1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]]
    assert np.allclose(fil, expected, atol=1e-15, rtol=0)
    (fil,) = vc.ParticleEvaluator("0:1:1", resolution=16).get_filaments()
    assert len(fil) == 16
    assert np.allclose(np.linalg.norm(fil, axis=1), 1.0, atol=1e-14)


def test_default_resolution_is_4000(database):
    fils = vc.ParticleEvaluator("0:1:1").get_filaments()
    assert [len(f) for f in fils] == [4000]


def test_two_component_link_offsets(database):
    fils = vc.ParticleEvaluator("0:1:2", 64).get_filaments()
    assert len(fils) == 2
    for fil, cx in zip(fils, (-1.5, 1.5)):
        pts = np.array(fil)
        centre = pts.mean(axis=0)
        assert centre == pytest.approx([cx, 0.0, 0.0], abs=1e-13)
        assert np.allclose(np.linalg.norm(pts - centre, axis=1), 1.0, atol=1e-12)


def test_trefoil_present(database):
    fils = vc.ParticleEvaluator("3:1:1", 50).get_filaments()
    assert len(fils) >= 1 and all(len(f) == 50 for f in fils)
    assert np.all(np.isfinite(fils))


@pytest.mark.parametrize("ident", ["99:9:9", "3:1", "3:1:", " 3:1:1", "3:1:1 ", ""])
def test_absent_identifier(database, ident):
    with pytest.raises(RuntimeError) as exc:
        vc.ParticleEvaluator(ident, 8)
    assert str(exc.value) == "[!] ZODuved: Knoop ID " + ident + " niet gevonden in database."


def test_resolution_zero_and_negative(database):
    fils = vc.ParticleEvaluator("0:1:2", 0).get_filaments()
    assert fils == [[], []]
    with pytest.raises(ValueError, match="cannot create std::vector larger than max_size()"):
        vc.ParticleEvaluator("0:1:1", -1)
    # The identifier is checked first: an absent one reports the lookup, not the length.
    with pytest.raises(RuntimeError, match="niet gevonden in database"):
        vc.ParticleEvaluator("99:9:9", -1)


@needs_disk_database
def test_scanner_slots_from_disk(database):
    # Slot 20 and -1 ignored, the tag without I= fills slot 1, slot 0 is the offset (its B
    # unused), a later tag for slot 2 replaces the first, a tag without B= is ignored.
    A = {0: (0.1, 0.2, 0.3), 1: (0.5, 0.25, 0.0), 2: (0.0, 0.0, 0.25)}
    B = {0: (7.0, 7.0, 7.0), 1: (0.0, 0.5, 0.125), 2: (0.25, 0.0, 0.0)}
    (fil,) = vc.ParticleEvaluator("E:slots", 24).get_filaments()
    assert fil == fourier_points(A, B, 24)


@needs_disk_database
def test_scanner_bit_exact_sampling(database):
    A = {k: v[0] for k, v in TREFOIL.items()}
    B = {k: v[1] for k, v in TREFOIL.items()}
    (fil,) = vc.ParticleEvaluator("3:1:1", 101).get_filaments()
    assert fil == fourier_points(A, B, 101)


@needs_disk_database
def test_scanner_partial_numbers(database):
    # Reading stops at the first mismatch of "%lf,%lf,%lf"; numbers not read are 0.
    (fil,) = vc.ParticleEvaluator("E:nums", 8).get_filaments()
    assert fil == fourier_points({1: (1.0, 0.0, 0.0)}, {1: (2.0, 3.0, 0.0)}, 8)


@needs_disk_database
def test_scanner_groups(database):
    # Group 1 has no rows (origin points); group 2 stops at the tag without "/>"; the third
    # "<Component" has no closing tag and is not read.
    fils = vc.ParticleEvaluator("E:groups", 6).get_filaments()
    assert len(fils) == 2
    assert fils[0] == [[0.0, 0.0, 0.0]] * 6
    assert fils[1] == fourier_points({1: (1.0, 0.0, 0.0)}, {1: (0.0, 1.0, 0.0)}, 6)


@needs_disk_database
@pytest.mark.parametrize("ident,exc", [("E:stoi", ValueError), ("E:overflow", IndexError)])
def test_scanner_bad_index(database, ident, exc):
    with pytest.raises(exc, match="stoi"):
        vc.ParticleEvaluator(ident, 4)


@needs_disk_database
def test_scanner_unclosed_block(database):
    with pytest.raises(RuntimeError, match=r"Knoop ID E:unclosed niet gevonden"):
        vc.ParticleEvaluator("E:unclosed", 4)


@needs_disk_database
def test_database_search_order(tmp_path, monkeypatch):
    missing = "[!] ZODuved: ideal_database.txt niet gevonden."
    monkeypatch.delenv("ORV_IDEAL_DATABASE", raising=False)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError) as exc:
        vc.ParticleEvaluator("0:1:1", 4)
    assert str(exc.value) == missing
    # A relative path of the working directory is found when the variable is unset...
    nested = tmp_path / "Front-End" / "knot_fseries"
    nested.mkdir(parents=True)
    (nested / "ideal_database.txt").write_text(DATABASE)
    assert len(vc.ParticleEvaluator("0:1:1", 4).get_filaments()) == 1
    # ...the variable wins when its file opens, even when that file is empty...
    empty = tmp_path / "empty.txt"
    empty.write_text("")
    monkeypatch.setenv("ORV_IDEAL_DATABASE", str(empty))
    with pytest.raises(RuntimeError) as exc:
        vc.ParticleEvaluator("0:1:1", 4)
    assert str(exc.value) == missing
    # ...and an unopenable path falls through to the relative paths.
    monkeypatch.setenv("ORV_IDEAL_DATABASE", str(tmp_path / "nope.txt"))
    assert len(vc.ParticleEvaluator("0:1:1", 4).get_filaments()) == 1


# A database path that is not a regular file is passed over like a missing one: opening a fifo
# waits for a writer and /dev/zero never ends, so a regression would hang or exhaust memory.
# Each case therefore runs in a child process with a time limit and an address-space cap.
_DATABASE_PATH_PROBE = textwrap.dedent(
    """
    import json, os, resource
    if "san" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))
    import velmora_core as vc

    out = {}
    for ident in ("0:1:1", "F:fallback"):
        try:
            out[ident] = len(vc.ParticleEvaluator(ident, 4).get_filaments())
        except RuntimeError as e:
            out[ident] = str(e)
    print(json.dumps(out))
    """
)

# Found only through the relative search path, so a result shows which file was read.
_FALLBACK_DATABASE = """<AB Id="F:fallback" Conway="x">
<Component n="1">
<Coeff I="1" A="1,0,0" B="0,1,0"/>
</Component>
<Component n="2">
<Coeff I="1" A="2,0,0" B="0,2,0"/>
</Component>
</AB>
"""


def _db_regular(p, tmp):
    p.write_text(DATABASE)


def _db_symlink(p, tmp):
    (tmp / "real.txt").write_text(DATABASE)
    os.symlink(tmp / "real.txt", p)


def _db_fifo(p, tmp):
    os.mkfifo(p)


def _db_symlink_to_fifo(p, tmp):
    os.mkfifo(tmp / "pipe")
    os.symlink(tmp / "pipe", p)


def _db_directory(p, tmp):
    p.mkdir()
    (p / "ideal_database.txt").write_text(DATABASE)


def _db_dangling(p, tmp):
    os.symlink(tmp / "gone.txt", p)


def _db_dev_zero(p, tmp):
    os.symlink("/dev/zero", p)


def _db_dev_null(p, tmp):
    os.symlink("/dev/null", p)


@needs_disk_database
@pytest.mark.parametrize("fallback", [False, True], ids=["alone", "with-fallback"])
@pytest.mark.parametrize("make,accepted", [
    (_db_regular, True),
    (_db_symlink, True),
    (_db_fifo, False),
    (_db_symlink_to_fifo, False),
    (_db_directory, False),
    (_db_dangling, False),
    (_db_dev_zero, False),
    (_db_dev_null, False),
], ids=["regular-file", "symlink-to-regular-file", "fifo", "symlink-to-fifo", "directory",
        "dangling-symlink", "dev-zero", "dev-null"])
def test_database_path_must_be_regular_file(tmp_path, make, accepted, fallback):
    if make in (_db_fifo, _db_symlink_to_fifo) and not hasattr(os, "mkfifo"):
        pytest.skip("no fifos on this platform")
    for dev, maker in (("/dev/zero", _db_dev_zero), ("/dev/null", _db_dev_null)):
        if make is maker and not os.path.exists(dev):
            pytest.skip("no " + dev)
    path = tmp_path / "db.txt"
    make(path, tmp_path)
    if fallback:
        nested = tmp_path / "Front-End" / "knot_fseries"
        nested.mkdir(parents=True)
        (nested / "ideal_database.txt").write_text(_FALLBACK_DATABASE)
    env = dict(os.environ, ORV_IDEAL_DATABASE=str(path))
    try:
        out = subprocess.run([sys.executable, "-B", "-c", _DATABASE_PATH_PROBE], env=env,
                             capture_output=True, text=True, cwd=str(tmp_path), timeout=600)
    except subprocess.TimeoutExpired:
        pytest.fail("reading the database path blocked")
    assert out.returncode == 0, out.stderr
    missing = "[!] ZODuved: ideal_database.txt niet gevonden."
    if accepted:
        expected = {"0:1:1": 1,
                    "F:fallback": "[!] ZODuved: Knoop ID F:fallback niet gevonden in database."}
    elif fallback:
        expected = {"0:1:1": "[!] ZODuved: Knoop ID 0:1:1 niet gevonden in database.",
                    "F:fallback": 2}
    else:
        expected = {"0:1:1": missing, "F:fallback": missing}
    assert json.loads(out.stdout) == expected


_FLOAT = re.compile(r"[ \t\n\r\f\v]*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")


def _scan_triple(text):
    """sscanf(text, "%lf,%lf,%lf") for plain decimal numbers; unread values are 0."""
    out, pos = [0.0, 0.0, 0.0], 0
    for i in range(3):
        m = _FLOAT.match(text, pos)
        if not m:
            break
        out[i] = float(m.group(1))
        pos = m.end()
        if i < 2:
            if text[pos:pos + 1] != ",":
                break
            pos += 1
    return out


def _stoi(text):
    m = re.match(r"[ \t\n\r\f\v]*([+-]?\d+)", text)
    if not m:
        raise ValueError("stoi")
    v = int(m.group(1))
    if not -2**31 <= v < 2**31:
        raise IndexError("stoi")
    return v


def scan_reference(text, ident, n):
    """The evaluator's substring scanner, written from its rules."""
    start = text.find('<AB Id="' + ident + '"')
    if start < 0:
        return None
    stop = text.find("</AB>", start)
    if stop < 0:
        return None
    block = text[start:stop]
    groups = []
    c = block.find("<Component")
    if c < 0:
        groups = [block]
    while c >= 0:
        close = block.find("</Component>", c)
        if close < 0:
            break
        groups.append(block[c:close])
        c = block.find("<Component", close)
    fils = []
    for grp in groups:
        A, B = {}, {}
        pos = grp.find("<Coeff")
        while pos >= 0:
            end = grp.find("/>", pos)
            if end < 0:
                break
            tag = grp[pos:end]
            i = tag.find('I="')
            j = _stoi(tag[i + 3:]) if i >= 0 else 1
            a, b = tag.find('A="'), tag.find('B="')
            if a >= 0 and b >= 0 and 0 <= j <= 19:
                A[j], B[j] = _scan_triple(tag[a + 3:]), _scan_triple(tag[b + 3:])
            pos = grp.find("<Coeff", end + 2)
        fils.append(fourier_points(A, B, n) if A else [[0.0, 0.0, 0.0]] * n)
    return fils


def _database_text_in_use():
    if not EMBEDDED:
        return DATABASE
    files = vc.get_embedded_ideal_files()
    return next(v for k, v in files.items() if "ideal_database.txt" in k)


def test_every_block_matches_scanner_rules(database):
    # Whichever text the evaluator reads (the embedded one, or the test database), every AB
    # block comes out exactly as the scanning rules say.
    text = _database_text_in_use()
    ids = re.findall(r'<AB Id="([^"]*)"', text)
    assert "3:1:1" in ids and "0:1:2" in ids
    for ident in dict.fromkeys(ids):
        try:
            expected = scan_reference(text, ident, 12)
        except (ValueError, IndexError) as exc:
            with pytest.raises(type(exc), match="stoi"):
                vc.ParticleEvaluator(ident, 12)
            continue
        if expected is None:
            with pytest.raises(RuntimeError, match="niet gevonden in database"):
                vc.ParticleEvaluator(ident, 12)
            continue
        assert vc.ParticleEvaluator(ident, 12).get_filaments() == expected, ident


def test_filament_constructor():
    fils = [circle(5), [], [[1.0, 2.0, 3.0]]]
    p = vc.ParticleEvaluator(fils)
    assert p.get_filaments() == fils
    empty = vc.ParticleEvaluator([])
    assert empty.get_filaments() == []
    arr = np.array(circle(7))
    assert vc.ParticleEvaluator([arr]).get_filaments() == [arr.tolist()]


@pytest.mark.parametrize(
    "bad", [[[[0.0, 1.0]]], [[[0.0, 1.0, 2.0, 3.0]]], [[["a", 1.0, 2.0]]], [[1.0, 2.0, 3.0]], 3.5]
)
def test_filament_constructor_rejects(bad):
    with pytest.raises(TypeError):
        vc.ParticleEvaluator(bad)


def test_constructor_argument_types():
    with pytest.raises(TypeError):
        vc.ParticleEvaluator("0:1:1", 4.0)
    with pytest.raises(TypeError):
        vc.ParticleEvaluator(311)
