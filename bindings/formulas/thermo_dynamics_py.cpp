// Python names of the thermodynamic formulas.
#include "formulas/thermo_dynamics.hpp"
#include "orv_bindings.hpp"

// Registers four ThermoDynamics formulas as module functions with named arguments, so Python
// callers may pass each value by keyword or by position. The function pointers go straight to
// pybind11, which converts arguments and results by their C++ types.
void bind_thermo_dynamics(py::module_& m) {
    using orv::ThermoDynamics;
    m.def("potential_temperature", &ThermoDynamics::potential_temperature, py::arg("T"),
          py::arg("p0"), py::arg("p"), py::arg("R"), py::arg("cp"),
          "Compute potential temperature \u03b8 = T (p0/p)^k");
    m.def("entropy_from_theta", &ThermoDynamics::entropy_from_theta, py::arg("cp"),
          py::arg("theta"), py::arg("dtheta"), "Entropy differential ds = cp * d\u03b8 / \u03b8");
    m.def("entropy_from_pv", &ThermoDynamics::entropy_from_pv, py::arg("N"), py::arg("R"),
          py::arg("p"), py::arg("V"), py::arg("gamma"),
          "Entropy from pressure and volume ds = NR/(\u03b3-1) * (ln(p)+ln(V))");
    m.def("enthalpy", &ThermoDynamics::enthalpy, py::arg("internal_energy"), py::arg("p"),
          py::arg("V"), "Enthalpy H = E + pV");
}
