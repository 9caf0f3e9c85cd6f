// Registration of the hyperbolic_volume area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_hyperbolic_volume(py::module_& m) { (void)m; }
