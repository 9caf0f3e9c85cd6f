"""Test curves shared by the test modules, as (N, 3) float64 arrays.

Sample i sits at parameter t_i = i * (2 pi / n); with closed=True the first point is
repeated at the end, the form the open-curve invariants (writhe, linking) need to see a
closed loop.
"""
import numpy as np


def angles(n):
    return np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)


def _maybe_closed(pts, closed):
    return np.vstack([pts, pts[:1]]) if closed else pts


def ring(n, radius=1.0, center=(0.0, 0.0, 0.0), plane="xy", closed=False):
    """A circle of `radius` about `center` in the given coordinate plane."""
    t = angles(n)
    a, b, z = radius * np.cos(t), radius * np.sin(t), np.zeros(n)
    pts = {"xy": np.c_[a, b, z], "xz": np.c_[a, z, b], "yz": np.c_[z, a, b]}[plane]
    return _maybe_closed(pts + np.asarray(center, dtype=float), closed)


def trefoil(n, scale=1.0, closed=False):
    """The trefoil (sin t + 2 sin 2t, cos t - 2 cos 2t, -sin 3t), scaled."""
    t = angles(n)
    pts = scale * np.column_stack(
        [np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t), -np.sin(3 * t)])
    return _maybe_closed(pts, closed)


def torus_knot(p, q, n, closed=False):
    """T(p, q) on the torus of radii 2 and 1: ((2 + cos qt) cos pt, (2 + cos qt) sin pt, sin qt)."""
    t = angles(n)
    r = 2.0 + np.cos(q * t)
    return _maybe_closed(np.c_[r * np.cos(p * t), r * np.sin(p * t), np.sin(q * t)], closed)


def figure_eight(n, closed=False):
    """A figure-eight knot on the torus of radii 2 and 1: ((2 + cos 2t) cos 3t,
    (2 + cos 2t) sin 3t, sin 4t)."""
    t = angles(n)
    r = 2.0 + np.cos(2 * t)
    return _maybe_closed(np.c_[r * np.cos(3 * t), r * np.sin(3 * t), np.sin(4 * t)], closed)


def trefoil_coefficients(harmonics, seed=0):
    """Six coefficient columns a_x b_x a_y b_y a_z b_z, one row per harmonic from 1, of the
    trefoil above with many small random harmonics on top."""
    rng = np.random.default_rng(seed)
    c = rng.normal(scale=1e-4, size=(harmonics, 6))
    c[0] += [0.0, 1.0, 1.0, 0.0, 0.0, 0.0]
    c[1] += [0.0, 2.0, -2.0, 0.0, 0.0, 0.0]
    c[2] += [0.0, 0.0, 0.0, 0.0, 0.0, -1.0]
    return c


def trefoil_fseries_text(harmonics, blocks=1):
    """The .fseries text of trefoil_coefficients(harmonics), repeated as `blocks` blocks."""
    body = "\n".join(" ".join(f"{x:.9f}" for x in row) for row in trefoil_coefficients(harmonics))
    return "".join(f"% block {k}\n{body}\n" for k in range(blocks))
