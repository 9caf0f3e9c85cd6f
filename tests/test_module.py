"""The module frame: import, namespace order and list_bindings."""
import importlib
import sys

import pytest

import velmora_core
from velmora_core import _bindings as B

LIST_BINDINGS_DOC = (
    "\n"
    "        Return a dictionary of exported names in this module.\n"
    "\n"
    "        Args:\n"
    "          pattern (str|None): optional case-insensitive substring filter.\n"
    "          include_private (bool): include names beginning with '_' if True.\n"
    "\n"
    "        Returns:\n"
    "          dict with keys: 'functions', 'classes', 'attributes', and 'counts'.\n"
    "        Also sets module __all__ = functions + classes (public names).\n"
    "        "
)


@pytest.fixture
def restore_all():
    """list_bindings writes __all__; put the module back the way it was."""
    had = "__all__" in B.__dict__
    old = B.__dict__.get("__all__")
    yield
    if had:
        B.__all__ = old
    elif "__all__" in B.__dict__:
        del B.__all__


def test_module_docstring():
    assert B.__doc__ == "ORV Core Bindings (backwards compatibility alias)"


def test_list_bindings_docstring_and_signature():
    assert len(LIST_BINDINGS_DOC) == 403
    # The binding layer puts the signature line in front and a line break after the text.
    signature = "list_bindings(pattern: object = None, include_private: bool = False) -> dict\n\n"
    assert B.list_bindings.__doc__ == signature + LIST_BINDINGS_DOC + "\n"


def test_reimport_returns_cached_module():
    first = sys.modules["velmora_core._bindings"]
    lb = first.list_bindings
    del sys.modules["velmora_core._bindings"]
    try:
        again = importlib.import_module("velmora_core._bindings")
    finally:
        sys.modules["velmora_core._bindings"] = first
    assert again is first
    assert again.list_bindings is lb


def test_list_bindings_is_last_in_namespace():
    names = list(B.__dict__)
    assert names[-1] == "list_bindings" or (names[-1] == "__all__" and names[-2] == "list_bindings")


def test_package_reexports_every_public_name():
    public = [n for n in B.__dict__ if not n.startswith("_")]
    for name in public:
        assert getattr(velmora_core, name) is getattr(B, name)


def _public_names_in_order():
    return [n for n in B.__dir__() if not n.startswith("_") and n != "list_bindings"]


def test_list_bindings_classifies_every_public_name(restore_all):
    res = B.list_bindings()
    assert list(res) == ["functions", "classes", "attributes", "counts"]
    assert list(res["counts"]) == ["functions", "classes", "attributes"]
    for key in ("functions", "classes", "attributes"):
        assert res["counts"][key] == len(res[key])
    reported = res["functions"] + res["classes"] + res["attributes"]
    assert sorted(reported) == sorted(_public_names_in_order())
    assert len(set(reported)) == len(reported)
    assert "list_bindings" not in reported
    for n in res["classes"]:
        assert isinstance(getattr(B, n), type)
    for n in res["functions"]:
        obj = getattr(B, n)
        assert callable(obj) and not isinstance(obj, type)
    for n in res["attributes"]:
        assert not callable(getattr(B, n))
    # Registration order is kept inside each list.
    order = {n: i for i, n in enumerate(B.__dir__())}
    for key in ("functions", "classes", "attributes"):
        assert res[key] == sorted(res[key], key=order.__getitem__)
    assert B.__all__ == res["functions"] + res["classes"]


def test_list_bindings_include_private(restore_all):
    B.list_bindings()  # creates __all__
    res = B.list_bindings(include_private=True)
    assert "__name__" in res["attributes"]
    assert "__doc__" in res["attributes"]
    assert "__all__" in res["attributes"]
    assert "list_bindings" not in res["functions"]


@pytest.mark.parametrize("pattern", ["BIOT", "biot", "BiOt"])
def test_pattern_ignores_ascii_case(pattern, restore_all):
    res = B.list_bindings(pattern)
    expected = [n for n in _public_names_in_order() if "biot" in n.lower()]
    got = res["functions"] + res["classes"] + res["attributes"]
    assert sorted(got) == sorted(expected)


def test_empty_pattern_equals_no_pattern(restore_all):
    assert B.list_bindings("") == B.list_bindings(None) == B.list_bindings()


def test_pattern_is_converted_with_str(restore_all):
    class Pat:
        def __str__(self):
            return "_"

    res = B.list_bindings(Pat())
    got = res["functions"] + res["classes"] + res["attributes"]
    assert sorted(got) == sorted(n for n in _public_names_in_order() if "_" in n)
    res12 = B.list_bindings(12)
    assert all("12" in n for n in res12["functions"] + res12["classes"] + res12["attributes"])


def test_pattern_str_failure_propagates(restore_all):
    class Bad:
        def __str__(self):
            raise ZeroDivisionError("no text")

    with pytest.raises(ZeroDivisionError):
        B.list_bindings(Bad())


@pytest.mark.parametrize("pattern", ["no-such-name-anywhere", "BİOT", "ß"])
def test_pattern_without_match(pattern, restore_all):
    res = B.list_bindings(pattern)
    assert res == {
        "functions": [],
        "classes": [],
        "attributes": [],
        "counts": {"functions": 0, "classes": 0, "attributes": 0},
    }
    assert B.__all__ == []


def test_include_private_flag_is_a_bool(restore_all):
    with pytest.raises(TypeError):
        B.list_bindings(None, "yes")
