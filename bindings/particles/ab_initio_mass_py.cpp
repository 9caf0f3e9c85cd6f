// Python names of the particle-mass area: the evaluator, its records and the dictionary law.
#include <Python.h>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "common/interrupt.hpp"
#include "orv_bindings.hpp"
#include "particles/ab_initio_mass.hpp"

namespace {

using orv::FilamentSet;
using orv::ParticleEvaluator;
using orv::ZooEvaluator;

// Python reaches relax_hamiltonian only through this wrapper, so the interrupt poll is always
// passed in. The Python defaults are 1000 iterations with timestep 0.01.
void relax(ParticleEvaluator& self, int iterations, double timestep) {
    // Between iterations, where an interrupt leaves the points of a whole step.
    self.relax_hamiltonian(iterations, timestep, orv::poll_interrupt);
}

// include_tail arrives as orv_py::Bool and is unwrapped here. Its Python default is false.
double compute_tail_energy_J(const ParticleEvaluator& self, orv_py::Bool include_tail) {
    return self.compute_tail_energy_J(include_tail.value);
}

// This is the same unwrapping as compute_tail_energy_J, here for get_mass_mev_ab_initio, also with
// include_tail defaulting to false.
double get_mass_mev_ab_initio(const ParticleEvaluator& self, orv_py::Bool include_tail) {
    return self.get_mass_mev_ab_initio(include_tail.value);
}

// A copy as nested lists; the list caster answers Ctrl-C while it builds them.
const FilamentSet& get_filaments(const ParticleEvaluator& self) { return self.filaments; }

}  // namespace

// The tail configuration and metric records are registered before ParticleEvaluator, whose
// get/set_tail_approx_config and compute_relativistic_metrics return or take them.
void bind_ab_initio(py::module_& m) {
    using Tail = ParticleEvaluator::TailApproxConfig;
    using Metrics = ParticleEvaluator::RelativisticMetrics;

    // This class is default-constructible, so Python can build one, set its fields and hand it to
    // set_tail_approx_config. The two flags go through def_bool_property.
    py::class_<Tail> tail(m, "TailApproxConfig");
    tail.def(py::init<>());
    orv_py::def_bool_property(tail, "enabled", &Tail::enabled);
    tail.def_readwrite("radial_samples", &Tail::radial_samples)
        .def_readwrite("azimuth_samples", &Tail::azimuth_samples)
        .def_readwrite("r_min_factor", &Tail::r_min_factor)
        .def_readwrite("r_max_factor", &Tail::r_max_factor)
        .def_readwrite("exclusion_ds_factor", &Tail::exclusion_ds_factor);
    orv_py::def_bool_property(tail, "use_log_shell_weight", &Tail::use_log_shell_weight);

    // This class is default-constructible with three read-write fields, and it is the return type
    // of compute_relativistic_metrics.
    py::class_<Metrics>(m, "RelativisticMetrics")
        .def(py::init<>())
        .def_readwrite("helicity", &Metrics::helicity)
        .def_readwrite("time_dilation_map", &Metrics::time_dilation_map)
        .def_readwrite("core_time_dilation", &Metrics::core_time_dilation);

    // There are two constructors: one from a knot identifier string with resolution defaulting to
    // 4000, and one from an existing FilamentSet. pybind11 tries them in the order they are
    // registered here.
    py::class_<ParticleEvaluator>(m, "ParticleEvaluator")
        .def(py::init<const std::string&, int>(), py::arg("knot_ab_id"),
             py::arg("resolution") = 4000)
        .def(py::init<const FilamentSet&>(), py::arg("input_filaments"))
        .def("relax", &relax, py::arg("iterations") = 1000, py::arg("timestep") = 0.01)
        .def("get_dimless_ropelength", &ParticleEvaluator::get_dimless_ropelength,
             py::arg("stretch_lambda") = 1.0)
        .def("get_physical_length_m", &ParticleEvaluator::get_physical_length_m)
        .def("compute_core_energy_J", &ParticleEvaluator::compute_core_energy_J)
        .def("compute_tail_energy_J", &compute_tail_energy_J, py::arg("include_tail") = false)
        .def("get_mass_mev_ab_initio", &get_mass_mev_ab_initio, py::arg("include_tail") = false)
        .def("get_core_mass_mev_only", &ParticleEvaluator::get_core_mass_mev_only)
        .def("set_tail_approx_config", &ParticleEvaluator::set_tail_approx_config)
        .def("get_tail_approx_config", &ParticleEvaluator::get_tail_approx_config)
        .def("compute_tail_energy_surrogate_J", &ParticleEvaluator::compute_tail_energy_surrogate_J)
        .def("compute_relativistic_metrics", &ParticleEvaluator::compute_relativistic_metrics,
             py::arg("circulation") = 9.683619203e-09)
        .def_static("print_canonical_derivation", &ParticleEvaluator::print_canonical_derivation,
                    "Prints the dynamic fluid derivation of the core density.")
        .def("get_filaments", &get_filaments,
             "Export the 3D coordinates of all present vortex rings.");

    // The fields are read-only and no constructor is registered, so Python cannot create a
    // ZooResult itself and only receives ones built in C++.
    py::class_<ZooEvaluator::Result>(m, "ZooResult")
        .def_readonly("identifier", &ZooEvaluator::Result::identifier)
        .def_readonly("mass_mev", &ZooEvaluator::Result::mass_mev)
        .def_readonly("bridge_b", &ZooEvaluator::Result::bridge_b)
        .def_readonly("genus_g", &ZooEvaluator::Result::genus_g);

    // Only static methods are registered and no constructor, so the class serves Python purely as
    // a namespace for these two calls.
    py::class_<ZooEvaluator>(m, "ZooEvaluator")
        .def_static("evaluate_all_golden_nls", &ZooEvaluator::evaluate_all_golden_nls,
                    "Run ab initio Golden NLS mass evaluation for the entire ORV Master "
                    "Dictionary.")
        .def_static("get_entry_mass", &ZooEvaluator::get_entry_mass, py::arg("identifier"),
                    "Get the mass of a specific knot by its dictionary ID.");
}
