// Registration of the ab_initio_mass area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_ab_initio(py::module_& m) { (void)m; }
