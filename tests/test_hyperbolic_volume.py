"""The hyperbolic-volume bridge hands a PD code to an outside module.

The outside module is not part of the package: each test installs a small stand-in under
its name, records what it receives and decides what it returns.
"""

import decimal
import fractions
import sys
import types

import numpy as np
import pytest

import velmora_core as vc

MODULE = "orv_hypvol_no_deps"
TREFOIL_PD = [[1, 5, 2, 4], [3, 1, 4, 6], [5, 3, 6, 2]]


class StandIn:
    def __init__(self, result=0.0, error=None):
        self.calls = []
        self.result, self.error = result, error

    def hyperbolic_volume_from_pd(self, pd, verbose=True):
        self.calls.append((pd, verbose))
        if self.error is not None:
            raise self.error
        return self.result(pd) if callable(self.result) else self.result


@pytest.fixture
def install(monkeypatch):
    def _install(**kw):
        stand_in = StandIn(**kw)
        mod = types.ModuleType(MODULE)
        mod.hyperbolic_volume_from_pd = stand_in.hyperbolic_volume_from_pd
        monkeypatch.setitem(sys.modules, MODULE, mod)
        return stand_in

    return _install


@pytest.fixture
def absent(monkeypatch, tmp_path):
    monkeypatch.delitem(sys.modules, MODULE, raising=False)
    # A path entry that holds no such module keeps the import failing whatever else is set up.
    monkeypatch.syspath_prepend(str(tmp_path))


@pytest.mark.parametrize(
    "pd",
    [
        TREFOIL_PD,
        tuple(tuple(e) for e in TREFOIL_PD),
        np.array(TREFOIL_PD).tolist(),
        [],
    ],
)
def test_code_is_handed_on_as_lists_of_ints(install, pd):
    s = install(result=2.0298832128193)
    assert vc.hyperbolic_volume_from_pd(pd) == 2.0298832128193
    (got, verbose), = s.calls
    assert verbose is False
    assert type(got) is list and all(type(e) is list for e in got)
    assert all(type(x) is int for e in got for x in e)
    assert got == [list(e) for e in pd]


def answer(hook, value):
    """An object that is a number only through one conversion hook, which may raise."""

    def convert(self):
        if isinstance(value, BaseException):
            raise value
        return value
    return type("Answer", (), {hook: convert})()


# The answer is converted as any float argument is: the README lists these.
@pytest.mark.parametrize("result,expected", [
    (2, 2.0), (True, 1.0), (np.float64(1.5), 1.5), (np.int64(4), 4.0),
    (fractions.Fraction(3, 2), 1.5), (decimal.Decimal("1.5"), 1.5),
    (answer("__float__", 2.5), 2.5), (answer("__index__", 3), 3.0)])
def test_result_becomes_a_float(install, result, expected):
    install(result=result)
    out = vc.hyperbolic_volume_from_pd(TREFOIL_PD)
    assert type(out) is float and out == expected


def test_answer_depends_on_the_code(install):
    install(result=lambda pd: float(len(pd)) + sum(e[0] for e in pd) / 100.0)
    assert vc.hyperbolic_volume_from_pd(TREFOIL_PD) == pytest.approx(3.09)
    assert vc.hyperbolic_volume_from_pd(TREFOIL_PD[:1]) == pytest.approx(1.01)


def test_pd_from_curve_feeds_the_bridge(install):
    t = np.linspace(0, 2 * np.pi, 300, endpoint=False)
    r = 2 + np.cos(3 * t)
    code = vc.pd_from_curve(np.c_[r * np.cos(2 * t), r * np.sin(2 * t), np.sin(3 * t)])
    s = install(result=lambda pd: float(len(pd)))
    assert vc.hyperbolic_volume_from_pd(code) == float(len(code))
    assert s.calls[0][0] == code


def test_module_is_imported_on_every_call(install):
    install(result=1.0)
    assert vc.hyperbolic_volume_from_pd(TREFOIL_PD) == 1.0
    install(result=7.0)
    assert vc.hyperbolic_volume_from_pd(TREFOIL_PD) == 7.0


def test_module_on_the_path(monkeypatch, tmp_path):
    (tmp_path / f"{MODULE}.py").write_text(
        "def hyperbolic_volume_from_pd(pd, verbose=False):\n"
        "    assert verbose is False\n"
        "    return 10 * len(pd) + sum(sum(e) for e in pd)\n"
    )
    monkeypatch.delitem(sys.modules, MODULE, raising=False)
    monkeypatch.syspath_prepend(str(tmp_path))
    assert vc.hyperbolic_volume_from_pd(TREFOIL_PD) == 30.0 + sum(map(sum, TREFOIL_PD))


@pytest.mark.usefixtures("absent")
@pytest.mark.parametrize("pd", [TREFOIL_PD, []])
def test_missing_module(pd):
    with pytest.raises(ModuleNotFoundError, match=MODULE) as e:
        vc.hyperbolic_volume_from_pd(pd)
    assert e.value.name == MODULE


@pytest.mark.usefixtures("absent")
@pytest.mark.parametrize(
    "pd",
    [
        [[1, 2, 3]],
        [[1, 2, 3, 4, 5]],
        [[1.0, 2.0, 3.0, 4.0]],
        "1234",
        [1, 2, 3, 4],
        None,
    ],
)
def test_bad_code_is_refused_before_import(pd):
    # TypeError, not ModuleNotFoundError: nothing was imported.
    with pytest.raises(TypeError):
        vc.hyperbolic_volume_from_pd(pd)


def test_errors_of_the_outside_module_propagate(install):
    install(error=KeyError("no such crossing"))
    with pytest.raises(KeyError, match="no such crossing"):
        vc.hyperbolic_volume_from_pd(TREFOIL_PD)


def test_an_error_of_the_answers_own_conversion_propagates(install):
    class Refused(Exception):
        pass

    install(result=answer("__float__", Refused("not today")))
    with pytest.raises(Refused, match="not today"):
        vc.hyperbolic_volume_from_pd(TREFOIL_PD)


def test_missing_function(monkeypatch):
    monkeypatch.setitem(sys.modules, MODULE, types.ModuleType(MODULE))
    with pytest.raises(AttributeError, match="hyperbolic_volume_from_pd"):
        vc.hyperbolic_volume_from_pd(TREFOIL_PD)


@pytest.mark.parametrize("result", [
    "not a number", "1.5", None, [1.0], 1 + 0j, 10**400,
    answer("__float__", ValueError("no number")), answer("__float__", OverflowError("too big"))])
def test_non_numeric_answer(install, result):
    install(result=result)
    with pytest.raises(RuntimeError):
        vc.hyperbolic_volume_from_pd(TREFOIL_PD)


def test_signature_and_docstring():
    doc = vc.hyperbolic_volume_from_pd.__doc__
    assert "Hyperbolic volume from PD (delegates to Python if no native solver)." in doc
    assert "hyperbolic_volume_from_pd(pd:" in doc
