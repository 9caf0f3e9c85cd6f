"""Fourier blocks built from coefficient lists, and the NumPy references that the tests of
the Fourier records, the .fseries readers and the exact geometry share."""
import math

import numpy as np

import velmora_core as vc

TWO_PI = 6.283185307179586


# --- references ---------------------------------------------------------------------------


def make_block(a_x=(), b_x=(), a_y=(), b_y=(), a_z=(), b_z=(), header=""):
    b = vc.FourierBlock()
    b.header = header
    b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z = (list(map(float, c)) for c in (a_x, b_x, a_y, b_y, a_z, b_z))
    return b


def unit_circle():
    return make_block(a_x=[1.0], b_y=[1.0])


def trefoil_block():
    # (2 + cos 3t)(cos 2t, sin 2t) + (0, 0, sin 3t), written out in harmonics 1..5.
    return make_block(
        a_x=[0.5, 2.0, 0.0, 0.0, 0.5],
        b_y=[-0.5, 2.0, 0.0, 0.0, 0.5],
        b_z=[0.0, 0.0, 1.0, 0.0, 0.0],
    )


def random_block(rng, m):
    return make_block(*(rng.normal(size=m) / (1.0 + np.arange(m)) for _ in range(6)))


def coeffs(block, m=None):
    """The six lists padded with zeros to length m (default: longest)."""
    lists = [block.a_x, block.b_x, block.a_y, block.b_y, block.a_z, block.b_z]
    m = max(map(len, lists)) if m is None else m
    return [np.array((list(c) + [0.0] * m)[:m]) for c in lists]


def np_derivs(block, t, m=None):
    """Position and the first three derivatives by the series, NumPy."""
    ax, bx, ay, by, az, bz = coeffs(block, m)
    t = np.atleast_1d(np.asarray(t, dtype=float))
    j = np.arange(1, len(ax) + 1, dtype=float)
    c, s = np.cos(np.outer(t, j)), np.sin(np.outer(t, j))
    out = []
    for k in range(4):
        # d^k/dt^k of a cos(jt) + b sin(jt)
        dc = [c, -s, -c, s][k] * j**k
        ds = [s, c, -s, -c][k] * j**k
        out.append(np.stack([dc @ a + ds @ b for a, b in ((ax, bx), (ay, by), (az, bz))], axis=1))
    return out


def np_eval(block, t):
    return np_derivs(block, t, m=len(block.a_x))[0]


def rows_of(block):
    """Rows of six coefficients, shorter lists padded with zeros."""
    return [list(map(float, r)) for r in zip(*coeffs(block))]


def brute_min_distance(p, w):
    p = np.asarray(p)
    n = len(p)
    best = math.inf
    for i in range(n):
        for j in range(i + 1, n):
            d = min(j - i, n - (j - i))
            if d > w:
                best = min(best, float(np.linalg.norm(p[i] - p[j])))
    return 0.0 if best == math.inf else best


SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
