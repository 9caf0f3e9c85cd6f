// Registration of the orv_extensions area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_extensions(py::module_& m) { (void)m; }
