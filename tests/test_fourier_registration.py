"""The Python surface of the Fourier and knot bindings: registration order, docstrings,
keyword names, and the arguments they refuse."""
import numpy as np
import pytest

import velmora_core as vc
from fourier_blocks import SQUARE, rows_of, unit_circle


# --- registration ---------------------------------------------------------------------------

KNOT_NAMES = [
    "FourierBlock", "IdealABComponent", "IdealABBlock", "fourier_knot",
    "parse_fseries_multi", "parse_ideal_txt_multi", "parse_ideal_txt_from_string", "index_of_ideal_id",
    "index_of_largest_block", "evaluate_fourier_block", "evaluate_with_derivatives", "curvature_exact",
    "length_exact", "bending_energy_exact", "mode_energies", "min_self_distance_sampled",
    "min_self_distance_exactish", "GeometricDescriptors", "describe_fourier_block", "fourier_knot_eval",
    "FourierResult", "compute_writhe", "compute_linking_number", "compute_twist",
    "compute_centerline_helicity", "detect_reconnection_candidates", "evaluate_fourier_series",
    "writhe_gauss_curve", "estimate_crossing_number", "pd_from_curve", "compute_biot_savart_velocity_grid",
    "compute_vorticity_grid", "extract_interior_field", "compute_helicity_invariants",
    "compute_helicity_from_fourier_block", "compute_curvature", "get_embedded_ideal_files",
    "load_embedded_ideal_text", "parse_embedded_ideal_txt", "parse_embedded_ideal_ab_by_id",
    "parse_ideal_ab_by_id_from_string", "format_ideal_ab_header", "get_embedded_knot_files",
    "parse_fseries_from_string", "load_embedded_knot_block", "evaluate_ideal_component",
    "evaluate_ideal_ab_components", "LoadedKnot", "load_all_knots", "VortexKnotSystem",
]


def test_knot_names_in_registration_order():
    names = list(vars(vc._bindings))
    positions = [names.index(n) for n in KNOT_NAMES]
    assert positions == sorted(positions)
    assert positions[-1] - positions[0] == len(KNOT_NAMES) - 1  # one unbroken stretch


