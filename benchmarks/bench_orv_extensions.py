"""Timing of the .fseries file tools.

Run by hand (never by CI), pinned to one core for stable figures:

    taskset -c 2 python benchmarks/bench_orv_extensions.py [--knot-dir DIR]

It times
  * compute_filament_energy_from_fseries with its default parameters (1,024 samples, about
    one million ordered pair visits in the non-local sum), next to a NumPy version of the same
    formulas vectorised over all pairs at once;
  * the 2,048-sample curve metrics and the comparison of two files (Python defaults);
  * canonicalisation: a file that needs nothing, and the upgrade of a legacy file (a short one
    and one of 8 MB), which writes the new text to an unnamed file, syncs it and renames it
    over the original;
  * batch_helicity_from_dir with its defaults (32^3 grid, 1,000 samples) over the package's
    own knot files in resources/knot_fseries, or over a directory of generated torus knots
    when those files are not there.
"""
import argparse
import math
import os
import platform
import tempfile
import time
import timeit

import numpy as np

import velmora_core as vc

TWO_PI = 6.283185307179586
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KNOTS = os.path.join(HERE, os.pardir, "resources", "knot_fseries")


def torus_knot_rows(p, q, harmonics=12, samples=512):
    """Fourier rows (a_x b_x a_y b_y a_z b_z per harmonic) of a (p, q) torus knot."""
    t = np.arange(samples) * (TWO_PI / samples)
    r = 2.0 + np.cos(q * t)
    xyz = np.stack([r * np.cos(p * t), r * np.sin(p * t), -np.sin(q * t)])
    rows = []
    for j in range(1, harmonics + 1):
        c, s = np.cos(j * t), np.sin(j * t)
        a = 2.0 / samples * (xyz @ c)
        b = 2.0 / samples * (xyz @ s)
        rows.append([a[0], b[0], a[1], b[1], a[2], b[2]])
    return rows


def write_fseries(path, rows, title):
    with open(path, "w") as fh:
        fh.write(f"% {title}\n% a_x b_x a_y b_y a_z b_z\n")
        for row in rows:
            fh.write(" ".join(f"{v:.12e}" for v in row) + "\n")


def generated_knot_dir(tmp):
    os.makedirs(tmp, exist_ok=True)
    pairs = [(2, 3), (2, 5), (3, 4), (2, 7), (3, 5), (2, 9), (4, 5), (3, 7)]
    for p, q in pairs:
        write_fseries(os.path.join(tmp, f"knot.T{p}_{q}.fseries"), torus_knot_rows(p, q),
                      f"torus knot T({p},{q})")
    return tmp


def np_filament_energy(path_rows, n=1024):
    """The default filament energy (m = 1, no delta, no local term) in NumPy."""
    rows = np.asarray(path_rows, dtype=float)
    s = (np.arange(n) * TWO_PI) / n
    j = np.arange(1, len(rows) + 1, dtype=float)
    c, sn = np.cos(np.outer(s, j)), np.sin(np.outer(s, j))
    P = np.stack([c @ rows[:, 0] + sn @ rows[:, 1], c @ rows[:, 2] + sn @ rows[:, 3],
                  c @ rows[:, 4] + sn @ rows[:, 5]], axis=1)
    P -= P.mean(axis=0)
    seg = np.roll(P, -1, axis=0) - P
    e = np.linalg.norm(seg, axis=1)
    L = e.sum()
    ds = L / n
    t = seg / e[:, None]
    D = np.linalg.norm(P[:, None, :] - P[None, :, :], axis=2)
    i = np.arange(n)
    sep = np.abs(i[:, None] - i[None, :])
    sep = np.minimum(sep, n - sep)
    mask = (sep > 1) & (D > 0)
    S = ((t @ t.T)[mask] / D[mask]).sum() * ds * ds
    return S * 7e-07 / (8 * math.pi) + 7e-07 * L / (16 * math.pi)


