// Python names of the vorticity-dynamics formulas; compute_vorticity here is the second
// variant of the overloaded module function of that name.
#include <pybind11/stl.h>

#include "formulas/vorticity_dynamics.hpp"
#include "orv_bindings.hpp"

// Registers the VorticityDynamics formulas as module functions with named arguments, from scalar
// closed forms to whole-field and right-hand-side routines. Each function pointer goes straight to
// pybind11, which converts arguments by the C++ parameter types and uses pybind11/stl.h for
// standard containers.
void bind_vorticity_dynamics(py::module_& m) {
    using orv::VorticityDynamics;
    m.def("vorticity_z_2D", &VorticityDynamics::vorticity_z_2D, py::arg("dv_dx"), py::arg("du_dy"),
          "Compute 2D vorticity: dv/dx - du/dy");
    m.def("local_circulation_density", &VorticityDynamics::local_circulation_density,
          py::arg("dv_dx"), py::arg("du_dy"),
          "Local circulation density (vorticity) via Stokes' theorem");
    m.def("solid_body_rotation_vorticity", &VorticityDynamics::solid_body_rotation_vorticity,
          py::arg("omega"), "Vorticity of solid body rotation: 2 * omega");
    m.def("couette_vorticity", &VorticityDynamics::couette_vorticity, py::arg("alpha"),
          "Vorticity of Couette flow: -alpha");
    m.def("crocco_relation", &VorticityDynamics::crocco_relation, py::arg("vorticity"),
          py::arg("rho"), py::arg("pressure_gradient"),
          "Velocity-curl product equals pressure gradient divided by density");
    // pybind11 tries the overloads of one name in the order they were defined, first without and
    // then with implicit conversions, so a call that also fits the earlier compute_vorticity
    // variant is answered by that one and not by compute_vorticity2D.
    m.def("compute_vorticity", &VorticityDynamics::compute_vorticity2D, py::arg("u"), py::arg("v"),
          py::arg("nx"), py::arg("ny"), py::arg("dx"), py::arg("dy"),
          "Vorticity tools for 2D flows");
    // rotating_frame_rhs and crocco_gradient share the velocity, vorticity, grad_phi, grad_p and
    // rho names, and only the rotating-frame form adds omega, so keyword calls can reuse one set
    // of arguments.
    m.def("rotating_frame_rhs", &VorticityDynamics::rotating_frame_rhs, py::arg("velocity"),
          py::arg("vorticity"), py::arg("grad_phi"), py::arg("grad_p"), py::arg("omega"),
          py::arg("rho"), "Compute rotating frame momentum RHS");
    m.def("crocco_gradient", &VorticityDynamics::crocco_gradient, py::arg("velocity"),
          py::arg("vorticity"), py::arg("grad_phi"), py::arg("grad_p"), py::arg("rho"),
          "Compute \u2207H from Crocco's theorem");
    m.def("baroclinic_term", &VorticityDynamics::baroclinic_term, py::arg("grad_rho"),
          py::arg("grad_p"), py::arg("rho"), "Baroclinic torque term");
    m.def("compute_vorticity_rhs", &VorticityDynamics::compute_vorticity_rhs, py::arg("omega"),
          py::arg("grad_u"), py::arg("div_u"), py::arg("grad_rho"), py::arg("grad_p"),
          py::arg("rho"), "Vorticity transport RHS");
}
