#!/usr/bin/env python3
"""Tighten knot curves towards ideal shapes with the C++ tool in tools/tighten/.

Used in two ways:
- as the `--tighten` stage of tools/gen_knot_data.py (functions `tighten_comps` and
  `fit_tight`), so that regenerated files carry tightened curves;
- from the command line, to tighten and measure single knots of the tables:
      tools/tighten_knots.py 3_1 4_1 5_2 --jobs 2
  which builds the generator's start curve, tightens it, fits and identifies the series exactly
  as the generator does, and prints L/D against the published ideal ropelength.

Every tightened curve is identified again (same check as the generator); when no Fourier
truncation of the tightened curve identifies, the earlier (untightened) curve is kept and its
description says so. Requirements: tools/requirements-data.txt.
"""
from __future__ import annotations

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import knotgeom as kg  # noqa: E402

TOOL = HERE / "tighten" / "tighten"
REFERENCE = HERE / "ropelength_reference.tsv"

# Fourier truncations tried for a tightened curve, ordered by their L/D
M_TIGHT = (12, 16, 19, 24, 32, 40, 48, 64)


def ensure_tool():
    src = HERE / "tighten" / "tighten.cpp"
    if not TOOL.exists() or TOOL.stat().st_mtime < src.stat().st_mtime:
        subprocess.run(["sh", str(HERE / "tighten" / "build.sh")], check=True,
                       stdout=subprocess.DEVNULL)
    return TOOL


def write_polygons(path, comps):
    with open(path, "w") as f:
        f.write("%d\n" % len(comps))
        for c in comps:
            f.write("%d\n" % len(c))
            for p in np.asarray(c, dtype=float):
                f.write("%.17g %.17g %.17g\n" % (p[0], p[1], p[2]))


def read_polygons(path):
    stats = {}
    nums = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                w = line[1:].split()
                if w and w[0] == "tightened:":
                    it = iter(w[1:])
                    for k, v in zip(it, it):
                        stats[k] = float(v)
                continue
            nums.extend(float(v) for v in line.split())
    k = 0
    nc = int(nums[k]); k += 1
    comps = []
    for _ in range(nc):
        n = int(nums[k]); k += 1
        comps.append(np.array(nums[k:k + 3 * n]).reshape(n, 3)); k += 3 * n
    return comps, stats


