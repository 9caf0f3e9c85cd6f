"""Polyline energy kernels: NumPy references of each sum, closed forms and the front ends' errors."""
import math

import numpy as np
import pytest

import velmora_core as vc
from curves import trefoil

FOUR_PI = 12.566370614359172
SQUARE = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]])


# ---------------------------------------------------------------- references
def segments(p):
    return np.roll(p, -1, axis=0) - p


def upper_pairs(n):
    return np.triu_indices(n, k=1)


def ref_neumann(p, a):
    p = np.asarray(p, float)
    if len(p) < 2:
        return 0.0
    t = segments(p)
    i, j = upper_pairs(len(p))
    R = p[j] - p[i]
    dot = np.sum(t[j] * t[i], axis=1)
    return float(np.sum(dot / np.sqrt(np.sum(R * R, axis=1) + a * a) * 2))


def ref_repulsion(p, a):
    p = np.asarray(p, float)
    n = len(p)
    if n < 3:
        return 0.0
    i, j = upper_pairs(n)
    gap = np.minimum(j - i, n - (j - i))
    i, j = i[gap >= 2], j[gap >= 2]
    d = np.linalg.norm(p[j] - p[i], axis=1)
    s = 2 * a / np.maximum(d, 1e-30)
    return float(np.sum(s[s > 0.1] ** 12))


def ref_length(p):
    p = np.asarray(p, float)
    return 0.0 if len(p) < 2 else float(np.sum(np.linalg.norm(segments(p), axis=1)))


def ref_writhe(p, a):
    p = np.asarray(p, float)
    if len(p) < 2:
        return 0.0
    t = segments(p)
    i, j = upper_pairs(len(p))
    R = p[j] - p[i]
    c = np.cross(t[i], t[j])
    u = np.sqrt(np.sum(R * R, axis=1) + a * a)
    return float(np.sum(np.sum(c * R, axis=1) * 2 / u**3) / FOUR_PI)


def ref_menger(p):
    p = np.asarray(p, float)
    if len(p) < 2:
        return 0.0
    prev, nxt = np.roll(p, 1, axis=0), np.roll(p, -1, axis=0)
    A, B = p - prev, nxt - p
    l1, l2 = np.linalg.norm(A, axis=1), np.linalg.norm(B, axis=1)
    l3 = np.linalg.norm(nxt - prev, axis=1)
    ok = (l1 > 1e-20) & (l2 > 1e-20) & (l3 > 1e-20)
    kappa = np.zeros(len(p))
    kappa[ok] = 2 * np.linalg.norm(np.cross(A, B), axis=1)[ok] / (l3[ok] * l1[ok] * l2[ok])
    return float(np.sum((l1 + l2) * 0.5 * kappa**2))


def seq_sum(terms):
    """Left-to-right sum, the order the kernels add their terms in."""
    terms = np.asarray(terms, float)
    return float(np.cumsum(terms)[-1]) if terms.size else 0.0


def exact_neumann(p, a):
    """Same operations in the same order as the kernel: bit-for-bit reference."""
    t = segments(p)
    i, j = upper_pairs(len(p))
    R = p[j] - p[i]
    dot = t[j, 0] * t[i, 0] + t[j, 1] * t[i, 1] + t[j, 2] * t[i, 2]
    return seq_sum(dot / np.sqrt(R[:, 0] * R[:, 0] + R[:, 1] * R[:, 1] + R[:, 2] * R[:, 2] + a * a) * 2.0)


def exact_writhe(p, a):
    t = segments(p)
    i, j = upper_pairs(len(p))
    R = p[j] - p[i]
    ti, tj = t[i], t[j]
    cx = ti[:, 1] * tj[:, 2] - ti[:, 2] * tj[:, 1]
    cy = ti[:, 2] * tj[:, 0] - ti[:, 0] * tj[:, 2]
    cz = ti[:, 0] * tj[:, 1] - ti[:, 1] * tj[:, 0]
    u = np.sqrt(R[:, 2] * R[:, 2] + (R[:, 0] * R[:, 0] + R[:, 1] * R[:, 1]) + a * a)
    return seq_sum(((cx * R[:, 0] + cy * R[:, 1]) + cz * R[:, 2]) * 2.0 / (u * (u * u))) / FOUR_PI


def exact_repulsion(p, a):
    n = len(p)
    i, j = upper_pairs(n)
    gap = np.minimum(j - i, n - (j - i))
    i, j = i[gap >= 2], j[gap >= 2]  # row-major: (0, 2..n-2) first, then i = 1, 2, ...
    D = p[j] - p[i]
    d = np.sqrt(D[:, 2] * D[:, 2] + (D[:, 0] * D[:, 0] + D[:, 1] * D[:, 1]))
    s = (a + a) / np.maximum(d, 1e-30)
    return seq_sum([math.pow(v, 12) for v in s[s > 0.1]])


def exact_length(p):
    t = segments(p)
    return seq_sum(np.sqrt(t[:, 0] * t[:, 0] + t[:, 1] * t[:, 1] + t[:, 2] * t[:, 2]))


