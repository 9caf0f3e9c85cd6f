#!/usr/bin/env python3
"""Generate the knot curve data set under resources/knot_fseries/.

Every curve is built from the published knot tables (KnotInfo/LinkInfo braid words and PD
codes, through the database_knotinfo package), relaxed without strand passage, fitted by a
Fourier series (or resampled to a point list), and identified independently: the planar
diagram of three random projections of the shipped curve must give a complement isometric to
the complement of the table's PD code (SnapPy), or, where the complement is not hyperbolic,
the same Alexander polynomial values and linking numbers.

Run `--help` for the families; one family or single entries of it can be regenerated (the
other entries are kept as shipped). What reproduces bit for bit and what only to a tolerance
is stated in tools/README.md. Requirements: tools/requirements-data.txt (never a dependency
of the package).

The work is split over modules beside this one: knotdata_tasks.py (families, tables, one task
per entry), knotdata_worker.py (building, relaxing, tightening and fitting one curve),
knotdata_text.py (the texts of finished entries) and knotdata_assembly.py (files,
VERIFICATION.tsv, the entry cache, recipes).
"""
from __future__ import annotations

import argparse
import json
import multiprocessing as mp
import os
import subprocess
import sys
import time
from pathlib import Path

# One BLAS thread per process: the sums inside matrix products (Fourier evaluation, the
# series shortening) then run in one fixed order, whatever the machine's core count.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

# Everything that imports NumPy comes after that, from beside this file.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tighten_knots as tk  # noqa: E402
from knotdata_assembly import (  # noqa: E402
    cache_name, collect_results, relabel_entry, shipped_entries, summary, tsv_row, update_tsv,
    write_family, write_recipes)
# Imported by callers that load this file as a module (the generator's tests).
from knotdata_assembly import TSV_HEAD as TSV_HEAD  # noqa: E402
from knotdata_tasks import FAMILIES, TIGHT, Tables, all_tasks, knot_task  # noqa: E402
from knotdata_worker import run_task  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "knot_fseries"
CACHE = ROOT / "build" / "knotdata_cache"


