"""Side-by-side CPU time of the crossing search in two builds (run by hand, not part of CI).

    python -P benchmarks/bench_crossing_search.py OLD_PYTHON NEW_PYTHON [core] [--rounds N]
    python -P benchmarks/bench_crossing_search.py OLD_PYTHON NEW_PYTHON [core] --runs
        [--pairs 7] [--sizes 1000,2000] [--fractions 0.2,0.26] [--call ecn|pd] [--noise 1e-9]
    python -P benchmarks/bench_crossing_search.py OLD_PYTHON NEW_PYTHON [core] --smooth
        [--pairs 7] [--sizes 2000,4000,8000] [--calls pd,ecn]

Each build is an interpreter whose environment has velmora_core installed (for instance the
build before the Ctrl-C polls, 1c2f107, in its own venv, and the current one). Every case runs
in a fresh process pinned to one core, the two builds alternating round by round; a process
reports the best CPU time (time.process_time) of a few calls after a warm-up. The default
table gives the best of each build and the minimum and median of the per-round ratios new/old;
--runs and --smooth give each build's median instead of its best. Every table adds a
distribution-free interval of the median ratio (order statistics, coverage at least 95 %, or
the whole range when there are too few rounds for that).

Curves: the embedded 3_1 knot (smooth), a 12-stick trefoil with every edge cut into n/12
segments (straight runs), and short segments along one line closed by one point off it (one
long collinear run).

--runs times --call (the crossing count unless told otherwise) on the 3_1 curve with one
straight run: the embedded block at n equally spaced parameters, points a = n // 7 to a + L
(L = round(run * n)) replaced by the straight segment from P[a] to P[a + L], so that about
L^2 / 2 nearly parallel pairs share one direction (--noise moves every point by normal noise of
that scale, so that the PD code cannot prove the run flat). --smooth times both calls (or
--calls) on the 3_1 curve; above 100,000 points a process times its one call, without a
warm-up. Both take --pairs rounds per row.
"""

import argparse
import json
import math
import statistics
import subprocess

CHILD = r'''
import sys, time, json
import numpy as np
import velmora_core as vc
kind, fn, n, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
run = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
noise = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
def stick(n):
    t = np.linspace(0, 2 * np.pi, 12, endpoint=False)
    r = 2 + np.cos(3 * t)
    V = np.c_[r * np.cos(2 * t), r * np.sin(2 * t), np.sin(3 * t)]
    s = np.arange(n // 12) / (n // 12)
    return np.vstack([V[e] + np.outer(s, V[(e + 1) % 12] - V[e]) for e in range(12)])
def line(n):
    t = np.cumsum(np.random.default_rng(1).uniform(0.5, 1.5, n))
    P = np.outer(t, [0.48, -0.6, 0.64])
    return np.vstack([P, [[P[-1, 0] * 0.3, P[-1, 1] * 0.1 + 5, -P[-1, 2] * 0.2]]])
def knot(n):
    b = vc.load_embedded_knot_block("3_1")
    return np.asarray(vc.evaluate_fourier_block(b, np.linspace(0, 2 * np.pi, n, endpoint=False)))
def knot_with_run(n):
    P = knot(n)
    a, L = n // 7, round(run * n)
    P[a:a + L + 1] = P[a] + np.outer(np.linspace(0.0, 1.0, L + 1), P[a + L] - P[a])
    if noise:
        P = P + np.random.default_rng(3).normal(scale=noise, size=P.shape)
    return P
P = {"3_1": knot, "stick12": stick, "line": line, "run": knot_with_run}[kind](n)
f = {"ecn": lambda: vc.estimate_crossing_number(P, 24), "pd": lambda: vc.pd_from_curve(P, 40)}[fn]
def call():
    try:
        f()
    except RuntimeError:
        pass
if reps:
    call()  # warm-up; a large curve (reps 0) is timed on its one call
best = float("inf")
for _ in range(max(reps, 1)):
    t0 = time.process_time()
    call()
    best = min(best, time.process_time() - t0)
print(json.dumps(best))
'''

CASES = [("3_1", "pd", 2000, 7, 6), ("3_1", "ecn", 2000, 7, 6), ("3_1", "pd", 8000, 3, 4),
         ("3_1", "ecn", 8000, 3, 4), ("stick12", "pd", 6000, 1, 2), ("stick12", "ecn", 6000, 1, 2),
         ("line", "ecn", 1000, 3, 2)]


