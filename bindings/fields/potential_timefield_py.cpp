// Python names of the vorticity potentials and time-dilation maps.
#include <pybind11/stl.h>

#include "fields/potential_timefield.hpp"
#include "orv_bindings.hpp"

// Every function here is bound directly to a native TimeField member or to a free function in orv.
// Argument conversion is left entirely to pybind11's stl casters.
void bind_timefield(py::module_& m) {
    using orv::TimeField;

    // This gradient variant and the direct variant below take the same arguments. They differ in
    // the default epsilon: 7e-07 here, 0.1 there.
    m.def("compute_gravitational_potential_gradient",
          &TimeField::compute_gravitational_potential_gradient, py::arg("positions"),
          py::arg("vorticity"), py::arg("epsilon") = 7e-07,
          "\n            Compute \xc3\x86theric gravitational potential field from vorticity "
          "gradients.\n        ");
    m.def("compute_time_dilation_map_sqrt", &TimeField::compute_time_dilation_map_sqrt,
          py::arg("tangents"), py::arg("C_e") = 1093845.63,
          "\n            Compute time dilation factors from knot tangential velocities (sqrt "
          "method).\n        ");
    m.def("compute_gravitational_potential_direct",
          &TimeField::compute_gravitational_potential_direct, py::arg("positions"),
          py::arg("vorticity"), py::arg("epsilon") = 0.1,
          "\n            Compute \xc3\x86ther gravitational potential field from vorticity.\n"
          "        ");
    // Unlike the sqrt variant, C_e has no default here, so Python callers must always pass it.
    m.def("compute_time_dilation_map_linear", &TimeField::compute_time_dilation_map_linear,
          py::arg("tangents"), py::arg("C_e"),
          "\n            Compute local time dilation factor map from tangential velocities.\n"
          "        ");
    // Keeps the gradient variant's argument names and its 7e-07 epsilon default.
    m.def("compute_gravitational_potential", &orv::compute_gravitational_potential,
          py::arg("positions"), py::arg("vorticity"), py::arg("epsilon") = 7e-07,
          "\n            Compute \xc3\x86theric gravitational potential field (backward "
          "compatibility).\n        ");
    // Keeps the sqrt variant's C_e default of 1093845.63.
    m.def("compute_time_dilation_map", &orv::compute_time_dilation_map, py::arg("tangents"),
          py::arg("C_e") = 1093845.63,
          "\n            Compute time dilation factors (backward compatibility).\n        ");
}
