"""PD codes of the embedded curves, read by SnapPy and spherogram through the README's recipe,
and the volume bridge driven by the README's stand-in for `orv_hypvol_no_deps`.

Reference values are KnotInfo's determinants, Seifert genera and hyperbolic volumes. The
determinant is also computed here straight from the raw code (Fox colouring matrix), which
needs no outside package.
"""

import gc
import importlib
import importlib.util
import itertools
import re
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import velmora_core as vc

README = Path(__file__).resolve().parent.parent / "README.md"
HAVE_PEERS = all(importlib.util.find_spec(n) is not None for n in ("snappy", "spherogram"))
needs_peers = pytest.mark.skipif(not HAVE_PEERS, reason="SnapPy and spherogram are not installed")

# .fseries name -> (KnotInfo determinant, Seifert genus, census name or None for torus knots)
KNOTS = {
    "3_1": (3, 1, None),
    "3_1u": (3, 1, None),
    "4_1": (5, 1, "4_1"),
    "5_1": (5, 2, None),
    "5_2": (7, 1, "5_2"),
    "5_2r": (7, 1, "5_2"),
    "6_1": (9, 1, "6_1"),
    "6_2": (11, 2, "6_2"),
    "6_3d": (13, 2, "6_3"),
    "7_1": (7, 3, None),
    "7_2": (11, 1, "7_2"),
    "7_4": (15, 1, "7_4"),
    "7_6s": (19, 2, "7_6"),
    "7_7d": (21, 2, "7_7"),
    "8_14d": (31, 2, "8_14"),
    "8_18": (45, 3, "8_18"),
    "8_19t": (3, 3, None),
    "8_20r": (9, 2, "8_20"),
    "8_21r": (15, 2, "8_21"),
}

# KnotInfo's hyperbolic volumes (checked against SnapPy's high-precision values).
VOLUMES = {
    "4_1": 2.029883212819307,
    "5_2": 2.828122088330783,
    "6_1": 3.163963228883144,
    "6_2": 4.400832516123046,
    "6_3d": 5.693021091281301,
    "7_2": 3.331744231641115,
    "8_20r": 4.124903251807676,
}


def curve_points(name, n=400):
    block = vc.load_embedded_knot_block(name)
    return vc.evaluate_fourier_block(block, list(np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)))


def knot_pd(name):
    return vc.pd_from_curve(curve_points(name))


def readme_block(defines):
    blocks = re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)
    (block,) = [b for b in blocks if f"def {defines}(" in b]
    return block


def fox_determinant(pd):
    """|det| of the colouring matrix: over-arcs join the over labels b, d of each crossing,
    and every crossing says 2·over − under_in − under_out = 0."""
    n = len(pd)
    parent = list(range(2 * n + 1))

    def root(x):
        while parent[x] != x:
            x = parent[x]
        return x
    for _, b, _, d in pd:
        parent[root(b)] = root(d)
    arcs = sorted({root(label) for label in range(1, 2 * n + 1)})
    column = {arc: i for i, arc in enumerate(arcs)}
    matrix = np.zeros((n, len(arcs)))
    for row, (a, b, c, _) in enumerate(pd):
        matrix[row, column[root(b)]] += 2
        matrix[row, column[root(a)]] -= 1
        matrix[row, column[root(c)]] -= 1
    return round(abs(np.linalg.det(matrix[1:, 1:])))


@pytest.mark.parametrize("name", sorted(KNOTS))
def test_pd_labels_follow_the_documented_order(name):
    pd = knot_pd(name)
    n = len(pd)
    labels = sorted(label for crossing in pd for label in crossing)
    assert labels == sorted(list(range(1, 2 * n + 1)) * 2)
    for under_in, over_in, under_out, over_out in pd:
        # along the curve the arc leaving a crossing is the entering arc plus one (2n wraps to 1)
        assert under_out == under_in % (2 * n) + 1
        assert over_out == over_in % (2 * n) + 1


@pytest.mark.parametrize("name", sorted(KNOTS))
def test_determinant_straight_from_the_code(name):
    assert fox_determinant(knot_pd(name)) == KNOTS[name][0]


def test_fox_determinant_reference_on_a_hand_made_code():
    # standard trefoil diagram written in the module's order (arcs 1..6 along the curve)
    trefoil = [[1, 4, 2, 5], [3, 6, 4, 1], [5, 2, 6, 3]]
    assert fox_determinant(trefoil) == 3


