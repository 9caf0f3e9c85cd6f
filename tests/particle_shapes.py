"""Curves and constants the particle-evaluator tests share: Fourier series sampled in the
database scanner's order, circles, a trefoil, and particles relaxed to the radius r_e."""
import math

import velmora_core as vc
from curves import ring

R_E = 2.81794034e-15
TWO_PI = 6.283185307179586


TREFOIL = {1: ((0.0, 1.0, 0.0), (1.0, 0.0, 0.0)),
           2: ((0.0, -2.0, 0.0), (2.0, 0.0, 0.0)),
           3: ((0.0, 0.0, 0.0), (0.0, 0.0, -1.0))}


def fourier_points(A, B, n):
    """Sampling in the scanner's order: A[0] + sum_k (cos(k t) A[k] + sin(k t) B[k])."""
    top = max(A)
    pts = []
    for i in range(n):
        t = (i * TWO_PI) / n
        p = list(A.get(0, (0.0, 0.0, 0.0)))
        for k in range(1, top + 1):
            a = A.get(k, (0.0, 0.0, 0.0))
            b = B.get(k, (0.0, 0.0, 0.0))
            c, s = math.cos(k * t), math.sin(k * t)
            p = [p[d] + (c * a[d] + s * b[d]) for d in range(3)]
        pts.append(p)
    return pts


def circle(n, r=1.0, center=(0.0, 0.0, 0.0)):
    return ring(n, r, center).tolist()


def trefoil(n, scale=1.0):
    return [[scale * p for p in q] for q in fourier_points({k: v[0] for k, v in TREFOIL.items()},
                                                           {k: v[1] for k, v in TREFOIL.items()}, n)]


def relaxed(fils):
    """A particle of these filaments after the closing rescale alone: in metres, at radius r_e."""
    p = vc.ParticleEvaluator(fils)
    p.relax(0)
    return p
