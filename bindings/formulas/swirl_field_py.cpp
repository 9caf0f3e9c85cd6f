// Python name of the single-precision swirl field.
#include <pybind11/stl.h>

#include "formulas/swirl_field.hpp"
#include "orv_bindings.hpp"

void bind_swirl_field(py::module_& m) {
    m.def("compute_swirl_field", &orv::compute_swirl_field, py::arg("res"), py::arg("time"),
          "\n\t\t\t\tCompute 2D swirl force field at a given resolution and time.\n\t\t\t");
}
