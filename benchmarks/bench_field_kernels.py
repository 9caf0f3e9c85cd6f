"""Timings of the grid field kernels against NumPy and, where comparable, magpylib.

Run by hand (never by CI), on one core:

    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 python benchmarks/bench_field_kernels.py

magpylib is optional and only ever installed in a separate benchmark environment; its
H-field (A/m) of a current line or a dipole is the mu0 = 1 field these kernels compute.
Writes benchmarks/results_field_kernels.md next to this file.

    python benchmarks/bench_field_kernels.py --reference-only

instead compares the wire and dipole grid kernels with plain C++ loops of the same formulas
(grid_kernels_reference.cpp, compiled here with -O3 -march=native -ffp-contract=off
-fno-math-errno), timed in this process, interleaved, on the same inputs, and checks that the
results are identical bit for bit. It prints a Markdown table and writes nothing.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import tempfile

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import pathlib  # noqa: E402
import platform  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import velmora_core as vc  # noqa: E402

try:
    import magpylib as magpy  # noqa: E402
except ImportError:  # pragma: no cover - optional
    magpy = None

INV_FOUR_PI = 0.07957747154594767
REPEAT = 5


# ------------------------------------------------------------------ compiled reference
REFERENCE_FLAGS = ["-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno"]
_reference_dir = None


def load_reference():
    """Compile grid_kernels_reference.cpp into a shared library and load it (None without a
    C++ compiler). The library lives in a temporary directory for the life of the process."""
    global _reference_dir
    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if not cxx:
        return None
    _reference_dir = tempfile.TemporaryDirectory()
    src = pathlib.Path(__file__).with_name("grid_kernels_reference.cpp")
    lib = pathlib.Path(_reference_dir.name) / "grid_kernels_reference.so"
    subprocess.run([cxx, *REFERENCE_FLAGS, "-std=c++17", "-shared", "-fPIC", str(src), "-o", str(lib)],
                   check=True)
    dll = ctypes.CDLL(str(lib))
    for name in ("ref_wire_grid", "ref_dipole_grid", "ref_velocity_grid"):
        getattr(dll, name).restype = None
    return dll


def _ptr(a):
    return ctypes.c_void_p(a.ctypes.data)


def ref_wire(dll, X, Y, Z, P, current=1.0):
    P = np.ascontiguousarray(P, dtype=np.float64)
    B = [np.zeros_like(X) for _ in range(3)]
    dll.ref_wire_grid(_ptr(X), _ptr(Y), _ptr(Z), ctypes.c_size_t(X.size), _ptr(P),
                      ctypes.c_size_t(len(P)), ctypes.c_double(current), *map(_ptr, B))
    return B


def ref_dipoles(dll, X, Y, Z, pos, mom):
    pos = np.ascontiguousarray(pos, dtype=np.float64)
    mom = np.ascontiguousarray(mom, dtype=np.float64)
    B = [np.zeros_like(X) for _ in range(3)]
    dll.ref_dipole_grid(_ptr(X), _ptr(Y), _ptr(Z), ctypes.c_size_t(X.size), _ptr(pos), _ptr(mom),
                        ctypes.c_size_t(len(pos)), *map(_ptr, B))
    return B


def ref_velocity(dll, curve, grid, circulation=1.0):
    curve = np.ascontiguousarray(curve, dtype=np.float64)
    grid = np.ascontiguousarray(grid, dtype=np.float64)
    out = np.empty_like(grid)
    dll.ref_velocity_grid(_ptr(curve), ctypes.c_size_t(len(curve)), _ptr(grid),
                          ctypes.c_size_t(len(grid)), ctypes.c_double(circulation), _ptr(out))
    return out


def interleaved(native, reference, repeat):
    """Best times of two calls, measured alternately so that load on the machine hits both."""
    native(), reference()  # warm-up
    best_n = best_r = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        native()
        t1 = time.perf_counter()
        reference()
        t2 = time.perf_counter()
        best_n, best_r = min(best_n, t1 - t0), min(best_r, t2 - t1)
    return best_n, best_r


def reference_table(repeat=7):
    dll = load_reference()
    if dll is None:
        raise SystemExit("no C++ compiler found for the reference loops")
    X, Y, Z = grid(64)
    wire = helix_wire(100)
    pos = helix_wire(99)
    mom = np.c_[np.zeros(100), np.zeros(100), np.ones(100)] * 0.01
    cases = [
        ("`biot_savart_wire_grid`, 64^3 grid, 100 segments",
         lambda: vc.biot_savart_wire_grid(X, Y, Z, wire, 1.0), lambda: ref_wire(dll, X, Y, Z, wire)),
        ("`dipole_ring_field_grid`, 64^3 grid, 100 dipoles",
         lambda: vc.dipole_ring_field_grid(X, Y, Z, pos, mom), lambda: ref_dipoles(dll, X, Y, Z, pos, mom)),
    ]
    lines = ["| kernel | native (ms) | reference (ms) | native / reference | identical bits |",
             "|---|---:|---:|---:|---|"]
    for name, nat, ref in cases:
        same = all(np.array_equal(a, b) for a, b in zip(nat(), ref()))
        tn, tr = interleaved(nat, ref, repeat)
        lines.append(f"| {name} | {tn * 1e3:.2f} | {tr * 1e3:.2f} | {tn / tr:.2f} | {'yes' if same else 'NO'} |")
    return "\n".join(lines)


def best_time(fn, repeat=REPEAT):
    fn()  # warm-up
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


# ------------------------------------------------------------------ NumPy references
def numpy_wire(X, Y, Z, P, current=1.0):
    Bx = np.zeros_like(X); By = np.zeros_like(X); Bz = np.zeros_like(X)
    f = current * INV_FOUR_PI
    for s in range(len(P) - 1):
        mid = (P[s] + P[s + 1]) * 0.5
        dl = P[s + 1] - P[s]
        rx = X - mid[0]; ry = Y - mid[1]; rz = Z - mid[2]
        q = rx * rx + ry * ry + rz * rz
        d = np.sqrt(q)
        with np.errstate(divide="ignore", invalid="ignore"):
            c = np.where(d < 1e-12, 0.0, f / (q * d))
        Bx += (rz * dl[1] - ry * dl[2]) * c
        By += (dl[2] * rx - rz * dl[0]) * c
        Bz += (ry * dl[0] - rx * dl[1]) * c
    return Bx, By, Bz


def numpy_dipoles(X, Y, Z, pos, mom):
    Bx = np.zeros_like(X); By = np.zeros_like(X); Bz = np.zeros_like(X)
    for p, m in zip(pos, mom):
        rx = X - p[0]; ry = Y - p[1]; rz = Z - p[2]
        q = rx * rx + ry * ry + rz * rz
        d = np.sqrt(q)
        with np.errstate(divide="ignore", invalid="ignore"):
            c = np.where(d < 1e-12, 0.0, INV_FOUR_PI / (q * d))
            g = 3.0 * (rx * m[0] + ry * m[1] + rz * m[2]) / (q * d)  # |r|^6 in the first term
        Bx += (g * rx - m[0]) * c
        By += (g * ry - m[1]) * c
        Bz += (g * rz - m[2]) * c
    return Bx, By, Bz


def numpy_curl(v, h):
    w = 2 * h
    vx, vy, vz = v[..., 0], v[..., 1], v[..., 2]

    def d(f, axis):
        return np.roll(f, -1, axis=axis) - np.roll(f, 1, axis=axis)

    return np.stack(
        [d(vz, 1) / w - d(vy, 2) / w, d(vx, 2) / w - d(vz, 0) / w, d(vy, 0) / w - d(vx, 1) / w],
        axis=-1,
    )


# ------------------------------------------------------------------ problems
def grid(n):
    ax = np.linspace(-1.0, 1.0, n) + 0.5 / n  # keep grid points off the wire midpoints
    return np.meshgrid(ax, ax, ax, indexing="ij")


def helix_wire(segments):
    t = np.linspace(0.0, 4 * np.pi, segments + 1)
    return np.c_[0.6 * np.cos(t), 0.6 * np.sin(t), 0.12 * t - 0.75]


def rel_err(a, b):
    a = np.stack(a); b = np.stack(b)
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


def main():
    rows = []
    X, Y, Z = grid(64)
    G = np.c_[X.ravel(), Y.ravel(), Z.ravel()]
    wire = helix_wire(100)

    ours = best_time(lambda: vc.biot_savart_wire_grid(X, Y, Z, wire, 1.0))
    ref = best_time(lambda: numpy_wire(X, Y, Z, wire), repeat=2)
    err = rel_err(vc.biot_savart_wire_grid(X, Y, Z, wire, 1.0), numpy_wire(X, Y, Z, wire))
    row = {"case": "wire field, 64^3 grid, 100 segments", "ours": ours, "numpy": ref,
           "numpy_err": err}
    if magpy is not None:
        line = magpy.current.Polyline(current=1.0, vertices=wire)
        mp = best_time(lambda: magpy.getH(line, G), repeat=1)
        Hm = magpy.getH(line, G)
        B = vc.biot_savart_wire_grid(X, Y, Z, wire, 1.0)
        # Near the wire the midpoint rule and the exact segment field part ways; compare
        # where the grid point is at least 0.2 from every vertex (segments are ~0.08 long).
        far = np.ones(len(G), bool)
        for v in wire:
            far &= np.sum((G - v) ** 2, axis=1) > 0.04
        row.update(magpylib=mp,
                   magpylib_err=rel_err([b.ravel()[far] for b in B], list(Hm[far].T)))
    rows.append(row)

    pos = helix_wire(99)  # 100 dipoles along the same helix
    mom = np.c_[np.zeros(100), np.zeros(100), np.ones(100)] * 0.01
    ours = best_time(lambda: vc.dipole_ring_field_grid(X, Y, Z, pos, mom))
    ref = best_time(lambda: numpy_dipoles(X, Y, Z, pos, mom), repeat=2)
    err = rel_err(vc.dipole_ring_field_grid(X, Y, Z, pos, mom), numpy_dipoles(X, Y, Z, pos, mom))
    row = {"case": "dipole superposition, 64^3 grid, 100 dipoles", "ours": ours, "numpy": ref,
           "numpy_err": err}
    if magpy is not None:
        coll = magpy.Collection(*[magpy.misc.Dipole(moment=m, position=p) for p, m in zip(pos, mom)])
        mp = best_time(lambda: magpy.getH(coll, G), repeat=1)
        Hm = magpy.getH(coll, G)
        B = vc.dipole_ring_field_grid(X, Y, Z, pos, mom)
        row.update(magpylib=mp, magpylib_err=rel_err([b.ravel() for b in B], list(Hm.T)))
    rows.append(row)

    vel = np.random.default_rng(0).normal(size=(128, 128, 128, 3))
    ours = best_time(lambda: vc.curl3d_central(vel, 0.1))
    ref = best_time(lambda: numpy_curl(vel, 0.1), repeat=3)
    err = rel_err([vc.curl3d_central(vel, 0.1)], [numpy_curl(vel, 0.1)])
    rows.append({"case": "periodic curl, 128^3 x 3 field", "ours": ours, "numpy": ref,
                 "numpy_err": err})

    lines = [
        "# Field kernel timings",
        "",
        "Best of several runs, one thread, produced by `benchmarks/bench_field_kernels.py`.",
        f"Machine: {platform.machine()}, {platform.processor() or 'unknown CPU'}, "
        f"Python {platform.python_version()}, NumPy {np.__version__}"
        + (f", magpylib {magpy.__version__}" if magpy is not None else ", magpylib not installed")
        + ".",
        "",
        "magpylib evaluates the exact field of straight segments (H in A/m, the mu0 = 1 field),",
        "the kernel here the midpoint rule, so their results agree only to the discretisation",
        "(compared at grid points at least 0.2 from the wire's vertices);",
        "its dipole H-field is the textbook dipole, whose first term falls off as |r|^-5 where",
        "this module's carries |r|^-6, so for dipoles only the timing is comparable.",
        "",
        "| case | ours (s) | NumPy (s) | NumPy / ours | max rel. diff vs NumPy "
        "| magpylib (s) | magpylib / ours | max rel. diff vs magpylib |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        mp = r.get("magpylib")
        lines.append(
            f"| {r['case']} | {r['ours']:.4f} | {r['numpy']:.4f} | {r['numpy'] / r['ours']:.1f}x "
            f"| {r['numpy_err']:.1e} | "
            + (f"{mp:.4f} | {mp / r['ours']:.1f}x | {r['magpylib_err']:.1e} |" if mp is not None
               else "n/a | n/a | n/a |")
        )
    text = "\n".join(lines) + "\n"
    out = pathlib.Path(__file__).with_name("results_field_kernels.md")
    out.write_text(text, encoding="utf-8")
    print(text)


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reference-only", action="store_true",
                    help="compare with the compiled reference loops only and print the table")
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    if args.reference_only:
        print(reference_table(args.repeat))
    else:
        main()
