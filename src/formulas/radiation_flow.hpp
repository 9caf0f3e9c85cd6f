#pragma once
// Radiation force with a relativistic denominator, and the van der Pol right-hand side.

namespace orv {

class RadiationFlow {
public:
    static double radiation_force(double a, double b, double c, double d, double e);
    static double dxdt(double x, double y);
    static double dydt(double x, double y, double mu);
};

}  // namespace orv
