"""Crossing counts and PD codes of curves with long straight runs, against an all-pairs NumPy
search of the same projections.

A straight run of L segments puts about L^2 / 2 nearly parallel pairs into one direction bin.
The count must test every one of them (distant collinear segments can pass its rounded
orientation tests), so it lists them while that costs less than visiting all pairs and visits
all pairs beyond its cap. The runs below are chosen so that the list is short enough to be
sorted whole, long enough to be grouped row by row and merged into the rows, and too long to
be kept at all.
"""

import numpy as np
import pytest

import velmora_core as vc
# The random stream, projection frames and all-pairs references of the PD-code tests.
from pd_reference import (Normal, Uniform, check_projection_against_all_pairs, count_all_pairs,
                          crossing_number_ref, frame, orient_np, project)


def trefoil_with_run(n, run, noise=0.0, seed=0):
    """The embedded 3_1 block at n equally spaced parameters, with points a = n // 7 to a + L
    (L = round(run * n)) replaced by the straight segment from P[a] to P[a + L]; optionally
    moved by normal noise of the given scale."""
    block = vc.load_embedded_knot_block("3_1")
    P = np.asarray(vc.evaluate_fourier_block(block, np.linspace(0.0, 2.0 * np.pi, n,
                                                                endpoint=False)))
    a, L = n // 7, round(run * n)
    P[a:a + L + 1] = P[a] + np.outer(np.linspace(0.0, 1.0, L + 1), P[a + L] - P[a])
    if noise:
        P = P + np.random.default_rng(seed).normal(scale=noise, size=P.shape)
    return P


# (points, run): about 20 pairs in the run (a list sorted whole), a few thousand and tens of
# thousands (grouped by rows), and more than the count lists at 400 and 1,000 points
# (M^2 / 4: 40,000 and 250,000 pairs), where it visits all pairs.
RUNS = [(400, 0.02), (400, 0.26), (400, 0.45), (400, 0.8), (1000, 0.26), (1000, 0.75)]


@pytest.mark.parametrize("seed", [0, 1, 12345])
@pytest.mark.parametrize("n,run", RUNS)
def test_count_of_each_projection_matches_all_pairs(n, run, seed):
    P = trefoil_with_run(n, run)
    _, a, b = frame(Uniform(seed), Normal(), 1e-12, False)
    assert vc.estimate_crossing_number(P, 1, seed) == count_all_pairs(project(P, a),
                                                                      project(P, b))


def passing_pairs(x, y, i, j):
    """Which of the segment pairs (i, j) pass the count's rounded orientation tests."""
    M = len(x)
    i1, j1 = (i + 1) % M, (j + 1) % M
    ax, ay, bx, by = x[i], y[i], x[i1], y[i1]
    cx, cy, dx, dy = x[j], y[j], x[j1], y[j1]
    return (orient_np(ax, ay, bx, by, cx, cy) * orient_np(ax, ay, bx, by, dx, dy) < 0) & (
        orient_np(cx, cy, dx, dy, bx, by) * orient_np(cx, cy, dx, dy, ax, ay) < 0)


@pytest.mark.parametrize("n,run,seed", [(400, 0.26, 709), (400, 0.45, 244), (1000, 0.26, 88)])
def test_distant_collinear_pairs_of_a_listed_run_are_counted(n, run, seed):
    # In these projections (found by scanning seeds) the rounded orientation tests pass for
    # segments of the run more than 40 segments apart, which share no grid cell: only the
    # list of nearly parallel pairs brings them to the count.
    P = trefoil_with_run(n, run)
    _, a, b = frame(Uniform(seed), Normal(), 1e-12, False)
    x, y = project(P, a), project(P, b)
    first, L = n // 7, round(run * n)
    i, j = np.triu_indices(L, 41)
    assert passing_pairs(x, y, first + i, first + j).any()
    assert vc.estimate_crossing_number(P, 1, seed) == count_all_pairs(x, y)


@pytest.mark.parametrize("noise", [1e-13, 1e-9])
@pytest.mark.parametrize("n,run", [(400, 0.26), (400, 0.8)])
def test_count_of_a_nearly_straight_run_matches_all_pairs(n, run, noise):
    # Noise leaves the run's segments in one direction bin, no longer exactly collinear.
    P = trefoil_with_run(n, run, noise, seed=4)
    for seed in (3, 8):
        _, a, b = frame(Uniform(seed), Normal(), 1e-12, False)
        assert vc.estimate_crossing_number(P, 1, seed) == count_all_pairs(project(P, a),
                                                                          project(P, b))