def tighten_comps(comps, extra_args=()):
    """Run the C++ tool on closed polygons (units: D = 1). Returns (polygons, stats)."""
    tool = ensure_tool()
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
        write_polygons(fin, comps)
        t0 = time.time()
        r = subprocess.run([str(tool), "--in", fin, "--out", fout, *extra_args],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("tighten failed: %s" % r.stderr.strip())
        out, stats = read_polygons(fout)
        stats["wall"] = time.time() - t0
    return out, stats


# ---------------------------------------------------------------------------
# Published ideal ropelengths
# ---------------------------------------------------------------------------

def load_reference():
    """{name: (L/D, source key)} from tools/ropelength_reference.tsv (knots only)."""
    ref = {}
    for line in REFERENCE.read_text().splitlines():
        if not line or line.startswith("#") or line.startswith("knot\t"):
            continue
        f = line.split("\t")
        ref[f[0]] = (float(f[1]), f[2])
    return ref


TWIST = {"4_1": 4, "5_2": 5, "6_1": 6, "7_2": 7, "8_1": 8, "9_2": 9, "10_1": 10}
TORUS2 = {"3_1": 3, "5_1": 5, "7_1": 7, "9_1": 9}


def reference_value(name, crossings=None):
    """(value, kind) for a knot: a published value, else the published fit of its family,
    else the published upper bound 4.25 + 4.20 c (kind 'bound')."""
    ref = load_reference()
    if name in ref:
        return ref[name][0], "table"
    if name in TORUS2:
        return 5.71 + 3.57 * TORUS2[name], "fit T(2,n)"
    if name in TWIST:
        return 6.76 + 3.59 * TWIST[name], "fit twist"
    if crossings:
        return 4.25 + 4.20 * crossings, "bound"
    return None, ""


# ---------------------------------------------------------------------------
# Generator stage
# ---------------------------------------------------------------------------

def fit_candidates(comps, mcap):
    """Truncations of the Fourier fit of comps, with their L, D, sorted by L/D."""
    full = [kg.fourier_fit(c) for c in comps]
    out = []
    for M in M_TIGHT:
        if M > mcap:
            continue
        ser = [(a0, a[:M], b[:M]) for a0, a, b in full]
        D = kg.thickness_diameter(ser, n=4096)[0]
        L = sum(kg.series_length(a, b) for _, a, b in ser)
        out.append((L / D, M, ser, D))
    out.sort(key=lambda e: (e[0], e[1]))
    return out


def fit_tight(task, tight, stats, desc, rng, verify_series, tries=4):
    """Fourier fit of tightened polygons for the generator.

    Identifies the truncations in order of increasing L/D (at most `tries`) and returns
    (M, series, D, how, names, description) for the first that identifies, or None (the
    generator then keeps the earlier shape and says so).
    """
    for ratio, M, ser, D in fit_candidates(tight, task["mcap"])[:tries]:
        ok, how, names, _ = verify_series(task, ser, D, rng)
        if not ok:
            continue
        ref, kind = reference_value(task["name"], task.get("crossings"))
        note = ""
        if ref:
            word = {"table": "published ideal", "fit T(2,n)": "published T(2,n) fit",
                    "fit twist": "published twist-knot fit", "bound": "published upper bound"}[kind]
            note = " (%s %.2f, ratio %.4f)" % (word, ref, ratio / ref)
        base = desc.split("; partly tightened")[0]
        rest = desc.split("; mirrored")[1:]
        d2 = ("%s; tightened by shrink-on-no-overlaps without strand passage (beads at D/6, %d steps), "
              "L/D = %.4f%s%s" % (base, int(stats.get("steps", 0)), ratio, note,
                                    "".join("; mirrored" + r for r in rest)))
        return M, ser, D, how, names, d2
    return None


# ---------------------------------------------------------------------------
# Command line: tighten and measure single knots
# ---------------------------------------------------------------------------

def _measure(name):
    import gen_knot_data as gen
    T = _measure.T
    task = gen.knot_task(T, "ideal", name, name, "braid", "AB", gen.TIGHT, 64)
    rng = np.random.default_rng(task["seed"])
    t0 = time.time()
    comps, desc = gen.build_start(task)
    steps, spacing = task["relax"]
    comps = kg.relax(comps, steps, D=1.0, spacing=spacing)
    t1 = time.time()
    tight, st = tighten_comps(comps)
    t2 = time.time()
    rows = []
    for mcap in (19, 64):
        cands = fit_candidates(tight, mcap)
        got = None
        for ratio, M, ser, D in cands[:4]:
            ok, how, names, _ = gen.verify_series(task, ser, D, rng)
            if ok:
                got = (ratio, M)
                break
        rows.append(got)
    ref, kind = reference_value(name, task.get("crossings"))
    return dict(name=name, ref=ref, kind=kind, poly=st.get("L/D"), steps=int(st.get("steps", 0)),
                relax_s=t1 - t0, tool_s=st.get("seconds"), fit_s=time.time() - t2,
                m19=rows[0], m64=rows[1])


def _init():
    import gen_knot_data as gen
    _measure.T = gen.Tables()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Tighten table knots and compare with published ropelengths")
    ap.add_argument("names", nargs="+", help="knot names such as 3_1 4_1 10_12")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args(argv)
    ensure_tool()
    import multiprocessing as mp
    print("knot\tref\tkind\tpolygon L/D\tsteps\ttool s\tM<=19: L/D (M)\tratio\tM<=64: L/D (M)\tratio\tfit+verify s")
    with mp.Pool(a.jobs, initializer=_init) as pool:
        for r in pool.imap(_measure, a.names):
            cols = [r["name"], "%.2f" % r["ref"] if r["ref"] else "", r["kind"], "%.4f" % r["poly"],
                    str(r["steps"]), "%.2f" % r["tool_s"]]
            for m in (r["m19"], r["m64"]):
                if m:
                    cols += ["%.4f (%d)" % m, "%.4f" % (m[0] / r["ref"]) if r["ref"] else ""]
                else:
                    cols += ["NOT IDENTIFIED", ""]
            cols.append("%.1f" % r["fit_s"])
            print("\t".join(cols), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
