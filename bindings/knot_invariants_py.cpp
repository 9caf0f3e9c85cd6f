// Registration of the knot invariants stretch of bind_knot (not written yet).
#include "orv_bindings.hpp"

void bind_knot_invariants(py::module_& m) { (void)m; }
