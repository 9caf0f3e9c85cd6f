"""Timings of the knot invariants (run by hand, not part of CI).

    python benchmarks/bench_knot_invariants.py            # from outside the source tree's root
    python -P benchmarks/bench_knot_invariants.py         # or keep the cwd off sys.path

Pins the process to one core, times each call as the best of several repeats, and compares
the writhe with a vectorised NumPy evaluation of the same Gauss double sum. Prints a Markdown
table (the figures in results_knot_invariants.md come from it).
"""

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
        t = best_time(lambda: vc.describe_fourier_block(block))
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


if __name__ == "__main__":
    main()
