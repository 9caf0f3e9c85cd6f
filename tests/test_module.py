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


# Public names of each registration function, in the order the module registers them.
# A name registered a second time (an overload) keeps the place of its first registration.
NAMESPACE_BY_REGISTRATION = [
    ("bind_ab_initio", [
        "TailApproxConfig", "RelativisticMetrics", "ParticleEvaluator", "ZooResult",
        "ZooEvaluator",
    ]),
    ("bind_biot_savart", [
        "BiotSavart", "biot_savart_velocity", "biot_savart_velocity_grid",
        "calculate_neumann_self_energy", "calculate_core_repulsion", "calculate_length",
        "calculate_writhe", "calculate_curvature_penalty", "calculate_bs_cutoff_energy_scan",
        "calculate_bs_cutoff_energy",
    ]),
    ("bind_fluid_dynamics", [
        "compute_pressure_field", "compute_velocity_magnitude", "evolve_positions_euler",
        "compute_vorticity", "swirl_clock_rate", "vorticity_from_curvature",
        "vortex_pressure_drop", "vortex_transverse_pressure_diff", "swirl_energy",
        "kairos_energy_trigger", "compute_helicity", "potential_vorticity", "is_incompressible",
        "circulation_surface_integral", "enstrophy", "compute_bernoulli_pressure",
        "pressure_gradient", "laplacian_phi", "grad_phi", "bernoulli_pressure_potential",
        "compute_kinetic_energy", "rossby_number", "ekman_number", "cylinder_mass",
        "cylinder_inertia", "torque",
    ]),
    ("bind_field_kernels", [
        "dipole_field_at_point", "biot_savart_wire_grid", "dipole_ring_field_grid",
        "biot_savart_vector_potential_grid",
    ]),
    ("bind_field_ops", [
        "curl3d_central",
    ]),
    ("bind_knot", [
        "FourierBlock", "IdealABComponent", "IdealABBlock", "fourier_knot", "parse_fseries_multi",
        "parse_ideal_txt_multi", "parse_ideal_txt_from_string", "index_of_ideal_id",
        "index_of_largest_block", "evaluate_fourier_block", "evaluate_with_derivatives",
        "curvature_exact", "length_exact", "bending_energy_exact", "mode_energies",
        "min_self_distance_sampled", "min_self_distance_exactish", "GeometricDescriptors",
        "describe_fourier_block", "fourier_knot_eval", "FourierResult", "compute_writhe",
        "compute_linking_number", "compute_twist", "compute_centerline_helicity",
        "detect_reconnection_candidates", "evaluate_fourier_series", "writhe_gauss_curve",
        "estimate_crossing_number", "pd_from_curve", "compute_biot_savart_velocity_grid",
        "compute_vorticity_grid", "extract_interior_field", "compute_helicity_invariants",
        "compute_helicity_from_fourier_block", "compute_curvature", "get_embedded_ideal_files",
        "load_embedded_ideal_text", "parse_embedded_ideal_txt", "parse_embedded_ideal_ab_by_id",
        "parse_ideal_ab_by_id_from_string", "format_ideal_ab_header", "get_embedded_knot_files",
        "parse_fseries_from_string", "load_embedded_knot_block", "evaluate_ideal_component",
        "evaluate_ideal_ab_components", "LoadedKnot", "load_all_knots", "VortexKnotSystem",
    ]),
    ("bind_frenet_helicity", [
        "compute_frenet_frames", "compute_curvature_torsion", "evolve_vortex_knot",
        "rk4_integrate",
    ]),
    ("bind_magnus_integrator", [
        "MagnusBernoulliIntegrator",
    ]),
    ("bind_timefield", [
        "compute_gravitational_potential_gradient", "compute_time_dilation_map_sqrt",
        "compute_gravitational_potential_direct", "compute_time_dilation_map_linear",
        "compute_gravitational_potential", "compute_time_dilation_map",
    ]),
    ("bind_hyperbolic_volume", [
        "hyperbolic_volume_from_pd",
    ]),
    ("bind_radiation_flow", [
        "radiation_force", "van_der_pol_dx", "van_der_pol_dy",
    ]),
    ("bind_swirl_field", [
        "compute_swirl_field",
    ]),
    ("bind_thermo_dynamics", [
        "potential_temperature", "entropy_from_theta", "entropy_from_pv", "enthalpy",
    ]),
    ("bind_time_evolution", [
        "TimeEvolution",
    ]),
    ("bind_vortex_ring", [
        "lamb_oseen_velocity", "lamb_oseen_vorticity", "hill_streamfunction", "hill_vorticity",
        "hill_circulation", "hill_velocity", "DensityRegime", "EFFECTIVE_FLUID", "CORE_DOMINATED",
        "GoldenNLSClosure",
    ]),
    ("bind_vorticity_dynamics", [
        "vorticity_z_2D", "local_circulation_density", "solid_body_rotation_vorticity",
        "couette_vorticity", "crocco_relation", "rotating_frame_rhs", "crocco_gradient",
        "baroclinic_term", "compute_vorticity_rhs",
    ]),
    ("bind_orv_gravity", [
        "ORVGravity",
    ]),
    ("bind_orv_integrator", [
        "compute_orv_mass",
    ]),
    ("bind_extensions", [
        "CanonicalizeResult", "HelicityResult", "FilamentEnergyParams", "FilamentEnergyResult",
        "canonicalize_fseries_file_inplace", "compute_helicity_from_fseries",
        "sample_curve_centered", "compute_curve_metrics_from_fseries",
        "curve_length_from_fseries", "min_non_neighbor_distance_from_fseries",
        "reach_proxy_from_fseries", "compute_filament_energy_from_fseries",
        "batch_helicity_from_dir", "compare_fseries_files",
    ]),
]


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


