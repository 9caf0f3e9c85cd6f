// Registration of the biot_savart area (not written yet: registers nothing).
#include "orv_bindings.hpp"

void bind_biot_savart(py::module_& m) { (void)m; }
