"""Particle evaluator: database scanner, relaxation, lengths, energies, tail surrogate,
relativistic metrics, core-density text and the Python surface.

The references below are written out independently in plain Python (same operation order
where the result is fixed bit for bit) or as closed forms.
"""
import ctypes
import json
import math
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import velmora_core as vc
from curves import ring

R_E = 2.81794034e-15
TENSION = 14.5267535
MEV = 1.602176634e-13
TWO_PI = 6.283185307179586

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

TREFOIL = {1: ((0.0, 1.0, 0.0), (1.0, 0.0, 0.0)),
           2: ((0.0, -2.0, 0.0), (2.0, 0.0, 0.0)),
           3: ((0.0, 0.0, 0.0), (0.0, 0.0, -1.0))}


def fourier_points(A, B, n):
    """Sampling in the scanner's order: A[0] + sum_k (cos(k t) A[k] + sin(k t) B[k])."""
    top = max(A)
    pts = []
    for i in range(n):
        t = (i * TWO_PI) / n
        p = list(A.get(0, (0.0, 0.0, 0.0)))
        for k in range(1, top + 1):
            a = A.get(k, (0.0, 0.0, 0.0))
            b = B.get(k, (0.0, 0.0, 0.0))
            c, s = math.cos(k * t), math.sin(k * t)
            p = [p[d] + (c * a[d] + s * b[d]) for d in range(3)]
        pts.append(p)
    return pts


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


def circle(n, r=1.0, center=(0.0, 0.0, 0.0)):
    return ring(n, r, center).tolist()


def trefoil(n, scale=1.0):
    return [[scale * p for p in q] for q in fourier_points({k: v[0] for k, v in TREFOIL.items()},
                                                           {k: v[1] for k, v in TREFOIL.items()}, n)]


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


# ---------------------------------------------------------------------------------------
# Relaxation
# ---------------------------------------------------------------------------------------


def relax_reference(fils, iterations, dt):
    """The all-pairs relaxation, term by term in the stated order."""
    X, prev, nxt = [], [], []
    for f in fils:
        base, n = len(X), len(f)
        for j, p in enumerate(f):
            X.append([float(v) for v in p])
            prev.append(base + (j + n - 1) % n)
            nxt.append(base + (j + 1) % n)
    P = len(X)

    def centroid():
        s = [0.0, 0.0, 0.0]
        for p in X:
            for d in range(3):
                s[d] += p[d]
        return [s[d] / float(P) for d in range(3)]

    V = [[0.0] * 3 for _ in range(P)]
    for _ in range(max(0, iterations)):
        c = centroid()
        G = []
        for g in range(P):
            p, a, b = X[g], X[prev[g]], X[nxt[g]]
            f = [((a[d] - p[d]) + (b[d] - p[d])) * 25.0 + 0.0 for d in range(3)]
            f = [f[d] + (c[d] - p[d]) * 15.0 for d in range(3)]
            for m in range(P):
                if m == g or m == prev[g] or m == nxt[g]:
                    continue
                dx, dy, dz = p[0] - X[m][0], p[1] - X[m][1], p[2] - X[m][2]
                s = dx * dx + dy * dy + dz * dz
                if s < 0.04000000000000001 and s > 1e-08:
                    r = math.sqrt(s)
                    f[0] += (dx / r) * 200.0
                    f[1] += (dy / r) * 200.0
                    f[2] += (dz / r) * 200.0
            G.append(f)
        for g in range(P):
            for d in range(3):
                V[g][d] = (G[g][d] * dt + V[g][d]) * 0.7
                X[g][d] = V[g][d] * dt + X[g][d]
    c = centroid()
    r2 = 0.0
    for p in X:
        q = ((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1])) + (p[2] - c[2]) * (p[2] - c[2])
        r2 = max(r2, q)
    R = math.sqrt(r2)
    assert R > 1e-9, "reference covers sets with extent only"
    s = R_E / R
    X = [[(p[d] - c[d]) * s + c[d] for d in range(3)] for p in X]
    out, k = [], 0
    for f in fils:
        out.append(X[k:k + len(f)])
        k += len(f)
    return out


def _cluster(seed):
    rng = np.random.default_rng(seed)
    pts = rng.uniform(-0.3, 0.3, size=(30, 3))
    pts[7] = pts[3]                       # coincident pair: no repulsion
    pts[8] = pts[4] + [5e-5, 0.0, 0.0]    # below the near cut-off
    pts[9] = pts[5] + [0.2, 0.0, 0.0]     # exactly at the far cut-off (0.2**2 == cut)
    return [[[0.05, 0.0, 0.0]], [[0.0, 0.1, 0.0], [0.1, 0.1, 0.0]], pts.tolist()]


RELAX_CASES = {
    "cluster": (_cluster(1), 5, 0.01),
    "cluster-long-step": (_cluster(2), 3, 0.05),
    "two-curves": ([trefoil(120, 0.45), circle(40, 0.5, (0.3, 0.2, 0.1))], 4, 0.01),
    "far-outlier": ([_cluster(3)[2], [[3.0e6, -2.0e6, 1.0e6]]], 3, 0.01),
    "line-of-cells": ([[[0.03 * i, 0.01 * (i % 3), 0.0] for i in range(90)]], 4, 0.02),
}


@pytest.mark.parametrize("case", sorted(RELAX_CASES))
def test_relax_matches_all_pairs_loop_bit_for_bit(case):
    fils, iterations, dt = RELAX_CASES[case]
    p = vc.ParticleEvaluator(fils)
    p.relax(iterations, dt)
    assert p.get_filaments() == relax_reference(fils, iterations, dt)