def test_namespace_follows_registration_order():
    names = list(B.__dict__)
    first_public = next(i for i, n in enumerate(names) if not n.startswith("_"))
    assert all(n.startswith("__") for n in names[:first_public])
    public = [n for n in names[first_public:] if n not in ("list_bindings", "__all__")]
    expected = [n for _, group in NAMESPACE_BY_REGISTRATION for n in group]
    assert public == expected


def test_overloaded_names_sit_with_their_first_registration():
    fluid = dict(NAMESPACE_BY_REGISTRATION)["bind_fluid_dynamics"]
    assert "compute_vorticity" in fluid and "compute_helicity" in fluid
    # Both chains hold two variants, the fluid-dynamics one first.
    for name, first_params in (("compute_vorticity", "grad"), ("compute_helicity", "velocity")):
        doc = getattr(B, name).__doc__
        assert "Overloaded function." in doc
        assert "3. " + name not in doc
        assert doc.index(f"1. {name}({first_params}") < doc.index(f"2. {name}(")


def test_list_bindings_sorts_enum_and_exported_values(restore_all):
    res = B.list_bindings()
    assert "DensityRegime" in res["classes"]
    assert res["attributes"] == ["EFFECTIVE_FLUID", "CORE_DOMINATED"]
    expected_classes = [
        n for _, group in NAMESPACE_BY_REGISTRATION for n in group if isinstance(getattr(B, n), type)
    ]
    assert res["classes"] == expected_classes
    assert res["counts"] == {"functions": 127, "classes": 23, "attributes": 2}


def test_version_written_at_build_time_without_metadata_lookup():
    # The version comes from a file generated by the build; importing the package must not
    # pull in importlib.metadata, which used to dominate the import time.
    import re
    import subprocess

    assert re.fullmatch(r"\d+\.\d+\.\d+\S*", velmora_core.__version__)
    out = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", "import velmora_core"],
        capture_output=True, text=True, check=True,
    )
    imported = {line.rsplit("|", 1)[-1].strip() for line in out.stderr.splitlines()}
    assert "velmora_core" in imported
    assert "importlib.metadata" not in imported


SUBINTERPRETER_CHILD = """
import sys
import _xxsubinterpreters as si
if sys.argv[1] == "main-first":
    import velmora_core
interp = si.create()
try:
    si.run_string(interp, "import velmora_core._bindings")
    print("IMPORTED")
except Exception as exc:
    print(type(exc).__name__ + ": " + str(exc))
finally:
    si.destroy(interp)
import velmora_core
print("MAIN", velmora_core._bindings.compute_writhe([[0, 0, 0], [1, 0, 0], [0, 1, 0]]))
"""


@pytest.mark.parametrize("order", ["main-first", "sub-first"])
def test_import_in_a_sub_interpreter_fails_promptly(order):
    # pybind11 cannot take the interpreter lock of a second interpreter; the import used to
    # wait for it forever. It must fail with ImportError and leave the main interpreter able
    # to import and use the module.
    import subprocess

    out = subprocess.run([sys.executable, "-c", SUBINTERPRETER_CHILD, order],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert "IMPORTED" not in lines
    assert "ImportError" in lines[0]
    assert "sub-interpreters are not supported" in lines[0]
    assert lines[1] == "MAIN 0.0"