def best(fn, repeat, number=1):
    return min(timeit.repeat(fn, repeat=repeat, number=number)) / number


def best_upgrade(directory, text, repeat):
    """Best time of one upgrade of a legacy file; the legacy text is put back between runs
    (a hard link renamed over the target, not timed)."""
    stage = os.path.join(directory, "legacy.stage")
    fresh = os.path.join(directory, "legacy.fresh")
    target = os.path.join(directory, "legacy.fseries")
    with open(stage, "w") as fh:
        fh.write(text)
    times = []
    for _ in range(repeat):
        os.link(stage, fresh)
        os.replace(fresh, target)
        start = time.perf_counter()
        r = vc.canonicalize_fseries_file_inplace(target)
        times.append(time.perf_counter() - start)
        assert r.changed
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--knot-dir", default=DEFAULT_KNOTS)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    print(f"python {platform.python_version()}, numpy {np.__version__}, "
          f"machine {platform.machine()}, cpus {os.cpu_count()}")

    with tempfile.TemporaryDirectory() as tmp:
        rows = torus_knot_rows(2, 3)
        one = os.path.join(tmp, "trefoil.fseries")
        other = os.path.join(tmp, "other.fseries")
        write_fseries(one, rows, "trefoil")
        write_fseries(other, torus_knot_rows(2, 5), "cinquefoil")

        params = vc.FilamentEnergyParams()
        res = vc.compute_filament_energy_from_fseries(one, params)
        ref = np_filament_energy(rows)
        t_native = best(lambda: vc.compute_filament_energy_from_fseries(one, params), args.repeat)
        t_numpy = best(lambda: np_filament_energy(rows), args.repeat)
        pairs = 1024 * 1024
        print(f"filament energy (1024 samples): native {t_native * 1e3:.2f} ms "
              f"({t_native / pairs * 1e9:.2f} ns/pair), numpy {t_numpy * 1e3:.2f} ms, "
              f"ratio {t_numpy / t_native:.1f}x; E_total {res.E_total:.12e} vs numpy {ref:.12e}")

        t_metrics = best(lambda: vc.compute_curve_metrics_from_fseries(one), args.repeat)
        print(f"curve metrics (2048 samples): {t_metrics * 1e3:.2f} ms")
        t_cmp = best(lambda: vc.compare_fseries_files(one, other), args.repeat)
        print(f"compare two files (2048 samples): {t_cmp * 1e3:.2f} ms")
        t_canon = best(lambda: vc.canonicalize_fseries_file_inplace(one), args.repeat, number=20)
        print(f"canonicalise an already canonical file: {t_canon * 1e6:.1f} us")
        short = "% legacy\n0 0 0\n" + "".join(" ".join(f"{v:.12e}" for v in row) + "\n"
                                              for row in rows)
        t_up = best_upgrade(tmp, short, args.repeat * 4)
        print(f"upgrade a legacy file ({len(short)} bytes): {t_up * 1e6:.0f} us")
        big = "% legacy\n0 0 0\n1 0 0 1 0 0\n" + ("% " + "x" * 99_997 + "\n") * 80
        t_big = best_upgrade(tmp, big, args.repeat)
        print(f"upgrade a legacy file (8 MB): {t_big * 1e3:.1f} ms")

        knot_dir = os.path.normpath(args.knot_dir)
        if os.path.isdir(knot_dir) and any(f.endswith(".fseries") for f in os.listdir(knot_dir)):
            label = knot_dir
        else:
            knot_dir = generated_knot_dir(os.path.join(tmp, "generated"))
            label = "generated torus knots (package knot files not found)"
        start = time.perf_counter()
        results = vc.batch_helicity_from_dir(knot_dir)
        elapsed = time.perf_counter() - start
        print(f"batch helicity over {label}: {len(results)} files in {elapsed:.2f} s "
              f"({elapsed / max(len(results), 1) * 1e3:.1f} ms per file, grid 32^3, 1000 samples)")


if __name__ == "__main__":
    main()
