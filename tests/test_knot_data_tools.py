"""The knot data generator's bookkeeping: the tightening tool is built safely by workers that
start together, and a failed entry neither passes for a success nor touches what is shipped.

Runs with NumPy alone (the data-tool requirements are not needed): the tool is replaced by a
shell script whose build is deliberately slow and non-atomic, and the generator's per-entry
work by stubs.
"""
from __future__ import annotations

import importlib
import multiprocessing
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parents[1] / "tools"

pytestmark = [
    pytest.mark.skipif(not (TOOLS / "gen_knot_data.py").is_file(), reason="run from a source checkout"),
    pytest.mark.skipif(sys.platform != "linux", reason="the generator runs on Linux (fork, flock)"),
]


@pytest.fixture(scope="module")
def gen():
    """tools/gen_knot_data.py as a module, without leaving its process settings behind (it
    pins the BLAS thread count in os.environ and puts tools/ on sys.path)."""
    saved_env = {k: os.environ.get(k) for k in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS",
                                                "MKL_NUM_THREADS")}
    saved_path = list(sys.path)
    sys.path.insert(0, str(TOOLS))
    try:
        mod = importlib.import_module("gen_knot_data")
    finally:
        sys.path[:] = saved_path
        for k, v in saved_env.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    return mod


# ---------------------------------------------------------------------------
# Building the tool while other workers run it
# ---------------------------------------------------------------------------

# Writes the "tool" the way a compiler writes a binary: created executable, filled over a
# while. Run before it is complete, it prints nothing (or exec fails with "Text file busy").
# The marker tells late callers that the build is half-way.
STUB_BUILD = """#!/bin/sh
set -e
out=${1:?}
here=$(dirname "$0")
echo build >> "$here/builds.log"
printf '#!/bin/sh\\n' > "$out"
chmod +x "$out"
touch "$here/half-written"
sleep 0.3
printf 'echo complete\\n' >> "$out"
"""

WORKERS = 4          # processes, like the generator's pool
THREADS = 3          # threads in each, like the parallel settings of one entry


