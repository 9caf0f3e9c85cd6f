// Registration of the swirl_field area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_swirl_field(py::module_& m) { (void)m; }