@pytest.mark.parametrize("n", [3, 16, 500])
def test_relax_zero_iterations_only_rescales(n):
    fil = circle(n, 1.7, (0.3, -0.2, 0.5))
    p = vc.ParticleEvaluator([fil])
    p.relax(0)
    pts = np.array(p.get_filaments()[0])
    c = np.array(fil).mean(axis=0)
    assert pts.mean(axis=0) == pytest.approx(c, abs=1e-14)
    assert np.linalg.norm(pts - c, axis=1).max() == pytest.approx(R_E, rel=1e-12)
    # The perimeter of the inscribed regular n-gon of radius r_e.
    assert p.get_physical_length_m() == pytest.approx(2 * n * R_E * math.sin(math.pi / n), rel=1e-12)


@pytest.mark.parametrize("iterations", [0, -5])
def test_relax_without_iterations_matches_reference(iterations):
    fils = [trefoil(33), circle(4)]
    p = vc.ParticleEvaluator(fils)
    p.relax(iterations, 0.01)
    assert p.get_filaments() == relax_reference(fils, iterations, 0.01)


def test_relax_always_ends_at_radius_re():
    p = vc.ParticleEvaluator([trefoil(80, 0.3)])
    for _ in range(3):
        p.relax(20, 0.01)
        pts = np.array(p.get_filaments()[0])
        assert np.linalg.norm(pts - pts.mean(axis=0), axis=1).max() == pytest.approx(R_E, rel=1e-9)


def rescale_reference(fils):
    """The closing rescale alone, written out: every point to ((P - c) * pre) * s + c about
    the centroid c, with s = r_e / R. The fallback factor only when every point coincides;
    offsets whose squares underflow are measured (and scaled) blown up by pre = 2**600."""
    X = [[float(v) for v in p] for f in fils for p in f]
    c = [0.0, 0.0, 0.0]
    for p in X:
        for d in range(3):
            c[d] += p[d]
    c = [c[d] / float(len(X)) for d in range(3)]

    def radius_squared(pre):
        r2 = 0.0
        for p in X:
            dx, dy, dz = ((p[d] - c[d]) * pre for d in range(3))
            r2 = max(r2, (dx * dx + dy * dy) + dz * dz)
        return r2

    pre, s = 1.0, 2.81794034e-09
    if any(p != X[0] for p in X):
        r2 = radius_squared(1.0)
        if r2 >= sys.float_info.min:
            s = R_E / math.sqrt(r2)
        else:
            pre = 2.0**600
            s = R_E / math.sqrt(radius_squared(pre))
    Y = [[((p[d] - c[d]) * pre) * s + c[d] for d in range(3)] for p in X]
    out, k = [], 0
    for f in fils:
        out.append(Y[k:k + len(f)])
        k += len(f)
    return out


def _largest_offset(points):
    """Largest distance from the centroid, the centroid taken as exactly as doubles allow
    (an axis on which all points agree contributes nothing)."""
    P = np.asarray(points, float)
    c = [P[0, d] if np.ptp(P[:, d]) == 0 else math.fsum(P[:, d]) / len(P) for d in range(3)]
    D = P - c
    m = np.abs(D).max()  # divided out first, so that offsets near 1e-170 do not underflow
    return 0.0 if m == 0 else float(m * np.sqrt(((D / m) ** 2).sum(axis=1)).max())


def _rescale_tolerance(before, after):
    """What rounding may leave between that distance and r_e: a few ulps of r_e, a few ulps
    of the output coordinates along the axes where they differ, and the input's coordinate
    ulps relative to its extent (its centroid and points are known only to those)."""
    B, A = np.asarray(before, float), np.asarray(after, float)

    def ulps(P):
        return [np.spacing(np.abs(P[:, d]).max()) for d in range(3) if np.ptp(P[:, d]) > 0]
    tol = 4 * np.spacing(R_E) + 4 * math.sqrt(sum(u * u for u in ulps(A)))
    return tol + 4 * R_E * max(ulps(B), default=0.0) / _largest_offset(B)


RESCALE_CENTRES = [(0.0, 0.0, 0.0), (0.5, 0.0, 0.0), (1e3, 0.0, 0.0), (0.0, 0.0, 1e3),
                   (-0.3, 7.0, 0.25)]
# A ring of radius 1e-170 has distinct points only along an axis where its centre is 0.
RESCALE_CASES = [(c, r) for c in RESCALE_CENTRES for r in (0.5, 1e-13, 1e-170)
                 if r > 1e-100 or 0.0 in c[:2]]


@pytest.mark.parametrize("centre,radius", RESCALE_CASES, ids=str)
def test_repeated_relax_keeps_radius_re_wherever_the_set_sits(centre, radius):
    # A set already in metres is small but has extent: every further relaxation scales it to
    # r_e again instead of shrinking it by the fallback factor.
    p = vc.ParticleEvaluator([circle(12, radius, centre)])
    for _ in range(3):
        before = p.get_filaments()
        p.relax(0, 0.01)
        after = p.get_filaments()
        assert after == rescale_reference(before)
        pts = after[0]
        assert abs(_largest_offset(pts) - R_E) <= _rescale_tolerance(before[0], pts)


# Centres near 1: a set of radius r_e far out would not be representable in doubles at all.
@pytest.mark.parametrize("centre", [(0.5, 0.0, 0.0), (0.0, -0.125, 0.03)], ids=str)
def test_relax_with_iterations_in_metres_keeps_radius_re(centre):
    p = vc.ParticleEvaluator([[[c + q for c, q in zip(centre, pt)] for pt in trefoil(60, 0.3)]])
    for _ in range(3):
        before = p.get_filaments()[0]
        p.relax(5, 0.01)
        pts = p.get_filaments()[0]
        assert abs(_largest_offset(pts) - R_E) <= _rescale_tolerance(before, pts)


