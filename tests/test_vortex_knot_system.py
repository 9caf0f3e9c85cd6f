"""The vortex knot system: built-in curves, knots by identifier and Euler steps in the
filament's own Biot-Savart field, checked against NumPy references."""
import math

import numpy as np
import pytest

import velmora_core as vc
from curves import figure_eight as figure8
from curves import torus_knot

TWO_PI = 6.283185307179586
INV_4PI = 0.07957747154594767


def trefoil(n):
    return torus_knot(2, 3, n)


def central_tangents(p):
    return (np.roll(p, -1, axis=0) - np.roll(p, 1, axis=0)) * 0.5


def np_velocity(r, X, T, gamma):
    R = r - X
    d = np.sqrt(np.sum(R * R, axis=1))
    keep = d > 1e-6
    g = gamma / d[keep] ** 3
    return np.sum(np.cross(T[keep], R[keep]) * INV_4PI * g[:, None], axis=0)


def np_step(p, dt, gamma):
    T = central_tangents(p)
    v = np.array([np_velocity(p[i], p, T, gamma) for i in range(len(p))])
    return dt * v + p


def test_new_instance_is_empty():
    s = vc.VortexKnotSystem()
    assert s.get_positions() == [] and s.get_tangents() == []
    s.evolve(0.1, 5)
    assert s.get_positions() == []


@pytest.mark.parametrize("init, ref", [("initialize_trefoil_knot", trefoil), ("initialize_figure8_knot", figure8)])
@pytest.mark.parametrize("n", [0, 1, 4, 37, 400])
def test_builtin_curves(init, ref, n):
    s = vc.VortexKnotSystem()
    getattr(s, init)(n)
    p = np.array(s.get_positions()).reshape(-1, 3)
    np.testing.assert_allclose(p, ref(n), atol=1e-14)
    np.testing.assert_allclose(np.array(s.get_tangents()).reshape(-1, 3), central_tangents(ref(n)), atol=1e-14)


def test_builtin_defaults_and_first_points():
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot()
    assert len(s.get_positions()) == 400 and s.get_positions()[0] == [3.0, 0.0, 0.0]
    s.initialize_figure8_knot()
    p = np.array(s.get_positions())
    assert len(p) == 400 and p[0].tolist() == [3.0, 0.0, 0.0]
    # central differences of a uniform sampling: about speed * 2pi / 400
    t = np.arange(400) * TWO_PI / 400
    speed = np.sqrt((2 * np.sin(2 * t)) ** 2 + 9 * (2 + np.cos(2 * t)) ** 2 + 16 * np.cos(4 * t) ** 2)
    lengths = np.linalg.norm(np.array(s.get_tangents()), axis=1)
    np.testing.assert_allclose(lengths, speed * TWO_PI / 400, rtol=2e-3)
    s.initialize_trefoil_knot(resolution=10)
    assert len(s.get_positions()) == len(s.get_tangents()) == 10


def test_builtin_curves_are_the_named_knots():
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(300)
    assert vc.estimate_crossing_number(s.get_positions()) == 3
    s.initialize_figure8_knot(300)
    assert vc.estimate_crossing_number(s.get_positions()) == 4


@pytest.mark.parametrize("gamma", [1.0, 2.5, -0.7])
@pytest.mark.parametrize("steps", [1, 3])
def test_evolve_matches_numpy_euler(gamma, steps):
    s = vc.VortexKnotSystem(gamma)
    s.initialize_trefoil_knot(48)
    p = trefoil(48)
    dt = 0.01
    for _ in range(steps):
        p = np_step(p, dt, gamma)
    s.evolve(dt, steps)
    np.testing.assert_allclose(s.get_positions(), p, rtol=1e-12, atol=1e-13)
    np.testing.assert_allclose(s.get_tangents(), central_tangents(p), rtol=1e-12, atol=1e-13)


def test_default_circulation_is_one():
    a, b = vc.VortexKnotSystem(), vc.VortexKnotSystem(circulation=1.0)
    for s in (a, b):
        s.initialize_figure8_knot(40)
        s.evolve(dt=0.02, steps=2)
    assert a.get_positions() == b.get_positions()
    np.testing.assert_allclose(a.get_positions(), np_step(np_step(figure8(40), 0.02, 1.0), 0.02, 1.0), atol=1e-13)


