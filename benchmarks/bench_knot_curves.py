"""Timings of the knot-curve readers, sampling and geometry against NumPy equivalents.

Run from outside the source tree:  python -P benchmarks/bench_knot_curves.py
Prints a Markdown table (best of several runs, single thread).
"""
import random
import time

import numpy as np

import velmora_core as vc

TWO_PI = 6.283185307179586


def best(fn, repeat=7, number=1):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return min(times)


def block_of(m, seed=0):
    rng = np.random.default_rng(seed)
    b = vc.FourierBlock()
    c = [rng.normal(size=m) / (1 + np.arange(m)) ** 2 for _ in range(6)]
    b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z = (list(x) for x in c)
    return b, c


def np_eval(c, t):
    j = np.arange(1, len(c[0]) + 1)
    C, S = np.cos(np.outer(t, j)), np.sin(np.outer(t, j))
    return np.stack([C @ c[0] + S @ c[1], C @ c[2] + S @ c[3], C @ c[4] + S @ c[5]], axis=1)


def np_length(c, n):
    t = np.arange(n) * (TWO_PI / n)
    j = np.arange(1, len(c[0]) + 1)
    C, S = np.cos(np.outer(t, j)), np.sin(np.outer(t, j))
    d = np.stack([(S * -j) @ c[2 * k] + (C * j) @ c[2 * k + 1] for k in range(3)], axis=1)
    return np.sum(np.linalg.norm(d, axis=1)) * (TWO_PI / n)


def np_min_distance(p, w):
    n = len(p)
    d = np.linalg.norm(p[:, None, :] - p[None, :, :], axis=2)
    i, j = np.triu_indices(n, 1)
    gap = np.minimum(j - i, n - (j - i))
    return d[i, j][gap > w].min()


def fseries_text(blocks, rows, seed=1):
    rng = random.Random(seed)
    out = ["% synthetic", "% a_x b_x a_y b_y a_z b_z"]
    for b in range(blocks):
        out.append(f"% block {b}")
        out += [" ".join(f"{rng.uniform(-1, 1):.9e}" for _ in range(6)) for _ in range(rows)]
    return "\n".join(out) + "\n"


def ideal_text(blocks, harmonics, seed=2):
    rng = random.Random(seed)
    out = ['<DATA Title="synthetic">']
    for b in range(blocks):
        out.append(f'<AB Id="{b}:1:1" Conway="{b}" L="{rng.uniform(10, 40):.6f}" D=" 1.000000">')
        for j in range(harmonics + 1):
            a = ", ".join(f"{rng.uniform(-1, 1): .6f}" for _ in range(3))
            bb = ", ".join(f"{rng.uniform(-1, 1): .6f}" for _ in range(3))
            out.append(f'<Coeff I="{j:3d}" A="{a}" B="{bb}" />')
        out.append("</AB>")
    return "\n".join(out) + "\n"


def main():
    rows = []

    def add(name, ours, ref=None, note=""):
        speed = f"{ref / ours:.1f}x" if ref else ""
        rows.append((name, f"{ours * 1e3:.3f}", f"{ref * 1e3:.3f}" if ref else "", speed, note))

    text = fseries_text(200, 50)
    t = best(lambda: vc.parse_fseries_from_string(text))
    t_np = best(lambda: np.loadtxt(text.splitlines(), comments="%"))
    add("parse_fseries_from_string, 200 blocks x 50 rows", t, t_np, f"{len(text) / t / 1e6:.0f} MB/s; ref: numpy.loadtxt (rows only)")

    db = ideal_text(2000, 19)
    t = best(lambda: vc.parse_ideal_txt_from_string(db), repeat=3)
    add("parse_ideal_txt_from_string, 2000 AB blocks x 20 rows", t, None, f"{len(db) / 1e6:.1f} MB, {len(db) / t / 1e6:.0f} MB/s")
    t = best(lambda: vc.parse_ideal_ab_by_id_from_string(db, "1999:1:1"), repeat=3)
    add("parse_ideal_ab_by_id_from_string, last of 2000 blocks", t)

    b, c = block_of(19)
    s = list(np.arange(2048) * TWO_PI / 2048)
    sa = np.array(s)
    add("evaluate_fourier_block, M=19, 2048 samples", best(lambda: vc.evaluate_fourier_block(b, s)),
        best(lambda: np_eval(c, sa)), "ref: NumPy outer-product evaluation")
    add("fourier_knot_eval, M=19, 2048 samples", best(lambda: vc.fourier_knot_eval(*c, sa)), best(lambda: np_eval(c, sa)))
    add("length_exact, M=19, 8192 samples", best(lambda: vc.length_exact(b, 8192)), best(lambda: np_length(c, 8192)))
    add("bending_energy_exact, M=19, 8192 samples", best(lambda: vc.bending_energy_exact(b, 8192)))
    p = np_eval(c, sa)
    pl = p.tolist()
    add("min_self_distance_sampled, 2048 points", best(lambda: vc.min_self_distance_sampled(pl, 4)),
        best(lambda: np_min_distance(p, 4), repeat=3), "ref: NumPy all-pairs distance matrix")
    add("describe_fourier_block, M=19, defaults", best(lambda: vc.describe_fourier_block(b), repeat=5))

    sysk = vc.VortexKnotSystem()
    sysk.initialize_trefoil_knot(400)
    add("VortexKnotSystem.evolve, 400 points, 1 step", best(lambda: sysk.evolve(1e-4, 1)))

    files = vc.get_embedded_ideal_files()
    if "ideal.txt" in files:
        add("get_embedded_ideal_files (builds the whole map)", best(vc.get_embedded_ideal_files, repeat=3))
        add("load_embedded_ideal_text('ideal.txt'), warm", best(lambda: vc.load_embedded_ideal_text("ideal.txt")))

    print("| operation | velmora_core (ms) | NumPy/Python (ms) | speed-up | note |")
    print("|---|---:|---:|---:|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
