// Registration of the field_ops area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_field_ops(py::module_& m) { (void)m; }
