"""Particle evaluator: the tail-energy surrogate against a plain-Python reference (same
operation order, so bit for bit), on every SIMD lane width, and under Ctrl-C."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import velmora_core as vc
from particle_shapes import TWO_PI, circle, trefoil
from particle_shapes import relaxed as _relaxed


# ---------------------------------------------------------------------------------------
# Tail-energy surrogate
# ---------------------------------------------------------------------------------------

R_C = 1.40897017e-15


def _norm(v):
    return math.sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def _frame(fils, f, i):
    if f >= len(fils) or len(fils[f]) < 3:
        return [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]
    P, n = fils[f], len(fils[f])
    t = [P[(i + 1) % n][d] - P[(i + n - 1) % n][d] for d in range(3)]
    l = _norm(t)
    T = [1.0, 0.0, 0.0] if l < 1e-30 else [x * (1.0 / l) for x in t]
    a = [0.0, 0.0, 1.0] if abs(T[2]) < 0.9 else [0.0, 1.0, 0.0]

    def unit(v):
        m = _norm(v)
        return [1.0, 0.0, 0.0] if m < 1e-30 else [x * (1.0 / m) for x in v]

    N = unit(_cross(a, T))
    B = unit(_cross(T, N))
    return T, _cross(B, T), B


def _velocity(fils, x, f0, i0, e):
    K = 7.705979316274285e-10
    v = [0.0, 0.0, 0.0]
    for k, P in enumerate(fils):
        n = len(P)
        if n < 2:
            continue
        L = 0.0
        for j in range(n):
            L += _norm([P[(j + 1) % n][d] - P[j][d] for d in range(3)])
        ds = max(1e-30, L / n)
        w = max(1, int(math.ceil(e / ds))) if k == f0 else 0
        for j in range(n):
            if k == f0 and min(abs(j - i0), n - abs(j - i0)) <= w:
                continue
            a, b = P[j], P[(j + 1) % n]
            dl = [b[d] - a[d] for d in range(3)]
            r = [x[d] - (a[d] + b[d]) * 0.5 for d in range(3)]
            s = ((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]) + 1e-24
            c = _cross(dl, r)
            g = (1.0 / (s * math.sqrt(s))) * K
            v = [v[d] + c[d] * g for d in range(3)]
    return v


def _velocity_numpy(fils, x, f0, i0, e):
    """The same velocity with NumPy: every term element-wise, then all of them added in
    filament and segment order (np.add.accumulate runs strictly left to right)."""
    K = 7.705979316274285e-10
    terms = [np.zeros((1, 3))]
    for k, P in enumerate(fils):
        P = np.asarray(P, dtype=float)
        n = len(P)
        if n < 2:
            continue
        Q = np.roll(P, -1, axis=0)
        dl = Q - P
        ds = max(1e-30, np.add.accumulate(np.sqrt((dl[:, 0] * dl[:, 0] + dl[:, 1] * dl[:, 1])
                                                   + dl[:, 2] * dl[:, 2]))[-1] / n)
        keep = np.ones(n, dtype=bool)
        if k == f0:
            d = np.abs(np.arange(n) - i0)
            keep = np.minimum(d, n - d) > max(1, math.ceil(e / ds))
        r = np.asarray(x, dtype=float) - (P + Q) * 0.5
        s = ((r[:, 0] * r[:, 0] + r[:, 1] * r[:, 1]) + r[:, 2] * r[:, 2]) + 1e-24
        g = (1.0 / (s * np.sqrt(s))) * K
        c = np.stack([dl[:, 1] * r[:, 2] - dl[:, 2] * r[:, 1], dl[:, 2] * r[:, 0] - dl[:, 0] * r[:, 2],
                      dl[:, 0] * r[:, 1] - dl[:, 1] * r[:, 0]], axis=1)
        terms.append((c * g[:, None])[keep])
    return np.add.accumulate(np.concatenate(terms), axis=0)[-1].tolist()


def tail_reference(fils, enabled=True, radial_samples=8, azimuth_samples=8, r_min_factor=1.25,
                   r_max_factor=8.0, exclusion_ds_factor=3.0, velocity=_velocity):
    if not enabled or not fils:
        return 0.0
    nr, na = max(1, radial_samples), max(1, azimuth_samples)
    if r_min_factor > 1.01:
        r_min = r_min_factor * R_C
        bound = 1.1 * r_min
    else:
        r_min, bound = 1.4230598717000001e-15, 1.5653658588700003e-15
    r_max = R_C * r_max_factor if R_C * r_max_factor > bound else bound
    R = [(q / nr) * (r_max - r_min) + r_min for q in range(nr + 1)]
    E = 0.0
    for f, P in enumerate(fils):
        n = len(P)
        if n < 3:
            continue
        ds = [_norm([P[(j + 1) % n][d] - P[j][d] for d in range(3)]) for j in range(n)]
        L = 0.0
        for x in ds:
            L += x
        e = (L / n) * exclusion_ds_factor
        for h in range(n):
            T, N, B = _frame(fils, f, h)
            p = P[h]
            for q in range(nr):
                rho = (R[q] + R[q + 1]) * 0.5
                A = (R[q + 1] * R[q + 1] - R[q] * R[q]) * 3.141592653589793
                t = 0.0
                for m in range(na):
                    phi = ((m + 0.5) * TWO_PI) / na
                    u, w = rho * math.cos(phi), rho * math.sin(phi)
                    y = [u * N[d] + w * B[d] + p[d] for d in range(3)]
                    v = velocity(fils, y, f, h, e)
                    t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])
                E = ((t / na) * 3.435e-07) * (A * ds[h]) + E
    return E


TAIL_PARTICLE = [trefoil(11), circle(9, 0.8, (0.1, 0.2, 1.4)), [[0.0, 0.0, 2.0], [0.5, 0.0, 2.0]],
                 [[1.0, 1.0, 1.0]]]


@pytest.mark.parametrize(
    "cfg",
    [
        dict(radial_samples=2, azimuth_samples=3),
        dict(radial_samples=0, azimuth_samples=-4),
        dict(radial_samples=1, azimuth_samples=5, r_min_factor=1.0, r_max_factor=1.0),
        dict(radial_samples=3, azimuth_samples=2, r_min_factor=2.0, r_max_factor=0.5),
        dict(radial_samples=2, azimuth_samples=2, exclusion_ds_factor=0.4),
        dict(radial_samples=2, azimuth_samples=2, exclusion_ds_factor=-3.0),
    ],
)
def test_tail_surrogate_matches_reference(cfg):
    p = _relaxed(TAIL_PARTICLE)
    fils = p.get_filaments()
    c = vc.TailApproxConfig()
    c.enabled = True
    for k, v in cfg.items():
        setattr(c, k, v)
    p.set_tail_approx_config(c)
    got = p.compute_tail_energy_surrogate_J()
    assert got > 0.0
    assert got == tail_reference(fils, **cfg)


def test_tail_surrogate_long_filament_matches_reference():
    # More segments than one block of terms, and an exclusion window that wraps around.
    p = _relaxed([trefoil(150), circle(3, 0.5, (0.0, 0.0, 2.5))])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples, c.azimuth_samples, c.exclusion_ds_factor = 1, 2, 5.0
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == tail_reference(
        p.get_filaments(), radial_samples=1, azimuth_samples=2, exclusion_ds_factor=5.0)


@pytest.mark.parametrize("samples", [0, -1, -100])
def test_tail_sample_counts_below_one_act_as_one(samples):
    p = _relaxed([trefoil(12)])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples = c.azimuth_samples = 1
    p.set_tail_approx_config(c)
    one = p.compute_tail_energy_surrogate_J()
    c.radial_samples = c.azimuth_samples = samples
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == one


@pytest.mark.parametrize("n", [3, 5, 7])
def test_tail_of_small_filament_is_zero(n):
    # With the default exclusion every segment lies within the window of every point.
    p = _relaxed([circle(n)])
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0


def test_tail_default_config_on_a_ring():
    p = _relaxed([circle(10)])
    c = vc.TailApproxConfig()
    c.enabled = True
    p.set_tail_approx_config(c)
    got = p.compute_tail_energy_surrogate_J()
    assert got > 0.0
    assert got == tail_reference(p.get_filaments())


def test_tail_radial_limit():
    p = _relaxed([circle(10)])
    c = vc.TailApproxConfig()
    c.radial_samples = 2147483647
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0  # disabled
    c.enabled = True
    p.set_tail_approx_config(c)
    with pytest.raises(ValueError, match="cannot create std::vector larger than max_size()"):
        p.compute_tail_energy_surrogate_J()
    assert vc.ParticleEvaluator([]).compute_tail_energy_surrogate_J() == 0.0


def test_tail_non_finite_config_does_not_crash():
    p = _relaxed([circle(12)])
    c = vc.TailApproxConfig()
    c.enabled = True
    c.radial_samples = c.azimuth_samples = 1
    for field, bad in (("exclusion_ds_factor", math.nan), ("exclusion_ds_factor", math.inf),
                       ("exclusion_ds_factor", 1e300), ("r_max_factor", math.nan)):
        setattr(c, field, bad)
        p.set_tail_approx_config(c)
        val = p.compute_tail_energy_surrogate_J()
        assert isinstance(val, float)
        setattr(c, field, getattr(vc.TailApproxConfig(), field))
    # An exclusion wider than the filament leaves nothing to sample.
    c.exclusion_ds_factor = 1e300
    p.set_tail_approx_config(c)
    assert p.compute_tail_energy_surrogate_J() == 0.0


@pytest.fixture(scope="module")
def long_tail_particle():
    """A relaxed 2000-point trefoil with 64 shells of 8 samples: about 8 * 10^9 segment
    terms, far longer than any interrupt delay below on any machine."""
    p = vc.ParticleEvaluator([trefoil(2000)])
    p.relax(0)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples = 64
    p.set_tail_approx_config(cfg)
    return p


@pytest.mark.parametrize(
    "call",
    [lambda p: p.compute_tail_energy_J(True), lambda p: p.get_mass_mev_ab_initio(True),
     lambda p: p.compute_tail_energy_surrogate_J()],
    ids=["tail-energy", "mass-with-tail", "surrogate"],
)
def test_tail_surrogate_stops_on_ctrl_c(interrupt_after, long_tail_particle, call):
    assert interrupt_after.stops(lambda: call(long_tail_particle))


def test_tail_surrogate_after_an_interrupt_gives_the_same_bits(interrupt_after):
    p = _relaxed([trefoil(24)])
    small = vc.TailApproxConfig()
    small.enabled = True
    small.radial_samples, small.azimuth_samples = 3, 5
    p.set_tail_approx_config(small)
    before = p.compute_tail_energy_surrogate_J()
    huge = vc.TailApproxConfig()
    huge.enabled = True
    huge.radial_samples = 1_000_000
    p.set_tail_approx_config(huge)
    assert interrupt_after.stops(p.compute_tail_energy_surrogate_J)
    p.set_tail_approx_config(small)
    assert p.compute_tail_energy_surrogate_J() == before
    assert before == tail_reference(p.get_filaments(), radial_samples=3, azimuth_samples=5)


# The tail kernels form 4 terms at once where AVX runs and 2 otherwise; ORV_SIMD_LANES caps
# the width ("1": the scalar path, which takes every sample's velocity from the evaluator's
# own per-point member). The variable is read once per process, hence the child processes.
_LANES_PROBE = r"""
import json, signal, sys, time
import velmora_core as vc
mode, fils, cases = json.loads(sys.stdin.read())
p = vc.ParticleEvaluator(fils)
def configure(cfg):
    c = vc.TailApproxConfig()
    c.enabled = True
    for k, v in cfg.items():
        setattr(c, k, v)
    p.set_tail_approx_config(c)
