"""In-place canonicalisation of legacy .fseries files, and its refusal to damage files."""
import os
import stat
import subprocess
import sys
import textwrap

import pytest

import velmora_core as vc

from cpu_timer import CpuTimer

ZERO_ROW = "    0.000000" * 6

ALREADY = "already has 6-column j=0 row"
NO_ROWS = "no numeric rows found"
NO_SECOND = "no second numeric row"
LEGACY = "file appears to be 3-column legacy throughout; not auto-converted"
UPGRADED = "upgraded leading 3-col zeros row to 6-col j=0 row"
NONZERO = "leading 3-col row is not all zeros; not auto-converted"


def write_bytes(path, data):
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


def test_written_zero_row_is_six_fields_of_twelve(tmp_path):
    # The row the upgrade writes, read back from the file rather than from this module's copy.
    p = write_bytes(tmp_path / "knot.z.fseries", "0 0 0\n1 0 0 1 0 0\n")
    assert vc.canonicalize_fseries_file_inplace(str(p)).changed is True
    row = p.read_text().splitlines()[0]
    assert len(row) == 72
    assert [row[i:i + 12] for i in range(0, 72, 12)] == ["    0.000000"] * 6


# (input text, reason, found_numeric_rows, expected text after the call or None = untouched)
CASES = {
    "empty": ("", NO_ROWS, 0, None),
    "only comments and blanks": ("% a\n\n   \t\n% b\n", NO_ROWS, 0, None),
    "canonical six zeros first": (
        "% h\n0 0 0 0 0 0\n1 0 0 1 0 0\n0 0 0\n", ALREADY, 3, None),
    "seven numbers per row": ("1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n", NO_ROWS, 0, None),
    "legacy throughout": ("% legacy\n0 0 0\n1 2 3\n4 5 6\n", LEGACY, 3, None),
    "single zero row": ("% x\n0 0 0\n", NO_SECOND, 1, None),
    "non-zero three then six": ("1.5 -2 3\n1 0 0 1 0 0\n", NONZERO, 2, None),
    "tiny non-zero three then six": ("0 0 1e-300\n1 0 0 1 0 0\n", NONZERO, 2, None),
    "comment, zeros, two rows": (
        "% comment\n0 0 0\n1 0 0 1 0 0\n0.5 0 0 0.5 0 0\n",
        UPGRADED, 3,
        "% comment\n" + ZERO_ROW + "\n1 0 0 1 0 0\n0.5 0 0 0.5 0 0\n"),
    "signed and exponent zeros": (
        "-0.0 +0. 0e5\n1 2 3 4 5 6\n", UPGRADED, 2, ZERO_ROW + "\n1 2 3 4 5 6\n"),
    "indented comment, remark after zeros, no final newline": (
        "   % indented\n\t% tabbed\n0 0 0 % remark\n1 0 0 1 0 0",
        UPGRADED, 2,
        "   % indented\n\t% tabbed\n" + ZERO_ROW + "\n1 0 0 1 0 0\n"),
    "crlf line ends kept except on replaced row": (
        "% c\r\n0 0 0\r\n1 0 0 1 0 0\r\n", UPGRADED, 2,
        "% c\r\n" + ZERO_ROW + "\n1 0 0 1 0 0\r\n"),
    "other counts and words are neither rows nor errors": (
        "abc 0 0 0\n0, 0, 0\n0 0 0\n1 2\n1 2 3 4 5\n1 0 0 1 0 0 trailing words\n",
        UPGRADED, 2,
        "abc 0 0 0\n0, 0, 0\n" + ZERO_ROW + "\n1 2\n1 2 3 4 5\n1 0 0 1 0 0 trailing words\n"),
    "later rows do not matter": (
        "0 0 0\n1 1 1 1 1 1\n2 2 2\n", UPGRADED, 3, ZERO_ROW + "\n1 1 1 1 1 1\n2 2 2\n"),
    "form feed before percent is not a comment": (
        "\f% x\n0 0 0\n", NO_SECOND, 1, None),
    # Numbers are read as a text stream extracts doubles:
    "underflow reads as zero": (
        "0 0 1e-400\n1 0 0 1 0 0\n", UPGRADED, 2, ZERO_ROW + "\n1 0 0 1 0 0\n"),
    "overflow ends the numbers": (
        "1e999 0 0\n0 0 0\n1 0 0 1 0 0\n", UPGRADED, 2,
        "1e999 0 0\n" + ZERO_ROW + "\n1 0 0 1 0 0\n"),
    "hex prefix stops after its zero": (
        "0 0 0x5\n1 2 3 4 5 6\n", UPGRADED, 2, ZERO_ROW + "\n1 2 3 4 5 6\n"),
    "exponent without digits is no number": ("0 0 0e\n1 2 3 4 5 6\n", ALREADY, 1, None),
    "subnormal is not zero": ("0 0 4.9e-324\n1 0 0 1 0 0\n", NONZERO, 2, None),
}


