"""Side-by-side CPU time of the Python-list conversions in two builds (run by hand, not in CI).

    python -P benchmarks/bench_conversions.py OLD_PYTHON NEW_PYTHON [core [case ...]]

Each build is an interpreter whose environment has velmora_core installed (for instance the
build before the Ctrl-C polls, 1c2f107, in its own venv, and the current one). Every case runs
in a fresh process pinned to one core, the two builds alternating round by round; a process
reports the best CPU time (time.process_time) of seven calls after a warm-up. Prints the best
of each build and the minimum and median of the per-round ratios new/old.

The calls do almost nothing but convert: a list of 10^6 points in (kinetic energy: one sum),
10^6 points in and 10^6 floats out (speed magnitudes), the time-dilation map (points in,
floats out, a square root each), 10^6 floats in and out (pressure field), and two fields read
(FourierBlock.a_x, fourier_knot.points), which are copied before the list is built.
Two more read a float64 array in place: 10^5 calls on an array of 4 points, and one call on
an array of 10^6 points (polyline length: one pass).
"""

import json
import statistics
import subprocess
import sys

CHILD = r'''
import sys, time, json
import numpy as np
import velmora_core as vc
rng = np.random.default_rng(0)
V = rng.normal(size=(1_000_000, 3)).tolist()
F = rng.normal(size=1_000_000).tolist()
b = vc.FourierBlock()
b.a_x = F
k = vc.fourier_knot()
k.points = V
P = rng.normal(size=(1_000_000, 3))
P4 = P[:4].copy()
def tiny_arrays():
    for _ in range(100_000):
        vc.calculate_length(P4)
f = {
    "a tiny array in (10^5 calls)": tiny_arrays,
    "an array in": lambda: vc.calculate_length(P),
    "a field of floats out": lambda: b.a_x,
    "a field of points out": lambda: k.points,
    "points in": lambda: vc.compute_kinetic_energy(V, 1.0),
    "points in, floats out": lambda: vc.compute_velocity_magnitude(V),
    "time-dilation map": lambda: vc.compute_time_dilation_map_sqrt(V),
    "floats in and out": lambda: vc.compute_pressure_field(F, 1.0, 0.0),
}[sys.argv[1]]
f()
best = float("inf")
for _ in range(7):
    t0 = time.process_time()
    f()
    best = min(best, time.process_time() - t0)
print(json.dumps(best))
'''

CASES = ["points in", "points in, floats out", "time-dilation map", "floats in and out",
         "a field of floats out", "a field of points out", "a tiny array in (10^5 calls)",
         "an array in"]
ROUNDS = 6


def main():
    old, new = sys.argv[1], sys.argv[2]
    core = sys.argv[3] if len(sys.argv) > 3 else "0"
    cases = sys.argv[4:] or CASES
    print("| conversion (10^6 values) | old best | new best | ratio min | ratio median |")
    print("|---|---:|---:|---:|---:|")
    for case in cases:
        res = {old: [], new: []}
        for r in range(ROUNDS):
            for py in ((old, new) if r % 2 == 0 else (new, old)):
                out = subprocess.run(["taskset", "-c", core, py, "-c", CHILD, case],
                                     capture_output=True, text=True, check=True)
                res[py].append(json.loads(out.stdout))
        ratios = [b / a for a, b in zip(res[old], res[new])]
        print(f"| {case} | {min(res[old]) * 1e3:.1f} ms | {min(res[new]) * 1e3:.1f} ms | "
              f"{min(ratios):.3f} | {statistics.median(ratios):.3f} |", flush=True)


if __name__ == "__main__":
    main()