DOCS = {
    "parse_fseries_multi": "Parse a .fseries file into Fourier blocks.",
    "parse_ideal_txt_multi": "Parse an ideal.txt-style file into IdealABBlock entries.",
    "parse_ideal_txt_from_string": "Parse ideal.txt-style content string into IdealABBlock entries.",
    "index_of_ideal_id": "Return index of IdealABBlock with given id, or -1 if not found.",
    "index_of_largest_block": "Return index of block with most harmonics.",
    "evaluate_fourier_block": "Evaluate r(s) for the given Fourier block.",
    "evaluate_with_derivatives": "Evaluate Fourier block and its first three derivatives at parameter s.",
    "curvature_exact": "Compute exact curvature from Fourier coefficients at sample parameters.",
    "length_exact": "Compute exact length of Fourier curve by sampling.",
    "bending_energy_exact": "Compute bending energy integral of Fourier curve.",
    "mode_energies": "Compute per-mode energy from Fourier coefficients.",
    "min_self_distance_sampled": "Compute minimum self-distance of a closed polygonal curve.",
    "min_self_distance_exactish": "Estimate minimum self-distance of Fourier curve via sampling.",
    "describe_fourier_block": "Compute geometric descriptors (length, bending energy, self-distance, writhe, mode energies) for a Fourier block.",
    "fourier_knot_eval": "NumPy-friendly Fourier evaluation returning (x,y,z)",
    "compute_curvature": "Compute discrete curvature from points.",
    "get_embedded_ideal_files": "Return embedded ideal*.txt resources as {relative_name: content}.",
    "load_embedded_ideal_text": "Load embedded ideal text resource from library (basename fallback supported).",
    "parse_embedded_ideal_txt": "Parse embedded ideal*.txt resource into AB blocks.",
    "parse_embedded_ideal_ab_by_id": "Parse a single AB block by Id from an embedded ideal*.txt resource.",
    "parse_ideal_ab_by_id_from_string": "Parse a single AB block by Id from ideal.txt-style content string.",
    "format_ideal_ab_header": 'Format AB metadata as: AB Id="..." Conway="..." L="..." D="..." n="..."',
    "get_embedded_knot_files": "Return embedded .fseries resources as {knot_id: file_content}.",
    "parse_fseries_from_string": "Parse .fseries content string into Fourier blocks.",
    "load_embedded_knot_block": "Load embedded knot by id and return its largest Fourier block.",
    "evaluate_ideal_component": "Evaluate a single ideal AB component (includes I=0 offset).",
    "evaluate_ideal_ab_components": "Evaluate all components of an ideal AB block.",
    "load_all_knots": "Load all knots from a list of .fseries file paths.",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    doc = getattr(vc, name).__doc__
    # the binding layer puts the signature first, then a blank line and the stored text
    assert doc.split("\n\n", 1)[1].rstrip("\n") == DOCS[name]


KEYWORD_CALLS = [
    (vc.length_exact, dict(block=unit_circle(), nsamples=16)),
    (vc.bending_energy_exact, dict(block=unit_circle(), nsamples=64, eps=1e-9)),
    (vc.curvature_exact, dict(block=unit_circle(), s=[0.0], eps=1e-12)),
    (vc.min_self_distance_exactish, dict(block=unit_circle(), nsamples=64, exclude_window=2)),
    (vc.min_self_distance_sampled, dict(points=SQUARE, exclude_window=1)),
    (vc.evaluate_fourier_block, dict(block=unit_circle(), s=[0.0, 1.0])),
    (vc.evaluate_with_derivatives, dict(block=unit_circle(), s=0.5)),
    (vc.mode_energies, dict(block=unit_circle())),
    (vc.index_of_largest_block, dict(blocks=[unit_circle()])),
    (vc.parse_fseries_from_string, dict(content="1 0 0 1 0 0")),
    (vc.parse_fseries_multi, dict(path="/nonexistent")),
    (vc.compute_curvature, dict(points=np.eye(3), eps=1e-8)),
    (vc.fourier_knot_eval, dict(a_x=[1], b_x=[0], a_y=[0], b_y=[1], a_z=[0], b_z=[0], s=[0.0, 2.0])),
]


def plain(x):
    """Comparable form of a result (arrays, tuples and records)."""
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    if isinstance(x, np.ndarray):
        return x.tolist()
    if isinstance(x, vc.FourierBlock):
        return [x.header] + rows_of(x)
    return x


@pytest.mark.parametrize("fn, kwargs", KEYWORD_CALLS, ids=[f.__name__ for f, _ in KEYWORD_CALLS])
def test_keyword_names(fn, kwargs):
    assert plain(fn(**kwargs)) == plain(fn(*kwargs.values()))


@pytest.mark.parametrize("fn, kind", [(vc.length_exact, 1.5), (vc.min_self_distance_exactish, 2.0)])
def test_int_arguments_refuse_floats(fn, kind):
    with pytest.raises(TypeError):
        fn(unit_circle(), kind)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.evaluate_fourier_block(None, [0.0]),
        lambda: vc.evaluate_with_derivatives(None, 0.0),
        lambda: vc.curvature_exact(None, [0.0]),
        lambda: vc.length_exact(None),
        lambda: vc.bending_energy_exact(None),
        lambda: vc.mode_energies(None),
        lambda: vc.min_self_distance_exactish(None),
        lambda: vc.describe_fourier_block(None),
        lambda: vc.format_ideal_ab_header(None),
        lambda: vc.evaluate_ideal_component(None, [0.0]),
        lambda: vc.evaluate_ideal_ab_components(None, [0.0]),
    ],
)
def test_none_for_a_record_is_a_cast_error(call):
    with pytest.raises(RuntimeError):
        call()


@pytest.mark.parametrize("fn", [vc.length_exact, vc.mode_energies, vc.format_ideal_ab_header])
def test_wrong_record_type_is_type_error(fn):
    with pytest.raises(TypeError):
        fn("not a record")