@pytest.mark.parametrize("text,reason,found,after", CASES.values(), ids=list(CASES))
def test_canonicalize_decisions(tmp_path, text, reason, found, after):
    p = write_bytes(tmp_path / "knot.x.fseries", text)
    before = p.read_bytes()
    r = vc.canonicalize_fseries_file_inplace(str(p))
    assert isinstance(r, vc.CanonicalizeResult)
    assert r.path == str(p)
    assert r.reason == reason
    assert r.found_numeric_rows == found
    if after is None:
        assert r.changed is False
        assert p.read_bytes() == before
    else:
        assert r.changed is True
        assert p.read_bytes() == after.encode()
        # The upgraded file is canonical: a second run leaves it alone.
        again = vc.canonicalize_fseries_file_inplace(str(p))
        assert (again.changed, again.reason) == (False, ALREADY)
        assert p.read_bytes() == after.encode()
    # No temporary file is left behind, whatever happened.
    assert os.listdir(tmp_path) == ["knot.x.fseries"]


def test_upgrade_keeps_permission_bits_and_follows_symlink(tmp_path):
    real = write_bytes(tmp_path / "real.fseries", "0 0 0\n1 0 0 1 0 0\n")
    os.chmod(real, 0o640)
    link = tmp_path / "link.fseries"
    link.symlink_to(real.name)
    r = vc.canonicalize_fseries_file_inplace(str(link))
    assert r.changed and r.path == str(link)
    assert link.is_symlink() and os.readlink(link) == real.name
    assert real.read_bytes() == (ZERO_ROW + "\n1 0 0 1 0 0\n").encode()
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.fseries", "real.fseries"]


def test_relative_path_in_working_directory(tmp_path, monkeypatch):
    write_bytes(tmp_path / "rel.fseries", "0 0 0\n1 0 0 1 0 0\n")
    monkeypatch.chdir(tmp_path)
    r = vc.canonicalize_fseries_file_inplace("rel.fseries")
    assert r.changed and r.path == "rel.fseries"
    assert (tmp_path / "rel.fseries").read_bytes().startswith(ZERO_ROW.encode() + b"\n")


def test_missing_file(tmp_path):
    p = str(tmp_path / "absent.fseries")
    with pytest.raises(RuntimeError) as e:
        vc.canonicalize_fseries_file_inplace(p)
    assert str(e.value) == "cannot open file: " + p
    assert not os.path.exists(p)


def test_directory_is_not_read_as_an_empty_file(tmp_path):
    d = tmp_path / "dir.fseries"
    d.mkdir()
    with pytest.raises(RuntimeError) as e:
        vc.canonicalize_fseries_file_inplace(str(d))
    assert str(e.value) == "cannot open file: " + str(d)


@pytest.mark.needs_permission_refusal
def test_unreadable_file(tmp_path):
    p = write_bytes(tmp_path / "secret.fseries", "0 0 0\n1 0 0 1 0 0\n")
    os.chmod(p, 0)
    try:
        with pytest.raises(RuntimeError, match="^cannot open file: "):
            vc.canonicalize_fseries_file_inplace(str(p))
    finally:
        os.chmod(p, 0o600)
    assert p.read_bytes() == b"0 0 0\n1 0 0 1 0 0\n"