@pytest.mark.parametrize(
    "where,n",
    [((0.0, 0.0, 0.0), 4), ((0.1, 0.1, 0.1), 3), ((1e3, -2.5, 1e-300), 7), ((5e-324, 0.0, 0.0), 2)],
    ids=["origin", "centroid-rounds", "far", "subnormal"],
)
def test_relax_coincident_points_take_the_fallback(where, n):
    # The centroid of equal points may round away from them; that is no extent to scale.
    p = vc.ParticleEvaluator([[list(where)] * n])
    for _ in range(2):
        before = p.get_filaments()
        p.relax(0)
        after = p.get_filaments()
        assert after == rescale_reference(before)
        assert all(q == after[0][0] for q in after[0])
        assert np.allclose(after[0][0], where, rtol=4e-16, atol=0)


def test_relax_distinct_points_closer_than_the_centroid_rounding():
    # Two points one ulp apart at 0.5: distinct, so they are scaled, not left in place.
    a = [0.5, 0.0, 0.0]
    b = [math.nextafter(0.5, 1.0), 0.0, 0.0]
    p = vc.ParticleEvaluator([[a], [b]])
    p.relax(0)
    assert p.get_filaments() == rescale_reference([[a], [b]])
    assert p.get_filaments()[1][0][0] - p.get_filaments()[0][0][0] > 1e-15


@pytest.mark.parametrize("where", [(0.0, 0.0, 0.0), (0.25, -1.0, 3.0)])
def test_relax_coincident_points_stay(where):
    fils = [[list(where)] * 5, [list(where)] * 2]
    p = vc.ParticleEvaluator(fils)
    p.relax(10, 0.01)
    assert np.allclose(p.get_filaments()[0], [where] * 5, atol=1e-15, rtol=0)
    assert np.allclose(p.get_filaments()[1], [where] * 2, atol=1e-15, rtol=0)


@pytest.mark.parametrize(
    "d,repels", [(0.1, True), (0.05, True), (0.2, False), (0.3, False), (1e-4, False), (5e-5, False)]
)
def test_repulsion_of_two_points(d, repels):
    # Two one-point filaments (no springs) and two far ones that fix the rescale; the
    # centroid is the origin, so the rescaled coordinates keep their relative precision.
    dt = 0.01
    X = np.array([[-d / 2, 0.0, 0.0], [d / 2, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, -2.0, 0.0]])
    G = (X.mean(axis=0) - X) * 15.0
    if repels:
        G[0] += [-200.0, 0.0, 0.0]
        G[1] += [200.0, 0.0, 0.0]
    Y = X + (G * dt * 0.7) * dt
    p = vc.ParticleEvaluator([[x.tolist()] for x in X])
    p.relax(1, dt)
    got = np.array([f[0] for f in p.get_filaments()])
    # The rescale is a similarity about the centroid: compare scale-free ratios.
    ratio = np.linalg.norm(got[1] - got[0]) / np.linalg.norm(got[2] - got[3])
    expected = np.linalg.norm(Y[1] - Y[0]) / np.linalg.norm(Y[2] - Y[3])
    assert ratio == pytest.approx(expected, rel=1e-9)
    assert np.linalg.norm(got[2]) == pytest.approx(R_E, rel=1e-12)


def test_relax_empty_and_degenerate_sets():
    p = vc.ParticleEvaluator([])
    p.relax(5)
    assert p.get_filaments() == []
    p = vc.ParticleEvaluator([[], []])
    p.relax(5)
    assert p.get_filaments() == [[], []]


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_relax_non_finite_input_does_not_crash(bad):
    fils = [circle(12), [[bad, 0.0, 0.0]]]
    p = vc.ParticleEvaluator(fils)
    p.relax(3, 0.01)
    out = np.array(p.get_filaments()[0])
    assert np.isnan(out[:, 0]).all()  # the x centroid is NaN and spreads to every x
    assert math.isnan(p.get_physical_length_m())


def test_relax_argument_defaults_and_types():
    p = vc.ParticleEvaluator([circle(6)])
    p.relax(iterations=2, timestep=0.02)
    with pytest.raises(TypeError):
        p.relax(2.5)
    with pytest.raises(TypeError):
        p.relax(2**31)


def test_relax_is_interrupted_by_sigint(interrupt_after):
    p = vc.ParticleEvaluator([trefoil(40, 0.3)])
    t0 = time.process_time()
    p.relax(3000, 0.01)
    rate = 3000 / max(time.process_time() - t0, 1e-3)
    # Long enough that an uninterrupted run is unmistakable (about 30 s of CPU time).
    iterations = int(min(2**31 - 1, rate * 30))
    p = vc.ParticleEvaluator([trefoil(40, 0.3)])
    # A real SIGINT, handled by the interpreter's own Ctrl-C handler, sent once the call has
    # used 0.3 s of CPU time: the relaxation holds the interpreter lock, so no Python thread
    # could deliver it while it runs.
    with interrupt_after(0.3) as probe:
        p.relax(iterations, 0.01)
    assert probe.elapsed is not None and probe.elapsed < 0.5
    # Interrupted before the rescale: the points are still in their own units.
    pts = np.array(p.get_filaments()[0])
    assert np.linalg.norm(pts - pts.mean(axis=0), axis=1).max() > 1e-3


# ---------------------------------------------------------------------------------------
# Lengths, energies, masses
# ---------------------------------------------------------------------------------------


def closed_length(fils):
    L = 0.0
    for f in fils:
        n = len(f)
        for i in range(n):
            a, b = f[i], f[(i + 1) % n]
            dx, dy, dz = b[0] - a[0], b[1] - a[1], b[2] - a[2]
            L += math.sqrt((dx * dx + dy * dy) + dz * dz)
    return L