@pytest.fixture(scope="module")
def recipe():
    if not HAVE_PEERS:
        pytest.skip("SnapPy and spherogram are not installed")
    with warnings.catch_warnings():
        # SnapPy leaves a data file open when first imported; keep that out of the tests
        warnings.simplefilter("ignore", ResourceWarning)
        importlib.import_module("snappy")
        importlib.import_module("spherogram")
        gc.collect()
    namespace = {}
    exec(compile(readme_block("spherogram_links_from_pd"), "README recipe", "exec"), namespace)
    return namespace["spherogram_links_from_pd"]


def alexander_at_minus_one_and_genus(link):
    hfk = link.knot_floer_homology()
    value = sum(rank * (-1) ** (alexander + maslov) for (alexander, maslov), rank in hfk["ranks"].items())
    return abs(value), hfk["seifert_genus"]


@needs_peers
@pytest.mark.slow  # spherogram recurses deeply on some of the reorderings
def test_raw_code_is_not_what_spherogram_reads():
    import spherogram

    pd = knot_pd("4_1")
    with pytest.raises(Exception, match="planar"):
        spherogram.Link(pd)
    # the crossings of 4_1 have both handednesses: no single reordering of the labels works
    for order in itertools.permutations(range(4)):
        with pytest.raises(Exception):  # noqa: B017  (spherogram raises several kinds here)
            spherogram.Link([[crossing[i] for i in order] for crossing in pd])


@needs_peers
@pytest.mark.parametrize("name", sorted(KNOTS))
def test_recipe_gives_the_right_knot(recipe, name):
    determinant, genus, census = KNOTS[name]
    pieces = recipe(knot_pd(name))
    assert len(pieces) == 1
    (piece,) = pieces
    assert alexander_at_minus_one_and_genus(piece) == (determinant, genus)
    names = [m.name() for m in piece.exterior().identify()]
    if census is None:
        assert names == []
        assert float(piece.exterior().volume()) == pytest.approx(0.0, abs=1e-6)
    else:
        assert census in names


@needs_peers
def test_recipe_drops_kinks_and_keeps_the_knot(recipe):
    # the hand-made trefoil with a kink spliced into arc 6: labels renumbered 1..8
    trefoil_with_kink = [[1, 4, 2, 5], [3, 8, 4, 1], [5, 2, 6, 3], [7, 6, 8, 7]]
    assert fox_determinant(trefoil_with_kink) == 3
    pieces = recipe(trefoil_with_kink)
    assert [alexander_at_minus_one_and_genus(p) for p in pieces] == [(3, 1)]


@pytest.fixture
def stand_in(recipe, tmp_path, monkeypatch):
    source = readme_block("spherogram_links_from_pd") + "\n\n" + readme_block("hyperbolic_volume_from_pd")
    (tmp_path / "orv_hypvol_no_deps.py").write_text(source, encoding="utf-8")
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "orv_hypvol_no_deps", raising=False)
    module = importlib.import_module("orv_hypvol_no_deps")
    calls = []
    original = module.hyperbolic_volume_from_pd

    def recording(*args, **kwargs):
        calls.append((args, kwargs))
        return original(*args, **kwargs)
    monkeypatch.setattr(module, "hyperbolic_volume_from_pd", recording)
    yield calls
    sys.modules.pop("orv_hypvol_no_deps", None)


@needs_peers
@pytest.mark.parametrize("name", sorted(VOLUMES))
def test_volume_through_the_bridge(stand_in, name):
    pd = knot_pd(name)
    volume = vc.hyperbolic_volume_from_pd(pd)
    assert volume == pytest.approx(VOLUMES[name], abs=1e-9)
    (args, kwargs), = stand_in
    assert kwargs == {"verbose": False}
    (handed,) = args
    assert type(handed) is list and handed == pd
    assert all(type(c) is list and len(c) == 4 and all(type(x) is int for x in c) for c in handed)


@needs_peers
def test_bridge_hands_a_tuple_code_on_as_lists(stand_in):
    pd = knot_pd("4_1")
    assert vc.hyperbolic_volume_from_pd(tuple(tuple(c) for c in pd)) == pytest.approx(VOLUMES["4_1"], abs=1e-9)
    (args, _), = stand_in
    assert args[0] == pd and type(args[0][0]) is list


@needs_peers
def test_torus_knot_has_no_volume(stand_in):
    assert vc.hyperbolic_volume_from_pd(knot_pd("5_1")) == pytest.approx(0.0, abs=1e-6)


@needs_peers
def test_reference_volumes_match_snappy():
    import snappy

    for name, volume in VOLUMES.items():
        census = KNOTS[name][2]
        assert float(snappy.Manifold(census).high_precision().volume()) == pytest.approx(volume, abs=1e-14)
