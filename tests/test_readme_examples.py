"""The README's examples run, and its tables say what the library does.

Python blocks (```python) are executed and console blocks (```pycon) are checked as doctests,
in README order and in one namespace, so a stale example fails here. Blocks that need the
SnapPy peers run only where those are installed.
"""

import ast
import builtins
import doctest
import gc
import importlib.util
import math
import re
import tomllib
import warnings
from pathlib import Path

import pytest

import velmora_core as vc

README = Path(__file__).resolve().parent.parent / "README.md"
PYPROJECT = README.parent / "pyproject.toml"
PEERS = ("spherogram", "snappy")


def _blocks():
    text = README.read_text(encoding="utf-8")
    return re.findall(r"^```(python|pycon)\n(.*?)^```", text, flags=re.S | re.M)


def _needs_peers(code):
    return any(re.search(rf"^(>>> )?import {name}\b", code, flags=re.M) for name in PEERS)


def _have_peers():
    return all(importlib.util.find_spec(name) is not None for name in PEERS)


def _import_peers_quietly():
    # SnapPy leaves a data file open when it is first imported; collect that here so the
    # warnings-as-errors setting does not blame the test that happens to run next.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        for name in PEERS:
            importlib.import_module(name)
        gc.collect()


def _run_blocks(blocks):
    namespace = {"__name__": "readme"}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for number, (kind, code) in enumerate(blocks):
        if kind == "python":
            exec(compile(code, f"README block {number}", "exec"), namespace)
            continue
        test = parser.get_doctest(code, namespace, f"README block {number}", str(README), 0)
        result = runner.run(test, clear_globs=False)
        namespace.update(test.globs)  # the doctest ran on a copy; later blocks build on it
        assert result.attempted > 0
        assert result.failed == 0, f"README block {number} failed:\n{code}"
    return namespace


def test_readme_has_examples_of_both_kinds():
    kinds = {kind for kind, _ in _blocks()}
    assert kinds == {"python", "pycon"}


def test_examples_without_peers():
    blocks = [b for b in _blocks() if not _needs_peers(b[1])]
    assert len(blocks) >= 2
    _run_blocks(blocks)


@pytest.mark.skipif(not _have_peers(), reason="SnapPy and spherogram are not installed")
def test_all_examples_with_peers():
    _import_peers_quietly()
    namespace = _run_blocks(_blocks())
    assert callable(namespace["spherogram_links_from_pd"])
    assert callable(namespace["hyperbolic_volume_from_pd"])


def test_install_commands_stay_at_the_top():
    text = README.read_text(encoding="utf-8")
    first_block = re.search(r"^```\n(.*?)^```", text, flags=re.S | re.M).group(1)
    assert first_block.split("\n")[:2] == ['pip install ".[test]"', "pytest"]


def _section(title):
    text = README.read_text(encoding="utf-8")
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, flags=re.S | re.M)
    assert match, title
    return match.group(1)


def _resolve(dotted):
    """A module name, a Class.method, or a bare method name of one of the classes."""
    try:
        obj = vc
        for part in dotted.split("."):
            obj = getattr(obj, part)
        return obj
    except AttributeError:
        for cls in vc.list_bindings()["classes"]:
            if "." not in dotted and hasattr(getattr(vc, cls), dotted):
                return getattr(getattr(vc, cls), dotted)
        raise


def _all_parameter_names():
    """Every argument name of every function and method of the module."""
    found = set()
    objects = [getattr(vc, name) for name in vc.list_bindings()["functions"]]
    for cls in vc.list_bindings()["classes"]:
        objects += [m for m in vars(getattr(vc, cls)).values() if callable(m)]
    for obj in objects:
        for line in (getattr(obj, "__doc__", None) or "").splitlines():
            match = re.match(r"(?:\d+\. )?\w+\((.*)\) ->", line.strip())
            if match:
                found.update(re.findall(r"(?:^|, )(\w+):", match.group(1)))
    return found


@pytest.mark.parametrize(("title", "at_least"), [
    ("API map by task", 8), ("Units", 8), ("Formula arguments", 8), ("Conventions", 8),
    ("The `.fseries` format", 4)])
def test_every_named_function_exists(title, at_least):
    names = set()
    parameters = _all_parameter_names()
    for token in re.findall(r"`([A-Za-z_][\w.]*)(?:\([^`]*\))?`", _section(title)):
        if token.endswith("_") or token.startswith(".") or token in parameters:
            continue
        head = token.split(".")[0]
        if head in vc.__dict__ or re.fullmatch(r"[a-z]+(_[a-z0-9]+)+|[A-Z]\w+", head):
            names.add(token)
    assert len(names) >= at_least
    missing = []
    for name in sorted(names):
        try:
            _resolve(name)
        except AttributeError:
            missing.append(name)
    assert missing == []