@pytest.mark.parametrize(
    "fils",
    [[circle(9)], [trefoil(50), circle(7, 2.0), [[1.0, 1.0, 1.0]], []], [[[0, 0, 0], [3, 4, 0]]]],
    ids=["circle", "mixed", "two-points"],
)
def test_lengths_energies_masses(fils):
    p = vc.ParticleEvaluator(fils)
    L = closed_length(fils)
    dimless = L / R_E
    assert p.get_dimless_ropelength() == dimless
    assert p.get_dimless_ropelength(2.0) == dimless / 4.0
    assert p.get_dimless_ropelength(stretch_lambda=0.5) == dimless / 0.25
    assert p.get_physical_length_m() == dimless * R_E
    assert p.get_physical_length_m() == pytest.approx(L, rel=1e-15)
    assert p.compute_core_energy_J() == (dimless * R_E) * TENSION
    assert p.get_core_mass_mev_only() == (dimless * R_E) * TENSION / MEV
    assert p.get_mass_mev_ab_initio() == p.get_core_mass_mev_only()
    assert p.get_mass_mev_ab_initio(include_tail=True) == p.get_core_mass_mev_only()  # disabled
    assert p.compute_tail_energy_J() == 0.0


def test_two_point_filament_counts_both_segments():
    p = vc.ParticleEvaluator([[[0, 0, 0], [3, 4, 0]]])
    assert p.get_physical_length_m() == pytest.approx(10.0, rel=1e-15)


def test_empty_particle_is_massless():
    for p in (vc.ParticleEvaluator([]), vc.ParticleEvaluator([[], [[2.0, 0.0, 0.0]]])):
        assert p.get_dimless_ropelength() == 0.0
        assert p.get_physical_length_m() == 0.0
        assert p.compute_core_energy_J() == 0.0
        assert p.get_core_mass_mev_only() == 0.0
        assert p.get_mass_mev_ab_initio(True) == 0.0


def test_mass_of_relaxed_ring():
    # A ring of radius r_e: mass = 2 pi r_e * tension / MeV, up to the polygon's deficit.
    n = 2000
    p = vc.ParticleEvaluator([circle(n, 5.0)])
    p.relax(0)
    polygon = 2 * n * R_E * math.sin(math.pi / n)
    assert p.get_core_mass_mev_only() == pytest.approx(polygon * TENSION / MEV, rel=1e-12)
    assert p.get_core_mass_mev_only() == pytest.approx(2 * math.pi * R_E * TENSION / MEV, rel=1e-5)


def test_mass_with_tail_adds_surrogate():
    p = vc.ParticleEvaluator([circle(24, 1.0)])
    p.relax(0)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples, cfg.azimuth_samples = 2, 4
    p.set_tail_approx_config(cfg)
    tail = p.compute_tail_energy_surrogate_J()
    assert tail > 0.0
    assert p.compute_tail_energy_J(True) == tail
    assert p.compute_tail_energy_J(False) == 0.0
    assert p.get_mass_mev_ab_initio(True) == (tail + (R_E * p.get_dimless_ropelength()) * TENSION) / MEV
    assert p.get_mass_mev_ab_initio(False) == p.get_core_mass_mev_only()


# ---------------------------------------------------------------------------------------
# Tail-energy surrogate
# ---------------------------------------------------------------------------------------

R_C = 1.40897017e-15


def _norm(v):
    return math.sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def _frame(fils, f, i):
    if f >= len(fils) or len(fils[f]) < 3:
        return [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]
    P, n = fils[f], len(fils[f])
    t = [P[(i + 1) % n][d] - P[(i + n - 1) % n][d] for d in range(3)]
    l = _norm(t)
    T = [1.0, 0.0, 0.0] if l < 1e-30 else [x * (1.0 / l) for x in t]
    a = [0.0, 0.0, 1.0] if abs(T[2]) < 0.9 else [0.0, 1.0, 0.0]

    def unit(v):
        m = _norm(v)
        return [1.0, 0.0, 0.0] if m < 1e-30 else [x * (1.0 / m) for x in v]

    N = unit(_cross(a, T))
    B = unit(_cross(T, N))
    return T, _cross(B, T), B


def _velocity(fils, x, f0, i0, e):
    K = 7.705979316274285e-10
    v = [0.0, 0.0, 0.0]
    for k, P in enumerate(fils):
        n = len(P)
        if n < 2:
            continue
        L = 0.0
        for j in range(n):
            L += _norm([P[(j + 1) % n][d] - P[j][d] for d in range(3)])
        ds = max(1e-30, L / n)
        w = max(1, int(math.ceil(e / ds))) if k == f0 else 0
        for j in range(n):
            if k == f0 and min(abs(j - i0), n - abs(j - i0)) <= w:
                continue
            a, b = P[j], P[(j + 1) % n]
            dl = [b[d] - a[d] for d in range(3)]
            r = [x[d] - (a[d] + b[d]) * 0.5 for d in range(3)]
            s = ((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]) + 1e-24
            c = _cross(dl, r)
            g = (1.0 / (s * math.sqrt(s))) * K
            v = [v[d] + c[d] * g for d in range(3)]
    return v


