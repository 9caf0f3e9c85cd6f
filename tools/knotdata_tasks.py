"""The knot data generator's families and tasks (see gen_knot_data.py): the KnotInfo/LinkInfo
tables, and one task per entry of a family, saying how its curve is built, relaxed, fitted and
identified."""
from __future__ import annotations

import json
import re
import zlib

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
