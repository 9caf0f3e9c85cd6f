"""Timing of the Biot-Savart and polyline energy kernels against plain NumPy versions.

Run by hand (never by CI), pinned to one core for stable figures:

    taskset -c 2 python benchmarks/bench_biot_savart.py

For every kernel it prints the best-of-k wall time of the native call and of a straightforward
NumPy implementation of the same formula, their ratio, and for the pair kernels the time per
pair evaluation. The NumPy versions are vectorised over the inner index (or over all pairs at
once when that fits in memory), which is how one would write them without a native kernel.

    taskset -c 2 python benchmarks/bench_biot_savart.py --reference-only

instead times `biot_savart_velocity_grid` against a plain C++ loop of the same formula
(grid_kernels_reference.cpp, compiled with the flags of bench_field_kernels.py), interleaved in
this process on the same inputs, checks that the results are identical bit for bit and prints
a Markdown row.
"""
import argparse
import importlib.util
import math
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

import numpy as np

import velmora_core as vc

FOUR_PI = 12.566370614359172
EIGHT_PI = 25.132741228718345


def trefoil(n, scale=1.0):
    t = np.arange(n) * (2 * np.pi / n)
    return scale * np.column_stack(
        [np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t), -np.sin(3 * t)]
    )


# ------------------------------------------------------------------ NumPy versions
def np_velocity(curve, pts, circulation=1.0):
    nxt = np.roll(curve, -1, axis=0)
    mid = (curve + nxt) * 0.5
    dl = nxt - curve
    out = np.zeros_like(pts)
    for i in range(len(curve)):
        r = pts - mid[i]
        den = np.einsum("ij,ij->i", r, r) ** 1.5 + 1e-12
        out += np.cross(dl[i], r) / den[:, None]
    return out * (circulation / FOUR_PI)


def np_cutoff_scan(X, T, ds, cut):
    n = len(X)
    acc = np.zeros(len(cut) + 1)
    for i in range(n):
        R = X - X[i]
        d2 = np.einsum("ij,ij->i", R, R)
        d2[i] = 0.0
        ok = d2 > 0
        d = np.sqrt(d2[ok])
        k = np.searchsorted(cut, d, side="left")
        e = (T[ok] @ T[i]) / d * ds[i] * ds[ok]
        keep = k > 0
        acc[0] += e[keep].sum()
        acc -= np.bincount(k[keep], weights=e[keep], minlength=len(cut) + 1)
    return np.cumsum(acc[:-1]) / EIGHT_PI


def _pairs(n):
    return np.triu_indices(n, k=1)


def np_neumann(p, a):
    t = np.roll(p, -1, axis=0) - p
    i, j = _pairs(len(p))
    R = p[j] - p[i]
    return np.sum(np.einsum("ij,ij->i", t[j], t[i]) / np.sqrt(np.einsum("ij,ij->i", R, R) + a * a) * 2)


def np_repulsion(p, a):
    n = len(p)
    i, j = _pairs(n)
    gap = np.minimum(j - i, n - (j - i))
    i, j = i[gap >= 2], j[gap >= 2]
    R = p[j] - p[i]
    s = 2 * a / np.maximum(np.sqrt(np.einsum("ij,ij->i", R, R)), 1e-30)
    return np.sum(s[s > 0.1] ** 12)


def np_length(p):
    t = np.roll(p, -1, axis=0) - p
    return np.sum(np.sqrt(np.einsum("ij,ij->i", t, t)))


def np_writhe(p, a):
    t = np.roll(p, -1, axis=0) - p
    i, j = _pairs(len(p))
    R = p[j] - p[i]
    u = np.sqrt(np.einsum("ij,ij->i", R, R) + a * a)
    return np.sum(np.einsum("ij,ij->i", np.cross(t[i], t[j]), R) * 2 / u**3) / FOUR_PI


