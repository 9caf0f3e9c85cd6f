"""The bound callables of the extension and the parameters their signatures name.

Tables that must hold a row for every function of some kind (every function that takes an
array, say) read the signatures pybind11 writes at the head of each docstring, so that a new
binding of that kind cannot be left out unnoticed.
"""
import re

import velmora_core as vc

# A signature line: "name(params) -> result", "2. name(params) -> result" for an overload,
# and "(params) -> result" for a property setter.
_SIGNATURE = re.compile(r"^(?:(\d+)\. )?(\w*)\((.*)\) -> ")


def bound_callables(setters=False):
    """(name, callable) for every module function and every member of every bound class,
    named "function" or "Class.member"; with setters=True, also the setter of every writable
    property, named "Class.property=" ."""
    for name, obj in vars(vc._bindings).items():
        if isinstance(obj, type):
            for member, raw in vars(obj).items():
                if isinstance(raw, property):
                    if setters and raw.fset is not None:
                        yield f"{name}.{member}=", raw.fset
                    continue
                fn = getattr(obj, member)
                if callable(fn) and not isinstance(fn, type):
                    yield f"{name}.{member}", fn
        elif callable(obj):
            yield name, obj


def _split_top_level(text):
    """Splits at the commas that stand outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, ch in enumerate(text):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif ch in "[(<{":
            depth += 1
        elif ch in "])>}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return [p for p in parts if p]


def signatures(name, fn):
    """The signatures of fn as {overload number (None when there is one): [(parameter,
    annotation), ...]}, self included, the markers / and * left out."""
    expected = name.split(".")[-1]
    expected = "" if expected.endswith("=") else expected
    found = {}
    for line in (fn.__doc__ or "").splitlines():
        m = _SIGNATURE.match(line)
        if not m or m.group(2) != expected:
            continue
        params = []
        for part in _split_top_level(m.group(3)):
            if part in ("/", "*") or part.startswith("*"):
                continue
            pname, _, annotation = part.partition(":")
            params.append((pname.strip(), annotation.split(" = ")[0].strip()))
        found[int(m.group(1)) if m.group(1) else None] = params
    return found


def names_an_ndarray(annotation):
    """A parameter that pybind11 types as a NumPy array (array_t, or py::array)."""
    return "ArrayLike" in annotation or "numpy.ndarray" in annotation


def names_float_sequence(annotation):
    """A parameter taken as a sequence of floats (a list, a fixed-size row, nested lists)."""
    return "Sequence[" in annotation and "SupportsFloat" in annotation