def measure(py, core, kind, fn, n, reps, run=0.0, noise=0.0):
    out = subprocess.run(["taskset", "-c", core, py, "-c", CHILD, kind, fn, str(n), str(reps),
                          repr(run), repr(noise)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def side_by_side(old, new, core, rounds, *case):
    """CPU times of both builds over `rounds` rounds, alternating which goes first, and the
    per-round ratios new/old."""
    res = {old: [], new: []}
    for r in range(rounds):
        for py in ((old, new) if r % 2 == 0 else (new, old)):
            res[py].append(measure(py, core, *case))
    return res[old], res[new], [b / a for a, b in zip(res[old], res[new])]


def median_interval(values, coverage=0.95):
    """Order statistics (x_(k), x_(n+1-k)) that cover the median with at least `coverage`;
    the whole range when n is too small for that."""
    x = sorted(values)
    n = len(x)
    k = 1
    while k + 1 <= n // 2:
        # P(x_(k+1) <= median <= x_(n-k)) = 1 - 2 P(Binomial(n, 1/2) <= k)
        tail = sum(math.comb(n, i) for i in range(k + 1)) / 2 ** n
        if 1.0 - 2.0 * tail < coverage:
            break
        k += 1
    return x[k - 1], x[n - k]


def reps_for(n):
    return 5 if n <= 1000 else 3 if n <= 2000 else 2 if n <= 4000 else 1 if n <= 100_000 else 0


def row(t_old, t_new, ratios):
    lo, hi = median_interval(ratios)
    return (f"{statistics.median(t_old) * 1e3:,.2f} ms | {statistics.median(t_new) * 1e3:,.2f} ms"
            f" | {statistics.median(ratios):.3f} | {lo:.3f}–{hi:.3f} |")


def straight_runs(old, new, core, args):
    sizes = [int(v) for v in args.sizes.split(",")]
    fractions = [float(v) for v in args.fractions.split(",")]
    print(f"{args.call}, noise {args.noise:g}: CPU time, {args.pairs} pairs per row (median of "
          "each build; ratio new/old: median and interval)")
    print("| points | run | run pairs | old | new | new/old | interval |")
    print("|---:|---:|---:|---:|---:|---:|---|")
    for n in sizes:
        for run in fractions:
            L = round(run * n)
            times = side_by_side(old, new, core, args.pairs, "run", args.call, n, reps_for(n),
                                 run, args.noise)
            print(f"| {n:,} | {run * 100:g} % | {L * (L - 1) // 2:,} | {row(*times)}", flush=True)


def smooth(old, new, core, args):
    sizes = [int(v) for v in args.sizes.split(",")]
    print(f"3_1 curve: CPU time, {args.pairs} pairs per row (median of each build; ratio "
          "new/old: median and interval)")
    print("| call | points | old | new | new/old | interval |")
    print("|---|---:|---:|---:|---:|---|")
    for n in sizes:
        for fn in args.calls.split(","):
            reps = reps_for(n)
            times = side_by_side(old, new, core, args.pairs, "3_1", fn, n, reps and 2 * reps + 1)
            print(f"| {fn} | {n:,} | {row(*times)}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("core", nargs="?", default="0")
    ap.add_argument("--runs", action="store_true", help="the straight-run table")
    ap.add_argument("--smooth", action="store_true", help="the 3_1 curve at --sizes, both calls")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--rounds", type=int, help="rounds of every case of the default table")
    ap.add_argument("--sizes", default="1000,2000,4000,8000")
    ap.add_argument("--fractions", default="0.2,0.25,0.26,0.3,0.35,0.4")
    ap.add_argument("--noise", type=float, default=0.0, help="normal noise on the run curves")
    ap.add_argument("--call", choices=("ecn", "pd"), default="ecn")
    ap.add_argument("--calls", default="pd,ecn", help="the calls --smooth times")
    args = ap.parse_args()
    old, new, core = args.old, args.new, args.core
    if args.runs:
        straight_runs(old, new, core, args)
        return
    if args.smooth:
        smooth(old, new, core, args)
        return
    print("| call | curve | points | old best | new best | ratio min | ratio median | interval |")
    print("|---|---|---:|---:|---:|---:|---:|---|")
    for kind, fn, n, reps, rounds in CASES:
        t_old, t_new, ratios = side_by_side(old, new, core, args.rounds or rounds, kind, fn, n,
                                            reps)
        lo, hi = median_interval(ratios)
        print(f"| {fn} | {kind} | {n:,} | {min(t_old) * 1e3:.2f} ms | {min(t_new) * 1e3:.2f} ms | "
              f"{min(ratios):.3f} | {statistics.median(ratios):.3f} | {lo:.3f}–{hi:.3f} |",
              flush=True)


if __name__ == "__main__":
    main()
