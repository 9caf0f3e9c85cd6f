"""The build's resource generator refuses inputs that would silently build a library without
its data, and its option to leave the evaluator's database out touches nothing else."""
import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[1] / "tools" / "embed_resources.py"
RESOURCES = TOOL.parents[1] / "resources" / "knot_fseries"

pytestmark = pytest.mark.skipif(not TOOL.is_file(), reason="run from a source checkout")


def run(*args):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)],
                          capture_output=True, text=True)


def write_fixture(root, with_knot=True, with_ideal=True):
    root.mkdir()
    if with_knot:
        (root / "knot.3_1.fseries").write_text("% trefoil\n 1 0 0 1 0 0\n")
    if with_ideal:
        (root / "ideal.txt").write_text("<AB Id=\"3:1:1\"/>\n")
        (root / "ideal_database.txt").write_text("<AB Id=\"3:1:1\"/>\n")
    return root


@pytest.mark.parametrize("layout, message", [
    ("missing", "is not a directory"),
    ("empty", "holds no knot.<id>.fseries files"),
    ("no_ideal", "holds no ideal-database texts"),
])
def test_refuses_resources_without_data(tmp_path, layout, message):
    if layout == "missing":
        res = tmp_path / "nowhere"
    elif layout == "empty":
        res = write_fixture(tmp_path / "res", with_knot=False, with_ideal=False)
    else:
        res = write_fixture(tmp_path / "res", with_ideal=False)
    out = tmp_path / "out"
    r = run("--resources", res, "--out", out, "--packs", 3)
    assert r.returncode != 0
    assert message in r.stderr
    assert not out.exists() or not any(out.iterdir())


@pytest.mark.parametrize("flag, embedded", [((), True), (("--without-ideal-database",), False)])
def test_ideal_database_can_be_left_out(tmp_path, flag, embedded):
    res = write_fixture(tmp_path / "res")
    out = tmp_path / "out"
    r = run("--resources", res, "--out", out, "--packs", 2, *flag)
    assert r.returncode == 0, r.stderr
    generated = "".join(p.read_text() for p in sorted(out.glob("knot_embed_ideal_pack_*.cpp")))
    assert ('"ideal_database.txt"' in generated) == embedded
    assert '"ideal.txt"' in generated
    assert '"3_1"' in (out / "knot_embed_fseries.cpp").read_text()
