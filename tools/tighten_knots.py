#!/usr/bin/env python3
"""Tighten knot curves towards ideal shapes with the C++ tool in tools/tighten/.

Used by the `--tighten`, `--search` and `--measure` modes of tools/gen_knot_data.py
(functions `tighten_best`, `run_recipe` and `fit_tight`), so that regenerated files carry
tightened curves. It imports only knotgeom (the identification shared with the generator).

Every tightened curve is identified again (same check as the generator); when no Fourier
truncation of the tightened curve identifies, the earlier (untightened) curve is kept and its
description says so. Requirements: tools/requirements-data.txt.
"""
from __future__ import annotations

import math
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import knotgeom as kg  # noqa: E402

TOOL = HERE / "tighten" / "tighten"
TOOL_SRC = HERE / "tighten" / "tighten.cpp"
TOOL_BUILD = HERE / "tighten" / "build.sh"
REFERENCE = HERE / "ropelength_reference.tsv"

# Fourier truncations tried for a tightened curve, ordered by their L/D
M_TIGHT = (12, 16, 19, 24, 32, 40, 48, 64)

_build_lock = threading.Lock()


def _tool_current():
    return TOOL.exists() and TOOL.stat().st_mtime >= TOOL_SRC.stat().st_mtime


def ensure_tool():
    """Path of the tightening tool, built first when it is missing or older than its source.

    Generator workers (processes, and threads within each) get here at the same moment, and
    one may be running the tool while another finds it stale. So the build runs under a lock
    (a thread lock within the process, an advisory file lock across processes; the winner
    builds, the others then find the tool current) and writes a temporary file that is renamed
    into place: nothing ever executes a file that is still being written (which fails with
    "Text file busy", or runs a truncated program), and a running tool keeps its old inode.
    """
    if _tool_current():
        return TOOL
    import fcntl
    with _build_lock, open(TOOL.with_name(TOOL.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _tool_current():
            tmp = TOOL.with_name("%s.tmp%d" % (TOOL.name, os.getpid()))
            try:
                subprocess.run(["sh", str(TOOL_BUILD), str(tmp)], check=True,
                               stdout=subprocess.DEVNULL)
                os.replace(tmp, TOOL)
            finally:
                tmp.unlink(missing_ok=True)
    return TOOL


def write_polygons(path, comps):
    with open(path, "w") as f:
        f.write("%d\n" % len(comps))
        for c in comps:
            f.write("%d\n" % len(c))
            for p in np.asarray(c, dtype=float):
                f.write("%.17g %.17g %.17g\n" % (p[0], p[1], p[2]))


def read_polygons(path):
    stats = {}
    nums = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                w = line[1:].split()
                if w and w[0] == "tightened:":
                    it = iter(w[1:])
                    for k, v in zip(it, it):
                        stats[k] = float(v)
                continue
            nums.extend(float(v) for v in line.split())
    k = 0
    nc = int(nums[k]); k += 1
    comps = []
    for _ in range(nc):
        n = int(nums[k]); k += 1
        comps.append(np.array(nums[k:k + 3 * n]).reshape(n, 3)); k += 3 * n
    return comps, stats


# Tool outputs are kept under build/, keyed by the tool source, its arguments and the input
# polygons, so a regeneration reuses runs made earlier (the tool is deterministic).
RUN_CACHE = HERE.parent / "build" / "tighten_cache"


def _run_key(tool_src, comps, extra_args):
    import hashlib
    h = hashlib.sha256(tool_src)
    h.update(repr(tuple(extra_args)).encode())
    for c in comps:
        h.update(np.ascontiguousarray(c, dtype=np.float64).tobytes())
        h.update(b"|")
    return h.hexdigest()


def tighten_comps(comps, extra_args=()):
    """Run the C++ tool on closed polygons (units: D = 1). Returns (polygons, stats)."""
    tool = ensure_tool()
    key = _run_key(TOOL_SRC.read_bytes(), comps, extra_args)
    cached = RUN_CACHE / key[:2] / (key + ".txt")
    if cached.exists() and not os.environ.get("TIGHTEN_NO_CACHE"):
        out, stats = read_polygons(cached)
        stats["wall"] = 0.0
        stats["cached"] = 1.0
        return out, stats
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
        write_polygons(fin, comps)
        t0 = time.time()
        r = subprocess.run([str(tool), "--in", fin, "--out", fout, *extra_args],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("tighten failed: %s" % r.stderr.strip())
        out, stats = read_polygons(fout)
        stats["wall"] = time.time() - t0
        cached.parent.mkdir(parents=True, exist_ok=True)
        tmp = cached.with_suffix(".tmp%d" % os.getpid())
        with open(fout) as src, open(tmp, "w") as dst:
            dst.write(src.read())
        os.replace(tmp, cached)
    return out, stats


# Tool settings tried on each start: shrink-on-no-overlaps falls into different local minima
# from different starts and smoothing weights, so the best of a few runs is kept.
VARIANTS = ((0, ()), (1, ()), (1, ("--smooth", "0.3")))
# Tried as well when the best polygon of VARIANTS is still clearly above the published value.
EXTRA_VARIANTS = ((0, ("--smooth", "0.3")), (0, ("--shrink", "1e-3")), (1, ("--shrink", "1e-3")))


def tool_threads(n):
    """Tool runs at once within one generator worker (TIGHTEN_THREADS caps it, so that
    `--jobs` times this stays within the cores one may use)."""
    cap = int(os.environ.get("TIGHTEN_THREADS", "0") or 0)
    return max(1, min(n, cap) if cap > 0 else n)


def tighten_best(starts, variants=VARIANTS):
    """Tighten with every (start index, extra arguments) of `variants` in parallel and keep
    the result of least polygon L/D. Returns (polygons, stats) with stats["variant"] set."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(tool_threads(len(variants))) as ex:
        res = list(ex.map(lambda v: tighten_comps(starts[v[0]], v[1]), variants))
    k = min(range(len(res)), key=lambda i: res[i][1].get("L/D", float("inf")))
    out, st = res[k]
    st["variant"] = k
    st["runs"] = len(res)
    st["steps"] = sum(r[1].get("steps", 0) for r in res)
    return out, st


# ---------------------------------------------------------------------------
# Recipes: a fixed chain of tool runs for one curve
# ---------------------------------------------------------------------------
#
# Where the settings above stall in a poor local minimum, a curve is tightened by a recipe
# instead, tracked in tools/tighten_recipes.tsv so that a regeneration repeats exactly the
# chain that won. A recipe is "stage >> stage >> ...":
#   first stage   "<start> [tool arguments]", start one of
#                 relaxed  the generator's relaxed closed braid,
#                 raw      the plain closed braid of the table word,
#                 vogel    the closed braid of the word read off the table PD code,
#                 wide     the table word closed on wider, taller sectors (radius 2 + 1.5 p,
#                          crossing bumps of +-0.8),
#                 ortho    the table PD code drawn from spherogram's orthogonal planar layout
#                          (grid 2 D, over strands lifted to +0.6 D, under strands to -0.6 D),
#                 ortho_wide  the same on a grid of 3 D with bumps of +-0.8 D,
#                 ortho_f<seed>  the same drawing of another diagram of the knot: 30 random
#                          Reidemeister moves that add crossings, then spherogram's global
#                          simplification, with Python's random module seeded by <seed>
#                          (not repeatable: the layout follows the order of the crossings,
#                          which those moves leave to object addresses; the search therefore
#                          records the diagram it drew as a pd= start),
#                 pd=<PD code>  the same drawing of the given PD code (JSON without spaces),
#                 ortho_p<seed>  the table PD code with its crossings in a seeded random order
#                          (the layout follows that order),
#                 best     the best polygon of the default settings (VARIANTS);
#   later stages  "inflate <factor> <seed> [tool arguments]": the previous polygon scaled by
#                 factor about its centroid and jiggled by seeded noise that stays below 0.3
#                 of its least gap (no strand passage), then tightened again.
# and optionally " ; polish <stages> <box>" for the coefficient-space shortening.

RECIPES_FILE = HERE / "tighten_recipes.tsv"


def load_recipes(path=RECIPES_FILE):
    """{(family, key): recipe} of the tracked recipe table (empty when it does not exist)."""
    out = {}
    if not path.exists():
        return out
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#") or line.startswith("family\t"):
            continue
        f = line.split("\t")
        out[(f[0], f[1])] = f[2]
    return out


def parse_recipe(recipe):
    """(stages, polish): stages a list of word lists, polish (stages, box) or None."""
    chain, _, pol = recipe.partition(";")
    stages = [st.split() for st in chain.split(">>")]
    polish = None
    if pol.strip():
        w = pol.split()
        if w[0] != "polish" or len(w) != 3:
            raise ValueError("bad polish clause in recipe %r" % recipe)
        polish = (int(w[1]), float(w[2]))
    return stages, polish


def least_gap(comps):
    """Least distance between non-adjacent segments of the polygons, from below: least
    distance of beads at least two apart (or on different components) minus the longest
    segment."""
    from scipy.spatial import cKDTree
    B = kg.Beads(comps)
    seg = np.linalg.norm(B.x[B.nxt] - B.x, axis=1)
    lmax = float(seg.max())
    r = 4.0 * lmax + 1.0
    pr = cKDTree(B.x).query_pairs(r=r, output_type="ndarray")
    if len(pr) == 0:
        return r - lmax
    sep = B.index_sep(pr[:, 0], pr[:, 1])
    pr = pr[sep > 2]
    if len(pr) == 0:
        return r - lmax
    d = np.linalg.norm(B.x[pr[:, 0]] - B.x[pr[:, 1]], axis=1).min()
    return float(d - lmax)


def inflate(comps, factor, seed):
    """Scaled copy of the polygons with seeded noise too small for any strand passage."""
    c = np.concatenate(comps).mean(axis=0)
    big = [c + factor * (P - c) for P in comps]
    gap = least_gap(big)
    amp = max(0.0, min(0.3 * gap, 0.15))
    rng = np.random.default_rng(seed)
    out = []
    for P in big:
        v = rng.normal(size=P.shape)
        v /= np.maximum(np.linalg.norm(v, axis=1), 1e-12)[:, None]
        out.append(P + amp * rng.uniform(0.0, 1.0, size=(len(P), 1)) * v)
    return out


def run_recipe(recipe, get_start):
    """Polygons and stats of a recipe; get_start(name) returns the named start polygons
    ("best" returns (polygons, stats) of the default settings)."""
    stages, _ = parse_recipe(recipe)
    head = stages[0]
    steps = 0
    runs = 0
    if head[0] == "best":
        comps, st = get_start("best")
        steps += int(st.get("steps", 0))
        runs += int(st.get("runs", 1))
        if len(head) > 1:
            comps, st = tighten_comps(comps, tuple(head[1:]))
            steps += int(st.get("steps", 0))
            runs += 1
    else:
        comps, st = tighten_comps(get_start(head[0]), tuple(head[1:]))
        steps += int(st.get("steps", 0))
        runs += 1
    for stage in stages[1:]:
        if stage[0] != "inflate" or len(stage) < 3:
            raise ValueError("bad stage %r in recipe %r" % (" ".join(stage), recipe))
        start = inflate(comps, float(stage[1]), int(stage[2]))
        new, st2 = tighten_comps(start, tuple(stage[3:]))
        steps += int(st2.get("steps", 0))
        runs += 1
        # a stage that ends longer than its start polygon is not taken
        if st2.get("L/D", math.inf) < st.get("L/D", math.inf):
            comps, st = new, st2
    st = dict(st)
    st["steps"] = steps
    st["runs"] = runs
    st["recipe"] = recipe
    return comps, st


# Candidate recipes tried by the search (`gen_knot_data.py --search`), cheapest first.
SEARCH_RECIPES = (
    "ortho",
    "vogel >> inflate 1.3 2",
    "ortho >> inflate 1.3 7",
    "wide >> inflate 1.3 4",
    "raw >> inflate 1.3 1",
    "relaxed --smooth 0.3 >> inflate 1.3 3",
    "best ; polish 40 0.03",
    "ortho ; polish 40 0.03",
)


# ---------------------------------------------------------------------------
# Published ideal ropelengths
# ---------------------------------------------------------------------------

def load_reference():
    """{name: (L/D, source key)} from tools/ropelength_reference.tsv (knots only)."""
    ref = {}
    for line in REFERENCE.read_text().splitlines():
        if not line or line.startswith("#") or line.startswith("knot\t"):
            continue
        f = line.split("\t")
        ref[f[0]] = (float(f[1]), f[2])
    return ref


TWIST = {"4_1": 4, "5_2": 5, "6_1": 6, "7_2": 7, "8_1": 8, "9_2": 9, "10_1": 10}
TORUS2 = {"3_1": 3, "5_1": 5, "7_1": 7, "9_1": 9}


def reference_value(name, crossings=None):
    """(value, kind) for a knot: a published value, else the published fit of its family,
    else the line 4.25 + 4.20 c (kind 'bound': a linear fit of ideal ropelength against the
    crossing number, a guide, not a proven bound)."""
    ref = load_reference()
    if name in ref:
        return ref[name][0], "table"
    if name in TORUS2:
        return 5.71 + 3.57 * TORUS2[name], "fit T(2,n)"
    if name in TWIST:
        return 6.76 + 3.59 * TWIST[name], "fit twist"
    if crossings and crossings <= 11:
        return 4.25 + 4.20 * crossings, "bound"
    return None, ""


# ---------------------------------------------------------------------------
# Generator stage
# ---------------------------------------------------------------------------

def fit_candidates(comps, mcap):
    """Truncations of the Fourier fit of comps, with their L, D, sorted by L/D."""
    full = [kg.fourier_fit(c) for c in comps]
    out = []
    for M in M_TIGHT:
        if M > mcap:
            continue
        ser = [(a0, a[:M], b[:M]) for a0, a, b in full]
        D = kg.thickness_diameter(ser, n=4096)[0]
        L = sum(kg.series_length(a, b) for _, a, b in ser)
        out.append((L / D, M, ser, D))
    out.sort(key=lambda e: (e[0], e[1]))
    return out


def _basis(M, t):
    k = np.arange(1, M + 1)[None, :]
    kt = k * t[:, None]
    c, s = np.cos(kt), np.sin(kt)
    one = np.ones((len(t), 1))
    zero = np.zeros((len(t), 1))
    B0 = np.hstack([one, c, s])
    B1 = np.hstack([zero, -k * s, k * c])
    B2 = np.hstack([zero, -k * k * c, -k * k * s])
    return B0, B1, B2


def polish_series(ser, stages=12, box=0.03, mu=(1e3, 3e3, 1e4), reach=1.25,
                  min_arc=0.5 * math.pi, margin=2e-3, maxiter=150, density=16.0, verbose=False):
    """Shorten truncated Fourier series at tube diameter 1 in coefficient space.

    ser: list of (a0, a, b) per component, scaled so that their thickness is 1. A truncation
    cannot follow the bead polygon's corners, so a least-squares fit loses thickness (10-20 %
    at 19 harmonics for 10-crossing knots); this wins it back while keeping the harmonic count.

    Each stage minimises length + mu * (squared violations of: distance >= 1 + margin for
    sampled pairs more than a half turn (pi D/2) apart along the curve or on different
    components, found within `reach`; curvature <= 2 / (1 + margin)) with L-BFGS-B, every
    coefficient held within +-box of the stage's start so that strands move little between
    collections of close pairs. After each stage the exact thickness is measured and the
    series rescaled to D = 1; the shortest series seen is returned (the input when no stage
    improves). Strand passage is not excluded here: callers identify the result again.
    """
    from scipy.optimize import minimize
    from scipy.spatial import cKDTree
    M = ser[0][1].shape[0]
    nb = 1 + 2 * M
    nc = len(ser)
    L0 = sum(kg.series_length(a, b) for _, a, b in ser)
    n = int(max(256, math.ceil(density * L0 / nc)))
    t = np.arange(n) * (2 * math.pi / n)
    dt = 2 * math.pi / n
    B0, B1, B2 = _basis(M, t)
    B0T, B1T, B2T = B0.T.copy(), B1.T.copy(), B2.T.copy()
    kmax2 = (2.0 / (1.0 + margin)) ** 2
    dmin = 1.0 + margin

    def pack(sr):
        return np.concatenate([np.vstack([a0[None, :], a, b]).T.ravel() for a0, a, b in sr])

    def unpack(c):
        out = []
        for q in range(nc):
            C = c[q * 3 * nb:(q + 1) * 3 * nb].reshape(3, nb)
            out.append((C[:, 0].copy(), C[:, 1:M + 1].T.copy(), C[:, M + 1:].T.copy()))
        return out

    def evalc(c):
        Cs = [c[q * 3 * nb:(q + 1) * 3 * nb].reshape(3, nb) for q in range(nc)]
        X = [B0 @ C.T for C in Cs]
        D1 = [B1 @ C.T for C in Cs]
        D2 = [B2 @ C.T for C in Cs]
        return X, D1, D2

    def pairs_of(c):
        X, D1, _ = evalc(c)
        P = np.vstack(X)
        comp = np.repeat(np.arange(nc), n)
        idx = np.tile(np.arange(n), nc)
        cum = [np.concatenate([[0.0], np.cumsum(np.linalg.norm(d, axis=1) * dt)]) for d in D1]
        pr = cKDTree(P).query_pairs(r=reach, output_type="ndarray")
        if len(pr) == 0:
            return pr
        i, j = pr[:, 0], pr[:, 1]
        same = comp[i] == comp[j]
        keep = ~same
        arc = np.zeros(len(i))
        for q in range(nc):
            m = same & (comp[i] == q)
            a = np.abs(cum[q][idx[i[m]]] - cum[q][idx[j[m]]])
            arc[m] = np.minimum(a, cum[q][-1] - a)
        keep |= same & (arc > min_arc)
        return pr[keep]

    def make_f(pr, mu_p):
        def f(c):
            X, D1, D2 = evalc(c)
            P = np.vstack(X)
            g = np.zeros_like(c)
            val = 0.0
            gP = np.zeros_like(P)
            if len(pr):
                d = P[pr[:, 0]] - P[pr[:, 1]]
                r = np.sqrt(np.einsum("ij,ij->i", d, d))
                v = dmin - r
                act = v > 0
                if act.any():
                    va, da, ra = v[act], d[act], r[act]
                    val += mu_p * np.dot(va, va)
                    fo = (-2.0 * mu_p * va / ra)[:, None] * da
                    ii, jj = pr[act, 0], pr[act, 1]
                    for al in range(3):
                        gP[:, al] += np.bincount(ii, fo[:, al], minlength=len(P))
                        gP[:, al] -= np.bincount(jj, fo[:, al], minlength=len(P))
            for q in range(nc):
                d1, d2 = D1[q], D2[q]
                s = np.einsum("ij,ij->i", d1, d1)
                sp = np.sqrt(s)
                val += sp.sum() * dt
                gd1 = d1 / sp[:, None] * dt
                w = np.cross(d1, d2)
                ww = np.einsum("ij,ij->i", w, w)
                k2 = ww / s ** 3
                h = k2 / kmax2 - 1.0
                act = h > 0
                gd2 = np.zeros_like(d2)
                if act.any():
                    ha = h[act]
                    val += mu_p * np.dot(ha, ha)
                    coef = (2.0 * mu_p * ha / kmax2)[:, None]
                    sa = s[act][:, None]
                    gd1[act] += coef * (2.0 * np.cross(d2[act], w[act]) / sa ** 3
                                        - 6.0 * ww[act][:, None] * d1[act] / sa ** 4)
                    gd2[act] += coef * (2.0 * np.cross(w[act], d1[act]) / sa ** 3)
                gC = B0T @ gP[q * n:(q + 1) * n] + B1T @ gd1 + B2T @ gd2  # (nb, 3)
                g[q * 3 * nb:(q + 1) * 3 * nb] = gC.T.ravel()
            return val, g
        return f

    def exact(c):
        cand = unpack(c)
        D = kg.thickness_diameter(cand, n=4096)[0]
        cand = [(a0 / D, a / D, b / D) for a0, a, b in cand]
        L = sum(kg.series_length(a, b) for _, a, b in cand)
        return L, cand

    c = pack(ser)
    best = (L0, ser)
    fails = 0
    for st in range(stages):
        mu_p = mu[min(st, len(mu) - 1)]
        pr = pairs_of(c)
        res = minimize(make_f(pr, mu_p), c, jac=True, method="L-BFGS-B",
                       bounds=list(zip(c - box, c + box)), options={"maxiter": maxiter})
        L, cand = exact(res.x)
        c = pack(cand)
        if verbose:
            print(st, mu_p, len(pr), res.nit, "%.4f" % L, flush=True)
        if L < best[0] - 1e-5:
            best = (L, cand)
            fails = 0
        else:
            fails += 1
            if fails >= 3 and st >= len(mu):
                break
    return best[1]


def fit_tight(task, tight, stats, desc, rng, tries=4, polish=None):
    """Fourier fit of tightened polygons for the generator.

    Identifies the truncations in order of increasing L/D (at most `tries`) and returns
    (M, series, D, how, names, description) for the first that identifies, or None (the
    generator then keeps the earlier shape and says so).
    """
    for ratio, M, ser, D in fit_candidates(tight, task["mcap"])[:tries]:
        ok, how, names, _ = kg.verify_series(task, ser, D, rng)
        if not ok:
            continue
        polished = ""
        # a least-squares fit loses thickness at the polygon's corners (much of it at 19
        # harmonics); shortening in coefficient space wins that back and usually more
        sc = [(a0 / D, a / D, b / D) for a0, a, b in ser]
        new = polish_series(sc) if polish is None else polish_series(sc, stages=polish[0], box=polish[1])
        if new is not sc:
            D2 = kg.thickness_diameter(new, n=4096)[0]
            L2 = sum(kg.series_length(a, b) for _, a, b in new)
            if L2 / D2 < ratio:
                ok2, how2, names2, _ = kg.verify_series(task, new, D2, rng)
                if ok2:
                    ser, D, how, names, ratio = new, D2, how2, names2, L2 / D2
                    polished = ", series shortened in coefficient space under the thickness and curvature bounds"
        ref, kind = reference_value(task["name"], task.get("crossings"))
        note = ""
        if ref:
            word = {"table": "published ideal", "fit T(2,n)": "published T(2,n) fit",
                    "fit twist": "published twist-knot fit", "bound": "line 4.25 + 4.20 c ="}[kind]
            note = " (%s %.2f, ratio %.4f)" % (word, ref, ratio / ref)
        base = desc.split("; partly tightened")[0]
        rest = desc.split("; mirrored")[1:]
        if stats.get("recipe"):
            how_t = "recipe %s of tools/tighten_recipes.tsv, %d runs" % (stats["recipe"], int(stats.get("runs", 1)))
        else:
            how_t = "best of %d runs" % int(stats.get("runs", 3))
        d2 = ("%s; tightened by shrink-on-no-overlaps without strand passage (beads at D/6, then D/12; "
              "%s, %d steps in all%s), "
              "L/D = %.4f%s%s" % (base, how_t, int(stats.get("steps", 0)), polished,
                                    ratio, note,
                                    "".join("; mirrored" + r for r in rest)))
        return M, ser, D, how, names, d2
    return None
