"""Rules the binding layer applies to every function: which objects an int argument takes,
and how a failed allocation during argument conversion reaches Python."""
import json
import subprocess
import sys
import textwrap
import time
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import velmora_core as vc

TREFOIL_ROWS = [[0, 1, 1, 0, 0, 0], [0, 2, -2, 0, 0, 0], [0, 0, 0, 0, 0, -1]]


class OnlyInt:
    """Converts with int() but does not claim to be an integer (no __index__)."""

    def __init__(self, v):
        self.v = v

    def __int__(self):
        return self.v


class OnlyIndex:
    """An integer in disguise: usable wherever Python itself needs an exact integer."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.fixture(scope="module")
def fseries_path(tmp_path_factory):
    p = tmp_path_factory.mktemp("knot") / "trefoil.fseries"
    p.write_text("% trefoil\n" + "\n".join(" ".join(str(float(x)) for x in r)
                                            for r in TREFOIL_ROWS) + "\n")
    return str(p)


def _trefoil_points():
    t = np.linspace(0.0, 2 * np.pi, 48, endpoint=False)
    return np.stack([np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t),
                     -np.sin(3 * t)], axis=1)


def _tail_config(v):
    cfg = vc.TailApproxConfig()
    cfg.radial_samples = v
    return cfg.radial_samples


# Each entry calls one int argument with n; every n below stands for the integer 4 (or 3 for
# grid sizes), so an accepted call must give exactly what the plain int gives.
INT_TAKERS = {
    "calculate_screened_mass": (4, lambda n, _: vc.GoldenNLSClosure().calculate_screened_mass(
        1.0, n)),
    "ParticleEvaluator.resolution": (4, lambda n, _: vc.ParticleEvaluator(
        "0:1:1", n).get_filaments()),
    "compute_vorticity.nx": (3, lambda n, _: vc.compute_vorticity(
        [float(i) for i in range(9)], [float(i * i) for i in range(9)], n, 3, 1.0, 1.0)),
    "length_exact.nsamples": (4, lambda n, p: vc.length_exact(vc.parse_fseries_multi(p)[0], n)),
    "sample_curve_centered.nsamples": (4, lambda n, p: vc.sample_curve_centered(p, n)),
    "pd_from_curve.tries": (4, lambda n, _: vc.pd_from_curve(_trefoil_points(), n, 7)),
    "pd_from_curve.seed (unsigned)": (4, lambda n, _: vc.pd_from_curve(_trefoil_points(), 4, n)),
    "VortexKnotSystem.initialize_trefoil_knot (size)": (4, lambda n, _: _trefoil_system(n)),
    "compute_vorticity_grid.shape": (3, lambda n, _: vc.compute_vorticity_grid(
        np.arange(81.0).reshape(27, 3), [n, 3, 3], 0.5).tolist()),
    "TailApproxConfig.radial_samples": (4, lambda n, _: _tail_config(n)),
    "DensityRegime": (1, lambda n, _: vc.DensityRegime(n)),
}


def _trefoil_system(n):
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(n)
    return s.get_positions()


def _as(kind, n):
    return {
        "int": n,
        "numpy.int64": np.int64(n),
        "numpy.uint8": np.uint8(n),
        "__index__": OnlyIndex(n),
        "Fraction": Fraction(2 * n + 1, 2),   # truncates to n
        "Decimal": Decimal(n) + Decimal("0.9"),  # truncates to n
        "__int__ only": OnlyInt(n),
        "float": float(n),
        "numpy.float32": np.float32(n),
    }[kind]


ACCEPTED = ["numpy.int64", "numpy.uint8", "__index__"]
REFUSED = ["Fraction", "Decimal", "__int__ only", "float", "numpy.float32"]


@pytest.mark.parametrize("kind", ACCEPTED)
@pytest.mark.parametrize("taker", list(INT_TAKERS))
def test_integers_by_index_are_accepted(taker, kind, fseries_path):
    n, call = INT_TAKERS[taker]
    assert call(_as(kind, n), fseries_path) == call(n, fseries_path)


@pytest.mark.parametrize("kind", REFUSED)
@pytest.mark.parametrize("taker", list(INT_TAKERS))
def test_non_integers_are_refused(taker, kind, fseries_path):
    n, call = INT_TAKERS[taker]
    with pytest.raises(TypeError):
        call(_as(kind, n), fseries_path)


def test_int_results_match_the_count_asked_for(fseries_path):
    # The accepted forms really reach the core as the integer: n points come back.
    assert len(vc.ParticleEvaluator("0:1:1", OnlyIndex(5)).get_filaments()[0]) == 5
    assert len(vc.sample_curve_centered(fseries_path, np.int64(6))) == 6
    assert len(vc.compute_vorticity([0.0] * 12, [0.0] * 12, OnlyIndex(4), 3, 1.0, 1.0)) == 12


def test_bool_is_still_an_int():
    g = vc.GoldenNLSClosure()
    assert g.calculate_screened_mass(1.0, True) == g.calculate_screened_mass(1.0, 1)
    assert g.calculate_screened_mass(1.0, False) == g.calculate_screened_mass(1.0, 0)


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, np.int64(2**40), OnlyIndex(2**31)])
def test_values_outside_32_bits_do_not_match(value):
    with pytest.raises(TypeError):
        vc.GoldenNLSClosure().calculate_screened_mass(1.0, value)


@pytest.mark.parametrize("value", [-1, np.int64(-1), OnlyIndex(-1), 2**64])
def test_sizes_refuse_negative_and_oversized_values(value):
    with pytest.raises(TypeError):
        vc.VortexKnotSystem().initialize_trefoil_knot(value)


class Raising:
    """A number whose conversion raises `error` the first `times` times it is asked for,
    then gives 2: a conversion that swallowed the error and tried again would carry on
    unnoticed."""

    def __init__(self, error, times=1):
        self.error, self.times, self.calls = error, times, 0

    def _value(self):
        self.calls += 1
        if self.calls <= self.times:
            raise self.error
        return 2

    def __index__(self):
        return self._value()

    def __float__(self):
        return float(self._value())


# Each conversion the binding layer does for an argument, handed a Raising.
CONVERSIONS = {
    "int": lambda x: vc.GoldenNLSClosure().calculate_screened_mass(1.0, x),
    "float": lambda x: vc.rossby_number(x, 1.0, 1.0),
    "float in a list": lambda x: vc.compute_pressure_field([1.0, x, 3.0], 1.0, 0.0),
    "float in a point": lambda x: vc.compute_writhe([[0.0, 0.0, 0.0], [1.0, x, 0.0],
                                                    [0.0, 1.0, 1.0]]),
    "float in an array": lambda x: vc.biot_savart_velocity_grid(
        [[0.0, 0.0, 0.0], [1.0, x, 0.0], [0.0, 1.0, 0.0]], np.zeros((1, 3))),
}


@pytest.mark.parametrize("error", [KeyboardInterrupt, ZeroDivisionError("no value"),
                                   RecursionError("deep")], ids=lambda e: type(e).__name__
                         if isinstance(e, BaseException) else e.__name__)
@pytest.mark.parametrize("conversion", list(CONVERSIONS))
def test_an_error_raised_by_the_argument_reaches_the_caller(conversion, error):
    # Ctrl-C while the argument's own __index__ or __float__ runs, or a fault in that code:
    # it is not "this argument does not fit", and it must not vanish.
    x = Raising(error)
    expected = error if isinstance(error, type) else type(error)
    with pytest.raises(expected):
        CONVERSIONS[conversion](x)
    assert x.calls == 1


@pytest.mark.parametrize("error", [TypeError("not a number"), ValueError("not a number"),
                                   OverflowError("too large")], ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("conversion", ["int", "float", "float in a list"])
def test_an_argument_that_cannot_be_a_number_does_not_match(conversion, error):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        CONVERSIONS[conversion](Raising(error, times=10))


def test_ctrl_c_during_numpys_conversion_of_a_list_is_a_keyboard_interrupt(interrupt_after):
    # NumPy looks for signals while it converts a long list; the KeyboardInterrupt it raises
    # there used to read as "no match", and the call failed seconds later with a TypeError
    # that quoted the whole list.
    polyline = [[float(k), 0.5, 0.25] for k in range(1_500_000)]
    grid = np.zeros((1, 3))
    call = lambda: vc.biot_savart_velocity_grid(polyline, grid)  # noqa: E731
    # Nearly all of the call is the conversion: one grid point costs next to nothing. How
    # soon NumPy looks for the signal is NumPy's affair; what is ours is that the call ends
    # in KeyboardInterrupt (the TypeError it used to end in would fail this test).
    run = min(_cpu_seconds(call) for _ in range(2))
    with interrupt_after(run / 4) as probe:
        call()
    assert probe.elapsed is not None


def _cpu_seconds(call):
    start = time.process_time()
    call()
    return time.process_time() - start


def test_int_fields_refuse_truncating_values():
    ab = vc.IdealABBlock()
    with pytest.raises(TypeError):
        ab.n = Fraction(3, 2)
    ab.n = np.int32(3)
    assert ab.n == 3


# --- Out of memory while converting an argument -------------------------------------------

# Each input is a broadcast view: a few bytes of its own, but its float64, C-ordered copy
# needs 4 to 6 GiB, more than the child's 3 GiB address space.
MEMORY_CHILD = textwrap.dedent("""
    import json, resource, sys
    import numpy as np
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    import velmora_core as vc

    rows = np.broadcast_to(np.zeros(3), (1 << 28, 3))
    rows32 = np.broadcast_to(np.zeros(3, np.float32), (1 << 28, 3))
    flat = np.broadcast_to(np.float64(0.0), (1 << 29,))
    wire = np.zeros((2, 3))
    calls = {
        "biot_savart_wire_grid": lambda: vc.biot_savart_wire_grid(flat, flat, flat, wire),
        "dipole_ring_field_grid": lambda: vc.dipole_ring_field_grid(flat, flat, flat, wire, wire),
        "biot_savart_velocity_grid": lambda: vc.biot_savart_velocity_grid(wire, rows),
        "biot_savart_velocity_grid float32": lambda: vc.biot_savart_velocity_grid(wire, rows32),
        "curl3d_central": lambda: vc.curl3d_central(
            np.broadcast_to(np.zeros(3), (1024, 1024, 256, 3)), 1.0),
        "pd_from_curve": lambda: vc.pd_from_curve(rows),
        "compute_curvature": lambda: vc.compute_curvature(rows),
        "ORVGravity.compute_swirl_clock": lambda: vc.ORVGravity.compute_swirl_clock(rows),
        "calculate_length": lambda: vc.calculate_length(rows32),
    }
    out = {}
    for name, call in calls.items():
        try:
            call()
            out[name] = "returned"
        except BaseException as exc:
            out[name] = ["MemoryError" if isinstance(exc, MemoryError) else type(exc).__name__,
                         str(exc)[:120]]
    print(json.dumps(out))
