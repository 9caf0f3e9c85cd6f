// Registration of the field_kernels area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_field_kernels(py::module_& m) { (void)m; }
