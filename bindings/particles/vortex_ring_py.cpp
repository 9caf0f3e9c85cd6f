// Python bindings of the vortex-ring formulas and the golden loop-mass closure.
#include "orv_bindings.hpp"
#include "particles/vortex_ring.hpp"

// Registers the formulas, then the enum, then the class; that order matters because of the class's
// default constructor argument.
void bind_vortex_ring(py::module_& m) {
    using orv::GoldenNLSClosure;
    using orv::VortexRing;
    using Regime = GoldenNLSClosure::DensityRegime;

    // Positional-only, no docstrings.
    m.def("lamb_oseen_velocity", &VortexRing::lamb_oseen_velocity);
    // Python names match the C++ names one to one, so a rename on one side breaks callers that use
    // the other.
    m.def("lamb_oseen_vorticity", &VortexRing::lamb_oseen_vorticity);
    m.def("hill_streamfunction", &VortexRing::hill_streamfunction);
    m.def("hill_vorticity", &VortexRing::hill_vorticity);
    m.def("hill_circulation", &VortexRing::hill_circulation);
    m.def("hill_velocity", &VortexRing::hill_velocity);

    // Must come before the class: pybind11 turns each default argument into a Python object when
    // .def runs, and a Regime default cannot be converted until this enum is registered, so the
    // module would fail at import.
    py::enum_<Regime>(m, "DensityRegime")
        .value("EFFECTIVE_FLUID", Regime::EFFECTIVE_FLUID)
        .value("CORE_DOMINATED", Regime::CORE_DOMINATED)
        .export_values();

    // Where a method lists py::arg names, pybind11 checks at compile time that their count equals
    // its parameter count, so a parameter added in C++ needs its name added here too; the
    // target_mass default is written three times, and each copy must be changed on its own.
    py::class_<GoldenNLSClosure>(m, "GoldenNLSClosure")
        .def(py::init<Regime>(), py::arg("regime") = Regime::CORE_DOMINATED)
        .def("set_regime", &GoldenNLSClosure::set_regime)
        .def("get_active_density", &GoldenNLSClosure::get_active_density)
        .def("calculate_loop_energy", &GoldenNLSClosure::calculate_loop_energy, py::arg("R"))
        .def("calculate_loop_mass", &GoldenNLSClosure::calculate_loop_mass, py::arg("R"))
        .def("calculate_screened_mass", &GoldenNLSClosure::calculate_screened_mass,
             py::arg("bare_mass"), py::arg("double_k"))
        .def("infer_geometric_ratio", &GoldenNLSClosure::infer_geometric_ratio,
             py::arg("target_mass") = 9.10938356e-31, py::arg("tolerance") = 1e-12,
             py::arg("max_iter") = 100)
        .def("infer_geometric_ratio_safe", &GoldenNLSClosure::infer_geometric_ratio_safe,
             py::arg("target_mass") = 9.10938356e-31, py::arg("x0") = 1.0, py::arg("x_min") = 1e-06,
             py::arg("x_max") = 10.0, py::arg("x_tol") = 1e-12, py::arg("f_tol") = 1e-12,
             py::arg("max_iter") = 100)
        .def("geometric_ratio_residual", &GoldenNLSClosure::geometric_ratio_residual, py::arg("x"),
             py::arg("target_mass") = 9.10938356e-31)
        .def_static("infer_effective_base", &GoldenNLSClosure::infer_effective_base,
                    py::arg("ratio"), py::arg("exponent_n"))
        .def_static("predicted_ratio_from_base", &GoldenNLSClosure::predicted_ratio_from_base,
                    py::arg("base"), py::arg("exponent_n"))
        .def_static("relative_error", &GoldenNLSClosure::relative_error, py::arg("predicted"),
                    py::arg("observed"));
}
