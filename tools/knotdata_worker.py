"""The knot data generator's work on one entry (see gen_knot_data.py): its start (a closed
braid, a torus curve, a diagram), the relaxation, the optional tightening, the Fourier fit of
the smallest identified harmonic count, and the finished text (knotdata_text.py). Runs in the
worker processes."""
from __future__ import annotations

import json
import math
import re
import time

import numpy as np

import knotgeom as kg
import tighten_knots as tk
from knotdata_tasks import M_CANDIDATES, power_split
from knotdata_text import finish_circle, finish_example, finish_points, finish_series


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