def _velocity_numpy(fils, x, f0, i0, e):
    """The same velocity with NumPy: every term element-wise, then all of them added in
    filament and segment order (np.add.accumulate runs strictly left to right)."""
    K = 7.705979316274285e-10
    terms = [np.zeros((1, 3))]
    for k, P in enumerate(fils):
        P = np.asarray(P, dtype=float)
        n = len(P)
        if n < 2:
            continue
        Q = np.roll(P, -1, axis=0)
        dl = Q - P
        ds = max(1e-30, np.add.accumulate(np.sqrt((dl[:, 0] * dl[:, 0] + dl[:, 1] * dl[:, 1])
                                                   + dl[:, 2] * dl[:, 2]))[-1] / n)
        keep = np.ones(n, dtype=bool)
        if k == f0:
            d = np.abs(np.arange(n) - i0)
            keep = np.minimum(d, n - d) > max(1, math.ceil(e / ds))
        r = np.asarray(x, dtype=float) - (P + Q) * 0.5
        s = ((r[:, 0] * r[:, 0] + r[:, 1] * r[:, 1]) + r[:, 2] * r[:, 2]) + 1e-24
        g = (1.0 / (s * np.sqrt(s))) * K
        c = np.stack([dl[:, 1] * r[:, 2] - dl[:, 2] * r[:, 1], dl[:, 2] * r[:, 0] - dl[:, 0] * r[:, 2],
                      dl[:, 0] * r[:, 1] - dl[:, 1] * r[:, 0]], axis=1)
        terms.append((c * g[:, None])[keep])
    return np.add.accumulate(np.concatenate(terms), axis=0)[-1].tolist()


def tail_reference(fils, enabled=True, radial_samples=8, azimuth_samples=8, r_min_factor=1.25,
                   r_max_factor=8.0, exclusion_ds_factor=3.0, velocity=_velocity):
    if not enabled or not fils:
        return 0.0
    nr, na = max(1, radial_samples), max(1, azimuth_samples)
    if r_min_factor > 1.01:
        r_min = r_min_factor * R_C
        bound = 1.1 * r_min
    else:
        r_min, bound = 1.4230598717000001e-15, 1.5653658588700003e-15
    r_max = R_C * r_max_factor if R_C * r_max_factor > bound else bound
    R = [(q / nr) * (r_max - r_min) + r_min for q in range(nr + 1)]
    E = 0.0
    for f, P in enumerate(fils):
        n = len(P)
        if n < 3:
            continue
        ds = [_norm([P[(j + 1) % n][d] - P[j][d] for d in range(3)]) for j in range(n)]
        L = 0.0
        for x in ds:
            L += x
        e = (L / n) * exclusion_ds_factor
        for h in range(n):
            T, N, B = _frame(fils, f, h)
            p = P[h]
            for q in range(nr):
                rho = (R[q] + R[q + 1]) * 0.5
                A = (R[q + 1] * R[q + 1] - R[q] * R[q]) * 3.141592653589793
                t = 0.0
                for m in range(na):
                    phi = ((m + 0.5) * TWO_PI) / na
                    u, w = rho * math.cos(phi), rho * math.sin(phi)
                    y = [u * N[d] + w * B[d] + p[d] for d in range(3)]
                    v = velocity(fils, y, f, h, e)
                    t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])
                E = ((t / na) * 3.435e-07) * (A * ds[h]) + E
    return E


def _relaxed(fils):
    p = vc.ParticleEvaluator(fils)
    p.relax(0)
    return p


TAIL_PARTICLE = [trefoil(11), circle(9, 0.8, (0.1, 0.2, 1.4)), [[0.0, 0.0, 2.0], [0.5, 0.0, 2.0]],
                 [[1.0, 1.0, 1.0]]]


@pytest.mark.parametrize(
    "cfg",
    [
        dict(radial_samples=2, azimuth_samples=3),
        dict(radial_samples=0, azimuth_samples=-4),
        dict(radial_samples=1, azimuth_samples=5, r_min_factor=1.0, r_max_factor=1.0),
        dict(radial_samples=3, azimuth_samples=2, r_min_factor=2.0, r_max_factor=0.5),
        dict(radial_samples=2, azimuth_samples=2, exclusion_ds_factor=0.4),
        dict(radial_samples=2, azimuth_samples=2, exclusion_ds_factor=-3.0),
    ],
)
def test_tail_surrogate_matches_reference(cfg):
    p = _relaxed(TAIL_PARTICLE)
    fils = p.get_filaments()
    c = vc.TailApproxConfig()
    c.enabled = True
    for k, v in cfg.items():
        setattr(c, k, v)
    p.set_tail_approx_config(c)
    got = p.compute_tail_energy_surrogate_J()
    assert got > 0.0
    assert got == tail_reference(fils, **cfg)


def test_tail_surrogate_long_filament_matches_reference():
    # More segments than one block of terms, and an exclusion window that wraps around.
    p = _relaxed([trefoil(150), circle(3, 0.5, (0.0, 0.0, 2.5))])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples, c.azimuth_samples, c.exclusion_ds_factor = 1, 2, 5.0
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == tail_reference(
        p.get_filaments(), radial_samples=1, azimuth_samples=2, exclusion_ds_factor=5.0)


@pytest.mark.parametrize("samples", [0, -1, -100])
def test_tail_sample_counts_below_one_act_as_one(samples):
    p = _relaxed([trefoil(12)])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples = c.azimuth_samples = 1
    p.set_tail_approx_config(c)
    one = p.compute_tail_energy_surrogate_J()
    c.radial_samples = c.azimuth_samples = samples
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == one


@pytest.mark.parametrize("n", [3, 5, 7])
def test_tail_of_small_filament_is_zero(n):
    # With the default exclusion every segment lies within the window of every point.
    p = _relaxed([circle(n)])
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0


def test_tail_default_config_on_a_ring():
    p = _relaxed([circle(10)])
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    got = p.compute_tail_energy_surrogate_J()
    assert got > 0.0
    assert got == tail_reference(p.get_filaments())


def test_tail_radial_limit():
    p = _relaxed([circle(10)])
    c = vc.TailApproxConfig()
    c.radial_samples = 2147483647
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0  # disabled
    c.enabled = True
    p.set_tail_approx_config(c)
    with pytest.raises(ValueError, match="cannot create std::vector larger than max_size()"):
        p.compute_tail_energy_surrogate_J()
    assert vc.ParticleEvaluator([]).compute_tail_energy_surrogate_J() == 0.0