@pytest.mark.parametrize("n,run", [(400, 0.26), (1000, 0.26), (1000, 0.75)])
def test_count_minimum_over_directions_matches_all_pairs(n, run):
    P = trefoil_with_run(n, run)
    assert vc.estimate_crossing_number(P, 5, 77) == crossing_number_ref(P, 5, 77)


@pytest.mark.parametrize("seed", [0, 5, 12345])
@pytest.mark.parametrize("n,run", [(400, 0.26), (600, 0.2)])
@pytest.mark.parametrize("scale,noise", [(1.0, 1e-9), (1e4, 0.0)], ids=["noisy", "large"])
def test_pd_of_a_run_it_cannot_prove_flat_matches_all_pairs(n, run, scale, noise, seed):
    # The PD search cannot prove such a run's pairs below its parallel cut-off. Noise of 1e-9
    # moves the segments off one another's lines, far beyond rounding, so the search rules
    # nearly all of their pairs out by the side their ends lie on. Scaled up, a run stays
    # straight to within rounding but its segments are too long for the flat-pair bound:
    # its pairs are listed (600 points: long rows merged into the rest, which must keep the
    # detection order) or, beyond the cap (400 points), all pairs are visited.
    P = trefoil_with_run(n, run) * scale
    if noise:
        P = P + np.random.default_rng(2).normal(scale=noise, size=P.shape)
    check_projection_against_all_pairs(P, seed)


# --- a straight run across two direction bins ----------------------------------------------
#
# Built in the plane of one projection and lifted along its viewing direction. The run's
# segments turn by +-1e-9 in pseudo-angle about a boundary of two direction bins, so each row
# of its nearly parallel pairs comes out of the grouping with the two bins one after the
# other, and must be sorted before it is merged with the rest of the row. The run then comes
# back as a copy of itself, reversed and moved along by 0.3 segments: every crossing of the
# two zigzags is a nearly parallel pair that also shares a grid cell, so it reaches its row
# from both sources and is counted twice unless the merge drops the copy.

RUN, LOOP = 50, 300
POINTS = 2 * RUN + 1 + LOOP
BIN_WIDTH = 2.0 / (2 * POINTS)  # the direction bins of a search over POINTS points
BOUNDARY = 100 * BIN_WIDTH


def direction(p):
    """The unit direction with dx > 0, dy >= 0 whose pseudo-angle dy / (dx + dy) is p."""
    r = p / (1.0 - p)
    return np.array([1.0, r]) / np.hypot(1.0, r)


def zigzag_and_back():
    """Plane points: the zigzag run out, its moved copy back, and a loop home."""
    out = [np.zeros(2)]
    for k in range(RUN):
        out.append(out[-1] + 0.02 * direction(BOUNDARY + (1e-9 if k % 2 else -1e-9)))
    out = np.array(out)
    w = direction(BOUNDARY)
    back = out[::-1][1:] + 0.006 * w
    s = np.linspace(0.0, 1.0, LOOP + 2)[1:-1]
    home = back[-1] + np.outer(s, out[0] - back[-1]) + np.outer(np.sin(np.pi * s),
                                                                [-0.7 * w[1], 0.7 * w[0]])
    xy = np.vstack([out, back, home])
    assert len(xy) == POINTS
    return xy


def lifted(xy, d, u, v):
    """3D points whose projection on (u, v) is xy (up to rounding), with depth along d."""
    k = np.arange(len(xy))
    z = 0.2 * np.sin(0.05 * k) + 0.3 * (k > RUN)
    return np.outer(xy[:, 0], u) + np.outer(xy[:, 1], v) + np.outer(z, d)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_count_of_a_run_across_two_bins(seed):
    d, u, v = (np.array(w) for w in frame(Uniform(seed), Normal(), 1e-12, False))
    P = lifted(zigzag_and_back(), d, u, v)
    x, y = project(P, u), project(P, v)
    # The projection keeps what the fixture is built for: the run's segments in both bins,
    # and crossings between the run and its copy.
    dx, dy = np.diff(x[:RUN + 1]), np.diff(y[:RUN + 1])
    bins = np.floor(dy / (dx + dy) / BIN_WIDTH)
    assert set(bins) == {99.0, 100.0}
    expected = count_all_pairs(x, y)
    assert expected >= 10
    assert vc.estimate_crossing_number(P, 1, seed) == expected


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_pd_of_a_run_across_two_bins(seed):
    d, u, v = (np.array(w) for w in frame(Uniform(seed), Normal(), 1e-18, True))
    check_projection_against_all_pairs(lifted(zigzag_and_back(), d, u, v), seed)
