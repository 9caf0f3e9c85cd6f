// Registration of the time_evolution area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_time_evolution(py::module_& m) { (void)m; }
