// Registration of the magnus_integrator area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_magnus_integrator(py::module_& m) { (void)m; }