def exact_menger(p):
    prev, nxt = np.roll(p, 1, axis=0), np.roll(p, -1, axis=0)
    A, B, C = p - prev, nxt - p, nxt - prev

    def norm(v):
        return np.sqrt(v[:, 0] * v[:, 0] + v[:, 1] * v[:, 1] + v[:, 2] * v[:, 2])

    l1, l2, l3 = norm(A), norm(B), norm(C)
    X = np.column_stack(
        [A[:, 1] * B[:, 2] - A[:, 2] * B[:, 1], A[:, 2] * B[:, 0] - A[:, 0] * B[:, 2], A[:, 0] * B[:, 1] - A[:, 1] * B[:, 0]]
    )
    ok = (l1 > 1e-20) & (l2 > 1e-20) & (l3 > 1e-20)
    with np.errstate(divide="ignore", invalid="ignore"):
        kappa = (norm(X) * 2.0) / (l3 * (l1 * l2))
    k2 = np.where(ok, kappa * kappa, 0.0)
    return seq_sum(((l1 + l2) * 0.5) * k2)


KERNELS = {
    "neumann": (lambda p, a: vc.calculate_neumann_self_energy(p, a), ref_neumann),
    "repulsion": (lambda p, a: vc.calculate_core_repulsion(p, a), ref_repulsion),
    "length": (lambda p, a: vc.calculate_length(p), lambda p, a: ref_length(p)),
    "writhe": (lambda p, a: vc.calculate_writhe(p, a), ref_writhe),
    "menger": (lambda p, a: vc.calculate_curvature_penalty(p), lambda p, a: ref_menger(p)),
}


# ---------------------------------------------------------------- references on real curves
@pytest.mark.parametrize("kernel", sorted(KERNELS))
@pytest.mark.parametrize("n,a", [(5, 0.3), (64, 0.05), (257, 0.2), (1001, 0.01)])
def test_kernels_match_numpy_reference(kernel, n, a):
    fn, ref = KERNELS[kernel]
    rng = np.random.default_rng(n)
    p = trefoil(n) + rng.normal(scale=0.01, size=(n, 3))
    got = fn(p, a)
    assert isinstance(got, float)
    assert got == pytest.approx(ref(p, a), rel=1e-11, abs=1e-13)


EXACT = {
    "neumann": exact_neumann,
    "repulsion": exact_repulsion,
    "length": lambda p, a: exact_length(p),
    "writhe": exact_writhe,
    "menger": lambda p, a: exact_menger(p),
}


@pytest.mark.parametrize("kernel", sorted(KERNELS))
@pytest.mark.parametrize("n,a", [(2, 0.1), (3, 0.7), (4, 0.3), (5, 0.3), (6, 2.0), (77, 0.05), (300, 0.02)])
def test_kernels_keep_summation_order_bit_for_bit(kernel, n, a):
    # Odd and even sizes exercise both the paired fast path and the scalar tail.
    fn, _ = KERNELS[kernel]
    rng = np.random.default_rng(1000 + n)
    p = trefoil(n) + rng.normal(scale=0.05, size=(n, 3))
    assert fn(p, a) == EXACT[kernel](p, a)


@pytest.mark.parametrize("kernel", sorted(KERNELS))
@pytest.mark.parametrize("n", [0, 1])
def test_tiny_inputs_return_zero(kernel, n):
    fn, _ = KERNELS[kernel]
    assert fn(np.zeros((n, 3)) + 1.5, 0.3) == 0.0


def test_two_points():
    d, a = 1.5, 0.4
    p = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, d]])
    assert vc.calculate_neumann_self_energy(p, a) == pytest.approx(-2 * d * d / math.sqrt(d * d + a * a), rel=1e-15)
    assert vc.calculate_core_repulsion(p, 10.0) == 0.0
    assert vc.calculate_length(p) == 2 * d
    assert vc.calculate_curvature_penalty(p) == 0.0
    assert vc.calculate_writhe(p, a) == 0.0


def test_core_repulsion_pair_selection():
    # Every pair of a triangle is adjacent.
    assert vc.calculate_core_repulsion(np.eye(3), 10.0) == 0.0
    # Four points: only (0, 2) and (1, 3) count; distances 2 and 3.
    p = np.array([[0.0, 0.0, 0.0], [10.0, 0.0, 0.0], [2.0, 0.0, 0.0], [10.0, 3.0, 0.0]])
    a = 0.5
    assert vc.calculate_core_repulsion(p, a) == pytest.approx((2 * a / 2.0) ** 12 + (2 * a / 3.0) ** 12, rel=1e-15)


def test_core_repulsion_threshold_is_strict():
    # A square of diagonal 1: the two non-adjacent pairs are exactly 1.0 apart, s = 2a/1.0.
    p = np.array([[0.0, 0.0, 0.0], [0.5, 0.5, 0.0], [0.0, 1.0, 0.0], [-0.5, 0.5, 0.0]])
    assert vc.calculate_core_repulsion(p, 0.05) == 0.0
    assert vc.calculate_core_repulsion(p, 0.0500001) == pytest.approx(2 * 0.1000002**12, rel=1e-12)


