"""Timings of the particle evaluator.

    python benchmarks/bench_ab_initio.py [--iterations 1000] [--skip-direct]

Measures, for the default particle ParticleEvaluator("3:1:1", 4000):
  * the first and later constructions (the database text is read from one cached copy);
  * peak memory of a process that builds 1 and 100 evaluators;
  * relax(iterations, 0.01) of the library (cell-grid neighbour search) against the plain
    all-pairs loop, compiled here from the C++ source below with the library's optimisation
    level; both final point sets must agree bit for bit;
  * the tail-energy surrogate at its default settings on the relaxed particle;
  * how soon a Ctrl-C (SIGALRM raising KeyboardInterrupt, 0.2 s into the call) stops a long
    tail surrogate and a long polyline mass.

When the library carries no database text, a trefoil written to a temporary database file
stands in for 3:1:1 (reported in the output).
"""
from __future__ import annotations

import argparse
import math
import os
import platform
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import velmora_core as vc

# The all-pairs relaxation exactly as stated: every ordered pair, every iteration.
DIRECT_CPP = r"""
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
using V3 = std::array<double, 3>;
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int iterations = std::atoi(argv[1]);
    double dt = std::atof(argv[2]);
    FILE* f = std::fopen(argv[3], "rb");
    unsigned long long nf = 0;
    if (std::fread(&nf, 8, 1, f) != 1) return 3;
    std::vector<unsigned long long> sizes(nf);
    if (std::fread(sizes.data(), 8, nf, f) != nf) return 3;
    std::vector<V3> X;
    std::vector<size_t> prev, next;
    for (unsigned long long k = 0; k < nf; ++k) {
        size_t base = X.size(), n = sizes[k];
        for (size_t j = 0; j < n; ++j) {
            V3 p;
            if (std::fread(p.data(), 8, 3, f) != 3) return 3;
            X.push_back(p);
            prev.push_back(base + (j + n - 1) % n);
            next.push_back(base + (j + 1) % n);
        }
    }
    std::fclose(f);
    const size_t P = X.size();
    std::vector<V3> V(P, V3{0, 0, 0});
    auto centroid = [&] {
        double s[3] = {0, 0, 0};
        for (auto& p : X) for (int d = 0; d < 3; ++d) s[d] += p[d];
        return V3{s[0] / double(P), s[1] / double(P), s[2] / double(P)};
    };
    auto t0 = std::chrono::steady_clock::now();
    for (int it = 0; it < iterations; ++it) {
        V3 c = centroid();
        std::vector<V3> G(P, V3{0, 0, 0});
        for (size_t g = 0; g < P; ++g) {
            const V3 p = X[g], a = X[prev[g]], b = X[next[g]];
            for (int d = 0; d < 3; ++d) {
                G[g][d] = ((a[d] - p[d]) + (b[d] - p[d])) * 25.0 + G[g][d];
                G[g][d] = G[g][d] + (c[d] - p[d]) * 15.0;
            }
            for (size_t m = 0; m < P; ++m) {
                if (m == g || m == prev[g] || m == next[g]) continue;
                double dx = p[0] - X[m][0], dy = p[1] - X[m][1], dz = p[2] - X[m][2];
                double s = dx * dx + dy * dy + dz * dz;
                if (s < 0.04000000000000001 && s > 1e-08) {
                    double r = std::sqrt(s);
                    G[g][0] += (dx / r) * 200.0;
                    G[g][1] += (dy / r) * 200.0;
                    G[g][2] += (dz / r) * 200.0;
                }
            }
        }
        for (size_t g = 0; g < P; ++g)
            for (int d = 0; d < 3; ++d) {
                V[g][d] = (G[g][d] * dt + V[g][d]) * 0.7;
                X[g][d] = V[g][d] * dt + X[g][d];
            }
    }
    V3 c = centroid();
    double r2 = 0;
    for (auto& p : X) {
        double dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
        double q = (dx * dx + dy * dy) + dz * dz;
        if (q > r2) r2 = q;
    }
    bool coincide = true;
    for (auto& p : X) coincide = coincide && p[0] == X[0][0] && p[1] == X[0][1] && p[2] == X[0][2];
    double s = coincide ? 2.81794034e-09 : 2.81794034e-15 / std::sqrt(r2);
    for (auto& p : X) for (int d = 0; d < 3; ++d) p[d] = (p[d] - c[d]) * s + c[d];
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%.6f\n", secs);
    std::fwrite(X.data(), sizeof(V3), P, stdout);
    return 0;
}
"""

TREFOIL_DB = """<AB Id="3:1:1" Conway="3" L="16.4" D="1.0">
<Coeff I="1" A="0.0, 1.0, 0.0" B="1.0, 0.0, 0.0"/>
<Coeff I="2" A="0.0, -2.0, 0.0" B="2.0, 0.0, 0.0"/>
<Coeff I="3" A="0.0, 0.0, 0.0" B="0.0, 0.0, -1.0"/>
</AB>
"""