""")

MEMORY_CALLS = ["biot_savart_wire_grid", "dipole_ring_field_grid", "biot_savart_velocity_grid",
                "biot_savart_velocity_grid float32", "curl3d_central", "pd_from_curve",
                "compute_curvature", "ORVGravity.compute_swirl_clock", "calculate_length"]


@pytest.fixture(scope="module")
def memory_outcomes():
    proc = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True,
                          timeout=900)
    assert proc.returncode == 0, proc.stderr[-2000:]
    return json.loads(proc.stdout.splitlines()[-1])


# Skipped under AddressSanitizer (conftest.py): it reserves far more address space than the
# child's limit, and a failed allocation aborts there rather than raising.
@pytest.mark.huge_allocation
@pytest.mark.parametrize("name", MEMORY_CALLS)
def test_failed_conversion_allocation_is_memory_error(name, memory_outcomes):
    assert memory_outcomes[name][0] == "MemoryError", memory_outcomes[name]


@pytest.mark.parametrize("bad", ["text", [[1, 2], [3]], object()])
def test_unconvertible_arrays_keep_their_errors(bad):
    # Only a failed allocation escapes the conversion; other failures still mean "no match".
    with pytest.raises(TypeError):
        vc.biot_savart_velocity_grid(np.zeros((2, 3)), bad)
    with pytest.raises(TypeError):
        vc.curl3d_central(bad, 1.0)


def test_unconvertible_grid_keeps_its_value_error():
    text = np.array(["a"])
    with pytest.raises(ValueError, match="Inputs must be convertible to float64 arrays"):
        vc.biot_savart_wire_grid(text, text, text, np.zeros((2, 3)))


# --- sequences of numbers and points --------------------------------------------------------
# Point and number lists are converted element by element (so that Ctrl-C can stop a long
# conversion); they take every kind of sequence and iterable the binding layer always took,
# and refuse text.

_SQUARE = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, -1.0, 0.0]]


@pytest.mark.parametrize("make", [
    lambda: list(_SQUARE),
    lambda: tuple(tuple(p) for p in _SQUARE),
    lambda: (p for p in _SQUARE),
    lambda: map(list, _SQUARE),
    lambda: np.array(_SQUARE),
    lambda: np.array(_SQUARE, dtype=np.float32),
    lambda: [[1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]],
    lambda: {i: p for i, p in enumerate(_SQUARE)}.values(),
], ids=["list", "tuple", "generator", "map", "array", "float32", "ints", "dict-values"])
def test_point_sequences_of_every_kind_convert_alike(make):
    assert vc.compute_frenet_frames(make()) == vc.compute_frenet_frames(_SQUARE)


@pytest.mark.parametrize("bad", ["abc", b"abc", None, [[1.0, 0.0]], [[1.0, 0.0, "x"]], [1.0, 2.0, 3.0]],
                         ids=["str", "bytes", "None", "short-row", "text-entry", "flat"])
def test_non_point_sequences_are_refused(bad):
    with pytest.raises(TypeError):
        vc.compute_frenet_frames(bad)


def test_results_are_new_nested_lists_of_floats():
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(7)
    first = s.get_positions()
    assert type(first) is list and all(type(p) is list and len(p) == 3 for p in first)
    assert all(type(x) is float for p in first for x in p)
    first[0][0] = 99.0
    assert s.get_positions()[0][0] != 99.0