@pytest.mark.needs_permission_refusal
def test_read_only_file_is_refused(tmp_path):
    text = b"% legacy\n0 0 0\n1 0 0 1 0 0\n"
    p = write_bytes(tmp_path / "ro.fseries", text)
    os.chmod(p, 0o444)
    with pytest.raises(RuntimeError) as e:
        vc.canonicalize_fseries_file_inplace(str(p))
    assert str(e.value) == "cannot write file: " + str(p)
    assert p.read_bytes() == text
    assert os.listdir(tmp_path) == ["ro.fseries"]


@pytest.mark.needs_permission_refusal
def test_directory_that_cannot_take_a_temporary_file(tmp_path):
    text = b"0 0 0\n1 0 0 1 0 0\n"
    d = tmp_path / "locked"
    d.mkdir()
    p = write_bytes(d / "k.fseries", text)
    os.chmod(d, 0o555)
    try:
        with pytest.raises(RuntimeError) as e:
            vc.canonicalize_fseries_file_inplace(str(p))
    finally:
        os.chmod(d, 0o755)
    assert str(e.value) == "cannot write file: " + str(p)
    assert p.read_bytes() == text
    assert os.listdir(d) == ["k.fseries"]


_FAILING_WRITE = textwrap.dedent(
    """
    import resource, signal, sys
    import velmora_core as vc
    # Writes past the size limit fail with EFBIG instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), hard))
    try:
        r = vc.canonicalize_fseries_file_inplace(sys.argv[1])
    except RuntimeError as exc:
        print("RuntimeError:" + str(exc))
    else:
        print("returned:", r.changed, r.reason)
    """
)