def test_install_section_starts_with_a_virtual_environment():
    install = _section("Install and test")
    assert ". .venv/bin/activate" in install
    assert install.index("venv") < install.index('pip install ".[test]"')


def test_peer_install_command_pins_what_the_extra_pins():
    extra = tomllib.loads(PYPROJECT.read_text(encoding="utf-8"))["project"][
        "optional-dependencies"]["test-peers"]
    commands = [re.findall(r'"([^"]+)"', args) for args in
                re.findall(r'`pip install ((?:"[^"]+" ?)+)`', _section("Install and test"))]
    alone = [names for names in commands if not names[0].startswith(".")]
    assert alone == [extra]  # one command, without a rebuild of the extension


def _signature_parameters(obj, name):
    """Parameter names (without self) of each signature the binding layer lists for name."""
    found = []
    for line in (obj.__doc__ or "").splitlines():
        match = re.match(rf"(?:\d+\. )?{re.escape(name)}\((.*)\) ->", line.strip())
        if match:
            found.append([p for p in re.findall(r"(?:^|, )(\w+):", match.group(1))
                          if p != "self"])
    return found


def test_api_map_names_arguments_as_the_signatures_do():
    calls = re.findall(r"`([A-Za-z_][\w.]*)\(([^`)]*)\)`", _section("API map by task"))
    checked, wrong = 0, []
    for dotted, args in calls:
        written = [a.strip() for a in args.split(",") if a.strip()]
        if not written or not all(re.fullmatch(r"[A-Za-z_]\w*", a) for a in written):
            continue  # no arguments, or literal values such as "5_2"
        signatures = _signature_parameters(_resolve(dotted), dotted.split(".")[-1])
        assert signatures, dotted
        checked += 1
        if not any(params[:len(written)] == written
                   or all(re.fullmatch(r"arg\d+", p) for p in params)  # positional only
                   for params in signatures):
            wrong.append((dotted, written, signatures))
    assert checked >= 15
    assert wrong == []


# A function registered without argument names shows arg0, arg1, ...; the README then names
# each argument by what it is, and that word must fit the argument's type.
WORDS_FOR_TYPE = {
    "list of 3-vectors": {"points", "tangents", "vectors", "a", "b"},
}


def _type_kind(annotation):
    if re.fullmatch(r"collections\.abc\.Sequence\[typing\.Annotated\[collections\.abc\.Sequence"
                    r"\[typing\.SupportsFloat \| typing\.SupportsIndex\], \"FixedSize\(3\)\"\]\]",
                    annotation):
        return "list of 3-vectors"
    return annotation


def _typed_signatures(obj, name):
    """(name, annotation) of the parameters (without self) of each signature of name."""
    found = []
    for line in (obj.__doc__ or "").splitlines():
        match = re.match(rf"(?:\d+\. )?{re.escape(name)}\((.*)\) ->", line.strip())
        if not match:
            continue
        text = match.group(1)
        starts = [m for m in re.finditer(r"(?:^|, )(\w+): ", text)]
        params = []
        for k, m in enumerate(starts):
            end = starts[k + 1].start() if k + 1 < len(starts) else len(text)
            annotation = re.sub(r" = .*$", "", text[m.end():end])
            params.append((m.group(1), annotation))
        found.append([p for p in params if p[0] != "self"])
    return found


def _readme_calls():
    """(dotted name, [argument name or None for a literal or expression], [keywords]) of
    every call written in inline code outside the code blocks, nested calls included."""
    text = re.sub(r"^```.*?^```", "", README.read_text(encoding="utf-8"), flags=re.S | re.M)
    calls = []
    for code in re.findall(r"`([^`]+)`", text):
        if "(" not in code:
            continue
        try:
            tree = ast.parse(" ".join(code.split()), mode="eval")
        except SyntaxError:
            continue  # prose such as (P3: the points) is not code
        for node in ast.walk(tree):
            if not isinstance(node, ast.Call):
                continue
            parts, f = [], node.func
            while isinstance(f, ast.Attribute):
                parts.insert(0, f.attr)
                f = f.value
            if not isinstance(f, ast.Name):
                continue
            parts.insert(0, f.id)
            written = [a.id if isinstance(a, ast.Name) else None for a in node.args]
            calls.append((".".join(parts), written, [k.arg for k in node.keywords]))
    return calls


# Calls the README writes of things that are not the module's: builtins, and the outside
# modules of the PD-code and volume sections.
OUTSIDE = {"spherogram", "orv_hypvol_no_deps"}


