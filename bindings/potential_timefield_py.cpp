// Registration of the potential_timefield area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_timefield(py::module_& m) { (void)m; }
