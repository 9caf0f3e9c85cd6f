// Registration of the fluid_dynamics area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_fluid_dynamics(py::module_& m) { (void)m; }
