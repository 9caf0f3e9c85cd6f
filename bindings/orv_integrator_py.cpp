// Registration of the orv_integrator area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_orv_integrator(py::module_& m) { (void)m; }
