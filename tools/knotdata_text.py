"""Texts of the knot data generator's finished entries (see gen_knot_data.py): the number
formats, the .fseries file with its header, the AB, TL and HT blocks and the point lists; L and
D in them are measured on the coefficients as stored."""
from __future__ import annotations

import math
import time

import numpy as np

import knotgeom as kg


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