def _call_fits(params, written, keywords):
    if len(written) > len(params):
        return False
    names = [p for p, _ in params]
    for (param, annotation), word in zip(params, written):
        if word is None:
            continue  # a literal or an expression: nothing to compare
        if re.fullmatch(r"arg\d+", param):
            if word not in WORDS_FOR_TYPE.get(_type_kind(annotation), ()):
                return False
        elif param != word:
            return False
    return all(k in names[len(written):] for k in keywords)


def test_every_call_in_the_readme_names_arguments_as_the_signatures_do():
    checked, wrong, unknown = 0, [], []
    for dotted, written, keywords in _readme_calls():
        head = dotted.split(".")[0]
        if head in OUTSIDE or (dotted in vars(builtins) and dotted not in vc.__dict__):
            continue
        try:
            obj = _resolve(dotted)
        except AttributeError:
            unknown.append(dotted)
            continue
        if isinstance(obj, type) or not (any(written) or keywords):
            continue  # a constructor, or nothing named to compare
        signatures = _typed_signatures(obj, dotted.split(".")[-1])
        assert signatures, dotted
        checked += 1
        if not any(_call_fits(params, written, keywords) for params in signatures):
            wrong.append((dotted, written, keywords, [[p for p, _ in s] for s in signatures]))
    assert unknown == []
    assert checked >= 30
    assert wrong == []


def _positional_only_functions():
    found = set()
    for name in vc.list_bindings()["functions"]:
        for line in (getattr(vc, name).__doc__ or "").splitlines():
            if re.match(rf"(\d+\. )?{name}\(arg0", line.strip()):
                found.add(name)
    return found


def test_formula_table_lists_every_positional_only_function():
    table = _section("Formula arguments")
    listed = set(re.findall(r"^\| `(\w+)`(?:, `(\w+)`)?", table, flags=re.M))
    listed = {name for pair in listed for name in pair if name}
    assert listed == _positional_only_functions()


# Argument order of the positional-only formulas: each is called with distinct values in the
# documented order and compared with the closed form written independently here.
GAMMA, R, NU, T = 2.0, 0.7, 0.3, 1.9
FORMULAS = [
    ("lamb_oseen_velocity", (GAMMA, R, NU, T),
     GAMMA / (2 * math.pi * R) * (1 - math.exp(-R * R / (4 * NU * T)))),
    ("lamb_oseen_vorticity", (GAMMA, R, NU, T),
     GAMMA / (4 * math.pi * NU * T) * math.exp(-R * R / (4 * NU * T))),
    ("hill_streamfunction", (1.5, 0.3, 0.4, 1.2), 1.5 * 0.3 * (1.44 - 0.09 - 0.16)),
    ("hill_streamfunction", (1.5, 1.0, 0.9, 1.2), 0.0),
    ("hill_vorticity", (1.5, 0.3, 0.4, 1.2), 1.5 * (4 * 0.16 + 0.09 - 1.44)),
    ("hill_circulation", (1.5, 1.2), 2 * math.pi * 1.5 * 1.2**3 / 3),
    ("hill_velocity", (1.5, 1.2), 1.5 / (5 * 1.2)),
    ("radiation_force", (2e8, 3.0, 0.4, 5.0, 2.0),
     (2 * 2e8 * 3.0 / 3e8) * (5.0 / 2.0) * 0.2 / (1 - 0.2**2)),
    ("van_der_pol_dx", (5.0, 7.0), 7.0),
    ("van_der_pol_dy", (2.0, 1.5, 0.5), 0.5 * (1 - 4.0) * 1.5 - 2.0),
]


@pytest.mark.parametrize(("name", "args", "expected"), FORMULAS)
def test_documented_argument_order(name, args, expected):
    assert getattr(vc, name)(*args) == pytest.approx(expected, rel=1e-12, abs=1e-300)
    with pytest.raises(TypeError):
        getattr(vc, name)(**{f"arg{i}": a for i, a in enumerate(args)})


def test_documented_step_and_fourier_row_order():
    (step,) = vc.rk4_integrate([[1, 1, 1]], [[2, 0, -4]], 0.5, 0.2)
    assert step == pytest.approx([1.2, 1.0, 0.6])
    circle = vc.evaluate_fourier_series([[9, 9, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0]], [0.5])
    assert circle.positions[0] == pytest.approx([9 + math.cos(0.5), math.sin(0.5), 0.0])
    assert circle.tangents[0] == pytest.approx([-math.sin(0.5), math.cos(0.5), 0.0])
    pairs = vc.detect_reconnection_candidates([[0, 0, 0]] * 7, 0.1)
    assert pairs == [(0, 5), (0, 6), (1, 6)]
