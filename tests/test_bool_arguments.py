"""bool arguments and bool fields: the values pybind11 takes for a bool are taken as before,
and an error raised by the argument's own __bool__ follows the rule of the int and float
arguments: TypeError, ValueError and OverflowError mean "this argument does not fit"; any
other error (Ctrl-C, MemoryError, a fault in the caller's code) reaches the caller as it is,
after one call of __bool__."""
import math

import numpy as np
import pytest

import velmora_core as vc
from velmora_core import _bindings as B


def tail_particle():
    """A ring whose tail energy is not zero, so include_tail changes the answer."""
    t = 2 * math.pi * np.arange(24) / 24
    p = vc.ParticleEvaluator([np.column_stack([np.cos(t), np.sin(t), 0 * t]).tolist()])
    p.relax(0)
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    cfg.radial_samples, cfg.azimuth_samples = 2, 4
    p.set_tail_approx_config(cfg)
    return p


def nested_tree(tmp_path):
    """One .fseries file, one directory down: only a recursive batch finds it."""
    (tmp_path / "sub").mkdir(parents=True)
    (tmp_path / "sub" / "knot.c.fseries").write_text("% circle\n1 0 0 1 0 0\n")
    return str(tmp_path)


def setter(cls, name):
    def call(value, tmp_path):
        record = cls()
        setattr(record, name, value)
        return getattr(record, name)
    return call


# Every bound function or property setter that takes a bool: call(value, tmp_path) -> what
# the value decided (for a setter, the field read back).
TAKERS = {
    "list_bindings(include_private)": lambda v, tmp_path: any(
        n.startswith("_") for n in B.list_bindings(None, v)["attributes"]),
    "ParticleEvaluator.compute_tail_energy_J(include_tail)":
        lambda v, tmp_path: tail_particle().compute_tail_energy_J(v),
    "ParticleEvaluator.get_mass_mev_ab_initio(include_tail)":
        lambda v, tmp_path: tail_particle().get_mass_mev_ab_initio(include_tail=v),
    "batch_helicity_from_dir(recurse)": lambda v, tmp_path: len(vc.batch_helicity_from_dir(
        nested_tree(tmp_path), grid_size=4, spacing=0.5, interior_margin=1, nsamples=16,
        recurse=v)),
    "FilamentEnergyParams.include_nonlocal": setter(vc.FilamentEnergyParams, "include_nonlocal"),
    "FilamentEnergyParams.include_local_match":
        setter(vc.FilamentEnergyParams, "include_local_match"),
    "FilamentEnergyParams.include_core_int": setter(vc.FilamentEnergyParams, "include_core_int"),
    "TailApproxConfig.enabled": setter(vc.TailApproxConfig, "enabled"),
    "TailApproxConfig.use_log_shell_weight": setter(vc.TailApproxConfig, "use_log_shell_weight"),
    "CanonicalizeResult.changed": setter(vc.CanonicalizeResult, "changed"),
}


