// Registration of the knot_dynamics area (not written yet: registers only the invariants stretch).
#include "orv_bindings.hpp"

void bind_knot(py::module_& m) { bind_knot_invariants(m); }