def test_tail_non_finite_config_does_not_crash():
    p = _relaxed([circle(12)])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples = c.azimuth_samples = 1
    for field, bad in (("exclusion_ds_factor", math.nan), ("exclusion_ds_factor", math.inf),
                       ("exclusion_ds_factor", 1e300), ("r_max_factor", math.nan)):
        setattr(c, field, bad)
        p.set_tail_approx_config(c)
        val = p.compute_tail_energy_surrogate_J()
        assert isinstance(val, float)
        setattr(c, field, getattr(vc.TailApproxConfig(), field))
    # An exclusion wider than the filament leaves nothing to sample.
    c.exclusion_ds_factor = 1e300
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0


@pytest.fixture(scope="module")
def long_tail_particle():
    """A relaxed 2000-point trefoil with 64 shells of 8 samples: about 8 * 10^9 segment
    terms, far longer than any interrupt delay below on any machine."""
    p = vc.ParticleEvaluator([trefoil(2000)])
    p.relax(0)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples = 64
    p.set_tail_approx_config(cfg)
    return p


@pytest.mark.parametrize(
    "call",
    [lambda p: p.compute_tail_energy_J(True), lambda p: p.get_mass_mev_ab_initio(True),
     lambda p: p.compute_tail_energy_surrogate_J()],
    ids=["tail-energy", "mass-with-tail", "surrogate"],
)
def test_tail_surrogate_stops_on_ctrl_c(interrupt_after, long_tail_particle, call):
    assert interrupt_after.stops(lambda: call(long_tail_particle))


def test_tail_surrogate_after_an_interrupt_gives_the_same_bits(interrupt_after):
    p = _relaxed([trefoil(24)])
    small = vc.TailApproxConfig()
    small.enabled = True
    small.radial_samples, small.azimuth_samples = 3, 5
    p.set_tail_approx_config(small)
    before = p.compute_tail_energy_surrogate_J()
    huge = vc.TailApproxConfig()
    huge.enabled = True
    huge.radial_samples = 1_000_000
    p.set_tail_approx_config(huge)
    assert interrupt_after.stops(p.compute_tail_energy_surrogate_J)
    p.set_tail_approx_config(small)
    assert p.compute_tail_energy_surrogate_J() == before
    assert before == tail_reference(p.get_filaments(), radial_samples=3, azimuth_samples=5)


# The tail kernels form 4 terms at once where AVX runs and 2 otherwise; ORV_SIMD_LANES caps
# the width ("1": the scalar path, which takes every sample's velocity from the evaluator's
# own per-point member). The variable is read once per process, hence the child processes.
_LANES_PROBE = r"""
import json, signal, sys, time
import velmora_core as vc
mode, fils, cases = json.loads(sys.stdin.read())
p = vc.ParticleEvaluator(fils)
def configure(cfg):
    c = vc.TailApproxConfig()
    c.enabled = True
    for k, v in cfg.items():
        setattr(c, k, v)
    p.set_tail_approx_config(c)
out = []
for cfg in cases:
    configure(cfg)
    if mode == "bits":
        out.append(p.compute_tail_energy_surrogate_J().hex())
    elif mode == "cpu":
        best = None
        for _ in range(3):
            t0 = time.process_time()
            p.compute_tail_energy_surrogate_J()
            t = time.process_time() - t0
            best = t if best is None else min(best, t)
        out.append(best)
    else:  # CPU seconds from a due Ctrl-C until the call gave up (None: it finished)
        from cpu_timer import CpuTimer
        signal.signal(signal.SIGINT, signal.default_int_handler)
        timer = CpuTimer(signal.SIGINT)
        t0 = time.process_time()
        timer.start(0.2)
        try:
            p.compute_tail_energy_surrogate_J()
            out.append(None)
        except KeyboardInterrupt:
            out.append(time.process_time() - (t0 + 0.2))
        timer.close()
print(json.dumps(out))
"""