@pytest.mark.parametrize("dt, steps", [(0.3, 0), (0.0, 4)])
def test_evolve_without_motion(dt, steps):
    s = vc.VortexKnotSystem()
    s.initialize_figure8_knot(50)
    before = s.get_positions(), s.get_tangents()
    s.evolve(dt, steps)
    assert (s.get_positions(), s.get_tangents()) == before


def test_returned_lists_are_copies():
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(8)
    p = s.get_positions()
    p[0][0] = 99.0
    p.append([1, 2, 3])
    assert s.get_positions()[0][0] == 3.0 and len(s.get_positions()) == 8


def test_argument_checks():
    s = vc.VortexKnotSystem()
    with pytest.raises(TypeError):
        s.initialize_trefoil_knot(-1)
    with pytest.raises(TypeError):
        s.evolve(0.1, -2)
    with pytest.raises(TypeError):
        s.initialize_knot_from_name(3)


# --- knots by identifier ----------------------------------------------------------------------

EMBEDDED = vc.get_embedded_knot_files()
TREFOIL_FSERIES = (
    "% trefoil as harmonics 1..5\n% a_x b_x a_y b_y a_z b_z\n"
    "0.5 0 0 -0.5 0 0\n2 0 0 2 0 0\n0 0 0 0 0 1\n0 0 0 0 0 0\n0.5 0 0 0.5 0 0\n"
)


def closed_samples(text, n):
    blocks = vc.parse_fseries_from_string(text)
    block = blocks[vc.index_of_largest_block(blocks)]
    t = (np.arange(n) * TWO_PI) / (n - 1)
    p = np.array(vc.evaluate_fourier_block(block, list(t)))
    return p - p.mean(axis=0)


@pytest.fixture
def trefoil_source(tmp_path, monkeypatch):
    """The text initialize_knot_from_name('3_1') reads: the embedded one when this build has
    it (a decoy on disk must then be ignored), otherwise a file found through the search."""
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path))
    if "3_1" in EMBEDDED and EMBEDDED["3_1"]:
        (tmp_path / "knot.3_1.fseries").write_text("% decoy\n5 0 0 5 0 0\n")
        return EMBEDDED["3_1"]
    (tmp_path / "knot.3_1.fseries").write_text(TREFOIL_FSERIES)
    return TREFOIL_FSERIES


@pytest.mark.parametrize("n", [1000, 50, 2])
def test_initialize_from_name(trefoil_source, n):
    s = vc.VortexKnotSystem()
    if n == 1000:
        s.initialize_knot_from_name("3_1")
    else:
        s.initialize_knot_from_name(knot_id="3_1", resolution=n)
    p = np.array(s.get_positions())
    assert p.shape == (n, 3)
    np.testing.assert_allclose(p, closed_samples(trefoil_source, n), atol=1e-12)
    np.testing.assert_allclose(p.mean(axis=0), 0.0, atol=1e-12)
    np.testing.assert_allclose(p[0], p[-1], atol=1e-12)
    np.testing.assert_allclose(s.get_tangents(), central_tangents(p), atol=1e-14)
    if n == 1000:
        assert vc.estimate_crossing_number(p.tolist()) == 3


def test_initialize_from_name_edge_resolutions(trefoil_source):
    s = vc.VortexKnotSystem()
    if "3_1" in EMBEDDED:
        s.initialize_knot_from_name("3_1", 0)
        assert s.get_positions() == [] and s.get_tangents() == []
    else:  # from disk no samples means the knot failed to load
        with pytest.raises(RuntimeError, match="^Could not initialize knot 3_1: Failed to load knot 3_1 from .*knot.3_1.fseries$"):
            s.initialize_knot_from_name("3_1", 0)
    s.initialize_knot_from_name("3_1", 1)  # the one parameter is 0/0
    assert all(math.isnan(v) for v in s.get_positions()[0])


def test_resolution_beyond_int_is_refused(trefoil_source):
    s = vc.VortexKnotSystem()
    s.initialize_trefoil_knot(5)
    huge = 2**32 + 5  # would wrap to 5 as a 32-bit count
    if "3_1" in EMBEDDED:
        with pytest.raises(ValueError, match=r"^cannot create std::vector larger than max_size\(\)$"):
            s.initialize_knot_from_name("3_1", huge)
    else:
        with pytest.raises(RuntimeError, match=r"^Could not initialize knot 3_1: cannot create std::vector"):
            s.initialize_knot_from_name("3_1", huge)
    np.testing.assert_allclose(s.get_positions(), trefoil(5), atol=1e-14)


