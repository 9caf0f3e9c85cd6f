// Registration of the radiation_flow area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_radiation_flow(py::module_& m) { (void)m; }