def measure(names, jobs):
    """Tighten single table knots with the default settings and print L/D against the
    published values (nothing is written)."""
    T = Tables()
    tasks = [knot_task(T, "ideal", n, n, "braid", "AB", TIGHT, 64) for n in names]
    for t in tasks:
        t["tighten"] = True
    print("knot\tref\tkind\tL/D (M<=64)\tratio\tseconds")
    failed = 0
    with mp.Pool(jobs) as pool:
        for r in pool.imap(run_task, tasks):
            ref, kind = tk.reference_value(r["name"], int(r["name"].split("_")[0]))
            if r.get("ok"):
                q = r["L"] / r["D"]
                print("%s\t%.2f\t%s\t%.4f\t%.4f\t%.0f" % (r["name"], ref or 0, kind, q, q / ref if ref else 0,
                                                        r["seconds"]), flush=True)
            else:
                failed += 1
                print("%s\tNOT IDENTIFIED: %s" % (r["name"], r.get("reason")), flush=True)
    return 1 if failed else 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--family", action="append", choices=FAMILIES + ["all"],
                    help="family to regenerate (repeatable; default all)")
    ap.add_argument("--only", default="", help="comma-separated identifiers within the family; "
                    "the other entries are kept as shipped (or taken from the entry cache with --resume)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit", type=int, default=0, help="first N entries only (for trials; no files written)")
    ap.add_argument("--out", type=Path, default=OUT)
    ap.add_argument("--resume", action="store_true",
                    help="skip entries that already have a cache entry")
    ap.add_argument("--assemble", action="store_true",
                    help="only rewrite the files and VERIFICATION.tsv (entries from the cache, else as shipped)")
    ap.add_argument("--tighten", action="store_true",
                    help="tighten every braid-built curve with tools/tighten (see tools/tighten_knots.py), "
                    "with the recipe of tools/tighten_recipes.tsv where the entry has one; "
                    "relaxed-only variants stay as they are")
    ap.add_argument("--search", action="store_true",
                    help="with --tighten: try the default settings and every candidate recipe, keep the "
                    "shortest identified curve and record its recipe in tools/tighten_recipes.tsv")
    ap.add_argument("--candidates", default="",
                    help="with --search: '|'-separated recipes to try instead of tighten_knots.SEARCH_RECIPES")
    ap.add_argument("--target", type=float, default=1.0,
                    help="with --search: stop at the first candidate below this fraction of the reference")
    ap.add_argument("--relabel", action="store_true",
                    help="fseries only: rewrite the headers of the shipped files not regenerated (L and D "
                    "measured on the stored coefficients, chirality), coefficients untouched")
    ap.add_argument("--measure", default="", help="comma-separated knot names: tighten with the default "
                    "settings and print L/D against the published values, write nothing")
    a = ap.parse_args(argv)
    if a.tighten or a.measure:
        # once, before any worker starts (see tighten_knots.ensure_tool); a build that fails
        # stops the run here instead of failing every entry
        try:
            tk.ensure_tool()
        except subprocess.CalledProcessError as e:
            sys.exit("building the tightening tool failed (%s exited with status %d)"
                     % (e.cmd[1], e.returncode))
    if a.measure:
        return measure([n for n in a.measure.split(",") if n], a.jobs)
    fams = FAMILIES if not a.family or "all" in a.family else a.family
    T = Tables()
    a.out.mkdir(parents=True, exist_ok=True)
    only = {s for s in a.only.split(",") if s}
    recipes = tk.load_recipes() if a.tighten else {}
    failures = []
    for fam in fams:
        t0 = time.time()
        tasks = all_tasks(T, fam)
        if a.limit:
            tasks = tasks[: a.limit]
        for t in tasks:
            if a.tighten:
                t["tighten"] = True
                if (fam, t["key"]) in recipes:
                    t["recipe"] = recipes[(fam, t["key"])]
                if a.search:
                    t["search"] = True
                    t["search_target"] = a.target
                    if a.candidates:
                        t["candidates"] = [c.strip() for c in a.candidates.split("|") if c.strip()]
        todo = [] if a.assemble else [t for t in tasks if not only or t["key"] in only]
        if a.search:
            for key, r in shipped_entries(fam, a.out).items():
                f = r["tsv"].split("\t")
                for t in todo:
                    if t["key"] == key and f[5] and f[6]:
                        t["shipped_ratio"] = float(f[5]) / float(f[6])
            # worst first (against the reference), so that a search cut short did the most good
            todo.sort(key=lambda t: -t.get("shipped_ratio", 0.0) / (tk.reference_value(
                t["name"], t.get("crossings"))[0] or 1.0))
        cache = CACHE / fam
        cache.mkdir(parents=True, exist_ok=True)
        if a.resume:
            todo = [t for t in todo if not (cache / cache_name(t["key"])).exists()]
        done = {}
        with mp.Pool(a.jobs) as pool:
            for k, r in enumerate(pool.imap_unordered(run_task, todo, chunksize=1)):
                done[r["key"]] = r
                (cache / cache_name(r["key"])).write_text(json.dumps(r))
                if r.get("keep_shipped"):
                    print("  kept %s %s as shipped: %s" % (fam, r["key"], r.get("reason")), flush=True)
                elif not r.get("ok"):
                    print("  FAILED %s %s: %s" % (fam, r["key"], r.get("reason")), flush=True)
                if r.get("search"):
                    print("  %s %s: %s" % (fam, r["key"], "; ".join(r["search"])), flush=True)
                if (k + 1) % 50 == 0:
                    print("  %s: %d/%d (%.0f s)" % (fam, k + 1, len(todo), time.time() - t0), flush=True)
        results, count = collect_results(tasks, done, shipped_entries(fam, a.out), cache,
                                         a.resume or a.assemble)
        if a.relabel and fam == "fseries":
            by_key = {t["key"]: t for t in tasks}
            redo = [(by_key[r["key"]], r) for r in results if r.get("shipped") and r["key"] != "1_1"]
            with mp.Pool(a.jobs) as pool:
                fresh = {r["key"]: r for r in pool.map(relabel_entry, redo, chunksize=1)}
            results = [fresh.get(r["key"], r) for r in results]
        failures += [(fam, k, note) for k, note in count["failed"]]
        print("%s: %s; %d of %d entries written, %.0f s" % (
            fam, summary(count), sum(1 for r in results if r.get("ok")), len(results),
            time.time() - t0), flush=True)
        if a.limit:
            for r in results:
                print(tsv_row(r), end="")
            continue
        write_family(fam, results, a.out, T)
        update_tsv(a.out, fam, results)
        if a.search or a.assemble:
            write_recipes(fam, [r for r in results if "recipe" in r])
    if failures:
        print("FAILED: %s" % ", ".join("%s %s (%s)" % f for f in failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
