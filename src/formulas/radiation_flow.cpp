#include "formulas/radiation_flow.hpp"

namespace orv {

double RadiationFlow::radiation_force(double a, double b, double c, double d, double e) {
    // The light speed here is the rounded 3e8, not 299792458.
    const double u = c / e;
    const double g = ((a + a) / 3e8) * b;
    const double h = (d / e) * u;
    return (g * h) / (1.0 - u * u);
}

double RadiationFlow::dxdt(double /*x*/, double y) { return y; }

double RadiationFlow::dydt(double x, double y, double mu) { return ((1.0 - x * x) * mu) * y - x; }

}  // namespace orv