out = []
for cfg in cases:
    configure(cfg)
    if mode == "bits":
        out.append(p.compute_tail_energy_surrogate_J().hex())
    elif mode == "cpu":
        best = None
        for _ in range(3):
            t0 = time.process_time()
            p.compute_tail_energy_surrogate_J()
            t = time.process_time() - t0
            best = t if best is None else min(best, t)
        out.append(best)
    else:  # CPU seconds from a due Ctrl-C until the call gave up (None: it finished)
        from cpu_timer import CpuTimer
        signal.signal(signal.SIGINT, signal.default_int_handler)
        timer = CpuTimer(signal.SIGINT)
        t0 = time.process_time()
        timer.start(0.2)
        try:
            p.compute_tail_energy_surrogate_J()
            out.append(None)
        except KeyboardInterrupt:
            out.append(time.process_time() - (t0 + 0.2))
        timer.close()
print(json.dumps(out))
"""


def _tail_in_child(lanes, mode, fils, cases):
    env = dict(os.environ)
    env.pop("ORV_SIMD_LANES", None)
    if lanes is not None:
        env["ORV_SIMD_LANES"] = lanes
    # The child finds the tests' own helper modules (the CPU-time timer) as pytest does.
    env["PYTHONPATH"] = os.pathsep.join(
        filter(None, [os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH")]))
    out = subprocess.run([sys.executable, "-B", "-c", _LANES_PROBE], env=env, check=True,
                         input=json.dumps([mode, fils, cases]), capture_output=True, text=True,
                         timeout=600)
    return json.loads(out.stdout)


# A small particle (a filament of two points and one of a single point among them), and one
# with more segments than a block of terms and an exclusion window that wraps around. Relaxed
# to metres, the softening outweighs every squared distance; left at unit size, the squared
# distances decide the bits.
_LANE_CASES = [
    (True, TAIL_PARTICLE, [dict(radial_samples=2, azimuth_samples=3),
                           dict(radial_samples=1, azimuth_samples=9, exclusion_ds_factor=0.4),
                           dict(radial_samples=3, azimuth_samples=2, r_min_factor=1.0)]),
    (True, [trefoil(150), circle(3, 0.5, (0.0, 0.0, 2.5))],
     [dict(radial_samples=1, azimuth_samples=2, exclusion_ds_factor=5.0)]),
    (False, TAIL_PARTICLE, [dict(radial_samples=2, azimuth_samples=3, exclusion_ds_factor=0.4)]),
    (False, [trefoil(150), circle(20, 0.5, (0.0, 0.0, 2.5))],
     [dict(radial_samples=1, azimuth_samples=3, exclusion_ds_factor=5.0)]),
]


@pytest.fixture(scope="module")
def lane_particles():
    return [(_relaxed(fils).get_filaments() if relax else fils, cases)
            for relax, fils, cases in _LANE_CASES]


@pytest.mark.parametrize("lanes", ["1", "2", "4", "8", None])
def test_tail_surrogate_same_bits_on_every_lane_width(lane_particles, lanes):
    for fils, cases in lane_particles:
        got = _tail_in_child(lanes, "bits", fils, cases)
        want = [tail_reference(fils, velocity=_velocity_numpy, **cfg).hex() for cfg in cases]
        assert got == want
        assert all(float.fromhex(h) > 0.0 for h in got)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="instrumented unoptimised code narrows the gap between the paths")
def test_tail_scalar_path_is_the_per_point_velocity():
    # The forced scalar path measures every filament again for each field point and forms
    # one term at a time: clearly slower than the lane kernels (about 4x in a release build),
    # so the cap took effect.
    fils = _relaxed([trefoil(300), circle(40, 0.5, (0.0, 0.0, 2.0))]).get_filaments()
    cases = [dict(radial_samples=4, azimuth_samples=8)]
    (scalar,) = _tail_in_child("1", "cpu", fils, cases)
    (lanes,) = _tail_in_child("2", "cpu", fils, cases)
    assert scalar > 1.5 * lanes


def test_tail_scalar_path_stops_on_ctrl_c():
    fils = _relaxed([trefoil(2000)]).get_filaments()
    (latency,) = _tail_in_child("1", "ctrl-c", fils, [dict(radial_samples=64)])
    assert latency is not None and latency < 0.5
