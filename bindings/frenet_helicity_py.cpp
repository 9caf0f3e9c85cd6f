// Registration of the frenet_helicity area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_frenet_helicity(py::module_& m) { (void)m; }