MEM_CHILD = r"""
import resource, sys, velmora_core as vc
n = int(sys.argv[1])
keep = [vc.ParticleEvaluator("3:1:1", 4000) for _ in range(n)]
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def ensure_database(tmp: Path) -> str:
    try:
        vc.ParticleEvaluator("3:1:1", 4)
        return "embedded database"
    except RuntimeError:
        path = tmp / "ideal_database.txt"
        path.write_text(TREFOIL_DB)
        os.environ["ORV_IDEAL_DATABASE"] = str(path)
        vc.ParticleEvaluator("3:1:1", 4)
        return "stand-in trefoil (no embedded database in this build)"


def bench_construction():
    t0 = time.perf_counter()
    vc.ParticleEvaluator("3:1:1", 4000)
    first = time.perf_counter() - t0
    later = []
    for _ in range(20):
        t0 = time.perf_counter()
        vc.ParticleEvaluator("3:1:1", 4000)
        later.append(time.perf_counter() - t0)
    later.sort()
    return first, later[len(later) // 2], later[-1]


def bench_memory():
    out = {}
    for n in (1, 100):
        res = subprocess.run([sys.executable, "-c", MEM_CHILD, str(n)], capture_output=True,
                             text=True, check=True, cwd=tempfile.gettempdir(), env=os.environ)
        out[n] = int(res.stdout.strip()) / 1024.0  # MiB (ru_maxrss is in KiB on Linux)
    return out


def run_direct(fils, iterations, dt, tmp: Path):
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        return None, None
    src, exe, inp = tmp / "direct.cpp", tmp / "direct", tmp / "in.bin"
    src.write_text(DIRECT_CPP)
    subprocess.run([cxx, "-O3", "-std=c++17", "-o", str(exe), str(src)], check=True)
    with open(inp, "wb") as f:
        f.write(struct.pack("<Q", len(fils)))
        f.write(struct.pack("<%dQ" % len(fils), *[len(x) for x in fils]))
        for fil in fils:
            for p in fil:
                f.write(struct.pack("<3d", *p))
    res = subprocess.run([str(exe), str(iterations), repr(dt), str(inp)], capture_output=True,
                         check=True)
    secs = float(res.stderr.decode().strip())
    flat = struct.unpack("<%dd" % (len(res.stdout) // 8), res.stdout)
    pts = [list(flat[i:i + 3]) for i in range(0, len(flat), 3)]
    return secs, pts


def interrupt_latency(call, delay=0.2):
    """Seconds from the signal to the moment the interrupted call returned control, or None
    when the call completed first."""
    due = []

    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        call()
    except KeyboardInterrupt:
        due.append(time.perf_counter() - start - delay)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    return due[0] if due else None


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--iterations", type=int, default=1000)
    ap.add_argument("--skip-direct", action="store_true")
    a = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = Path(tmpdir)
        source = ensure_database(tmp)
        print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores")
        print(f"particle: 3:1:1 at 4000 points from the {source}")

        first, median, worst = bench_construction()
        print(f"construction: first {first * 1e3:.1f} ms, later median {median * 1e3:.2f} ms "
              f"(worst of 20: {worst * 1e3:.2f} ms)")
        mem = bench_memory()
        print(f"peak RSS: 1 evaluator {mem[1]:.1f} MiB, 100 evaluators {mem[100]:.1f} MiB "
              f"(ratio {mem[100] / mem[1]:.2f})")

        p = vc.ParticleEvaluator("3:1:1", 4000)
        start = p.get_filaments()
        t0 = time.perf_counter()
        p.relax(a.iterations, 0.01)
        grid = time.perf_counter() - t0
        print(f"relax({a.iterations}, 0.01): library {grid:.3f} s")
        if not a.skip_direct:
            direct, pts = run_direct(start, a.iterations, 0.01, tmp)
            if direct is not None:
                flat = [q for f in p.get_filaments() for q in f]
                same = flat == pts
                print(f"relax({a.iterations}, 0.01): all-pairs loop {direct:.3f} s, "
                      f"speed-up {direct / grid:.1f}x, identical result: {same}")
                if not same:
                    return 1

        cfg = vc.TailApproxConfig()
        cfg.enabled = True
        p.set_tail_approx_config(cfg)
        t0 = time.perf_counter()
        tail = p.compute_tail_energy_surrogate_J()
        secs = time.perf_counter() - t0
        print(f"tail surrogate (defaults 8x8, enabled): {secs:.3f} s, E_tail = {tail:.6e} J")
        print(f"mass: core {p.get_core_mass_mev_only():.6f} MeV, "
              f"with tail {p.get_mass_mev_ab_initio(True):.6f} MeV")

        cfg.radial_samples = 64
        p.set_tail_approx_config(cfg)
        ring = [[math.cos(k * math.tau / 60000), math.sin(k * math.tau / 60000), 0.0]
                for k in range(60000)]
        for name, call in (("tail surrogate (64 x 8)", p.compute_tail_energy_surrogate_J),
                           ("compute_orv_mass (60000 points)",
                            lambda: vc.compute_orv_mass(ring, 2.0))):
            late = interrupt_latency(call)
            shown = "completed before the signal" if late is None else f"{late * 1e3:.2f} ms"
            print(f"Ctrl-C 0.2 s into {name}: stopped {shown} after the signal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
