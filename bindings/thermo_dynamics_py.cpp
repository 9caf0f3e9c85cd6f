// Registration of the thermo_dynamics area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_thermo_dynamics(py::module_& m) { (void)m; }