def np_menger(p):
    prev, nxt = np.roll(p, 1, axis=0), np.roll(p, -1, axis=0)
    A, B = p - prev, nxt - p
    l1 = np.sqrt(np.einsum("ij,ij->i", A, A))
    l2 = np.sqrt(np.einsum("ij,ij->i", B, B))
    C = nxt - prev
    l3 = np.sqrt(np.einsum("ij,ij->i", C, C))
    X = np.cross(A, B)
    kappa = 2 * np.sqrt(np.einsum("ij,ij->i", X, X)) / (l3 * (l1 * l2))
    return np.sum((l1 + l2) * 0.5 * kappa**2)


# ------------------------------------------------------------------ timing
def best(fn, repeat):
    fn()  # warm up (page faults, NumPy dispatch caches)
    return min(timeit.repeat(fn, number=1, repeat=repeat))


def probe_arithmetic():
    """Compile and run arith_probe.cpp; returns {name: ns} or {} when no compiler or not x86."""
    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if not cxx or platform.machine() not in ("x86_64", "AMD64"):
        return {}
    src = Path(__file__).with_name("arith_probe.cpp")
    with tempfile.TemporaryDirectory() as tmp:
        exe = Path(tmp) / "arith_probe"
        subprocess.run([cxx, "-O2", "-std=c++17", str(src), "-o", str(exe)], check=True)
        out = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout
    return {name: float(value) for name, value in (line.split() for line in out.splitlines())}


def floors(probe):
    """Lower bound in ns per pair for each pair kernel, from the measured unit costs.

    Two pairs share one two-lane division and square root, so a pair costs half a probe
    figure; a kernel whose terms must enter one sum in a fixed order can also not beat one
    dependent addition per pair.
    """
    if not probe:
        return {}
    div_sqrt = probe["div_sqrt"] / 2
    ordered = max(div_sqrt, probe["add_latency"])
    return {
        "biot_savart_velocity_grid": probe["div3_sqrt"] / 2,
        "BiotSavart.compute_velocity": probe["div3_sqrt"] / 2,
        "calculate_bs_cutoff_energy_scan": ordered,
        "calculate_neumann_self_energy": ordered,
        "calculate_core_repulsion": div_sqrt,
        "calculate_writhe": ordered,
    }