def _worker(tk, barrier, errors):
    """One generator worker: its threads call ensure_tool at the same moment, and as many
    again once the build is half-way, and run the tool."""
    inner = threading.Barrier(THREADS)
    half = tk.TOOL_BUILD.parent / "half-written"
    got = []

    def run(late):
        if late:
            for _ in range(6000):
                if half.exists():
                    break
                time.sleep(0.01)
        else:
            inner.wait()
        try:
            out = subprocess.run([str(tk.ensure_tool())], capture_output=True, text=True)
            got.append(out.stdout.strip() or "no output (rc %d)" % out.returncode)
        except Exception as e:
            got.append("%s: %s" % (type(e).__name__, e))

    barrier.wait()
    ts = [threading.Thread(target=run, args=(late,)) for late in (False, True) for _ in range(THREADS)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    errors.put([g for g in got if g != "complete"])


@pytest.mark.parametrize("before", ["missing", "stale"])
def test_workers_starting_together_build_the_tool_once(gen, tmp_path, monkeypatch, before):
    tk = gen.tk
    d = tmp_path / "tighten"
    d.mkdir()
    (d / "build.sh").write_text(STUB_BUILD)
    tool, src = d / "tighten", d / "tighten.cpp"
    src.write_text("// source\n")
    if before == "stale":
        tool.write_text("#!/bin/sh\necho old\n")
        tool.chmod(0o755)
        st = src.stat()
        os.utime(tool, ns=(st.st_atime_ns, st.st_mtime_ns - 10**9))
    monkeypatch.setattr(tk, "TOOL", tool)
    monkeypatch.setattr(tk, "TOOL_SRC", src)
    monkeypatch.setattr(tk, "TOOL_BUILD", d / "build.sh")

    ctx = multiprocessing.get_context("fork")   # as the generator's pool starts its workers
    barrier, errors = ctx.Barrier(WORKERS), ctx.Queue()
    procs = [ctx.Process(target=_worker, args=(tk, barrier, errors)) for _ in range(WORKERS)]
    for p in procs:
        p.start()
    bad = [e for _ in procs for e in errors.get(timeout=120)]
    for p in procs:
        p.join()
    assert bad == []
    assert (d / "builds.log").read_text() == "build\n"
    # nothing half-built is left beside the tool
    assert sorted(p.name for p in d.iterdir()) == ["build.sh", "builds.log", "half-written", "tighten",
                                                   "tighten.cpp", "tighten.lock"]


def test_a_failed_build_raises_and_leaves_no_tool(gen, tmp_path, monkeypatch):
    tk = gen.tk
    d = tmp_path / "tighten"
    d.mkdir()
    (d / "build.sh").write_text("#!/bin/sh\nprintf 'partial' > \"$1\"\nexit 1\n")
    (d / "tighten.cpp").write_text("// source\n")
    monkeypatch.setattr(tk, "TOOL", d / "tighten")
    monkeypatch.setattr(tk, "TOOL_SRC", d / "tighten.cpp")
    monkeypatch.setattr(tk, "TOOL_BUILD", d / "build.sh")
    with pytest.raises(subprocess.CalledProcessError):
        tk.ensure_tool()
    assert not (d / "tighten").exists()
    assert [p.name for p in d.iterdir() if p.name.startswith("tighten.tmp")] == []


# ---------------------------------------------------------------------------
# What a run reports and writes when an entry fails
# ---------------------------------------------------------------------------

def fseries_text(key, row):
    return "%% Knot %s (identifier %s)\n%% Columns: a_x b_x a_y b_y a_z b_z\n%s\n" % (key, key, row)


SHIPPED = {
    "3_1": (fseries_text("3_1", " 1.000000e+00  0.0  0.0  1.000000e+00  0.0  0.0"),
            "knot.3_1.fseries\t3_1\t3_1\tshipped curve\t1\t6.283185\t1.000000\tshipped check\tverified\n"),
    "4_1": (fseries_text("4_1", " 2.000000e+00  0.0  0.0  2.000000e+00  0.0  0.0"),
            "knot.4_1.fseries\t4_1\t4_1\tshipped curve\t1\t12.566371\t2.000000\tshipped check\tverified\n"),
}
NEW_TEXT = fseries_text("3_1", " 3.000000e+00  0.0  0.0  3.000000e+00  0.0  0.0")


def stub_run_task(task):
    """The per-entry work of the generator, with the outcome the test asks for."""
    res = {"family": task["family"], "key": task["key"], "name": task["name"], "ok": False}
    outcome = task["outcome"]
    if outcome == "ok":
        res.update(ok=True, text=NEW_TEXT, M=1, L=18.849556, D=3.0, how="new check", desc="new curve")
    elif outcome == "kept":
        res.update(keep_shipped=True, reason="no candidate recipe beat the shipped curve")
    else:
        res["reason"] = "OSError: [Errno 26] Text file busy: tools/tighten/tighten"
    return res


@pytest.fixture
def run_gen(gen, tmp_path, monkeypatch):
    """main() of the generator on a two-entry family, 3_1 regenerated with a given outcome."""
    out = tmp_path / "out"
    out.mkdir()
    monkeypatch.setattr(gen, "CACHE", tmp_path / "cache")
    monkeypatch.setattr(gen, "Tables", lambda: None)
    monkeypatch.setattr(gen, "run_task", stub_run_task)

    def run(outcome, shipped=("3_1", "4_1"), only="3_1"):
        for key in shipped:
            (out / ("knot.%s.fseries" % key)).write_text(SHIPPED[key][0])
        tsv = gen.TSV_HEAD + "".join(SHIPPED[k][1] for k in shipped)
        (out / "VERIFICATION.tsv").write_text(tsv)
        tasks = [{"family": "fseries", "key": k, "name": k, "outcome": outcome if k == "3_1" else "ok"}
                 for k in ("3_1", "4_1")]
        monkeypatch.setattr(gen, "all_tasks", lambda T, fam: tasks)
        args = ["--family", "fseries", "--out", str(out), "--jobs", "2"]
        if only:
            args += ["--only", only]
        return gen.main(args), tsv, out
    return run


@pytest.mark.parametrize("outcome, only, rc, summary", [
    ("failed", "3_1", 1, "0 regenerated, 0 from the cache, 1 as shipped, 1 FAILED (3_1: shipped entry kept)"),
    ("kept", "3_1", 0, "0 regenerated, 0 from the cache, 2 as shipped;"),
    # a whole family regenerated: 4_1 succeeds, 3_1 keeps its shipped file and row
    ("failed", "", 1, "1 regenerated, 0 from the cache, 0 as shipped, 1 FAILED (3_1: shipped entry kept)"),
    ("kept", "", 0, "1 regenerated, 0 from the cache, 1 as shipped;"),
])
def test_an_entry_not_regenerated_keeps_its_shipped_file_and_row(run_gen, capsys, outcome, only, rc,
                                                                 summary):
    got, tsv, out = run_gen(outcome, only=only)
    text = capsys.readouterr()
    assert got == rc
    assert summary in text.out
    assert ("FAILED: fseries 3_1" in text.err) == (rc == 1)
    assert (out / "knot.3_1.fseries").read_text() == SHIPPED["3_1"][0]
    rows = (out / "VERIFICATION.tsv").read_text()
    assert SHIPPED["3_1"][1] in rows
    if not only:
        # 4_1 was regenerated by the stub and written as such
        assert rows != tsv and "knot.4_1.fseries\t4_1\t4_1\tnew curve\t" in rows
    else:
        assert rows == tsv


def test_a_regenerated_entry_replaces_file_and_row(run_gen, capsys):
    got, tsv, out = run_gen("ok")
    assert got == 0
    assert "1 regenerated, 0 from the cache, 1 as shipped;" in capsys.readouterr().out
    assert (out / "knot.3_1.fseries").read_text() == NEW_TEXT
    rows = (out / "VERIFICATION.tsv").read_text()
    assert SHIPPED["3_1"][1] not in rows and SHIPPED["4_1"][1] in rows
    assert "knot.3_1.fseries\t3_1\t3_1\tnew curve\t1\t18.849556\t3.000000\tnew check\tverified\n" in rows


def test_a_failure_with_nothing_shipped_says_why_and_fails_the_run(run_gen, capsys):
    got, tsv, out = run_gen("failed", shipped=("4_1",))
    assert got == 1
    assert "1 FAILED (3_1: not shipped)" in capsys.readouterr().out
    assert not (out / "knot.3_1.fseries").exists()
    rows = (out / "VERIFICATION.tsv").read_text()
    assert "knot.3_1.fseries\t3_1\t3_1\t\t\t\t\t\tNOT SHIPPED: OSError: [Errno 26] Text file busy" in rows
    assert SHIPPED["4_1"][1] in rows


# ---------------------------------------------------------------------------
# Relabelling a shipped entry's verification text
# ---------------------------------------------------------------------------

IDENT = " [SnapPy identify: K5a1]"


@pytest.mark.parametrize("old_note", [
    "",
    "; chirality as the table PD code (tau 3)",
    "; mirror image of the table PD code (tau -3 against 3)",
    "; chirality not decided (tau = 0)",
])
@pytest.mark.parametrize("ident", [IDENT, ""])
def test_relabel_puts_the_new_chirality_note_where_the_old_one_stood(gen, old_note, ident):
    assembly = sys.modules["knotdata_assembly"]
    base = "closed braid of the word [1,-2,1] (3 strands); relaxed only"
    new_note = "; mirror image of the table PD code (tau 2 against -2)"
    assert assembly.with_chirality_note(base + old_note + ident, new_note) == base + new_note + ident
