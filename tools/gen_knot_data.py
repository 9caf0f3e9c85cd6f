#!/usr/bin/env python3
"""Generate the knot curve data set under resources/knot_fseries/.

Every curve is built from the published knot tables (KnotInfo/LinkInfo braid words and PD
codes, through the database_knotinfo package), relaxed without strand passage, fitted by a
Fourier series (or resampled to a point list), and identified independently: the planar
diagram of three random projections of the shipped curve must give a complement isometric to
the complement of the table's PD code (SnapPy), or, where the complement is not hyperbolic,
the same Alexander polynomial values and linking numbers.

Run `--help` for the families; one family or single entries of it can be regenerated (the
other entries are kept as shipped). What reproduces bit for bit and what only to a tolerance
is stated in tools/README.md. Requirements: tools/requirements-data.txt (never a dependency
of the package).
"""
from __future__ import annotations

import argparse
import json
import math
import multiprocessing as mp
import os
import re
import subprocess
import sys
import time
import zlib
from pathlib import Path

# One BLAS thread per process: the sums inside matrix products (Fourier evaluation, the
# series shortening) then run in one fixed order, whatever the machine's core count.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import knotgeom as kg  # noqa: E402
import tighten_knots as tk  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "knot_fseries"
CACHE = ROOT / "build" / "knotdata_cache"
SEED = 20261214

FSERIES_IDS = (
    "10_1 10_1n 12a_1202 12a_1202z6 15331 1_1 3_1 3_1p 3_1u 4_1 4_1d 4_1p 4_1z 5_1 5_1p 5_1u "
    "5_2 5_2d 5_2r 6_1 6_2 6_2d 6_2p 6_3d 6_3z 7_1 7_1p 7_2 7_2d 7_2r 7_3 7_3d 7_4 7_5 7_5d "
    "7_6d 7_6s 7_7d 8_1 8_1d 8_10s 8_11 8_11d 8_12d 8_12z 8_13d 8_13p 8_14d 8_14r 8_15 8_15d "
    "8_15p 8_16 8_17 8_18 8_18z 8_19t 8_19u 8_2 8_2d 8_20r 8_21d 8_21p 8_21r 8_3 8_3d 8_3z "
    "8_4 8_4d 8_5 8_6 8_6p 8_7d 8_7s 8_8d 8_9d 9_2 9_2n"
).split()

# Rolfsen names of the dictionary links that also get AB blocks in ideal.txt
DICT_LINKS = ["2^2_1", "4^2_1", "5^2_1", "6^2_1", "6^3_1", "6^3_2", "6^3_3", "8^2_1"]

FAMILIES = ["fseries", "ideal", "links", "links10a", "links10n", "11a", "11n", "12a", "12n"]
FAMILY_FILE = {
    "fseries": None, "ideal": "ideal.txt", "links": "idealLinks.txt",
    "links10a": "idealLinks_10a.txt", "links10n": "idealLinks_10n.txt",
    "11a": "ideal_11a.txt", "11n": "ideal_11n.txt", "12a": None, "12n": None,
}

# relaxation settings: (steps, bead spacing in units of D)
TIGHT = (600, 1.0 / 6.0)
MEDIUM = (200, 1.0 / 3.0)
LIGHT = (150, 1.0 / 3.0)
PLAIN = (300, 1.0 / 4.0)
M_CANDIDATES = (8, 12, 16, 19, 24, 32, 40, 48, 64)


# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

def parse_nested(s):
    """Parse KnotInfo list text ('[[1,5,2,4],...]' or '{{6, 1, 7, 2}, ...}') into lists."""
    s = s.strip().replace("{", "[").replace("}", "]")
    return json.loads(s)


def knot_braid(row):
    w = parse_nested(row["braid_notation"])
    if w and isinstance(w[0], list):
        bi = int(row["braid_index"]) if row["braid_index"].strip().isdigit() else None
        fit = [x for x in w if bi is not None and max(abs(g) for g in x) + 1 == bi]
        w = fit[0] if fit else w[0]
    n = max(abs(g) for g in w) + 1
    return n, w


def link_braid(row):
    v = parse_nested(row["braid_notation"])
    return int(v[0]), list(v[1])


def conway_text(row):
    c = row.get("conway_notation", "") or ""
    return c.strip().strip("[]").strip()


class Tables:
    def __init__(self):
        from database_knotinfo import link_list
        self.knots = {r["name"]: r for r in link_list()[1:]}
        links = {}
        for r in link_list(proper_links=True)[1:]:
            links.setdefault(r["name_unoriented"], r)
        self.links = links
        self.rolfsen = {}
        for r in links.values():
            rn = (r.get("rolfsen_name") or "").strip()
            if rn:
                self.rolfsen[rn] = r


def rolfsen_id(rn):
    m = re.fullmatch(r"(\d+)\^(\d+)_(\d+)", rn)
    c, n, k = m.groups()
    return "%s:%s:%s" % (c, k, n)


# ---------------------------------------------------------------------------
# Tasks: one curve each
# ---------------------------------------------------------------------------

def knot_task(T, family, key, kname, variant, out, relax_cfg, mcap, extra=None):
    row = T.knots[kname] if kname in T.knots else None
    task = {
        "family": family, "key": key, "name": kname, "variant": variant, "out": out,
        "relax": relax_cfg, "mcap": mcap, "ncomp": 1,
        "seed": (zlib.crc32(("%s:%s" % (family, key)).encode()) ^ SEED) & 0xFFFFFFFF,
    }
    if row is not None:
        task["ref"] = ("pd", parse_nested(row["pd_notation"]))
        if row["braid_notation"].strip():
            task["braid"] = knot_braid(row)
        task["conway"] = conway_text(row)
        task["crossings"] = int(row["crossing_number"])
    if extra:
        task.update(extra)
    return task


def link_task(T, family, key, lname, out, relax_cfg, mcap, extra=None):
    row = T.links[lname]
    task = {
        "family": family, "key": key, "name": lname, "variant": "braid", "out": out,
        "relax": relax_cfg, "mcap": mcap, "ncomp": int(row["components"]),
        "ref": ("pd", parse_nested(row["pd_notation_vector"])),
        "lk": parse_nested(row["linking_matrix"]) if row["linking_matrix"].strip() else None,
        "crossings": int(row["crossing_number"]), "conway": "",
        "rolfsen": (row.get("rolfsen_name") or "").strip(),
        "seed": (zlib.crc32(("%s:%s" % (family, key)).encode()) ^ SEED) & 0xFFFFFFFF,
    }
    if row["braid_notation"].strip():
        task["braid"] = link_braid(row)
    if extra:
        task.update(extra)
    return task


