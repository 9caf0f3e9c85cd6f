"""Helicity of every .fseries file of a directory (tree): collection, order, termination."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import velmora_core as vc

# A tiny grid keeps each file's helicity cheap; the walk is what is under test here.
FAST = dict(grid_size=4, spacing=0.5, interior_margin=1, nsamples=16)
CIRCLE = "% circle\n1 0 0 1 0 0\n"
TREFOIL = "% trefoil\n0 1 1 0 0 0\n0 2 -2 0 0 0\n0 0 0 0 0 -1\n"


def put(path, text=CIRCLE):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def snapshot(root):
    """Bytes of every regular file below root (links not followed)."""
    out = {}
    for dirpath, _dirs, files in os.walk(root):
        for f in files:
            p = os.path.join(dirpath, f)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as fh:
                    out[p] = fh.read()
    return out


def paths(results):
    return [r.path for r in results]


def test_empty_directory(tmp_path):
    assert vc.batch_helicity_from_dir(str(tmp_path), **FAST) == []
    assert vc.batch_helicity_from_dir(str(tmp_path), recurse=True, **FAST) == []


@pytest.mark.parametrize("suffix", ["", "/"])
def test_flat_directory_sorted_with_one_separator(tmp_path, suffix):
    put(tmp_path / "b.fseries", TREFOIL)
    put(tmp_path / "a.fseries")
    put(tmp_path / "c.txt", CIRCLE)
    before = snapshot(tmp_path)
    root = str(tmp_path) + suffix
    res = vc.batch_helicity_from_dir(root, **FAST)
    assert paths(res) == [str(tmp_path) + "/a.fseries", str(tmp_path) + "/b.fseries"]
    for r in res:
        single = vc.compute_helicity_from_fseries(r.path, **FAST)
        assert (r.Hc, r.Hm, r.a_mu, r.L, r.reach_proxy, r.nsamples) == (
            single.Hc, single.Hm, single.a_mu, single.L, single.reach_proxy, 16)
    assert snapshot(tmp_path) == before


def test_relative_root(tmp_path, monkeypatch):
    put(tmp_path / "d" / "k.fseries")
    monkeypatch.chdir(tmp_path)
    assert paths(vc.batch_helicity_from_dir("d", **FAST)) == ["d/k.fseries"]


@pytest.fixture
def tree(tmp_path):
    d = tmp_path / "d"
    put(d / "a.fseries")
    put(d / "z.fseries", TREFOIL)
    put(d / "sub" / "x.fseries")
    put(d / "sub" / "deeper" / "y.fseries", TREFOIL)
    put(d / ".fseries")                       # a bare suffix is still a .fseries file
    put(d / "UP.FSERIES")                     # the suffix is case-sensitive
    put(d / "a.fseries.bak")
    put(d / "notes.txt", "not a knot\n")
    put(d / "dir.fseries" / "inner.fseries")  # a directory is walked, never collected
    (d / "sub" / "loop").symlink_to("..")     # symbolic-link loops back to ancestors
    (d / "sub" / "self").symlink_to(".")
    (d / "sub" / "link.fseries").symlink_to("../a.fseries")
    (d / "dangling.fseries").symlink_to("nowhere.fseries")
    return d


def test_flat_walk_ignores_subdirectories(tree):
    before = snapshot(tree)
    got = paths(vc.batch_helicity_from_dir(str(tree), recurse=False, **FAST))
    assert got == [f"{tree}/.fseries", f"{tree}/a.fseries", f"{tree}/z.fseries"]
    assert snapshot(tree) == before


def test_recursive_walk_terminates_and_sorts_by_path(tree):
    before = snapshot(tree)
    got = paths(vc.batch_helicity_from_dir(str(tree), recurse=True, **FAST))
    assert got == [f"{tree}/.fseries", f"{tree}/a.fseries",
                   f"{tree}/dir.fseries/inner.fseries",
                   f"{tree}/sub/deeper/y.fseries", f"{tree}/sub/link.fseries",
                   f"{tree}/sub/x.fseries", f"{tree}/z.fseries"]
    assert got == sorted(got)
    assert snapshot(tree) == before


@pytest.mark.needs_permission_refusal
def test_unreadable_subdirectory_is_skipped(tree):
    os.chmod(tree / "sub", 0)
    try:
        got = paths(vc.batch_helicity_from_dir(str(tree), recurse=True, **FAST))
    finally:
        os.chmod(tree / "sub", 0o755)
    assert not any("/sub/" in p for p in got) and f"{tree}/a.fseries" in got


_BIND_LOOP = textwrap.dedent(
    """
    import sys
    import velmora_core as vc
    res = vc.batch_helicity_from_dir(sys.argv[1], grid_size=4, spacing=0.5,
                                     interior_margin=1, nsamples=16, recurse=True)
    print("\\n".join(r.path for r in res))
    """
)


def _can_bind_mount():
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return False
    try:
        return subprocess.run(["unshare", "-m", "true"], capture_output=True,
                              timeout=120).returncode == 0
    except OSError:
        return False


@pytest.mark.skipif(not _can_bind_mount(),
                    reason="needs a private mount namespace (unshare -m) for a bind mount")
def test_directory_reached_again_is_not_walked_again(tmp_path):
    # A bind mount of the root inside its own subdirectory shows the root a second time
    # through an ordinary directory entry; it must not be collected twice.
    d = tmp_path / "d"
    put(d / "a.fseries")
    put(d / "sub" / "x.fseries")
    (d / "sub" / "mnt").mkdir()
    script = (f"mount --bind {d} {d}/sub/mnt && "
              f"exec {sys.executable} -B -c '{_BIND_LOOP}' {d}")
    out = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                         capture_output=True, text=True, cwd="/", timeout=600)
    if out.returncode != 0 and "mount" in out.stderr:
        pytest.skip("bind mount refused: " + out.stderr.strip())
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [f"{d}/a.fseries", f"{d}/sub/x.fseries"]


@pytest.mark.parametrize("root", ["", "missing", "file.fseries"])
def test_root_must_be_an_existing_directory(tmp_path, root):
    put(tmp_path / "file.fseries")
    arg = root and str(tmp_path / root)
    with pytest.raises(RuntimeError) as e:
        vc.batch_helicity_from_dir(arg, **FAST)
    assert str(e.value) == "directory does not exist: " + arg


@pytest.mark.parametrize("recurse", [False, True])
def test_unreadable_file_ends_the_batch(tmp_path, recurse):
    put(tmp_path / "a.fseries")
    bad = put(tmp_path / "b.fseries", "% header only\n")
    with pytest.raises(RuntimeError) as e:
        vc.batch_helicity_from_dir(str(tmp_path), recurse=recurse, **FAST)
    assert str(e.value) == "no blocks parsed from: " + str(bad)
    assert bad.read_text() == "% header only\n"


def test_negative_sample_count(tmp_path):
    put(tmp_path / "a.fseries")
    with pytest.raises(ValueError, match="^vector::reserve$"):
        vc.batch_helicity_from_dir(str(tmp_path), grid_size=4, nsamples=-1)


def test_defaults_and_argument_types(tmp_path):
    with pytest.raises(TypeError):
        vc.batch_helicity_from_dir(str(tmp_path), grid_size=4.0)
    assert vc.batch_helicity_from_dir(root_dir=str(tmp_path)) == []


def test_batch_stops_between_files_on_interrupt(tmp_path, interrupt_after):
    import time

    src = put(tmp_path / "one" / "src.fseries", TREFOIL)
    args = dict(grid_size=10, spacing=0.5, interior_margin=1, nsamples=100)
    t0 = time.process_time()
    vc.compute_helicity_from_fseries(str(src), **args)
    one = time.process_time() - t0
    # Enough files for some seconds of CPU time; each is quick, so only a check between
    # files can stop the batch soon after the signal.
    many = tmp_path / "many"
    many.mkdir()
    for k in range(min(20000, int(3.0 / max(one, 1e-4)) + 1)):
        os.symlink(src, many / f"k{k:05d}.fseries")
    with interrupt_after(0.2) as probe:
        vc.batch_helicity_from_dir(str(many), **args)
    assert probe.elapsed is not None and probe.elapsed < 0.5
