"""Assembly of the knot data generator's output (see gen_knot_data.py): the files of a family
and their VERIFICATION.tsv rows in table order, the entry cache, the entries kept as shipped,
the relabelled .fseries headers and the recorded tightening recipes."""
from __future__ import annotations

import json
import math
import re
import sys

import numpy as np

import knotgeom as kg
import tighten_knots as tk
from knotdata_tasks import FAMILIES, FAMILY_FILE
from knotdata_text import chirality_note, fseries_text, stored_series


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


def with_chirality_note(how, note):
    """The verification text with its chirality note replaced by note, which goes where the
    old one stood: before the bracketed identification, if there is one, else at the end."""
    # The old note ends at the space before the bracket: that space belongs to the bracket.
    how = re.sub(r"; (chirality not decided|chirality as|mirror image of the table)[^\[]*?"
                 r"(?= \[|$)", "", how)
    if " [SnapPy identify" in how:
        return how.replace(" [SnapPy identify", note + " [SnapPy identify", 1)
    return how + note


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
    how = with_chirality_note(f[7], chirality_note(chir, task["name"]))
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