def power_split(word):
    """Largest k with word = w^k (k >= 2), else None."""
    m = len(word)
    for k in range(m, 1, -1):
        if m % k == 0:
            w = word[: m // k]
            if w * k == word:
                return w, k
    return None


def fseries_tasks(T):
    tasks = []
    for ident in FSERIES_IDS:
        if ident == "1_1":
            tasks.append({"family": "fseries", "key": ident, "name": "0_1", "variant": "circle",
                          "out": "fseries", "ncomp": 1, "seed": 0})
            continue
        if ident == "15331":
            tasks.append({"family": "fseries", "key": ident, "name": "K15a331", "variant": "pdbraid",
                          "out": "fseries", "relax": TIGHT, "mcap": 64, "ncomp": 1,
                          "ref": ("name", "K15a331"), "crossings": 15,
                          "seed": (zlib.crc32(b"fseries:15331") ^ SEED) & 0xFFFFFFFF})
            continue
        m = re.fullmatch(r"(\d+_\d+|12a_1202)([a-z]\d*)?", ident)
        base, suf = m.group(1), m.group(2) or ""
        variant = {"": "braid", "d": "pdbraid", "s": "pdbraid", "p": "plain", "t": "torus",
                   "u": "torus_swap", "r": "mirror", "n": "stab", "z": "power", "z6": "power"}[suf]
        cfg = {"d": PLAIN, "p": PLAIN}.get(suf, TIGHT)
        tasks.append(knot_task(T, "fseries", ident, base, variant, "fseries", cfg, 64))
    return tasks


def ideal_tasks(T):
    tasks = [{"family": "ideal", "key": "0:1:1", "name": "0_1", "variant": "example1",
              "out": "AB", "ncomp": 1, "seed": 0},
             {"family": "ideal", "key": "0:1:2", "name": "L0 (unlink)", "variant": "example2",
              "out": "AB", "ncomp": 2, "seed": 0}]
    names = [n for n, r in T.knots.items()
             if r["crossing_number"].strip().isdigit() and 3 <= int(r["crossing_number"]) <= 10]
    names.sort(key=lambda n: (int(n.split("_")[0]), int(n.split("_")[1])))
    for n in names:
        c, k = n.split("_")
        tasks.append(knot_task(T, "ideal", "%s:%s:1" % (c, k), n, "braid", "AB", TIGHT, 19))
    for rn in DICT_LINKS:
        row = T.rolfsen[rn]
        tasks.append(link_task(T, "ideal", rolfsen_id(rn), row["name_unoriented"], "AB", TIGHT, 19))
    return tasks


def link_sort_key(n):
    m = re.fullmatch(r"L(\d+)([an])(\d+)", n)
    return (int(m.group(1)), m.group(2), int(m.group(3)))


def links_tasks(T, family):
    out = []
    for n, r in T.links.items():
        c = int(r["crossing_number"])
        alt = r["alternating"] == "Y"
        if family == "links" and c <= 9:
            pass
        elif family == "links10a" and c == 10 and alt:
            pass
        elif family == "links10n" and c == 10 and not alt:
            pass
        else:
            continue
        out.append(n)
    out.sort(key=link_sort_key)
    tasks = []
    for n in out:
        rn = (T.links[n].get("rolfsen_name") or "").strip()
        key = rolfsen_id(rn) if family == "links" and re.fullmatch(r"\d+\^\d+_\d+", rn) else n
        tasks.append(link_task(T, family, key, n, "TL", MEDIUM, 48))
    return tasks


def knots_n_tasks(T, family):
    c = int(family[:2])
    alt = family[2] == "a"
    pref = "%d%s_" % (c, "a" if alt else "n")
    names = [n for n in T.knots if n.startswith(pref)]
    names.sort(key=lambda n: int(n.split("_")[1]))
    tasks = []
    for n in names:
        num = n.split("_")[1]
        if c == 11:
            tasks.append(knot_task(T, family, n, n, "braid", "HT", MEDIUM, 48))
        else:
            tasks.append(knot_task(T, family, "%s%s%s" % (c, "a" if alt else "n", num), n, "braid",
                                   "points", LIGHT, 0))
    return tasks


def all_tasks(T, family):
    if family == "fseries":
        return fseries_tasks(T)
    if family == "ideal":
        return ideal_tasks(T)
    if family.startswith("links"):
        return links_tasks(T, family)
    return knots_n_tasks(T, family)


# ---------------------------------------------------------------------------
# Worker
# ---------------------------------------------------------------------------

def symmetric_word(ref, k, crossings, budget=6000):
    """A braid word w whose closure of w^k is the reference knot, by a small search, or None.

    Words on 2 to 5 strands with k*len(w) from the crossing number up to crossing number + 4
    (or len(w) up to 4) are tried in a fixed order; a candidate must close to one component, match the reference's
    Alexander value at t = 2 and then have an isometric complement.
    """
    import itertools
    import snappy  # noqa: F401
    import spherogram
    L_ref, E_ref, hyp, alex_ref, _, _ = kg.reference(ref)
    tried = 0
    for n in range(2, 6):
        gens = [g for i in range(1, n) for g in (i, -i)]
        m0 = max(1, -(-crossings // k))
        for m in range(m0, max((crossings + 4) // k, 4) + 1):
            for w in itertools.product(gens, repeat=m):
                if {abs(g) for g in w} != set(range(1, n)):
                    continue
                perm = list(range(n))
                for g in w:
                    i = abs(g)
                    perm[i - 1], perm[i] = perm[i], perm[i - 1]
                # w^k must permute the strands in one cycle
                seen, p = 0, 0
                for _ in range(n):
                    for _ in range(k):
                        p = perm[p]
                    seen += 1
                    if p == 0:
                        break
                if seen != n:
                    continue
                tried += 1
                if tried > budget:
                    return None
                L = spherogram.Link(braid_closure=list(w) * k)
                pdn = [tuple(c) for c in L.PD_code()]
                if not kg.same_up_to_unit(kg.alexander_value(pdn, 2), alex_ref[1], 2):
                    continue
                if hyp:
                    try:
                        if L.exterior().is_isometric_to(E_ref):
                            return list(w)
                    except Exception:
                        continue
    return None


def build_start(task):
    """Starting polygons and a description of how they were made."""
    import snappy  # noqa: F401
    import spherogram
    v = task["variant"]
    if v in ("braid", "plain", "mirror", "stab", "power"):
        n, w = task["braid"]
        if v == "stab":
            w = list(w) + [n]
            n += 1
            desc = "closed braid of the table braid word %s with one Markov stabilisation (%d strands)" % (
                fmt_word(w[:-1]), n)
        elif v == "power":
            ps = power_split(list(w))
            if not ps:
                k = 6 if task["key"].endswith("z6") else 2
                found = symmetric_word(task["ref"], k, task["crossings"])
                if found:
                    n = max(abs(g) for g in found) + 1
                    w = found * k
                    ps = (found, k)
                    desc = ("closure of w^%d, w = %s (%d strands), in %d equal sectors (rotation-symmetric "
                            "start; w found by a small search and identified with the table knot)"
                            % (k, fmt_word(found), n, k))
                    return kg.closed_braid(n, list(w)), desc
            if ps:
                desc = "closure of w^%d, w = %s, in %d equal sectors (rotation-symmetric start)" % (
                    ps[1], fmt_word(ps[0]), ps[1])
            else:
                desc = ("closed braid of the table braid word %s (%d strands); that word is not a proper "
                        "power, so the curve has no imposed rotation symmetry" % (fmt_word(w), n))
        else:
            desc = "closed braid of the table braid word %s (%d strands)" % (fmt_word(w), n)
        return kg.closed_braid(n, list(w)), desc
    if v == "pdbraid":
        ref = task["ref"]
        L = spherogram.Link(ref[1]) if ref[0] == "name" else spherogram.Link([list(c) for c in ref[1]])
        w = list(L.braid_word())
        n = max(abs(g) for g in w) + 1
        src = "the table PD code" if ref[0] == "pd" else "the %s diagram of SnapPy's table" % ref[1]
        desc = "closed braid of the word %s (%d strands) read from %s by Vogel's algorithm" % (
            fmt_word(w), n, src)
        return kg.closed_braid(n, w), desc
    raise ValueError(v)


def fmt_word(w):
    return "[" + ",".join(str(g) for g in w) + "]"


def torus_series(p, q):
    """Exact coefficients of ((2 + cos q t) cos p t, (2 + cos q t) sin p t, sin q t)."""
    M = max(p + q, q)
    a = np.zeros((M, 3))
    b = np.zeros((M, 3))
    a[p - 1, 0] += 2.0
    b[p - 1, 1] += 2.0
    # cos qt cos pt = (cos(q+p)t + cos(q-p)t)/2 ; cos qt sin pt = (sin(p+q)t + sin(p-q)t)/2
    a[q + p - 1, 0] += 0.5
    b[q + p - 1, 1] += 0.5
    d = q - p
    if d > 0:
        a[d - 1, 0] += 0.5
        b[d - 1, 1] -= 0.5
    elif d < 0:
        a[-d - 1, 0] += 0.5
        b[-d - 1, 1] += 0.5
    b[q - 1, 2] += 1.0
    return np.zeros(3), a, b


def choose_fit(task, comps, rng):
    """Fourier series of every component, truncated at the smallest verified M (see header)."""
    full = [kg.fourier_fit(c) for c in comps]
    cands = [m for m in M_CANDIDATES if m <= task["mcap"]]
    if task["out"] in ("TL", "HT"):
        cands = [m for m in (12, 19, 24, 32, 48) if m <= task["mcap"]]
    Ds = {}
    for M in cands:
        ser = [(a0, a[:M], b[:M]) for a0, a, b in full]
        Ds[M] = kg.thickness_diameter(ser, n=2048)[0]
    dmax = max(Ds.values())
    last = "no candidate"
    for M in cands:
        if Ds[M] < 0.95 * dmax:
            continue
        ser = [(a0, a[:M], b[:M]) for a0, a, b in full]
        ok, how, names, pts = kg.verify_series(task, ser, Ds[M], rng)
        if ok:
            return M, ser, Ds[M], how, names
        last = "M=%d: %s" % (M, how)
    return None, None, None, last, ""


def default_tightening(task, comps, raw):
    """Polygons and stats of the default settings (tighten_knots.VARIANTS and EXTRA_VARIANTS)."""
    # the third setting rarely wins for the 214 AB knots of 9 and 10 crossings; two runs
    # keep that family within an hour on 8 cores, and the third is added only when the
    # better polygon of the two is still longer than the published reference
    few = task["family"] == "ideal" and task["ncomp"] == 1 and (task.get("crossings") or 0) > 8
    tight, tstats = tk.tighten_best([comps, raw], tk.VARIANTS[:2] if few else tk.VARIANTS)
    ref = tk.reference_value(task["name"], task.get("crossings"))[0]
    if few and ref and tstats.get("L/D", 0.0) > ref:
        tight, tstats = tk.tighten_best([comps, raw], tk.VARIANTS)
    # still above the goal (2 % up to 8 crossings, 5 % above): three more settings
    goal = 1.02 if (task.get("crossings") or 0) <= 8 else 1.05
    if ref and tstats.get("L/D", 0.0) > goal * ref:
        tight, tstats = tk.tighten_best([comps, raw], tk.VARIANTS + tk.EXTRA_VARIANTS)
    return tight, tstats


def start_getter(task, comps, raw):
    """get_start(name) for tighten_knots.run_recipe, computing each start once."""
    memo = {}

    def get(name):
        if name in memo:
            return memo[name]
        if name == "relaxed":
            val = comps
        elif name == "raw":
            val = raw
        elif name == "best":
            val = default_tightening(task, comps, raw)
        elif name == "vogel":
            import snappy  # noqa: F401
            import spherogram
            ref = task["ref"]
            L = spherogram.Link(ref[1]) if ref[0] == "name" else spherogram.Link([list(c) for c in ref[1]])
            w = list(L.braid_word())
            val = kg.closed_braid(max(abs(g) for g in w) + 1, w)
        elif name in ("ortho", "ortho_wide"):
            import snappy  # noqa: F401
            import spherogram
            ref = task["ref"]
            L = spherogram.Link(ref[1]) if ref[0] == "name" else spherogram.Link([list(c) for c in ref[1]])
            val = kg.diagram_curve(L) if name == "ortho" else kg.diagram_curve(L, grid=3.0, h=0.8, width=1.0)
        elif name.startswith("ortho_f"):
            # another minimal diagram of the knot: random Reidemeister moves that add
            # crossings, then spherogram's simplification (seeded, so the start is repeatable)
            import random
            import snappy  # noqa: F401
            import spherogram
            ref = task["ref"]
            state = random.getstate()
            random.seed(int(name[len("ortho_f"):]))
            try:
                L = spherogram.Link([list(c) for c in ref[1]])
                L.backtrack(30)
                L.simplify("global")
            finally:
                random.setstate(state)
            # the layout depends on the order of the crossings, which spherogram's moves leave
            # to the memory addresses of its objects: what the recipe records is the PD code
            get.pd_of[name] = json.dumps([list(c) for c in L.PD_code()]).replace(" ", "")
            val = kg.diagram_curve(L)
        elif name.startswith("ortho_p"):
            # the table diagram with its crossings listed in a seeded order: the layout, and
            # so the start, follows that order
            import snappy  # noqa: F401
            import spherogram
            pd = [list(c) for c in task["ref"][1]]
            order = np.random.default_rng(int(name[len("ortho_p"):])).permutation(len(pd))
            val = kg.diagram_curve(spherogram.Link([pd[i] for i in order]))
        elif name.startswith("pd="):
            import snappy  # noqa: F401
            import spherogram
            val = kg.diagram_curve(spherogram.Link(json.loads(name[3:])))
        elif name == "wide":
            n, w = task["braid"]
            if task["variant"] == "stab":
                w, n = list(w) + [n], n + 1
            val = kg.closed_braid(n, list(w), r0=2.0, sep=1.5, h=0.8)
        else:
            raise ValueError("unknown start %r" % name)
        memo[name] = val
        return val

    get.pd_of = {}
    return get


def fit_stage(task, tight, tstats, desc, polish=None):
    """fit_tight of the tightened polygons; a mirror is fitted and shortened as its base curve
    and negated afterwards, so that it is exactly the base file with z -> -z (the
    identification cannot tell the two apart). A fresh generator seeded per entry makes the
    identification the same whichever candidates were fitted before."""
    rng = np.random.default_rng(task["seed"])
    fitted = tk.fit_tight(task, tight, tstats, desc, rng, polish=polish)
    if fitted is not None and task["variant"] == "mirror":
        M, ser, D, how, names, d2 = fitted
        flip = np.array([1.0, 1.0, -1.0])
        ser = [(a0 * flip, a * flip, b * flip) for a0, a, b in ser]
        ok, how, names, _ = kg.verify_series(task, ser, D, rng)
        fitted = (M, ser, D, how, names, d2) if ok else None
    return fitted


def fitted_ratio(fitted):
    M, ser, D, *_ = fitted
    return sum(kg.series_length(a, b) for _, a, b in ser) / D


def tighten_and_fit(task, comps, raw, desc, res):
    """Tightened polygons and their identified fit (or None): the entry's recipe from
    tools/tighten_recipes.tsv when it has one, else the default settings; with `--search`,
    the default settings and every candidate of tighten_knots.SEARCH_RECIPES, keeping the
    shortest identified fit (its recipe is recorded in res["recipe"])."""
    get = start_getter(task, comps, raw)
    if not task.get("search"):
        recipe = task.get("recipe")
        if recipe:
            tight, tstats = tk.run_recipe(recipe, get)
            polish = tk.parse_recipe(recipe)[1]
        else:
            tight, tstats = get("best")
            polish = None
        return tight, fit_stage(task, tight, tstats, desc, polish)
    # the search stops at the first candidate below the reference (the published value or
    # fit, else the line 4.25 + 4.20 c); the shipped curve is the one to beat
    ref = tk.reference_value(task["name"], task.get("crossings"))[0]
    target = task.get("search_target", 1.0) * ref if ref else 0.0
    best = (task.get("shipped_ratio", math.inf), None, None, None)
    tried = ["shipped: %.4f" % best[0]]
    for recipe in task.get("candidates") or tk.SEARCH_RECIPES:
        if best[0] <= target:
            break
        try:
            tight, tstats = tk.run_recipe(recipe, get)
            fitted = fit_stage(task, tight, tstats, desc, tk.parse_recipe(recipe)[1])
        except Exception as e:  # a failed candidate is reported and skipped
            tried.append("%s: %s" % (recipe, e))
            continue
        r = fitted_ratio(fitted) if fitted is not None else math.inf
        tried.append("%s: %.4f (polygon %.4f)" % (recipe, r, tstats.get("L/D", 0.0)))
        if r < best[0]:
            best = (r, recipe, tight, fitted)
    res["search"] = tried
    recipe = best[1]
    if recipe:
        # a start drawn from a diagram found by random moves is recorded by its PD code
        for nm, pd in get.pd_of.items():
            recipe = re.sub(r"(?<!\S)%s(?!\S)" % re.escape(nm), "pd=" + pd, recipe)
    res["recipe"] = recipe
    if best[1] is None:
        res["keep_shipped"] = True
    return best[2], best[3]


def run_task(task):
    t0 = time.time()
    rng = np.random.default_rng(task["seed"])
    v = task["variant"]
    res = {"family": task["family"], "key": task["key"], "name": task["name"], "ok": False}
    try:
        if v == "circle":
            return finish_circle(task, res)
        if v in ("example1", "example2"):
            return finish_example(task, res)
        if v in ("torus", "torus_swap"):
            p, q = {"3_1": (2, 3), "5_1": (2, 5), "8_19": (3, 4)}[task["name"]]
            if v == "torus_swap":
                p, q = q, p
            ser = [torus_series(p, q)]
            D = kg.thickness_diameter(ser)[0]
            ok, how, names, _ = kg.verify_series(task, ser, D, rng)
            desc = ("exact torus curve T(%d,%d): ((2 + cos %dt) cos %dt, (2 + cos %dt) sin %dt, sin %dt)"
                    % (p, q, q, p, q, p, q))
            M = ser[0][1].shape[0]
            return finish_series(task, res, ser, D, M, desc, ok, how, names, t0)
        comps, desc = build_start(task)
        raw = comps
        steps, spacing = task["relax"]
        if v in ("plain",) or (v == "pdbraid" and task["key"].endswith("d")):
            comps = kg.relax(comps, steps, D=1.0, spacing=spacing, shrink=0.0, sweeps=1)
            desc += "; relaxed only (%d smoothing steps with overlap removal, no shrinking)" % steps
        else:
            comps = kg.relax(comps, steps, D=1.0, spacing=spacing)
            desc += ("; partly tightened (%d shrink-and-push steps, beads at D/%d), not an ideal shape"
                     % (steps, round(1 / spacing)))
        tight = None
        fitted = None
        if v == "mirror":
            comps = [c * np.array([1.0, 1.0, -1.0]) for c in comps]
            desc += "; mirrored (z -> -z)"
        if task["out"] == "points":
            return finish_points(task, res, comps, desc, rng, t0)
        if task.get("tighten") and "relaxed only" not in desc:
            base = [c * np.array([1.0, 1.0, -1.0]) for c in comps] if v == "mirror" else comps
            tight, fitted = tighten_and_fit(task, base, raw, desc, res)
            if res.get("keep_shipped"):
                res["reason"] = "no candidate recipe beat the shipped curve"
                return res
        if fitted is not None:
            M, ser, D, how, names, desc = fitted
            desc += "; Fourier fit of %d arc-uniform samples per component, %d harmonics" % (kg.FIT_SAMPLES, M)
            return finish_series(task, res, ser, D, M, desc, True, how, names, t0)
        if tight is not None:
            desc += ("; tightening did not give an identified curve, so this is the earlier, "
                     "untightened shape")
        M, ser, D, how, names = choose_fit(task, comps, rng)
        if M is None:
            res["reason"] = how
            res["desc"] = desc
            return res
        desc += "; Fourier fit of %d arc-uniform samples per component, %d harmonics" % (kg.FIT_SAMPLES, M)
        return finish_series(task, res, ser, D, M, desc, True, how, names, t0)
    except Exception as e:  # reported, never shipped
        res["reason"] = "%s: %s" % (type(e).__name__, e)
        return res


def clean(v):
    v = float(v)
    return 0.0 if abs(v) < 5e-13 else v


def fnum6(v):
    s = "% .6f" % clean(v)
    return " 0.000000" if s == "-0.000000" else s


def coeff_rows(a0, a, b):
    rows = ['<Coeff I="%3d" A="%s,%s,%s" B="%s,%s,%s" />' % (
        0, fnum6(a0[0]), fnum6(a0[1]), fnum6(a0[2]), fnum6(0), fnum6(0), fnum6(0))]
    for k in range(a.shape[0]):
        rows.append('<Coeff I="%3d" A="%s,%s,%s" B="%s,%s,%s" />' % (
            k + 1, fnum6(a[k, 0]), fnum6(a[k, 1]), fnum6(a[k, 2]),
            fnum6(b[k, 0]), fnum6(b[k, 1]), fnum6(b[k, 2])))
    return rows


def fseries_rows(a, b):
    return [" ".join("% .6e" % clean(v) for v in (a[k, 0], b[k, 0], a[k, 1], b[k, 1], a[k, 2], b[k, 2]))
            for k in range(a.shape[0])]


def stored_series(rows):
    """The series exactly as stored: coefficients parsed back from the written rows."""
    v = np.array([[float(x) for x in r.split()] for r in rows])
    return np.zeros(3), v[:, [0, 2, 4]].copy(), v[:, [1, 3, 5]].copy()


def chirality_note(chir, name):
    if chir is None:
        return ""
    t, t_ref = chir
    if t_ref == 0:
        return "; chirality not decided (tau = 0)"
    if t == t_ref:
        return "; chirality as the table PD code (tau %d)" % t
    return "; mirror image of the table PD code (tau %d against %d)" % (t, t_ref)


def fseries_text(title, key, desc, rows, chir, name):
    """Text of a .fseries file; L and D in its header are measured on the stored rows.
    Returns (text, L, D)."""
    ser = [stored_series(rows)]
    L = kg.series_length(ser[0][1], ser[0][2])
    D = kg.thickness_diameter(ser)[0]
    lines = ["%% %s (identifier %s)" % (title, key), "%% Curve: %s" % desc,
             "%% Units: measured on the coefficients below, L = %.6f and tube diameter D = %.6f "
             "(least of twice the least curvature radius and the least doubly-critical self-distance, "
             "4096 samples), L/D = %.6f" % (L, D, L / D)]
    if chir is not None:
        t, t_ref = chir
        if t_ref == 0:
            lines.append("% Chirality: not decided (Ozsvath-Szabo tau = 0)")
        elif t == t_ref:
            lines.append("%% Chirality: that of KnotInfo's %s diagram (Ozsvath-Szabo tau %d for both)" % (name, t))
        else:
            lines.append("%% Chirality: mirror image of KnotInfo's %s diagram (Ozsvath-Szabo tau %d, "
                         "the table's %d)" % (name, t, t_ref))
    lines.append("% Columns: a_x b_x a_y b_y a_z b_z")
    lines.append("%% r(t) = sum_{k=1..%d} a_k cos(k t) + b_k sin(k t), t in [0, 2 pi)" % len(rows))
    return "\n".join(lines + rows) + "\n", L, D


def stored_fixed_measure(ser):
    """L and D of the series as the six-decimal coefficient rows store it: the rounding moves
    the high harmonics enough to shift D by up to about 1e-4, so the tag states this measure."""
    stored = [tuple(np.array([float(fnum6(v)) for v in x.ravel()]).reshape(x.shape) for x in s) for s in ser]
    return sum(kg.series_length(a, b) for _, a, b in stored), kg.thickness_diameter(stored)[0]


def finish_series(task, res, ser, D, M, desc, ok, how, names, t0):
    if not ok:
        res["reason"] = how
        res["desc"] = desc
        return res
    # scale to D = 1, D measured exactly as the header states it (4096 samples per component;
    # a coarser measure left relaxed curves up to 0.2 % thinner than stated); curves are
    # centred on the origin (the offset row keeps component positions)
    D = kg.thickness_diameter(ser)[0]
    cen = np.mean([s[0] for s in ser], axis=0)
    ser = [((a0 - cen) / D, a / D, b / D) for a0, a, b in ser]
    L = sum(kg.series_length(a, b) for _, a, b in ser)
    D1 = kg.thickness_diameter(ser)[0]
    out = task["out"]
    key, name = task["key"], task["name"]
    lines = []
    if out == "fseries":
        a0, a, b = ser[0]
        title = "Knot %s" % name if task["key"] != "15331" else "Knot K15a331"
        rows = fseries_rows(a, b)
        chir = None
        if task.get("ref"):
            crng = np.random.default_rng(task["seed"] ^ 0x5EED)
            chir = kg.chirality([kg.eval_series(*stored_series(rows), np.arange(4000) * (2 * math.pi / 4000))],
                                task["ref"], crng)
        text, L, D1 = fseries_text(title, key, desc, rows, chir, task["name"])
        how = how + chirality_note(chir, task["name"])
    elif out == "AB":
        n = len(ser)
        head = '<AB Id="%s" Conway="%s" L="%.6f" D="%s"%s>' % (
            key, task.get("conway", ""), L, fnum6(1.0), (' n="%d"' % n) if n > 1 else "")
        lines.append(head)
        if n == 1:
            lines += coeff_rows(*ser[0])
        else:
            for i, s in enumerate(ser):
                lines.append('<Component I="%d">' % (i + 1))
                lines += coeff_rows(*s)
                lines.append("</Component>")
        lines.append("</AB>")
        text = "\n".join(lines) + "\n"
    elif out == "TL":
        n = len(ser)
        L, D1 = stored_fixed_measure(ser)
        lines.append('<TL Id="%s" Name="%s" L="%.6f" D="%s" n="%d">' % (key, name, L, fnum6(D1), n))
        for i, s in enumerate(ser):
            lines.append('<STRING I="%d">' % (i + 1))
            lines += coeff_rows(*s)
            lines.append("</STRING>")
        lines.append("</TL>")
        text = "\n".join(lines) + "\n"
    elif out == "HT":
        L, D1 = stored_fixed_measure(ser)
        lines.append('<HT Id="%s" Name="K%s" L="%.6f" D="%s">' % (key, name.replace("_", ""), L, fnum6(D1)))
        lines += coeff_rows(*ser[0])
        lines.append("</HT>")
        text = "\n".join(lines) + "\n"
    else:
        raise ValueError(out)
    res.update(ok=True, text=text, desc=desc, M=M, L=L, D=D1, how=how, names=names,
               seconds=round(time.time() - t0, 2))
    return res


def finish_points(task, res, comps, desc, rng, t0):
    full = kg.fourier_fit(comps[0])
    best = None
    for M in (16, 24, 32, 48):
        cand = [(full[0], full[1][:M], full[2][:M])]
        DM = kg.thickness_diameter(cand, n=2048)[0]
        if best is None or DM > best[0]:
            best = (DM, M, cand)
    _, M, ser = best
    a0, a, b = ser[0]
    fine = kg.eval_series(a0, a, b, np.arange(8192) * (2 * math.pi / 8192))
    ok = False
    how = ""
    for npts in (128, 192, 256):
        Q = kg.resample(fine, npts)
        ok, how, names = kg.identify_curve([Q], task["ref"], rng)
        if ok:
            break
    if not ok:
        res["reason"] = how
        res["desc"] = desc
        return res
    D = kg.thickness_diameter(ser)[0]
    Q = (Q - a0) / D
    L = kg.series_length(a / D, b / D)
    text = "".join(" %.6e %.6e %.6e\n" % tuple(clean(v) for v in p) for p in Q)
    desc += ("; %d arc-uniform points of its %d-harmonic Fourier fit (D and L are those of that series, "
             "scaled to D = 1; the point polygon itself is what was identified)" % (npts, M))
    res.update(ok=True, text=text, desc=desc, M=0, npts=npts, L=L, D=1.0, how=how, names=names,
               seconds=round(time.time() - t0, 2))
    return res


def finish_circle(task, res):
    text = ("% Unknot 1_1 (identifier 1_1): the unit circle\n"
            "% Curve: exact unit circle x = cos t, y = sin t, z = 0\n"
            "% Units: radius 1, not scaled; its thickest tube has D = 2, L = 2 pi, L/D = pi\n"
            "% Columns: a_x b_x a_y b_y a_z b_z\n"
            "% r(t) = sum_{k=1..1} a_k cos(k t) + b_k sin(k t), t in [0, 2 pi)\n"
            " 1.000000e+00  0.000000e+00  0.000000e+00  1.000000e+00  0.000000e+00  0.000000e+00\n")
    res.update(ok=True, text=text, desc="exact unit circle", M=1, L=2 * math.pi, D=2.0,
               how="planar circle: unknot by construction", names="", seconds=0.0)
    return res


def finish_example(task, res):
    if task["variant"] == "example1":
        text = ('<AB Id="0:1:1" Conway="0" L="6.283185" D=" 1.000000">\n'
                '<Coeff I="  1" A=" 1.000000, 0.000000, 0.000000" B=" 0.000000, 1.000000, 0.000000" />\n'
                "</AB>\n")
        res.update(ok=True, text=text, desc="unit circle, as the format's example (not scaled)", M=1,
                   L=6.283185, D=1.0, how="planar circle: unknot by construction", names="", seconds=0.0)
    else:
        text = ('<AB Id="0:1:2" Conway="0" L="12.0" D="1.0" n="2">\n'
                '<Component I="1">\n'
                '<Coeff I="0" A="-1.5, 0.0, 0.0" B=" 0.0, 0.0, 0.0" />\n'
                '<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 1.0, 0.0" />\n'
                "</Component>\n"
                '<Component I="2">\n'
                '<Coeff I="0" A=" 1.5, 0.0, 0.0" B=" 0.0, 0.0, 0.0" />\n'
                '<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 1.0, 0.0" />\n'
                "</Component>\n"
                "</AB>\n")
        res.update(ok=True, text=text, desc="two unit circles centred at (-1.5,0,0) and (1.5,0,0), as the "
                   "format's example (not scaled)", M=1, L=12.0, D=1.0,
                   how="coplanar disjoint circles: unlink by construction", names="", seconds=0.0)
    return res


# ---------------------------------------------------------------------------
# Assembly
# ---------------------------------------------------------------------------

TSV_HEAD = "file\tidentifier\tname\tconstruction\tharmonics\tL\tD\tverified_by\tresult\n"


def entry_file(res):
    f = res["family"]
    if f == "fseries":
        return "knot.%s.fseries" % res["key"]
    if f in ("12a", "12n"):
        return "ideal_12_data/%s.txt" % res["key"]
    return FAMILY_FILE[f]


def tsv_row(res):
    if "tsv" in res:
        return res["tsv"]
    if res.get("ok"):
        harm = str(res["M"]) if res["M"] else "%d points" % res.get("npts", 0)
        how = res["how"] + ((" [SnapPy identify: %s]" % res["names"]) if res.get("names") else "")
        vals = [entry_file(res), res["key"], res["name"], res["desc"], harm, "%.6f" % res["L"],
                "%.6f" % res["D"], how, "verified"]
    else:
        vals = [entry_file(res), res["key"], res["name"], res.get("desc", ""), "", "", "",
                "", "NOT SHIPPED: " + res.get("reason", "")]
    return "\t".join(v.replace("\t", " ").replace("\n", " ") for v in vals) + "\n"


def ideal_header(count):
    return ('<DATA Name="ideal knots and links, 3 to 10 crossings" Count="%d" Units="D = 1 (tube '
            'diameter), L = length" Method="closed braids of the KnotInfo/LinkInfo braid words, tightened '
            'towards ideal shapes (shrink-on-no-overlaps without strand passage, then Fourier series of at '
            'most 19 harmonics shortened at fixed thickness; L/D per curve in VERIFICATION.tsv); every curve identified (SnapPy complement isometry, or Alexander polynomial and linking numbers where the complement is not hyperbolic)" />\n' % count)


def links_header(fname, count):
    if fname.startswith("ideal_11"):
        what = ("closed braids of the KnotInfo braid words, partly tightened (not ideal shapes), one HT "
                "block per knot with a Fourier series; ")
    else:
        what = ("closed braids of the LinkInfo braid words, partly tightened (not ideal shapes), one "
                "STRING per component with a Fourier series; ")
    return ('<DATA Name="%s" Count="%d" Units="D = 1 (tube diameter), L = length" Method="' % (fname, count)
            + what + "every curve identified (SnapPy complement isometry, or Alexander polynomial and "
            'linking numbers where the complement is not hyperbolic)" />\n')


SAME_PREFIX = "% Same coefficients as: "


def mark_duplicates(ok):
    """Texts of the .fseries entries, each naming the other files with exactly its rows."""
    texts = ["".join(ln for ln in r["text"].splitlines(keepends=True) if not ln.startswith(SAME_PREFIX))
             for r in ok]
    body = [t.split("% Columns:", 1)[1] for t in texts]
    groups = {}
    for r, b in zip(ok, body):
        groups.setdefault(b, []).append(r["key"])
    out = []
    for r, t, b in zip(ok, texts, body):
        same = [k for k in groups[b] if k != r["key"]]
        if same:
            t = t.replace("% Columns:", SAME_PREFIX + ", ".join("knot.%s.fseries" % k for k in same)
                          + "\n% Columns:", 1)
        out.append(t)
    return out


def relabel_entry(args):
    """A shipped .fseries entry with its header measured again on its stored rows (and its
    chirality checked), its coefficients untouched."""
    task, res = args
    lines = res["text"].splitlines()
    rows = [ln for ln in lines if ln and not ln.startswith("%")]
    title = lines[0][2:].split(" (identifier")[0]
    desc = next(ln for ln in lines if ln.startswith("% Curve: "))[len("% Curve: "):]
    crng = np.random.default_rng(task["seed"] ^ 0x5EED)
    chir = kg.chirality([kg.eval_series(*stored_series(rows), np.arange(4000) * (2 * math.pi / 4000))],
                        task["ref"], crng) if task.get("ref") else None
    text, L, D = fseries_text(title, task["key"], desc, rows, chir, task["name"])
    f = res["tsv"].rstrip("\n").split("\t")
    how = re.sub(r"; (chirality not decided|chirality as|mirror image of the table)[^\[]*", "", f[7])
    note = chirality_note(chir, task["name"])
    if " [SnapPy identify" in how:
        how = how.replace(" [SnapPy identify", note + " [SnapPy identify", 1)
    else:
        how += note
    f[5], f[6], f[7] = "%.6f" % L, "%.6f" % D, how
    new = dict(res, text=text, L=L, D=D, tsv="\t".join(f) + "\n")
    return new


def write_family(family, results, out, T=None):
    ok = [r for r in results if r.get("ok")]
    if family == "fseries":
        for r, text in zip(ok, mark_duplicates(ok)):
            (out / ("knot.%s.fseries" % r["key"])).write_bytes(text.encode())
    elif family in ("12a", "12n"):
        d = out / "ideal_12_data"
        d.mkdir(parents=True, exist_ok=True)
        for r in ok:
            (d / ("%s.txt" % r["key"])).write_bytes(r["text"].encode())
    elif family == "ideal":
        text = ideal_header(len(ok)) + "".join(r["text"] for r in ok)
        (out / "ideal.txt").write_bytes(text.encode())
        (out / "ideal_database.txt").write_bytes(text.encode())
    else:
        fname = FAMILY_FILE[family]
        blocks = [r["text"] for r in ok]
        if family.startswith("links") and T is not None:
            # the table's linking matrix (orientation of its first entry) rides along in the tag
            blocks = [b if r.get("shipped") else b.replace(' Name="%s" ' % r["name"], ' Name="%s" LK="%s" ' % (
                r["name"], " ".join(T.links[r["name"]]["linking_matrix"].split())), 1)
                for b, r in zip(blocks, ok)]
        text = links_header(fname, len(ok)) + "".join(blocks)
        (out / fname).write_bytes(text.encode())


def update_tsv(out, family, results):
    path = out / "VERIFICATION.tsv"
    rows = {}
    if path.exists():
        for line in path.read_text().splitlines()[1:]:
            f = line.split("\t", 1)[0]
            rows.setdefault(f, []).append(line + "\n")
    # drop this family's rows, then add the new ones
    fams = {entry_file(r) for r in results}
    for f in fams:
        rows.pop(f, None)
    for r in results:
        rows.setdefault(entry_file(r), []).append(tsv_row(r))

    def order(f):
        if f.startswith("knot."):
            return (0, f)
        if f in ("ideal.txt", "ideal_database.txt"):
            return (1, f)
        if f.startswith("idealLinks"):
            return (2, f)
        if f.startswith("ideal_11"):
            return (3, f)
        m = re.search(r"(\d+)([an])(\d+)\.txt$", f)
        if m:
            return (4, m.group(2), int(m.group(3)))
        return (5, f)

    text = TSV_HEAD + "".join("".join(rows[f]) for f in sorted(rows, key=order))
    path.write_text(text)


def cache_name(key):
    return key.replace("/", "_").replace(":", "-") + ".json"


BLOCK_RE = {"AB": r'<AB Id="([^"]+)".*?</AB>\n', "TL": r'<TL Id="([^"]+)".*?</TL>\n',
            "HT": r'<HT Id="([^"]+)".*?</HT>\n'}


def shipped_entries(family, out):
    """{key: result} rebuilt from the files under `out` and their VERIFICATION.tsv rows, so
    that `--only` needs no earlier run: the entries not regenerated are kept as shipped."""
    path = out / "VERIFICATION.tsv"
    if not path.exists():
        return {}
    rows = {}
    for line in path.read_text().splitlines()[1:]:
        f = line.split("\t")
        rows[(f[0], f[1])] = line + "\n"
    texts = {}
    if family == "fseries":
        for p in out.glob("knot.*.fseries"):
            texts[p.name[len("knot."):-len(".fseries")]] = p.read_text()
    elif family in ("12a", "12n"):
        for p in (out / "ideal_12_data").glob("%s*.txt" % family):
            texts[p.stem] = p.read_text()
    else:
        p = out / FAMILY_FILE[family]
        if p.exists():
            kind = "AB" if family == "ideal" else ("TL" if family.startswith("links") else "HT")
            for m in re.finditer(BLOCK_RE[kind], p.read_text(), re.S):
                texts[m.group(1)] = m.group(0)
    got = {}
    for key, text in texts.items():
        res = {"family": family, "key": key, "ok": True, "text": text, "shipped": True}
        row = rows.get((entry_file(res), key))
        if row is None:
            continue
        res["name"] = row.split("\t")[2]
        res["tsv"] = row
        got[key] = res
    return got


def collect_results(tasks, done, shipped, cache, reuse_cache):
    """The entries of a family to write, in table order, and what became of each.

    done: results of this run by key; shipped: shipped_entries() of the output directory;
    reuse_cache: take an entry not run now from the entry cache (--resume, --assemble).
    An entry whose regeneration failed, or that kept its shipped curve, is written exactly as
    shipped, file and VERIFICATION.tsv row alike; only an entry with nothing shipped gets a
    "NOT SHIPPED" row saying why it is missing. Returns (results, count) with count the keys
    regenerated, from the cache, as shipped, and failed (as (key, what was written)).
    """
    results = []
    count = {"regenerated": [], "cached": [], "shipped": [], "failed": []}
    for t in tasks:
        key = t["key"]
        r, origin = done.get(key), "regenerated"
        p = cache / cache_name(key)
        if r is None and reuse_cache and p.exists():
            r, origin = json.loads(p.read_text()), "cached"
        if r is not None and r.get("ok"):
            results.append(r)
            count[origin].append(key)
        elif r is not None and r.get("keep_shipped") and key in shipped:
            results.append(shipped[key])
            count["shipped"].append(key)
        elif r is not None:
            kept = key in shipped
            results.append(shipped[key] if kept else r)
            count["failed"].append((key, "shipped entry kept" if kept else "not shipped"))
        elif key in shipped:
            results.append(shipped[key])
            count["shipped"].append(key)
        else:
            sys.exit("entry %s %s is neither shipped nor regenerated: regenerate the family"
                     % (t["family"], key))
    return results, count


def summary(count):
    """One line of collect_results' count; a failure is never counted as regenerated."""
    text = "%d regenerated, %d from the cache, %d as shipped" % (
        len(count["regenerated"]), len(count["cached"]), len(count["shipped"]))
    if count["failed"]:
        text += ", %d FAILED (%s)" % (len(count["failed"]), ", ".join(
            "%s: %s" % f for f in count["failed"]))
    return text


def write_recipes(family, results, path=tk.RECIPES_FILE):
    """Record the recipes the search chose (an entry that kept its shipped curve keeps its row)."""
    rows = {}
    head = ("# Tightening recipes chosen by `gen_knot_data.py --search` (see tools/tighten_knots.py);\n"
            "# `--tighten` repeats the recipe of an entry listed here instead of the default settings.\n"
            "family\tkey\trecipe\tL/D\n")
    if path.exists():
        for line in path.read_text().splitlines():
            if not line.strip() or line.startswith("#") or line.startswith("family\t"):
                continue
            f = line.split("\t")
            rows[(f[0], f[1])] = line + "\n"
    for r in results:
        if "recipe" not in r:
            continue
        k = (family, r["key"])
        if r["recipe"] and r.get("ok"):
            rows[k] = "%s\t%s\t%s\t%.4f\n" % (family, r["key"], r["recipe"], r["L"] / r["D"])
    fam_order = {f: i for i, f in enumerate(FAMILIES)}
    keys = sorted(rows, key=lambda k: (fam_order.get(k[0], 99), [(0, int(x), "") if x.isdigit() else (1, 0, x)
                                                                  for x in re.split(r"[:_]", k[1])]))
    path.write_text(head + "".join(rows[k] for k in keys))


def measure(names, jobs):
    """Tighten single table knots with the default settings and print L/D against the
    published values (nothing is written)."""
    T = Tables()
    tasks = [knot_task(T, "ideal", n, n, "braid", "AB", TIGHT, 64) for n in names]
    for t in tasks:
        t["tighten"] = True
    print("knot\tref\tkind\tL/D (M<=64)\tratio\tseconds")
    failed = 0
    with mp.Pool(jobs) as pool:
        for r in pool.imap(run_task, tasks):
            ref, kind = tk.reference_value(r["name"], int(r["name"].split("_")[0]))
            if r.get("ok"):
                q = r["L"] / r["D"]
                print("%s\t%.2f\t%s\t%.4f\t%.4f\t%.0f" % (r["name"], ref or 0, kind, q, q / ref if ref else 0,
                                                        r["seconds"]), flush=True)
            else:
                failed += 1
                print("%s\tNOT IDENTIFIED: %s" % (r["name"], r.get("reason")), flush=True)
    return 1 if failed else 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--family", action="append", choices=FAMILIES + ["all"],
                    help="family to regenerate (repeatable; default all)")
    ap.add_argument("--only", default="", help="comma-separated identifiers within the family; "
                    "the other entries are kept as shipped (or taken from the entry cache with --resume)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit", type=int, default=0, help="first N entries only (for trials; no files written)")
    ap.add_argument("--out", type=Path, default=OUT)
    ap.add_argument("--resume", action="store_true",
                    help="skip entries that already have a cache entry")
    ap.add_argument("--assemble", action="store_true",
                    help="only rewrite the files and VERIFICATION.tsv (entries from the cache, else as shipped)")
    ap.add_argument("--tighten", action="store_true",
                    help="tighten every braid-built curve with tools/tighten (see tools/tighten_knots.py), "
                    "with the recipe of tools/tighten_recipes.tsv where the entry has one; "
                    "relaxed-only variants stay as they are")
    ap.add_argument("--search", action="store_true",
                    help="with --tighten: try the default settings and every candidate recipe, keep the "
                    "shortest identified curve and record its recipe in tools/tighten_recipes.tsv")
    ap.add_argument("--candidates", default="",
                    help="with --search: '|'-separated recipes to try instead of tighten_knots.SEARCH_RECIPES")
    ap.add_argument("--target", type=float, default=1.0,
                    help="with --search: stop at the first candidate below this fraction of the reference")
    ap.add_argument("--relabel", action="store_true",
                    help="fseries only: rewrite the headers of the shipped files not regenerated (L and D "
                    "measured on the stored coefficients, chirality), coefficients untouched")
    ap.add_argument("--measure", default="", help="comma-separated knot names: tighten with the default "
                    "settings and print L/D against the published values, write nothing")
    a = ap.parse_args(argv)
    if a.tighten or a.measure:
        # once, before any worker starts (see tighten_knots.ensure_tool); a build that fails
        # stops the run here instead of failing every entry
        try:
            tk.ensure_tool()
        except subprocess.CalledProcessError as e:
            sys.exit("building the tightening tool failed (%s exited with status %d)"
                     % (e.cmd[1], e.returncode))
    if a.measure:
        return measure([n for n in a.measure.split(",") if n], a.jobs)
    fams = FAMILIES if not a.family or "all" in a.family else a.family
    T = Tables()
    a.out.mkdir(parents=True, exist_ok=True)
    only = {s for s in a.only.split(",") if s}
    recipes = tk.load_recipes() if a.tighten else {}
    failures = []
    for fam in fams:
        t0 = time.time()
        tasks = all_tasks(T, fam)
        if a.limit:
            tasks = tasks[: a.limit]
        for t in tasks:
            if a.tighten:
                t["tighten"] = True
                if (fam, t["key"]) in recipes:
                    t["recipe"] = recipes[(fam, t["key"])]
                if a.search:
                    t["search"] = True
                    t["search_target"] = a.target
                    if a.candidates:
                        t["candidates"] = [c.strip() for c in a.candidates.split("|") if c.strip()]
        todo = [] if a.assemble else [t for t in tasks if not only or t["key"] in only]
        if a.search:
            for key, r in shipped_entries(fam, a.out).items():
                f = r["tsv"].split("\t")
                for t in todo:
                    if t["key"] == key and f[5] and f[6]:
                        t["shipped_ratio"] = float(f[5]) / float(f[6])
            # worst first (against the reference), so that a search cut short did the most good
            todo.sort(key=lambda t: -t.get("shipped_ratio", 0.0) / (tk.reference_value(
                t["name"], t.get("crossings"))[0] or 1.0))
        cache = CACHE / fam
        cache.mkdir(parents=True, exist_ok=True)
        if a.resume:
            todo = [t for t in todo if not (cache / cache_name(t["key"])).exists()]
        done = {}
        with mp.Pool(a.jobs) as pool:
            for k, r in enumerate(pool.imap_unordered(run_task, todo, chunksize=1)):
                done[r["key"]] = r
                (cache / cache_name(r["key"])).write_text(json.dumps(r))
                if r.get("keep_shipped"):
                    print("  kept %s %s as shipped: %s" % (fam, r["key"], r.get("reason")), flush=True)
                elif not r.get("ok"):
                    print("  FAILED %s %s: %s" % (fam, r["key"], r.get("reason")), flush=True)
                if r.get("search"):
                    print("  %s %s: %s" % (fam, r["key"], "; ".join(r["search"])), flush=True)
                if (k + 1) % 50 == 0:
                    print("  %s: %d/%d (%.0f s)" % (fam, k + 1, len(todo), time.time() - t0), flush=True)
        results, count = collect_results(tasks, done, shipped_entries(fam, a.out), cache,
                                         a.resume or a.assemble)
        if a.relabel and fam == "fseries":
            by_key = {t["key"]: t for t in tasks}
            redo = [(by_key[r["key"]], r) for r in results if r.get("shipped") and r["key"] != "1_1"]
            with mp.Pool(a.jobs) as pool:
                fresh = {r["key"]: r for r in pool.map(relabel_entry, redo, chunksize=1)}
            results = [fresh.get(r["key"], r) for r in results]
        failures += [(fam, k, note) for k, note in count["failed"]]
        print("%s: %s; %d of %d entries written, %.0f s" % (
            fam, summary(count), sum(1 for r in results if r.get("ok")), len(results),
            time.time() - t0), flush=True)
        if a.limit:
            for r in results:
                print(tsv_row(r), end="")
            continue
        write_family(fam, results, a.out, T)
        update_tsv(a.out, fam, results)
        if a.search or a.assemble:
            write_recipes(fam, [r for r in results if "recipe" in r])
    if failures:
        print("FAILED: %s" % ", ".join("%s %s (%s)" % f for f in failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
