#!/usr/bin/env python3
"""Self-check of the tightening tool, run by hand: python3 tools/tighten/selftest.py

Checks against closed forms and invariants computed here, independently of the tool:
- a large circle stays unknotted and tightens to the round circle of curvature radius D/2,
  L/D = pi;
- a Hopf link stays linked (Gauss linking number +-1) and tightens towards its ideal shape,
  two round circles of radius D, total L/D = 4 pi;
- a trefoil and a figure-eight from closed braids keep their knot determinant |Alexander(-1)|
  (3 and 5) in several projections while L/D decreases, and end within 5% of the published
  ideal ropelengths.
Needs numpy and scipy (tools/knotgeom.py), not SnapPy. Exit status 1 on any failure.
"""
from __future__ import annotations

import math
import sys
from pathlib import Path

import numpy as np

TOOLS = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))
import knotgeom as kg  # noqa: E402
import tighten_knots as tk  # noqa: E402

FAILS = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        FAILS.append(what)


def determinant(comps, seed=1, projections=3):
    """|Alexander polynomial at -1| of `projections` random projections (all must agree)."""
    rng = np.random.default_rng(seed)
    vals = []
    while len(vals) < projections:
        pd, _ = kg.pd_code(comps, kg.random_rotation(rng))
        if pd is None:
            vals.append(1)  # no crossings at all: a trivial diagram
            continue
        vals.append(abs(kg.alexander_value(pd, -1)))
    return vals


def linking_number(P, Q):
    """Gauss linking integral of two closed polygons, by midpoint quadrature on segments."""
    a = 0.5 * (P + np.roll(P, -1, axis=0))
    da = np.roll(P, -1, axis=0) - P
    b = 0.5 * (Q + np.roll(Q, -1, axis=0))
    db = np.roll(Q, -1, axis=0) - Q
    r = a[:, None, :] - b[None, :, :]
    num = np.einsum("ijk,ijk->ij", np.cross(da[:, None, :], db[None, :, :]), r)
    return float((num / np.linalg.norm(r, axis=2) ** 3).sum() / (4 * math.pi))


def total_length(comps):
    return sum(kg.polygon_length(c) for c in comps)


def least_far_distance(comps, D=1.0):
    """Least distance of bead pairs on different components or more than pi*D/2 apart in arc."""
    best = np.inf
    for ci, P in enumerate(comps):
        for cj, Q in enumerate(comps):
            if cj < ci:
                continue
            d = np.linalg.norm(P[:, None, :] - Q[None, :, :], axis=2)
            if ci == cj:
                n = len(P)
                ds = kg.polygon_length(P) / n
                k = np.abs(np.arange(n)[:, None] - np.arange(n)[None, :])
                k = np.minimum(k, n - k)
                d = np.where(k * ds > math.pi * D / 2, d, np.inf)
            best = min(best, float(d.min()))
    return best


def main():
    t = np.arange(400) * (2 * math.pi / 400)
    circle = [np.stack([4 * np.cos(t), 4 * np.sin(t), 0.3 * np.sin(3 * t)], axis=1)]
    out, st = tk.tighten_comps(circle)
    L = total_length(out)
    check(determinant(out) == [1, 1, 1], "circle stays unknotted")
    check(abs(L - math.pi) < 0.02 * math.pi, "circle tightens to L/D = pi (got %.4f)" % L)

    u = np.arange(300) * (2 * math.pi / 300)
    P = np.stack([3 * np.cos(u), 3 * np.sin(u), 0 * u], axis=1)
    Q = np.stack([3 + 3 * np.cos(u), 0 * u, 3 * np.sin(u)], axis=1)
    lk0 = linking_number(P, Q)
    out, st = tk.tighten_comps([P, Q])
    lk1 = linking_number(out[0], out[1])
    L = total_length(out)
    dfar = least_far_distance(out)
    check(abs(abs(lk0) - 1) < 0.02 and abs(lk1 - lk0) < 0.02, "Hopf link keeps linking number %.3f" % lk1)
    check(dfar > 0.99, "Hopf link: no overlaps left (least distance %.4f)" % dfar)
    check(abs(L - 4 * math.pi) < 0.03 * 4 * math.pi, "Hopf link tightens to L/D = 4 pi (got %.4f)" % L)

    for name, n, word, det, ref in (("3_1", 2, [1, 1, 1], 3, 16.3715), ("4_1", 3, [1, -2, 1, -2], 5, 20.99)):
        start = kg.closed_braid(n, word)
        L0 = total_length(start) / least_far_distance(start)
        check(determinant(start) == [det] * 3, "%s start has determinant %d" % (name, det))
        out, st = tk.tighten_comps(start)
        dfar = least_far_distance(out)
        L = total_length(out) / dfar
        check(determinant(out, seed=7, projections=5) == [det] * 5, "%s keeps determinant %d" % (name, det))
        check(L < L0, "%s: L/D decreases (%.3f -> %.3f)" % (name, L0, L))
        # the tool writes the shape of least L / (least distant-pair distance), which may keep
        # overlaps of about 1%; L/D below is measured against that least distance
        check(dfar > 0.98, "%s: overlaps below 2%% (least distance %.4f)" % (name, dfar))
        check(L < 1.05 * ref, "%s: L/D %.4f within 5%% of the published %.2f (%.1f s)" % (
            name, L, ref, st["seconds"]))
    print("%d failure(s)" % len(FAILS))
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
