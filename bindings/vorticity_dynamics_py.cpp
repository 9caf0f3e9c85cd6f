// Registration of the vorticity_dynamics area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_vorticity_dynamics(py::module_& m) { (void)m; }
