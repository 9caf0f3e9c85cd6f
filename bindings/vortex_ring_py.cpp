// Registration of the vortex_ring area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_vortex_ring(py::module_& m) { (void)m; }
