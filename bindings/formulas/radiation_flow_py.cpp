// Python names of the radiation-flow formulas; the arguments are positional only.
#include "formulas/radiation_flow.hpp"
#include "orv_bindings.hpp"

void bind_radiation_flow(py::module_& m) {
    using orv::RadiationFlow;
    m.def("radiation_force", &RadiationFlow::radiation_force);
    m.def("van_der_pol_dx", &RadiationFlow::dxdt);
    m.def("van_der_pol_dy", &RadiationFlow::dydt);
}
