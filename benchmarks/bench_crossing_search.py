"""Side-by-side CPU time of the crossing search in two builds (run by hand, not part of CI).

    python -P benchmarks/bench_crossing_search.py OLD_PYTHON NEW_PYTHON [core]

Each build is an interpreter whose environment has velmora_core installed (for instance the
build before the Ctrl-C polls, 1c2f107, in its own venv, and the current one). Every case runs
in a fresh process pinned to one core, the two builds alternating round by round; a process
reports the best CPU time (time.process_time) of a few calls after a warm-up. Prints the best
of each build and the minimum and median of the per-round ratios new/old.

Curves: the embedded 3_1 knot (smooth), a 12-stick trefoil with every edge cut into n/12
segments (straight runs), and short segments along one line closed by one point off it (one
long collinear run).
"""

import json
import statistics
import subprocess
import sys

CHILD = r'''
import sys, time, json
import numpy as np
import velmora_core as vc
kind, fn, n, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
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
P = {"3_1": knot, "stick12": stick, "line": line}[kind](n)
f = {"ecn": lambda: vc.estimate_crossing_number(P, 24), "pd": lambda: vc.pd_from_curve(P, 40)}[fn]
def call():
    try:
        f()
    except RuntimeError:
        pass
call()
best = float("inf")
for _ in range(reps):
    t0 = time.process_time()
    call()
    best = min(best, time.process_time() - t0)
print(json.dumps(best))
'''

CASES = [("3_1", "pd", 2000, 7, 6), ("3_1", "ecn", 2000, 7, 6), ("3_1", "pd", 8000, 3, 4),
         ("3_1", "ecn", 8000, 3, 4), ("stick12", "pd", 6000, 1, 2), ("stick12", "ecn", 6000, 1, 2),
         ("line", "ecn", 1000, 3, 2)]


def main():
    old, new = sys.argv[1], sys.argv[2]
    core = sys.argv[3] if len(sys.argv) > 3 else "0"
    print("| call | curve | points | old best | new best | ratio min | ratio median |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for kind, fn, n, reps, rounds in CASES:
        res = {old: [], new: []}
        for r in range(rounds):
            for py in ((old, new) if r % 2 == 0 else (new, old)):
                out = subprocess.run(["taskset", "-c", core, py, "-c", CHILD, kind, fn, str(n),
                                      str(reps)], capture_output=True, text=True, check=True)
                res[py].append(json.loads(out.stdout))
        ratios = [b / a for a, b in zip(res[old], res[new])]
        print(f"| {fn} | {kind} | {n:,} | {min(res[old]) * 1e3:.2f} ms | "
              f"{min(res[new]) * 1e3:.2f} ms | {min(ratios):.3f} | "
              f"{statistics.median(ratios):.3f} |", flush=True)


if __name__ == "__main__":
    main()
