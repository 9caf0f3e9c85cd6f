"""Ctrl-C during the self-distance search of millions of points."""
import math
import time

import numpy as np
import pytest

import velmora_core as vc

import curves


@pytest.mark.slow
def test_ctrl_c_inside_the_cell_sort_of_three_million_points(interrupt_after):
    # The cells of three million points took std::sort about 0.15 s of CPU with no poll. The
    # signals land at spread fractions of the call's own CPU time, and each must end the call
    # within half a second, freeing its buffers included: ten times the most it takes on a
    # quiet machine, 0.05 s where the signal lands in the passes just before the cells are
    # built, which do not look for it (elsewhere 0.004-0.015 s). So the bound catches a stage
    # that holds the signal longer than that, not a sort that holds it 0.15 s; the result
    # below checks the sort's order.
    P = curves.trefoil(3_000_000)

    def timed():
        start = time.process_time()
        result = vc.min_self_distance_sampled(P)
        return time.process_time() - start, result

    # The lesser of two runs: the last signal is due at nine tenths of it, and a run that
    # paid for fresh memory, or for a busier moment, could make that later than a whole call.
    (first, expected), (second, again) = timed(), timed()
    assert again == expected
    whole = min(first, second)
    late = []
    for fraction in (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9):
        with interrupt_after(fraction * whole) as probe:
            vc.min_self_distance_sampled(P)
        assert probe.elapsed is not None, fraction
        if probe.elapsed >= 0.5:
            late.append((fraction, probe.elapsed))
    assert late == []
    # The sort that polls orders the cells as before: the distance is that of an
    # independent search over the pairs within a short index gap, which holds the minimum.
    assert expected == _min_distance_near_pairs(P, 12)


def _min_distance_near_pairs(P, gap):
    best = math.inf
    for k in range(5, gap + 1):  # the default window excludes gaps up to 4
        d = P - np.roll(P, -k, axis=0)
        best = min(best, float(np.min(np.einsum("ij,ij->i", d, d))))
    return math.sqrt(best)