def test_failed_initialization_keeps_the_curve(tmp_path, monkeypatch):
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path))
    s = vc.VortexKnotSystem()
    s.initialize_figure8_knot(12)
    before = s.get_positions(), s.get_tangents()
    for knot_id in ("zz_missing_knot", "../x"):
        with pytest.raises(RuntimeError) as e:
            s.initialize_knot_from_name(knot_id, 30)
        assert str(e.value) == f"Could not initialize knot {knot_id}: Could not find .fseries file for knot: {knot_id}"
        assert (s.get_positions(), s.get_tangents()) == before


def test_reinitialization_replaces_the_curve(trefoil_source):
    s = vc.VortexKnotSystem()
    s.initialize_knot_from_name("3_1", 40)
    s.initialize_figure8_knot(7)
    assert len(s.get_positions()) == len(s.get_tangents()) == 7
    s.initialize_knot_from_name("3_1", 40)
    assert len(s.get_positions()) == len(s.get_tangents()) == 40


@pytest.mark.parametrize(
    "method, doc",
    [
        (vc.VortexKnotSystem.__init__, "Initialize a VortexKnotSystem with optional circulation parameter."),
        (vc.VortexKnotSystem.initialize_trefoil_knot, "Initialize a trefoil knot with given resolution."),
        (vc.VortexKnotSystem.initialize_figure8_knot, "Initialize a figure-eight knot with given resolution."),
        (vc.VortexKnotSystem.initialize_knot_from_name, "Initialize any knot from bundled .fseries file by identifier."),
        (vc.VortexKnotSystem.evolve, "Evolve vortex knot using Biot\u2013Savart dynamics."),
        (vc.VortexKnotSystem.get_positions, "Get current 3D positions of the knot."),
        (vc.VortexKnotSystem.get_tangents, "Get current tangent vectors of the knot."),
        (vc.LoadedKnot.get_points_array, "Get points as NumPy array (N,3)"),
        (vc.LoadedKnot.get_curvature_array, "Get curvature as NumPy array (N,)"),
    ],
)
def test_method_docstrings(method, doc):
    # the binding layer puts the signature first, then a blank line and the stored text
    assert method.__doc__.split("\n\n", 1)[1].rstrip("\n") == doc


# --- Ctrl-C ---------------------------------------------------------------------------------
#
# Each call below runs well over the signal's delay; the interrupt must end it within half a
# second of CPU time and leave a whole filament: evolve and initialize_knot_from_name keep the
# filament as it was, the built-in curves (which start by emptying it) leave it empty.


def _trefoil_system(n):
    s = vc.VortexKnotSystem(0.8)
    s.initialize_trefoil_knot(n)
    return s


@pytest.mark.parametrize(
    "make,call,delay,kept",
    [
        (lambda: _trefoil_system(10000), lambda s: s.evolve(1e-3, 10), 0.1, True),
        (lambda: _trefoil_system(50), lambda s: s.initialize_knot_from_name("3_1", 10**6),
         0.1, True),
        (lambda: _trefoil_system(50), lambda s: s.initialize_trefoil_knot(3 * 10**6), 0.03,
         False),
        (lambda: _trefoil_system(50), lambda s: s.initialize_figure8_knot(3 * 10**6), 0.03,
         False),
    ],
    ids=["evolve", "knot_from_name", "trefoil", "figure8"],
)
def test_ctrl_c_leaves_a_whole_filament(interrupt_after, make, call, delay, kept):
    s = make()
    before = (s.get_positions(), s.get_tangents())
    assert interrupt_after.stops(lambda: call(s), delay=delay)
    after = (s.get_positions(), s.get_tangents())
    assert after == (before if kept else ([], []))


def test_ctrl_c_on_the_disk_path_is_not_wrapped(tmp_path, monkeypatch, interrupt_after):
    # Errors of the disk path arrive wrapped as "Could not initialize knot ..."; an interrupt
    # must arrive as itself, and the filament must stay as it was.
    (tmp_path / "knot.disk_only.fseries").write_text(vc.get_embedded_knot_files()["3_1"])
    monkeypatch.setenv("ORV_KNOT_DATA_DIR", str(tmp_path))
    s = _trefoil_system(50)
    before = (s.get_positions(), s.get_tangents())
    with interrupt_after(0.1) as probe:
        s.initialize_knot_from_name("disk_only", 5 * 10**5)
    assert probe.elapsed is not None
    assert (s.get_positions(), s.get_tangents()) == before
