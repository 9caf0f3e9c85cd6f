"""Timings of the knot invariants (run by hand, not part of CI).

    python benchmarks/bench_knot_invariants.py            # from outside the source tree's root
    python -P benchmarks/bench_knot_invariants.py         # or keep the cwd off sys.path

Pins the process to one core, times each call as the best of several repeats, and compares
the writhe with a vectorised NumPy evaluation of the same Gauss double sum. Prints a Markdown
table (the figures in results_knot_invariants.md come from it).
"""

import math
import os
import platform
import time

import numpy as np

import velmora_core as vc

TWO_PI = 6.283185307179586


def pin_to_one_core():
    try:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
        return True
    except (AttributeError, OSError):
        return False


def best_time(fn, repeat=7, number=1):
    fn()  # warm-up
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def trefoil(n, closed=True):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    r = 2.0 + np.cos(3 * t)
    pts = np.c_[r * np.cos(2 * t), r * np.sin(2 * t), np.sin(3 * t)]
    return np.vstack([pts, pts[:1]]) if closed else pts


def writhe_numpy(X, rows_per_chunk=256):
    """Gauss double sum over segment pairs i < j, vectorised over blocks of rows."""
    X = np.asarray(X, float)
    t = np.diff(X, axis=0)
    P = X[:-1]
    total = 0.0
    for i0 in range(0, len(P), rows_per_chunk):
        i1 = min(i0 + rows_per_chunk, len(P))
        R = P[i0:i1, None, :] - P[None, :, :]
        d = np.sqrt(np.einsum("ijk,ijk->ij", R, R))
        c = np.cross(t[i0:i1, None, :], t[None, :, :])
        with np.errstate(divide="ignore", invalid="ignore"):
            term = np.einsum("ijk,ijk->ij", c, R) / d**3
        rows = np.arange(i0, i1)[:, None]
        cols = np.arange(len(P))[None, :]
        term = np.where((cols > rows) & (d >= 1e-6), term, 0.0)
        total += term.sum()
    return total / TWO_PI


def block_from_rows(rows):
    m = max(rows)
    cols = np.zeros((6, m))
    for j, r in rows.items():
        cols[:, j - 1] = r
    b = vc.FourierBlock()
    b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z = (c.tolist() for c in cols)
    return b


def smooth_random_block(harmonics, seed=0):
    """A trefoil with decaying random perturbations up to the given harmonic."""
    rng = np.random.default_rng(seed)
    rows = {1: (0.5, 0, 0, -0.5, 0, 0), 2: (2, 0, 0, 2, 0, 0), 3: (0, 0, 0, 0, 0, 1),
            5: (0.5, 0, 0, 0.5, 0, 0)}
    for j in range(1, harmonics + 1):
        base = np.array(rows.get(j, (0.0,) * 6), float)
        rows[j] = tuple(base + rng.normal(scale=0.02 / j**2, size=6))
    return block_from_rows(rows)


def main():
    pinned = pin_to_one_core()
    print(f"Python {platform.python_version()}, NumPy {np.__version__}, "
          f"{platform.machine()}, one core pinned: {pinned}\n")

    X = trefoil(2048)
    w_native, w_numpy = vc.compute_writhe(X), writhe_numpy(X)
    assert abs(w_native - w_numpy) < 1e-9 * max(1.0, abs(w_numpy)), (w_native, w_numpy)

    rows = []
    t_native = best_time(lambda: vc.compute_writhe(X))
    t_numpy = best_time(lambda: writhe_numpy(X), repeat=3)
    rows.append(("compute_writhe, 2,048 samples", t_native, f"NumPy {t_numpy * 1e3:.1f} ms, "
                 f"speed-up {t_numpy / t_native:.1f}x"))

    for harmonics in (5, 16, 32):
        block = smooth_random_block(harmonics)
        t = best_time(lambda: vc.describe_fourier_block(block))  # noqa: B023 (timed at once)
        rows.append((f"describe_fourier_block defaults, {harmonics} harmonics", t,
                     "goal < 50 ms"))

    tre400 = trefoil(400, closed=False)
    t = best_time(lambda: vc.pd_from_curve(tre400, 40), repeat=5)
    rows.append(("pd_from_curve, 400-point trefoil, 40 tries", t,
                 f"{len(vc.pd_from_curve(tre400, 40))} crossings"))
    t = best_time(lambda: vc.estimate_crossing_number(tre400), repeat=5)
    rows.append(("estimate_crossing_number, 400 points, 24 directions", t,
                 f"estimate {vc.estimate_crossing_number(tre400)}"))

    print("| operation | time | note |")
    print("|---|---|---|")
    for name, t, note in rows:
        print(f"| {name} | {t * 1e3:.2f} ms | {note} |")

    crossing_scaling()


def embedded_curve(knot_id, n):
    block = vc.load_embedded_knot_block(knot_id)
    s = np.linspace(0.0, TWO_PI, n, endpoint=False)
    return np.asarray(vc.evaluate_fourier_block(block, s))


def crossing_scaling():
    """Crossing search, PD code and self-distance on embedded knot curves of growing size; the
    exponent is the slope of log(time) against log(points) between 1,000 and 8,000 points."""
    sizes = (1000, 2000, 4000, 8000)
    print()
    print("| call | curve | " + " | ".join(f"{n:,} pts" for n in sizes) + " | exponent |")
    print("|---|---|" + "---:|" * len(sizes) + "---:|")
    calls = [
        ("estimate_crossing_number, 24 directions", lambda P: vc.estimate_crossing_number(P, 24)),
        ("pd_from_curve, 40 tries", lambda P: vc.pd_from_curve(P, 40)),
        ("min_self_distance_sampled, window 4", lambda P: vc.min_self_distance_sampled(P, 4)),
    ]
    for label, fn in calls:
        for knot_id in ("3_1", "8_1d"):
            times = []
            for n in sizes:
                P = embedded_curve(knot_id, n)
                try:
                    times.append(best_time(lambda: fn(P), repeat=3 if n >= 4000 else 5))  # noqa: B023 (timed at once)
                except RuntimeError:
                    times.append(float("nan"))
            slope = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
            cells = " | ".join(f"{t * 1e3:.1f} ms" for t in times)
            print(f"| {label} | {knot_id} | {cells} | {slope:.2f} |")


if __name__ == "__main__":
    main()