class Truth:
    """An object whose __bool__ gives `value`, or raises it when it is an exception; counts
    its calls."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __bool__(self):
        self.calls += 1
        if isinstance(self.value, BaseException) or (
                isinstance(self.value, type) and issubclass(self.value, BaseException)):
            raise self.value
        return self.value


# The tail adds some 1e-38 of the core energy to the mass, below a double's resolution, so
# this row shows only that a value is taken, not which.
NO_VISIBLE_EFFECT = {"ParticleEvaluator.get_mass_mev_ab_initio(include_tail)"}


@pytest.mark.parametrize("taker", [t for t in TAKERS if t not in NO_VISIBLE_EFFECT])
def test_true_and_false_decide_differently(taker, tmp_path, restore_all):
    # Otherwise the table below could not tell a value taken as True from one taken as False.
    call = TAKERS[taker]
    assert call(True, tmp_path / "t") != call(False, tmp_path / "f")


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, ZeroDivisionError("no truth"),
                                   RecursionError("deep")],
                         ids=lambda e: e.__name__ if isinstance(e, type) else type(e).__name__)
@pytest.mark.parametrize("taker", TAKERS)
def test_an_error_raised_in_bool_reaches_the_caller(taker, error, tmp_path, restore_all):
    x = Truth(error)
    with pytest.raises(error if isinstance(error, type) else type(error)):
        TAKERS[taker](x, tmp_path)
    assert x.calls == 1


MISMATCHES = {
    "TypeError in __bool__": lambda: Truth(TypeError("no truth")),
    "ValueError in __bool__": lambda: Truth(ValueError("no truth")),
    "OverflowError in __bool__": lambda: Truth(OverflowError("no truth")),
    "__bool__ returns an int": lambda: Truth(1),
}


@pytest.mark.parametrize("kind", MISMATCHES)
@pytest.mark.parametrize("taker", TAKERS)
def test_a_value_with_no_truth_does_not_match(taker, kind, tmp_path, restore_all):
    x = MISMATCHES[kind]()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        TAKERS[taker](x, tmp_path)
    assert x.calls == 1


class OnlyLen:
    """Has a length but no __bool__: pybind11 never took it for a bool."""

    def __len__(self):
        return 1


@pytest.mark.parametrize("value", [object(), "yes", [1], OnlyLen()],
                         ids=["object", "str", "list", "only __len__"])
@pytest.mark.parametrize("taker", TAKERS)
def test_objects_without_a_truth_slot_are_refused(taker, value, tmp_path, restore_all):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        TAKERS[taker](value, tmp_path)


# pybind11 converts these (its own rules): True and False, NumPy bools, None as False, and
# anything whose type has a truth slot, as Python's truth test gives it.
ACCEPTED = [True, False, np.bool_(True), np.bool_(False), None, 0, 1, 7, 0.0, 0.5,
            np.float64(0.0), np.int32(3), Truth(True), Truth(False)]


@pytest.mark.parametrize("value", ACCEPTED, ids=lambda v: f"{type(v).__name__}({v!r})"
                         if not isinstance(v, Truth) else f"__bool__ -> {v.value}")
@pytest.mark.parametrize("taker", TAKERS)
def test_accepted_values_are_taken_as_their_truth(taker, value, tmp_path, restore_all):
    call = TAKERS[taker]
    assert call(value, tmp_path / "v") == call(bool(value), tmp_path / "b")


# The signature text still names bool.
SIGNATURES = [
    (B.list_bindings, "include_private: bool = False"),
    (vc.ParticleEvaluator.compute_tail_energy_J, "include_tail: bool = False"),
    (vc.ParticleEvaluator.get_mass_mev_ab_initio, "include_tail: bool = False"),
    (vc.batch_helicity_from_dir, "recurse: bool = False"),
]
FIELDS = [(vc.FilamentEnergyParams, "include_nonlocal"),
          (vc.FilamentEnergyParams, "include_local_match"),
          (vc.FilamentEnergyParams, "include_core_int"),
          (vc.TailApproxConfig, "enabled"), (vc.TailApproxConfig, "use_log_shell_weight"),
          (vc.CanonicalizeResult, "changed")]


@pytest.mark.parametrize("function, parameter", SIGNATURES,
                         ids=[f.__name__ for f, _ in SIGNATURES])
def test_function_signatures_name_bool(function, parameter):
    assert parameter in function.__doc__.splitlines()[0]


@pytest.mark.parametrize("cls, name", FIELDS, ids=lambda x: getattr(x, "__name__", x))
def test_field_signatures_are_those_of_a_plain_field(cls, name):
    prop = vars(cls)[name]
    qual = f"velmora_core._bindings.{cls.__name__}"
    assert prop.fget.__doc__.splitlines()[0] == f"(self: {qual}) -> bool"
    assert prop.fset.__doc__.splitlines()[0] == f"(self: {qual}, arg0: bool) -> None"
