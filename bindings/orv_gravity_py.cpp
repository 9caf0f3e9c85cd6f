// Registration of the orv_gravity area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_orv_gravity(py::module_& m) { (void)m; }