def sibling(name):
    """The benchmark script `name`.py next to this one, loaded from its file: under
    `python -P`, or when this script is imported from elsewhere, its folder is not on
    sys.path, so a plain import would not find it."""
    if name in sys.modules:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, Path(__file__).with_name(name + ".py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def reference_row(repeat):
    """Native velocity grid against the compiled reference loop, as a Markdown table row."""
    kernels = sibling("bench_field_kernels")
    interleaved, load_reference, ref_velocity = (
        kernels.interleaved, kernels.load_reference, kernels.ref_velocity)

    dll = load_reference()
    if dll is None:
        raise SystemExit("no C++ compiler found for the reference loops")
    curve = trefoil(1000)
    g = np.linspace(-3.0, 3.0, 32)
    grid = np.stack(np.meshgrid(g, g, g, indexing="ij"), axis=-1).reshape(-1, 3)
    nat = lambda: vc.biot_savart_velocity_grid(curve, grid)  # noqa: E731
    ref = lambda: ref_velocity(dll, curve, grid)  # noqa: E731
    same = np.array_equal(nat(), ref())
    tn, tr = interleaved(nat, ref, repeat)
    return (f"| `biot_savart_velocity_grid`, 1,000 segments x 32^3 points | {tn * 1e3:.2f} | "
            f"{tr * 1e3:.2f} | {tn / tr:.2f} | {'yes' if same else 'NO'} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--markdown", type=Path, help="also write the table to this file")
    ap.add_argument("--reference-only", action="store_true",
                    help="compare the velocity grid with the compiled reference loop only")
    args = ap.parse_args()
    if args.reference_only:
        print(reference_row(args.repeat))
        return []

    probe = probe_arithmetic()
    floor = floors(probe)
    print(f"# {platform.processor() or platform.machine()}, {os.cpu_count()} CPUs, NumPy {np.__version__}")
    if probe:
        print("# unit costs (ns): " + ", ".join(f"{k} {v:.3f}" for k, v in probe.items()))
    rows = []

    def record(name, native, reference, pairs=None):
        ratio = reference / native
        ns = native / pairs * 1e9 if pairs else None
        lim = floor.get(name) if pairs else None
        rows.append((name, native, reference, ratio, ns, lim))
        tail = f"  {ns:7.2f} ns/pair" if pairs else ""
        if lim:
            tail += f"  floor {lim:5.2f} ns  x{ns / lim:4.2f} of floor"
        print(f"{name:<34} native {native * 1e3:9.3f} ms   numpy {reference * 1e3:10.2f} ms   x{ratio:7.1f}{tail}",
              flush=True)

    rng = np.random.default_rng(1)
    # Velocity on a grid: N = 1,000 curve points, M = 32,768 grid points (32^3 cube).
    curve = trefoil(1000)
    g = np.linspace(-3.0, 3.0, 32)
    grid = np.stack(np.meshgrid(g, g, g, indexing="ij"), axis=-1).reshape(-1, 3)
    grid_list = grid.tolist()
    curve_list = curve.tolist()
    pairs = len(curve) * len(grid)
    t_np = best(lambda: np_velocity(curve, grid), 1)
    t_grid = best(lambda: vc.biot_savart_velocity_grid(curve, grid), args.repeat)
    record("biot_savart_velocity_grid", t_grid, t_np, pairs)
    t_list = best(lambda: vc.BiotSavart.compute_velocity(curve_list, grid_list), args.repeat)
    record("BiotSavart.compute_velocity", t_list, t_np, pairs)

    # Cutoff scan: N = 2,000, 64 cutoffs.
    X = trefoil(2000) + rng.normal(scale=1e-3, size=(2000, 3))
    T = np.roll(X, -1, axis=0) - X
    ds = np.linalg.norm(T, axis=1)
    T /= ds[:, None]
    cut = np.linspace(0.001, 3.0, 64)
    t_np = best(lambda: np_cutoff_scan(X, T, ds, cut), max(1, args.repeat // 2))
    t_nat = best(lambda: vc.calculate_bs_cutoff_energy_scan(X, T, ds, cut), args.repeat)
    record("calculate_bs_cutoff_energy_scan", t_nat, t_np, 2000 * 1999)

    # Polyline energies: N = 2,000.
    p = X
    n = len(p)
    half = n * (n - 1) // 2
    cases = [
        ("calculate_neumann_self_energy", lambda: vc.calculate_neumann_self_energy(p, 0.01), lambda: np_neumann(p, 0.01), half),
        ("calculate_core_repulsion", lambda: vc.calculate_core_repulsion(p, 0.01), lambda: np_repulsion(p, 0.01), n * (n - 3) // 2),
        ("calculate_length", lambda: vc.calculate_length(p), lambda: np_length(p), None),
        ("calculate_writhe", lambda: vc.calculate_writhe(p, 0.01), lambda: np_writhe(p, 0.01), half),
        ("calculate_curvature_penalty", lambda: vc.calculate_curvature_penalty(p), lambda: np_menger(p), None),
    ]
    for name, nat, ref, npairs in cases:
        a, b = nat(), ref()
        assert math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12), (name, a, b)
        reps = args.repeat if npairs else 50
        record(name, best(nat, reps), best(ref, max(1, reps // 2)), npairs)
    if args.markdown:
        write_markdown(args.markdown, rows, probe)
    return rows


def write_markdown(path, rows, probe):
    lines = [
        "| kernel | native (ms) | NumPy (ms) | speed-up | ns per pair | floor (ns/pair) | x floor |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for name, native, reference, ratio, ns, lim in rows:
        lines.append(
            f"| `{name}` | {native * 1e3:.3f} | {reference * 1e3:.2f} | {ratio:.1f} | "
            + (f"{ns:.2f}" if ns else "-")
            + " | "
            + (f"{lim:.2f} | {ns / lim:.2f}" if lim else "- | -")
            + " |"
        )
    if probe:
        lines.append("")
        lines.append("Unit costs measured by `arith_probe.cpp` (ns): " + ", ".join(f"{k} {v:.3f}" for k, v in probe.items()))
    Path(path).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
