// Python names of the .fseries file tools: four record classes, then ten functions.
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "knots/orv_extensions.hpp"
#include "orv_bindings.hpp"

namespace {

using namespace orv::orvext;
using orv_py::paths_checked;

// The file is sampled at nsamples points by sample_curve_centered, and those points go to
// curve_length, so the result depends on nsamples as well as on the file. Its Python name defaults
// nsamples to 2048.
double curve_length_from_fseries(const std::string& path, int nsamples) {
    return curve_length(sample_curve_centered(path, nsamples));
}

// The sampling is the same as for curve_length_from_fseries. skip is passed unchanged to
// min_non_neighbor_distance, and the Python defaults are nsamples 2048 and skip 3.
double min_non_neighbor_distance_from_fseries(const std::string& path, int nsamples, int skip) {
    return min_non_neighbor_distance(sample_curve_centered(path, nsamples), skip);
}

// This follows the same pattern as the two wrappers above: it samples once, then passes the points
// and skip to reach_proxy. Each call reads and samples the file again, because nothing is shared
// between these wrappers.
double reach_proxy_from_fseries(const std::string& path, int nsamples, int skip) {
    return reach_proxy(sample_curve_centered(path, nsamples), skip);
}

// This wrapper exists so that recurse arrives as orv_py::Bool, whose value is unwrapped before
// batch_helicity_from_dir. The other arguments keep their order. The returned vector of
// HelicityResult reaches Python as a list through the stl.h conversions included above.
std::vector<HelicityResult> batch_helicity(const std::string& root_dir, int grid_size,
                                           double spacing, int interior_margin, int nsamples,
                                           orv_py::Bool recurse) {
    return batch_helicity_from_dir(root_dir, grid_size, spacing, interior_margin, nsamples,
                                   recurse.value);
}

}  // namespace

