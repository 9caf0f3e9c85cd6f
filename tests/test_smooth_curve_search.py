"""The crossing search on a finely sampled smooth curve lists only the nearly parallel pairs
that can pass a rounded crossing test, and so never falls back to visiting all pairs.

Seen edge-on, a long and slowly turning stretch of a smooth curve puts many thousands of
consecutive segments within a few microradians of one direction: at 1.4 million points the
projection below holds about 15 million nearly parallel pairs, more than the search keeps in
a list. Almost none of them can cross, and the search must see that without listing them;
visiting all pairs instead would take about 10^12 pair tests.
"""

import numpy as np
import pytest

import velmora_core as vc
from cpu_timer import CpuTimer
from pd_reference import Normal, Uniform, frame, project

POINTS = 1_400_000
SEED = 30  # the first direction of this seed is the projection described above
# The count below takes about 0.5 s of CPU time on a quiet machine (1.5 s with the sampling
# and the fixture's check); visiting all pairs would take over an hour.
CPU_BUDGET = 30.0


def nearly_parallel_pairs(x, y):
    """Pairs of segments whose pseudo-angles of direction (modulo pi) differ by less than 2e-6,
    as the search bins them (counted cyclically, adjacent segments included)."""
    dx, dy = np.roll(x, -1) - x, np.roll(y, -1) - y
    flip = (dy < 0) | ((dy == 0) & (dx < 0))
    dx, dy = np.where(flip, -dx, dx), np.where(flip, -dy, dy)
    with np.errstate(invalid="ignore", divide="ignore"):
        pseudo = np.where(dx >= 0, dy / (dx + dy), 1.0 + (-dx) / (dy - dx))
    s = np.sort(pseudo)
    ahead = np.searchsorted(np.concatenate([s, s + 2.0]), s + 2e-6, "left")
    return int((ahead - np.arange(len(s)) - 1).sum())


@pytest.mark.slow
def test_count_on_a_smooth_curve_does_not_visit_all_pairs():
    block = vc.load_embedded_knot_block("3_1")
    P = np.asarray(vc.evaluate_fourier_block(block, np.linspace(0.0, 2.0 * np.pi, POINTS,
                                                                endpoint=False)))
    _, a, b = frame(Uniform(SEED), Normal(), 1e-12, False)
    assert nearly_parallel_pairs(project(P, a), project(P, b)) > 12_000_000
    timer = CpuTimer()
    try:
        timer.start(CPU_BUDGET)
        count = vc.estimate_crossing_number(P, 1, SEED)
    except KeyboardInterrupt:
        pytest.fail(f"the count took more than {CPU_BUDGET} s of CPU time: it visited all pairs")
    finally:
        timer.stop()
        timer.close()
    # A trefoil seen from any direction crosses itself at least three times.
    assert count >= 3