def test_core_repulsion_coincident_points_overflow():
    p = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 0.0], [1.0, 1.0, 0.0]])
    assert vc.calculate_core_repulsion(p, 0.1) == math.inf


def test_unit_square_values():
    assert vc.calculate_length(SQUARE) == 4.0
    assert vc.calculate_curvature_penalty(SQUARE) == pytest.approx(8.0, rel=1e-14)
    assert vc.calculate_core_repulsion(SQUARE, 0.5) == pytest.approx(1.0 / 32.0, rel=1e-14)
    assert vc.calculate_writhe(SQUARE, 0.1) == 0.0


@pytest.mark.parametrize("n", [3, 10, 101])
def test_regular_polygon_menger_closed_form(n):
    # Every vertex of a regular n-gon lies on the circumscribed circle: kappa = 1/R,
    # weight = side length, so the penalty is n * side / R^2.
    R = 1.7
    t = np.arange(n) * 2 * np.pi / n
    p = np.column_stack([R * np.cos(t), R * np.sin(t), np.full(n, 0.25)])
    side = 2 * R * math.sin(math.pi / n)
    assert vc.calculate_curvature_penalty(p) == pytest.approx(n * side / R**2, rel=1e-12)
    assert vc.calculate_length(p) == pytest.approx(n * side, rel=1e-13)
    assert vc.calculate_writhe(p, 0.3) == 0.0  # planar loop


def test_writhe_is_odd_under_mirror_and_even_under_scale():
    p = trefoil(200)
    w = vc.calculate_writhe(p, 0.0)
    mirror = p * np.array([1.0, 1.0, -1.0])
    assert vc.calculate_writhe(mirror, 0.0) == pytest.approx(-w, rel=1e-12)
    assert vc.calculate_writhe(3.0 * p, 0.0) == pytest.approx(w, rel=1e-12)
    assert abs(w) > 1.0  # a trefoil writhes; the regularised sum must see it


def test_menger_skips_degenerate_vertices():
    # A repeated point: l1 or l2 is zero at two vertices, which then add nothing.
    p = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])
    got = vc.calculate_curvature_penalty(p)
    assert math.isfinite(got)
    assert got == pytest.approx(ref_menger(p), rel=1e-14)


# ---------------------------------------------------------------- front ends
FRONT_ENDS = [
    ("calculate_neumann_self_energy", (0.1,)),
    ("calculate_core_repulsion", (0.1,)),
    ("calculate_length", ()),
    ("calculate_writhe", (0.1,)),
    ("calculate_curvature_penalty", ()),
]


@pytest.mark.parametrize("name,extra", FRONT_ENDS)
def test_front_end_errors(name, extra):
    fn = getattr(vc, name)
    with pytest.raises(ValueError) as info:
        fn(np.zeros(3), *extra)
    assert str(info.value) == "array has incorrect number of dimensions: 1; expected 2"
    with pytest.raises(RuntimeError) as info:
        fn(np.zeros((5, 4)), *extra)
    assert str(info.value) == f"{name}: points must have shape (N, 3)"
    with pytest.raises(TypeError):
        fn("not points", *extra)
    assert fn(np.zeros((0, 3)), *extra) == 0.0


@pytest.mark.parametrize("name,extra", FRONT_ENDS)
def test_front_end_accepts_lists_and_views(name, extra):
    fn = getattr(vc, name)
    p = trefoil(40)
    wide = np.zeros((40, 6))
    wide[:, 1::2] = p
    expected = fn(p, *extra)
    assert fn(p.tolist(), *extra) == expected
    assert fn(wide[:, 1::2], *extra) == expected
    assert fn(np.asfortranarray(p), *extra) == expected
    assert fn(np.asarray(p, dtype=np.float32).astype(np.float64), *extra) == pytest.approx(expected)


def test_front_end_keyword_names_and_docstrings():
    p = trefoil(20)
    assert vc.calculate_neumann_self_energy(points=p, rc=0.2) == vc.calculate_neumann_self_energy(p, 0.2)
    assert vc.calculate_core_repulsion(points=p, rc=0.2) == vc.calculate_core_repulsion(p, 0.2)
    assert vc.calculate_writhe(points=p, rc=0.2) == vc.calculate_writhe(p, 0.2)
    assert vc.calculate_length(points=p) == vc.calculate_length(p)
    assert vc.calculate_curvature_penalty(points=p) == vc.calculate_curvature_penalty(p)
    docs = {
        "calculate_neumann_self_energy": "Calculate Neumann integral C_N(K) (halvane/orv_core compatibility).",
        "calculate_core_repulsion": "Hard-core volume repulsion (halvane/orv_core compatibility).",
        "calculate_length": "Closed polyline length L(K) (halvane/orv_core compatibility).",
        "calculate_writhe": "Topological writhe H(K) with distance regularization rc (halvane/orv_core compatibility).",
        "calculate_curvature_penalty": "Menger curvature penalty integral (halvane/orv_core compatibility).",
    }
    for name, doc in docs.items():
        assert getattr(vc, name).__doc__.splitlines()[-1] == doc