// The four record classes are registered before the m.def calls below, because those functions
// return them or, in one case, take one as an argument.
void bind_extensions(py::module_& m) {
    using orv_py::def_bool_property;
    using orv_py::def_text_property;

    // path and reason are registered through def_text_property, and changed through
    // def_bool_property. found_numeric_rows is the only field of this record bound with plain
    // def_readwrite.
    py::class_<CanonicalizeResult> canonicalize_result(m, "CanonicalizeResult");
    canonicalize_result.def(py::init<>());
    def_text_property(canonicalize_result, "path", &CanonicalizeResult::path);
    canonicalize_result.def_readwrite("found_numeric_rows",
                                      &CanonicalizeResult::found_numeric_rows);
    def_bool_property(canonicalize_result, "changed", &CanonicalizeResult::changed);
    def_text_property(canonicalize_result, "reason", &CanonicalizeResult::reason);

    // This is the element type of the list that batch_helicity_from_dir returns. Apart from path,
    // its fields are plain read-write members, including nsamples.
    py::class_<HelicityResult> helicity_result(m, "HelicityResult");
    helicity_result.def(py::init<>());
    def_text_property(helicity_result, "path", &HelicityResult::path);
    helicity_result.def_readwrite("a_mu", &HelicityResult::a_mu)
        .def_readwrite("Hc", &HelicityResult::Hc)
        .def_readwrite("Hm", &HelicityResult::Hm)
        .def_readwrite("L", &HelicityResult::L)
        .def_readwrite("kappa_max", &HelicityResult::kappa_max)
        .def_readwrite("kappa_mean", &HelicityResult::kappa_mean)
        .def_readwrite("bend_energy", &HelicityResult::bend_energy)
        .def_readwrite("min_non_neighbor_dist", &HelicityResult::min_non_neighbor_dist)
        .def_readwrite("reach_proxy", &HelicityResult::reach_proxy)
        .def_readwrite("nsamples", &HelicityResult::nsamples);

    // This is the only record that Python builds and passes in: it is the required params argument
    // of compute_filament_energy_from_fseries. A default-constructed instance carries the C++
    // defaults until Python overrides single fields.
    py::class_<FilamentEnergyParams> filament_energy_params(m, "FilamentEnergyParams");
    filament_energy_params.def(py::init<>())
        .def_readwrite("rho_outer", &FilamentEnergyParams::rho_outer)
        .def_readwrite("rho_local", &FilamentEnergyParams::rho_local)
        .def_readwrite("Gamma", &FilamentEnergyParams::Gamma)
        .def_readwrite("a_core", &FilamentEnergyParams::a_core)
        .def_readwrite("delta", &FilamentEnergyParams::delta)
        .def_readwrite("s_cut_local", &FilamentEnergyParams::s_cut_local);
    // The three include_ switches are registered one by one through def_bool_property instead of
    // being chained with def_readwrite. That is why the def_readwrite chain ends above and
    // restarts below.
    def_bool_property(filament_energy_params, "include_nonlocal",
                      &FilamentEnergyParams::include_nonlocal);
    def_bool_property(filament_energy_params, "include_local_match",
                      &FilamentEnergyParams::include_local_match);
    def_bool_property(filament_energy_params, "include_core_int",
                      &FilamentEnergyParams::include_core_int);
    // The def_readwrite chain resumes here for the remaining numeric parameters.
    filament_energy_params.def_readwrite("c_rankine_outer", &FilamentEnergyParams::c_rankine_outer)
        .def_readwrite("nsamples", &FilamentEnergyParams::nsamples)
        .def_readwrite("skip_neighbors_base", &FilamentEnergyParams::skip_neighbors_base);

    // Besides the energies and curve metrics, the result repeats every numeric parameter from
    // rho_outer to nsamples. The bool switches are not repeated.
    py::class_<FilamentEnergyResult> filament_energy_result(m, "FilamentEnergyResult");
    filament_energy_result.def(py::init<>());
    def_text_property(filament_energy_result, "path", &FilamentEnergyResult::path);
    filament_energy_result.def_readwrite("L", &FilamentEnergyResult::L)
        .def_readwrite("ds_avg", &FilamentEnergyResult::ds_avg)
        .def_readwrite("m_loc", &FilamentEnergyResult::m_loc)
        .def_readwrite("E_nonlocal", &FilamentEnergyResult::E_nonlocal)
        .def_readwrite("E_local_match", &FilamentEnergyResult::E_local_match)
        .def_readwrite("E_core_int", &FilamentEnergyResult::E_core_int)
        .def_readwrite("E_total", &FilamentEnergyResult::E_total)
        .def_readwrite("kappa_max", &FilamentEnergyResult::kappa_max)
        .def_readwrite("kappa_mean", &FilamentEnergyResult::kappa_mean)
        .def_readwrite("bend_energy", &FilamentEnergyResult::bend_energy)
        .def_readwrite("min_non_neighbor_dist", &FilamentEnergyResult::min_non_neighbor_dist)
        .def_readwrite("reach_proxy", &FilamentEnergyResult::reach_proxy)
        .def_readwrite("rho_outer", &FilamentEnergyResult::rho_outer)
        .def_readwrite("rho_local", &FilamentEnergyResult::rho_local)
        .def_readwrite("Gamma", &FilamentEnergyResult::Gamma)
        .def_readwrite("a_core", &FilamentEnergyResult::a_core)
        .def_readwrite("delta", &FilamentEnergyResult::delta)
        .def_readwrite("s_cut_local", &FilamentEnergyResult::s_cut_local)
        .def_readwrite("c_rankine_outer", &FilamentEnergyResult::c_rankine_outer)
        .def_readwrite("nsamples", &FilamentEnergyResult::nsamples);

    // Every function is registered through paths_checked. Several Python names differ from the C++
    // ones; for example, compute_helicity_from_fseries calls helicity_from_fseries.
    m.def("canonicalize_fseries_file_inplace", paths_checked(&canonicalize_fseries_file_inplace),
          py::arg("path"));
    // These defaults (grid_size 32, spacing 0.1, interior_margin 8, nsamples 1000) match those of
    // batch_helicity_from_dir. A single-file call and a directory pass therefore use the same
    // settings unless told otherwise.
    m.def("compute_helicity_from_fseries", paths_checked(&helicity_from_fseries), py::arg("path"),
          py::arg("grid_size") = 32, py::arg("spacing") = 0.1, py::arg("interior_margin") = 8,
          py::arg("nsamples") = 1000);
    // The default here is 1024 samples, while the metric functions below default to 2048. So
    // sample_curve_centered(path) does not return the points that curve_length_from_fseries(path)
    // measures.
    m.def("sample_curve_centered", paths_checked(&sample_curve_centered), py::arg("path"),
          py::arg("nsamples") = 1024);
    m.def("compute_curve_metrics_from_fseries", paths_checked(&curve_metrics_from_fseries),
          py::arg("path"), py::arg("nsamples") = 2048, py::arg("skip") = 3);
    m.def("curve_length_from_fseries", paths_checked(&curve_length_from_fseries), py::arg("path"),
          py::arg("nsamples") = 2048);
    m.def("min_non_neighbor_distance_from_fseries",
          paths_checked(&min_non_neighbor_distance_from_fseries), py::arg("path"),
          py::arg("nsamples") = 2048, py::arg("skip") = 3);
    m.def("reach_proxy_from_fseries", paths_checked(&reach_proxy_from_fseries), py::arg("path"),
          py::arg("nsamples") = 2048, py::arg("skip") = 3);
    // params has no default, so Python must always pass a FilamentEnergyParams.
    m.def("compute_filament_energy_from_fseries", paths_checked(&filament_energy_from_fseries),
          py::arg("path"), py::arg("params"));
    // recurse defaults to the Python bool False, which is converted into the orv_py::Bool that the
    // batch_helicity wrapper unwraps.
    m.def("batch_helicity_from_dir", paths_checked(&batch_helicity), py::arg("root_dir"),
          py::arg("grid_size") = 32, py::arg("spacing") = 0.1, py::arg("interior_margin") = 8,
          py::arg("nsamples") = 1000, py::arg("recurse") = false);
    // Both files are sampled with the same nsamples and skip, which default to 2048 and 3 like the
    // single-file metric functions.
    m.def("compare_fseries_files", paths_checked(&compare_fseries_files), py::arg("path_a"),
          py::arg("path_b"), py::arg("nsamples") = 2048, py::arg("skip") = 3);
}
