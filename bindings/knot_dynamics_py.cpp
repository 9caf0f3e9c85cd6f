// Registration of the knot_dynamics area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_knot(py::module_& m) { (void)m; }
