// Python binding of the core-plus-fluid polyline mass.
#include <pybind11/stl.h>

#include <tuple>

#include "orv_bindings.hpp"
#include "particles/orv_integrator.hpp"

void bind_orv_integrator(py::module_& m) {
    // Through pybind11/stl.h, a Python list of three-number sequences is copied into the Polyline
    // argument.
    m.def(
        "compute_orv_mass",
        [](const orv::Polyline& points, double chi_spin) {
            // compute_orv_mass writes its results through these references; they start at zero and
            // go back to Python as a (core, fluid) tuple, since Python has no out-parameters.
            double core_mass = 0.0;
            double fluid_mass = 0.0;
            orv::compute_orv_mass(points, chi_spin, core_mass, fluid_mass);
            return std::make_tuple(core_mass, fluid_mass);
        },
        py::arg("points"), py::arg("chi_spin"),
        "\nCompute ORV mass (core + fluid) for a closed polyline.\n\n"
        "Uses Rosenhead\u2013Moore regularized Neumann mutual inductance integral.\n"
        "points: list of [x,y,z] (closed curve by convention).\n"
        "chi_spin: spin factor (e.g. 2 for fermion).\n"
        "Returns: (m_core_kg, m_fluid_kg).\n");
}