def _tail_in_child(lanes, mode, fils, cases):
    env = dict(os.environ)
    env.pop("ORV_SIMD_LANES", None)
    if lanes is not None:
        env["ORV_SIMD_LANES"] = lanes
    # The child finds the tests' own helper modules (the CPU-time timer) as pytest does.
    env["PYTHONPATH"] = os.pathsep.join(
        filter(None, [os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH")]))
    out = subprocess.run([sys.executable, "-B", "-c", _LANES_PROBE], env=env, check=True,
                         input=json.dumps([mode, fils, cases]), capture_output=True, text=True,
                         timeout=600)
    return json.loads(out.stdout)


# A small particle (a filament of two points and one of a single point among them), and one
# with more segments than a block of terms and an exclusion window that wraps around. Relaxed
# to metres, the softening outweighs every squared distance; left at unit size, the squared
# distances decide the bits.
_LANE_CASES = [
    (True, TAIL_PARTICLE, [dict(radial_samples=2, azimuth_samples=3),
                           dict(radial_samples=1, azimuth_samples=9, exclusion_ds_factor=0.4),
                           dict(radial_samples=3, azimuth_samples=2, r_min_factor=1.0)]),
    (True, [trefoil(150), circle(3, 0.5, (0.0, 0.0, 2.5))],
     [dict(radial_samples=1, azimuth_samples=2, exclusion_ds_factor=5.0)]),
    (False, TAIL_PARTICLE, [dict(radial_samples=2, azimuth_samples=3, exclusion_ds_factor=0.4)]),
    (False, [trefoil(150), circle(20, 0.5, (0.0, 0.0, 2.5))],
     [dict(radial_samples=1, azimuth_samples=3, exclusion_ds_factor=5.0)]),
]


@pytest.fixture(scope="module")
def lane_particles():
    return [(_relaxed(fils).get_filaments() if relax else fils, cases)
            for relax, fils, cases in _LANE_CASES]


@pytest.mark.parametrize("lanes", ["1", "2", "4", "8", None])
def test_tail_surrogate_same_bits_on_every_lane_width(lane_particles, lanes):
    for fils, cases in lane_particles:
        got = _tail_in_child(lanes, "bits", fils, cases)
        want = [tail_reference(fils, velocity=_velocity_numpy, **cfg).hex() for cfg in cases]
        assert got == want
        assert all(float.fromhex(h) > 0.0 for h in got)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="instrumented unoptimised code narrows the gap between the paths")
def test_tail_scalar_path_is_the_per_point_velocity():
    # The forced scalar path measures every filament again for each field point and forms
    # one term at a time: clearly slower than the lane kernels (about 4x in a release build),
    # so the cap took effect.
    fils = _relaxed([trefoil(300), circle(40, 0.5, (0.0, 0.0, 2.0))]).get_filaments()
    cases = [dict(radial_samples=4, azimuth_samples=8)]
    (scalar,) = _tail_in_child("1", "cpu", fils, cases)
    (lanes,) = _tail_in_child("2", "cpu", fils, cases)
    assert scalar > 1.5 * lanes


def test_tail_scalar_path_stops_on_ctrl_c():
    fils = _relaxed([trefoil(2000)]).get_filaments()
    (latency,) = _tail_in_child("1", "ctrl-c", fils, [dict(radial_samples=64)])
    assert latency is not None and latency < 0.5


def test_relax_stops_within_an_iteration(interrupt_after):
    # 20000 points in a cube of side 0.1: every pair lies inside the repulsion window, so one
    # iteration tests 4 * 10^8 pairs and the poll between iterations alone would be too late.
    pts = np.random.default_rng(7).uniform(0.0, 0.1, size=(20000, 3)).tolist()
    p = vc.ParticleEvaluator([pts])
    assert interrupt_after.stops(lambda: p.relax(1, 0.01))
    # Stopped inside the first iteration: no point moved and no rescale ran.
    assert p.get_filaments() == [pts]


# ---------------------------------------------------------------------------------------
# Relativistic metrics
# ---------------------------------------------------------------------------------------

GAMMA = 9.683619203e-09


def metrics_reference(X, gamma):
    X = np.asarray(X, dtype=float)
    n = len(X)
    T = np.zeros_like(X)
    if n >= 3:
        d = X[2:] - X[:-2]
        T[1:-1] = d / np.linalg.norm(d, axis=1)[:, None]
        T[0], T[-1] = T[1], T[-2]
    v = np.zeros_like(X)
    for i in range(n):
        R = X[i] - X
        dist = np.sqrt((R * R).sum(axis=1))
        keep = dist > 1e-6
        g = gamma / dist[keep] ** 3
        v[i] = ((np.cross(T[keep], R[keep]) * 0.07957747154594767) * g[:, None]).sum(axis=0)
    w = (gamma / 6.236680122475321e-30) * T
    acc = np.float32(0.0)
    with np.errstate(over="ignore"):  # single precision overflows to inf for large circulations
        for i in range(n):
            acc = np.float32(acc + np.float32(float(v[i] @ w[i])))
        hel = float(acc / np.float32(n))
    q = (v * v).sum(axis=1) / (1093845.63 * 1093845.63)
    tmap = np.where(q < 1.0, np.sqrt(np.maximum(1.0 - q, 0.0)), 0.0010000000000143778)
    return hel, tmap, tmap.mean()


@pytest.mark.parametrize("gamma", [GAMMA, 2.0e6, 8.0e6])
def test_metrics_match_reference(gamma):
    p = vc.ParticleEvaluator([trefoil(64), circle(5)])
    X = p.get_filaments()[0]
    m = p.compute_relativistic_metrics(gamma)
    hel, tmap, core = metrics_reference(X, gamma)
    if math.isinf(hel):
        assert m.helicity == hel
    else:
        assert m.helicity == pytest.approx(hel, rel=1e-5)
    assert len(m.time_dilation_map) == 64
    assert np.allclose(m.time_dilation_map, tmap, rtol=1e-12, atol=1e-15)
    assert m.core_time_dilation == pytest.approx(core, rel=1e-12)
    if gamma > 1.0:
        # Speeds near v_swirl: factors well below 1, the fastest points at the floor.
        assert min(m.time_dilation_map) < 0.9
    if gamma == 8.0e6:
        assert min(m.time_dilation_map) == 0.0010000000000143778


def test_metrics_of_relaxed_particle_see_no_nodes():
    # Nodes within 1e-6 of the field point do not induce: at the scale of r_e every node is.
    p = _relaxed([trefoil(32)])
    m = p.compute_relativistic_metrics()
    assert m.helicity == 0.0
    assert m.time_dilation_map == [1.0] * 32


def test_metrics_only_first_filament_counts():
    base = _relaxed([trefoil(40)]).get_filaments()
    a = vc.ParticleEvaluator(base).compute_relativistic_metrics(1e-8)
    b = vc.ParticleEvaluator(base + [circle(30)]).compute_relativistic_metrics(1e-8)
    assert (a.helicity, a.time_dilation_map, a.core_time_dilation) == (
        b.helicity, b.time_dilation_map, b.core_time_dilation)


def test_metrics_doubling_circulation_quadruples_helicity():
    p = vc.ParticleEvaluator([trefoil(50)])
    h1 = p.compute_relativistic_metrics(1.0).helicity
    h2 = p.compute_relativistic_metrics(circulation=2.0).helicity
    assert h1 != 0.0
    assert h2 == pytest.approx(4.0 * h1, rel=1e-6)


@pytest.mark.parametrize("fils", [[], [[]], [[], circle(8)]], ids=["none", "empty", "empty-first"])
def test_metrics_without_points(fils):
    m = vc.ParticleEvaluator(fils).compute_relativistic_metrics()
    assert (m.helicity, m.time_dilation_map, m.core_time_dilation) == (0.0, [], 1.0)


@pytest.mark.parametrize("n", [1, 2])
def test_metrics_of_one_or_two_points(n):
    m = vc.ParticleEvaluator([[[0.0, 0.0, 0.0], [1e-15, 0.0, 0.0]][:n]]).compute_relativistic_metrics()
    assert (m.helicity, m.time_dilation_map, m.core_time_dilation) == (0.0, [1.0] * n, 1.0)


def test_relativistic_metrics_record():
    r = vc.RelativisticMetrics()
    assert (r.helicity, r.time_dilation_map, r.core_time_dilation) == (0.0, [], 0.0)
    r.time_dilation_map = [0.5, 0.25]
    got = r.time_dilation_map
    got.append(9.0)
    assert r.time_dilation_map == [0.5, 0.25]
    r.helicity, r.core_time_dilation = 2.5, 0.75
    assert (r.helicity, r.core_time_dilation) == (2.5, 0.75)


# ---------------------------------------------------------------------------------------
# Core-density derivation
# ---------------------------------------------------------------------------------------

DERIVATION = (
    "\n"
    + "=" * 66 + "\n"
    + "ORV CANON: DYNAMIC CLOSURE OF CORE DENSITY\n"
    + "=" * 66 + "\n"
    + "The effective mass density of the vortex core (rho_core) is strictly\n"
    + "derived as a dynamic closure relation. The maximum tangential tension\n"
    + "(F_max) perfectly balances the hydrodynamic inertia of the fluid.\n"
    + "\n"
    + "Formula: rho_core = F_max / (pi * r_c^2 * ||v_swirl||^2)\n"
    + "\n"
    + "[*] Core Primitives:\n"
    + "    F_max   = 29.053507 N\n"
    + "    r_c     = 1.40897017e-15 m\n"
    + "    v_swirl = 1.09384563e+06 m/s\n"
    + "\n"
    + "[*] Derived Invariant Densities:\n"
    + "    rho_core = 3.8934358266918687e+18 kg/m^3\n"
    + "    rho_E    = 3.4992456123187799e+35 J/m^3\n"
    + "=" * 66 + "\n"
    + "\n"
)


def _flush_native_stdout():
    ctypes.CDLL(None).fflush(None)


def test_print_canonical_derivation(capfd):
    vc.ParticleEvaluator.print_canonical_derivation()
    vc.ParticleEvaluator([]).print_canonical_derivation()
    _flush_native_stdout()
    out, err = capfd.readouterr()
    assert out == DERIVATION * 2
    assert err == ""
    assert len(DERIVATION.split("\n")) == 21  # 20 lines and the final break
    # The printed densities are consistent: rho_E = rho_core * c^2.
    assert 3.8934358266918687e18 * 299792458.0**2 == pytest.approx(3.49924561231878e35, rel=1e-15)


# ---------------------------------------------------------------------------------------
# Python surface
# ---------------------------------------------------------------------------------------


def test_registration_order():
    names = [n for n in vc._bindings.__dict__ if not n.startswith("__")]
    assert names[:5] == ["TailApproxConfig", "RelativisticMetrics", "ParticleEvaluator", "ZooResult",
                         "ZooEvaluator"]
    methods = [n for n in vc.ParticleEvaluator.__dict__ if not n.startswith("_")]
    assert methods == [
        "relax", "get_dimless_ropelength", "get_physical_length_m", "compute_core_energy_J",
        "compute_tail_energy_J", "get_mass_mev_ab_initio", "get_core_mass_mev_only",
        "set_tail_approx_config", "get_tail_approx_config", "compute_tail_energy_surrogate_J",
        "compute_relativistic_metrics", "print_canonical_derivation", "get_filaments",
    ]


def test_tail_config_defaults_and_copies():
    c = vc.TailApproxConfig()
    assert (c.enabled, c.radial_samples, c.azimuth_samples, c.r_min_factor, c.r_max_factor,
            c.exclusion_ds_factor, c.use_log_shell_weight) == (False, 8, 8, 1.25, 8.0, 3.0, False)
    p = vc.ParticleEvaluator([circle(10)])
    got = p.get_tail_approx_config()
    got.enabled = True
    assert p.get_tail_approx_config().enabled is False
    assert p.compute_tail_energy_surrogate_J() == 0.0
    got.use_log_shell_weight = True
    got.r_max_factor = 5.5
    p.set_tail_approx_config(got)
    back = p.get_tail_approx_config()
    assert (back.enabled, back.use_log_shell_weight, back.r_max_factor) == (True, True, 5.5)
    with pytest.raises(TypeError):
        p.set_tail_approx_config(cfg=got)
    with pytest.raises(TypeError):
        c.radial_samples = 1.5


def test_docstrings():
    assert vc.ParticleEvaluator.print_canonical_derivation.__doc__.strip().endswith(
        "Prints the dynamic fluid derivation of the core density.")
    assert vc.ParticleEvaluator.get_filaments.__doc__.strip().endswith(
        "Export the 3D coordinates of all present vortex rings.")


def test_zero_length_filament():
    fil = [[0.5, -0.25, 2.0]] * 12
    p = vc.ParticleEvaluator([fil])
    assert p.get_physical_length_m() == 0.0
    assert p.get_mass_mev_ab_initio(True) == 0.0
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0
    # Repeated points have no Frenet frame: the metrics are not finite, but one per point.
    m = p.compute_relativistic_metrics()
    assert len(m.time_dilation_map) == 12
    p.relax(4, 0.01)
    assert p.get_filaments() == [fil]