@pytest.mark.parametrize("limit", [0, 40, 100])
def test_failed_write_leaves_the_original_whole(tmp_path, limit):
    # A file-size limit makes the write of the new text fail part-way (as a full disk
    # would); this works for every user, root included.
    text = ("% legacy header\n0 0 0\n" + "1 0 0 1 0 0\n" * 20).encode()
    assert len(text) > limit
    p = write_bytes(tmp_path / "big.fseries", text)
    out = subprocess.run(
        [sys.executable, "-B", "-c", _FAILING_WRITE, str(p), str(limit)],
        capture_output=True, text=True, cwd="/", timeout=600,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "RuntimeError:cannot write file: " + str(p)
    assert p.read_bytes() == text
    assert os.listdir(tmp_path) == ["big.fseries"]


def test_wrong_argument_type():
    with pytest.raises(TypeError):
        vc.canonicalize_fseries_file_inplace(42)


# --- a process killed while rewriting -------------------------------------------------------

_REWRITE_LOOP = textwrap.dedent(
    """
    import os, sys
    import velmora_core as vc
    work, stage = sys.argv[1], sys.argv[2]
    target = os.path.join(work, "big.fseries")
    legacy, fresh = os.path.join(stage, "legacy.fseries"), os.path.join(stage, "fresh")
    while True:
        # Put the legacy text back in one step: a hard link of the staged copy renamed over
        # the target (the rewrite replaces the target's inode, never the staged one).
        if os.path.lexists(fresh):
            os.unlink(fresh)
        os.link(legacy, fresh)
        os.replace(fresh, target)
        print("go", flush=True)
        r = vc.canonicalize_fseries_file_inplace(target)
        assert r.changed, r.reason
    """
)


@pytest.mark.parametrize("kills", [pytest.param(8, id="8-kills"),
                                   pytest.param(20, id="20-kills", marks=pytest.mark.slow)])
def test_killed_rewrite_leaves_no_stray_copy(tmp_path, kills):
    import random
    import time

    # Few long lines: reading and deciding are quick, writing and syncing the 8 MB take most
    # of each rewrite, so most kills land while the new text is being written.
    legacy = ("% legacy header\n0 0 0\n1 0 0 1 0 0\n" + "".join(
        f"% {k:04d} " + "x" * 99_992 + "\n" for k in range(80))).encode()
    upgraded = legacy.replace(b"\n0 0 0\n", b"\n" + ZERO_ROW.encode() + b"\n", 1)
    work, stage = tmp_path / "work", tmp_path / "stage"
    work.mkdir()
    stage.mkdir()
    (stage / "legacy.fseries").write_bytes(legacy)
    os.chmod(stage / "legacy.fseries", 0o640)
    target = work / "big.fseries"
    # A normal call leaves nothing behind and keeps the permission bits; its duration sets
    # the range of the kill moments. Wall-clock time on purpose: a rewrite waits on the disk
    # as much as it computes, and the duration only spreads the kills, no check depends on it.
    os.link(stage / "legacy.fseries", target)
    t0 = time.perf_counter()
    r = vc.canonicalize_fseries_file_inplace(str(target))
    duration = time.perf_counter() - t0
    assert r.changed and target.read_bytes() == upgraded
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert os.listdir(work) == ["big.fseries"]

    rng = random.Random(20261214)
    for _ in range(kills):
        child = subprocess.Popen([sys.executable, "-B", "-c", _REWRITE_LOOP, str(work), str(stage)],
                                 stdout=subprocess.PIPE, cwd="/")
        try:
            # Some rewrites in, kill at a random moment of one: during the read, the write,
            # the sync or the rename.
            for _ in range(rng.randint(1, 3)):
                assert child.stdout.readline() == b"go\n"
            time.sleep(rng.uniform(0.0, 1.2 * duration))
        finally:
            child.kill()
            child.wait(timeout=60)
            child.stdout.close()
        assert child.returncode == -9
        assert os.listdir(work) == ["big.fseries"]
        assert target.read_bytes() in (legacy, upgraded)
        assert os.listdir(stage) in (["legacy.fseries"], ["legacy.fseries", "fresh"],
                                     ["fresh", "legacy.fseries"])
    assert (stage / "legacy.fseries").read_bytes() == legacy


# --- Ctrl-C while rewriting -----------------------------------------------------------------


def test_interrupted_canonicalisation_leaves_the_original_and_no_temporary(tmp_path):
    import signal
    import time

    legacy = ("% legacy header\n0 0 0\n" + "1 0 0 1 0 0\n" * 1_500_000).encode()
    upgraded = legacy.replace(b"\n0 0 0\n", b"\n" + ZERO_ROW.encode() + b"\n", 1)
    p = tmp_path / "big.fseries"
    p.write_bytes(legacy)
    t0 = time.process_time()
    assert vc.canonicalize_fseries_file_inplace(str(p)).changed
    duration = time.process_time() - t0
    assert p.read_bytes() == upgraded

    # Interrupts spread over the CPU time of a whole call: while reading, deciding, building
    # the new text and writing it. Whatever the moment, the file is the old text or the new
    # one, and no temporary file stays behind.
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = CpuTimer(signal.SIGINT)
    interrupted = 0
    try:
        for fraction in (0.05, 0.2, 0.4, 0.6, 0.8, 0.95):
            p.write_bytes(legacy)
            timer.start(fraction * duration)
            try:
                vc.canonicalize_fseries_file_inplace(str(p))
                timer.stop()
                time.sleep(0)  # a Ctrl-C that came as the call returned is raised here
            except KeyboardInterrupt:
                interrupted += 1
            finally:
                timer.stop()
            assert p.read_bytes() in (legacy, upgraded)
            assert os.listdir(tmp_path) == ["big.fseries"]
    finally:
        timer.close()
        signal.signal(signal.SIGINT, old)
    assert interrupted >= 1
    p.write_bytes(legacy)
    assert vc.canonicalize_fseries_file_inplace(str(p)).changed
    assert p.read_bytes() == upgraded
